// The host tool's window on the operating system: loading the module, the
// terminal, and interruption. Everything platform-specific of plc_host lives
// behind these few calls, so the rest of the tool reads the same on Linux and
// on Windows.
#pragma once

#include <atomic>
#include <functional>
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

// The directory where the tool keeps what it makes once and reuses (such as
// the OPC UA server's certificate): PLC_HOST_STATE_DIR when set, else
// $XDG_STATE_HOME/plc_host or ~/.local/state/plc_host on POSIX systems and
// %LOCALAPPDATA%\plc_host on Windows. It is not created here.
std::string state_dir();

// This machine's host name, or "localhost" when it has none.
std::string host_name();

// Whether a write that just failed with the error number err did so because
// the reading end of a pipe was closed (its reader quit). Call it right after
// the failed write: on Windows it also reads the thread's last error.
bool reader_closed_pipe(int err);

// Every line the tool writes ends with LF alone, on every target: a trace
// piped to a file is the same bytes natively and on Windows. (A Windows
// console shows LF as a line break; only pipes and files are switched.)
void use_lf_line_ends();

bool stdin_is_terminal();
bool stdout_is_terminal();

// Whether standard output is a terminal that understands ANSI escape
// sequences, which the live view draws with. A Windows console without
// virtual-terminal processing is not.
bool terminal_draws_ansi();

// Rows and columns of the terminal on standard output (24 x 80 when unknown).
void terminal_size(int &rows, int &columns);

// Puts the terminal into character-at-a-time mode without echo (and, on
// Windows, when draws_ansi is set, turns on its ANSI escape handling) for as
// long as it lives.
class RawTerminal {
public:
    explicit RawTerminal(bool draws_ansi = true);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    // Waits up to timeout_ms for one key; returns its byte, one of the kKey
    // codes for the arrow and page keys (whatever the terminal sends for
    // them), kNoKey on time-out or for another such key, or kEndOfInput when
    // standard input is closed. Escape alone returns 27.
    int read_key(int timeout_ms);

    static constexpr int kNoKey = -1;
    static constexpr int kEndOfInput = -2;
    static constexpr int kKeyUp = 0x101;
    static constexpr int kKeyDown = 0x102;
    static constexpr int kKeyPageUp = 0x103;
    static constexpr int kKeyPageDown = 0x104;

private:
    bool active_ = false;
    unsigned char saved_[128] = {};
};

// Ctrl-C (and, where the platform has them, termination requests) set the
// flag instead of ending the process, so the module is always stopped cleanly.
void install_interrupt_handler(std::atomic<bool> *flag);

}  // namespace host::os

namespace host::os {

// Real-time scheduling of the module's scans (--realtime). start is called so
// that the scan thread it creates runs with real-time priority:
//   Linux: the process's memory is locked, so no page fault delays a scan, and
//   start runs on a thread with SCHED_FIFO at priority (1 to 99), whose
//   scheduling the scan thread inherits.
//   Windows: the process is raised to the high priority class, start runs,
//   and the thread scan_thread() then names is raised to time-critical
//   priority (priority is not used).
// Returns false with a message saying what to grant when the system does not
// permit it. start_result is what start returned, or -1 when it was not
// called; a module that started must be stopped by the caller either way.
bool start_realtime(int priority, const std::function<int()> &start, const std::function<void *()> &scan_thread,
                    int &start_result, std::string &error);

}  // namespace host::os
