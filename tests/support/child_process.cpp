// Child processes for crash and soak tests. Test support code, so it uses the
// operating system's process calls directly.
#include "child_process.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <cerrno>
#include <climits>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

#if defined(_WIN32)

// Runs one child at a time, implemented once with Win32 calls and once with fork, execv and
// waitpid. The stored process handle or pid doubles as the state: start sets it, and wait clears
// it when it collects the child, so a new start is refused until then. kill and the destructor
// both end in an unlimited wait, which leaves no uncollected process behind.
std::string self_executable() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n < sizeof path ? n : 0);
}

namespace {
// Quotes one argument the way the C runtime's command-line parser splits it.
std::string quote(const std::string &arg) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            // Held back, because backslashes are special to the parser only when a quote follows
            // them.
            ++backslashes;
            continue;
        }
        // Doubles the pending backslashes and adds one to escape the quote itself: one backslash
        // before a quote becomes three.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Doubled so that a trailing backslash, as in a directory path, does not escape the closing
    // quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}
}  // namespace

ChildProcess::~ChildProcess() {
    if (started()) kill();
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args) {
    if (started()) return false;
    std::string command = quote(program);
    for (const auto &a : args) command += " " + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return true;
}

bool ChildProcess::started() const { return process_ != nullptr; }

bool ChildProcess::kill() {
    if (!started()) return false;
    TerminateProcess(static_cast<HANDLE>(process_), 137);
    int code;
    // Termination is asynchronous, so the end is awaited here. A child that had already ended by
    // itself is collected with its own exit code.
    return wait(-1, &code);
}

bool ChildProcess::wait(int timeout_ms, int *exit_code) {
    if (!started()) return false;
    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(process_), timeout_ms < 0 ? INFINITE : timeout_ms);
    // On a timeout the handle is kept, so the caller can wait again or kill the child.
    if (r != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    *exit_code = static_cast<int>(code);
    CloseHandle(static_cast<HANDLE>(process_));
    process_ = nullptr;
    return true;
}

#else

std::string self_executable() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

ChildProcess::~ChildProcess() {
    if (started()) kill();
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args) {
    if (started()) return false;
    // The argument vector is built before the fork: the child only calls
    // async-signal-safe functions.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent. The parent's start has still returned true, so the failure shows only as
        // exit code 127.
        _exit(127);
    }
    pid_ = pid;
    return true;
}

bool ChildProcess::started() const { return pid_ > 0; }

bool ChildProcess::kill() {
    if (!started()) return false;
    ::kill(pid_, SIGKILL);
    int code;
    return wait(-1, &code);
}

bool ChildProcess::wait(int timeout_ms, int *exit_code) {
    if (!started()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int status = 0;
        // With a limit this polls and returns 0 while the child runs; without one it blocks.
        const pid_t r = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return true;
        }
        // An interrupted call is retried. Any other error, such as no such child, counts as ended
        // with code -1, so that callers do not loop forever.
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            *exit_code = -1;
            return true;
        }
        // Checked after the poll, so a timeout of 0 still looks once.
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        if (timeout_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

#endif

}  // namespace test_support
