// The host tool's window on the operating system: loading the module, the
// terminal, and interruption. Everything platform-specific of plc_host lives
// behind these few calls, so the rest of the tool reads the same on Linux and
// on Windows.
#pragma once

#include <atomic>
#include <string>

namespace host::os {

// File name of the module as the build produces it on this platform.
const char *module_file_name();

// Directory that holds the running executable, without a trailing separator.
std::string executable_dir();

// Dynamic loading. load_library returns null and fills error on failure.
void *load_library(const std::string &path, std::string &error);
void *find_symbol(void *library, const char *name);

bool file_exists(const std::string &path);

bool stdin_is_terminal();
bool stdout_is_terminal();

// Whether standard output is a terminal that understands ANSI escape
// sequences, which the live view draws with. A Windows console without
// virtual-terminal processing is not.
bool terminal_draws_ansi();

// Rows and columns of the terminal on standard output (24 x 80 when unknown).
void terminal_size(int &rows, int &columns);

// Puts the terminal into character-at-a-time mode without echo (and, on
// Windows, turns on its ANSI escape handling) for as long as it lives.
class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    // Waits up to timeout_ms for one key; returns its byte, kNoKey on time-out
    // or kEndOfInput when standard input is closed.
    int read_key(int timeout_ms);

    static constexpr int kNoKey = -1;
    static constexpr int kEndOfInput = -2;

private:
    bool active_ = false;
    unsigned char saved_[128] = {};
};

// Ctrl-C (and, where the platform has them, termination requests) set the
// flag instead of ending the process, so the module is always stopped cleanly.
void install_interrupt_handler(std::atomic<bool> *flag);

}  // namespace host::os
