// The live view's key handling.
#include "host/ui/live/input.h"

#include "host/module/name_match.h"
#include "host/scenario/scenario.h"
#include "host/session/snapshot_values.h"
#include "host/session/write_check.h"

namespace host {
namespace {

constexpr int kEscape = 27;
constexpr int kTab = 9;

bool is_enter(int key) { return key == '\r' || key == '\n'; }
bool is_backspace(int key) { return key == 127 || key == 8; }

std::string key_name(int key) {
    if (key >= 33 && key <= 126) return std::string("'") + static_cast<char>(key) + "'";
    if (key == ' ') return "space";
    if (key == kTab) return "Tab";
    if (key < 32) return "Ctrl-" + std::string(1, static_cast<char>('@' + key));
    return "that key";
}

}  // namespace

LiveKeys::LiveKeys(Runner &runner, const Manifest &manifest, const ControllerView &view, WatchList &watch)
    : runner_(runner), manifest_(manifest), view_(view), watch_(watch) {}

std::vector<std::string> LiveKeys::help() {
    return {"bit+Enter toggle input  bit+u release it  R pulse reset  U release all  q quit",
            "f force  W write once  p pulse  u release  F forces  w/d watch/unwatch",
            "s/l save/load watch file  Tab completes  Esc cancels  PgUp/PgDn scroll"};
}

bool LiveKeys::on_key(int key) {
    if (key == os::RawTerminal::kKeyUp || key == os::RawTerminal::kKeyDown) {
        scroll_ += key == os::RawTerminal::kKeyUp ? -1 : 1;
        return true;
    }
    if (key == os::RawTerminal::kKeyPageUp || key == os::RawTerminal::kKeyPageDown) {
        scroll_ += key == os::RawTerminal::kKeyPageUp ? -page_ : page_;
        return true;
    }
    if (prompt_ != Prompt::None) {
        on_prompt_key(key);
        return true;
    }
    return on_idle_key(key);
}

bool LiveKeys::on_idle_key(int key) {
    if (key == 'q' || key == 'Q') return false;
    if (key >= '0' && key <= '9') {
        if (entry_.size() < 2) {
            entry_ += static_cast<char>(key);
        } else {
            fail("a bit number has two digits at most: the " + std::string(1, static_cast<char>(key)) +
                 " after " + entry_ + " was not taken");
        }
        return true;
    }
    if (is_backspace(key)) {
        if (!entry_.empty()) entry_.pop_back();
        return true;
    }
    if (key == kEscape) {
        entry_.clear();
        error_.clear();
        return true;
    }
    if (key == 'R' || key == 'r') {
        // The reset input is a request, not a state: a pulse asks once.
        if (const Variable *v = view_.input(13))
            pulse(v, kDefaultPulseScans);
        else
            fail("there is no reset input (bit 13)");
        return true;
    }
    if (key == 'U') {
        runner_.session().release_all();
        say("released every force (a device's inputs stay with the device)");
        return true;
    }
    if (key == 'F') {
        scroll_ = 0;  // the force table leads the body
        say(runner_.session().force_table().empty() ? "nothing is forced" : "the force table is at the top");
        return true;
    }
    if (is_enter(key) || key == ' ' || (key == 'u' && !entry_.empty())) {
        if (entry_.empty()) return true;
        const int bit = std::stoi(entry_);
        entry_.clear();
        if (key == 'u') release(bit);
        else toggle(bit);
        return true;
    }
    const Prompt opened = key == 'w'   ? Prompt::Watch
                          : key == 'd' ? Prompt::Unwatch
                          : key == 'f' ? Prompt::Force
                          : key == 'u' ? Prompt::Release
                          : key == 'W' ? Prompt::Write
                          : key == 'p' ? Prompt::Pulse
                          : key == 's' ? Prompt::Save
                          : key == 'l' ? Prompt::Load
                                       : Prompt::None;
    if (opened != Prompt::None) {
        prompt_ = opened;
        entry_.clear();
        error_.clear();  // the error line lists the matching names instead
        return true;
    }
    fail(key_name(key) + " does nothing here: the keys are listed above");
    return true;
}

void LiveKeys::on_prompt_key(int key) {
    error_.clear();
    if (key == kEscape) {
        prompt_ = Prompt::None;
        entry_.clear();
        return;
    }
    if (is_backspace(key)) {
        if (!entry_.empty()) entry_.pop_back();
        return;
    }
    if (key == kTab) {
        complete();
        return;
    }
    if (is_enter(key)) {
        run_prompt();
        return;
    }
    if (key >= 32 && key <= 126 && entry_.size() < 200) entry_ += static_cast<char>(key);
}

std::vector<const Variable *> LiveKeys::candidates() const {
    std::vector<const Variable *> out;
    if (prompt_ == Prompt::Save || prompt_ == Prompt::Load) return out;  // a file name
    if (prompt_ == Prompt::Unwatch) return watch_.entries();
    for (const Variable &v : manifest_.variables()) {
        if (prompt_ == Prompt::Release && !runner_.session().is_forced(v.index)) continue;
        if (prompt_ == Prompt::Pulse && v.type != Type::BOOL) continue;
        out.push_back(&v);
    }
    return out;
}

std::vector<const Variable *> LiveKeys::matches() const {
    if (prompt_ == Prompt::None || prompt_ == Prompt::Save || prompt_ == Prompt::Load) return {};
    const std::string name = entry_.substr(0, entry_.find_first_of("= "));
    return matching_names(candidates(), name);
}

void LiveKeys::complete() {
    if (prompt_ == Prompt::Save || prompt_ == Prompt::Load) return;  // file names are the user's
    const size_t equals = entry_.find_first_of("= ");
    if (equals != std::string::npos) return;  // the name is done; the value is the user's
    const auto found = matches();
    if (found.empty()) {
        fail("no variable matches '" + entry_ + "'");
        return;
    }
    entry_ = completion(found, entry_);
    if (found.size() == 1 && (prompt_ == Prompt::Force || prompt_ == Prompt::Write)) entry_ += '=';
}

void LiveKeys::run_prompt() {
    const Prompt prompt = prompt_;
    const std::string text = entry_;
    prompt_ = Prompt::None;
    entry_.clear();
    if (text.empty()) return;
    switch (prompt) {
        case Prompt::Force: return force(text);
        case Prompt::Write: return write(text);
        case Prompt::Pulse: return pulse(text);
        case Prompt::Save: return save(text);
        case Prompt::Load: return load(text);
        default: break;
    }
    const Variable *v = manifest_.find(text);
    if (!v) {
        fail(unknown_variable_message(text));
        return;
    }
    std::string error;
    switch (prompt) {
        case Prompt::Watch:
            if (!watch_.add(v, error)) return fail(error);
            scroll_ = 0;  // the watch list leads the body
            return say("watching " + v->name);
        case Prompt::Unwatch:
            if (!watch_.remove(v, error)) return fail(error);
            return say("no longer watching " + v->name);
        case Prompt::Release:
            if (!runner_.session().is_forced(v->index)) return fail(v->name + " is not forced");
            runner_.session().release(v->index);
            return say("released " + v->name);
        default:
            return;
    }
}

void LiveKeys::force(const std::string &text) {
    std::string error;
    auto words = split_words(text, error);
    if (words && words->size() != 1) error = "type one NAME=VALUE, e.g. TMR1.PT=T#3s";
    if (!words || words->size() != 1) return fail(error);
    auto assignment = parse_assignment(words->front(), manifest_, error);
    if (!assignment) return fail(error);
    const Variable *v = assignment->first;
    // A variable that no section shows joins the watch list, so that the
    // force can be seen and stays in view after its release.
    if (!watch_.shown_elsewhere(v) && !watch_.contains(v)) {
        if (!watch_.add(v, error)) return fail(error);
        scroll_ = 0;
    } else if (!watch_.fits(v, error)) {
        return fail(error);
    }
    runner_.session().force(v->index, assignment->second, "key");
    say("forcing " + v->name + "=" + format_value(v->type, assignment->second.data()));
}

void LiveKeys::write(const std::string &text) {
    std::string error;
    auto words = split_words(text, error);
    if (words && words->size() != 1) error = "type one NAME=VALUE, e.g. TMR1.PT=T#3s";
    if (!words || words->size() != 1) return fail(error);
    auto assignment = parse_assignment(words->front(), manifest_, error);
    if (!assignment) return fail(error);
    const Variable *v = assignment->first;
    if (const std::string why = write_refusal(runner_.session(), *v, false); !why.empty()) return fail(why);
    if (!watch_.shown_elsewhere(v) && !watch_.contains(v)) {
        if (!watch_.add(v, error)) return fail(error);
        scroll_ = 0;
    }
    runner_.session().write(v->index, assignment->second, "key");
    say("wrote " + v->name + "=" + format_value(v->type, assignment->second.data()) +
        " once (the controller may overwrite it)");
}

void LiveKeys::pulse(const std::string &text) {
    std::string error;
    auto words = split_words(text, error);
    if (!words || words->empty() || words->size() > 2) return fail(words ? "type NAME or NAME SCANS" : error);
    const Variable *v = manifest_.find(words->front());
    if (!v) return fail(unknown_variable_message(words->front()));
    uint32_t scans = kDefaultPulseScans;
    if (words->size() == 2) {
        const std::string &n = (*words)[1];
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(n) < 1 || std::stoul(n) > kMaxPulseScans)
            return fail("the scans of a pulse are a whole number from 1 to " + std::to_string(kMaxPulseScans));
        scans = static_cast<uint32_t>(std::stoul(n));
    }
    pulse(v, scans);
}

