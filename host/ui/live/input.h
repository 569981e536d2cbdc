// The live view's keys. A bit number typed at the prompt forces and releases
// the input the controller reads at that bit; a few letters act at once (R
// pulses the reset input, U releases every force the user made, F shows the
// force table); and some open a prompt for a variable's name (with Tab
// completion and the matching names listed while it is typed): w adds it to
// the watch list, d removes it, f forces NAME=VALUE (an IEC literal, as on
// the command line), W writes NAME=VALUE once, p pulses a BOOL, u releases
// it; s and l save and load the watch table (ui/watch_file.h). Each key changes the run through the runner's debug session
// and leaves a message saying what it did, or an error saying why it did
// nothing.
#pragma once

#include <string>
#include <vector>

#include "host/module/manifest.h"
#include "host/os/os.h"
#include "host/run/runner.h"
#include "host/ui/view_model.h"
#include "host/ui/watch_list.h"

namespace host {

class LiveKeys {
public:
    LiveKeys(Runner &runner, const Manifest &manifest, const ControllerView &view, WatchList &watch);

    // Handles one key from RawTerminal::read_key; returns false when the key
    // asks to quit.
    bool on_key(int key);

    // The key help, one line per entry, each within 80 columns.
    static std::vector<std::string> help();

    // The prompt line: what is being typed, then the answer to the last key.
    std::string prompt_line() const;
    // The last error, empty after an action that worked.
    const std::string &error() const { return error_; }
    // While a name is typed: the names that match it, else empty.
    std::vector<const Variable *> matches() const;

    // How far the body of the view is scrolled, in lines; the view clamps it
    // to what it has and tells the page height for the page keys.
    int scroll() const { return scroll_; }
    void set_scroll(int lines, int page) { scroll_ = lines, page_ = page; }

private:
    enum class Prompt {
        None,
        Watch,
        Unwatch,
        Force,
        Release,
        Write,
        Pulse,
        Save,
        Load
    };

    bool on_idle_key(int key);
    void on_prompt_key(int key);
    void run_prompt();
    void complete();
    void toggle(int bit);
    void release(int bit);
    void force(const std::string &text);
    void write(const std::string &text);
    void pulse(const std::string &text);
    void pulse(const Variable *v, uint32_t scans);
    void save(const std::string &path);
    void load(const std::string &path);
    // The candidates for the open prompt's name.
    std::vector<const Variable *> candidates() const;
    uint32_t mode() const;
    void say(std::string message) { message_ = std::move(message), error_.clear(); }
    void fail(std::string error) { error_ = std::move(error), message_.clear(); }

    Runner &runner_;
    const Manifest &manifest_;
    const ControllerView &view_;
    WatchList &watch_;
    Prompt prompt_ = Prompt::None;
    std::string entry_;    // the bit number or the prompt's text typed so far
    std::string message_;  // what the last action did
    std::string error_;    // why the last action did nothing
    int scroll_ = 0, page_ = 10;
};

}  // namespace host
