// Starts a child process, kills it hard at a moment of the caller's choosing
// and collects its end, on POSIX and on Windows alike. Crash and soak tests use
// it to re-execute their own program in a child role (selected by a flag) and
// to kill that child without giving it any chance to clean up.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Full path of the running program, so that a test can start itself again.
std::string self_executable();

class ChildProcess {
public:
    ChildProcess() = default;
    // A child that is still running when its owner goes away is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program with the given arguments (argv[1] onwards). Returns false
    // when the process could not be created, or when one is already running.
    bool start(const std::string &program, const std::vector<std::string> &args);

    // True while the child has been started and has not been collected.
    bool started() const;

    // Ends the child at once (SIGKILL, TerminateProcess): no handler, no
    // atexit, no flushing of its buffers runs. Then collects it.
    bool kill();

    // Waits for the child to end, at most timeout_ms (negative: no limit).
    // Returns true when it ended; exit_code then receives its exit code (-1
    // on POSIX when a signal ended it; 137 on Windows after kill()).
    bool wait(int timeout_ms, int *exit_code);

private:
#if defined(_WIN32)
    void *process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

}  // namespace test_support