void LiveKeys::pulse(const Variable *v, uint32_t scans) {
    if (const std::string why = write_refusal(runner_.session(), *v, true); !why.empty()) return fail(why);
    runner_.session().pulse(v->index, true, scans, "key");
    say("pulsed " + v->name + "=TRUE for " + std::to_string(scans) + (scans == 1 ? " scan" : " scans"));
}

void LiveKeys::save(const std::string &path) {
    std::string error;
    const auto table = watch_.table();
    if (!save_watch_file(path, table, error)) return fail(error);
    say("saved " + std::to_string(table.size()) + " rows to " + path);
}

void LiveKeys::load(const std::string &path) {
    std::string error;
    const auto table = load_watch_file(path, manifest_, error);
    if (!table) return fail(error);
    if (!watch_.load(*table, "key", error)) return fail(error);
    scroll_ = 0;
    say("loaded " + std::to_string(table->size()) + " rows from " + path);
}

uint32_t LiveKeys::mode() const {
    const auto snap = runner_.latest();
    return snap ? dword_value(&*snap, view_.mode) : 1;
}

void LiveKeys::toggle(int bit) {
    const Variable *v = view_.forced_by_key(bit, mode());
    if (!v) return fail("there is no input with bit number " + std::to_string(bit));
    const auto snap = runner_.latest();
    const bool now = snap && bool_value(&*snap, v);
    runner_.session().force(v->index, Bytes{static_cast<uint8_t>(now ? 0 : 1)}, "key");
    say("forcing " + v->name + "=" + (now ? "FALSE" : "TRUE"));
}

void LiveKeys::release(int bit) {
    const Variable *v = view_.forced_by_key(bit, mode());
    if (!v) return fail("there is no input with bit number " + std::to_string(bit));
    runner_.session().release(v->index);
    say("released " + v->name + " (it keeps its last value until the controller writes it)");
}

std::string LiveKeys::prompt_line() const {
    static const char *const kLabels[] = {"> ", "watch NAME> ", "unwatch NAME> ",
                                          "force NAME=VALUE> ", "release NAME> ", "write once NAME=VALUE> ",
                                          "pulse NAME [SCANS]> ", "save watch FILE> ", "load watch FILE> "};
    std::string line = kLabels[static_cast<int>(prompt_)] + entry_;
    if (prompt_ != Prompt::None) line += '_';
    if (!message_.empty()) line += "   " + message_;
    return line;
}

}  // namespace host
