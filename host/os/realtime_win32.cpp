// Real-time scheduling on Windows: the high priority class for the process and
// time-critical priority for the module's scan thread. A Windows thread does
// not inherit its creator's priority, so the scan thread is raised by its
// handle once startPLC has created it.
#include <windows.h>

#include "host/os/os.h"

namespace host::os {

bool start_realtime(int, const std::function<int()> &start, const std::function<void *()> &scan_thread,
                    int &start_result, std::string &error) {
    start_result = -1;
    if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) {
        error = "cannot raise the process to the high priority class (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    start_result = start();
    if (start_result != 0) return true;
    if (!SetThreadPriority(static_cast<HANDLE>(scan_thread()), THREAD_PRIORITY_TIME_CRITICAL)) {
        error = "cannot raise the scan thread to time-critical priority (error " + std::to_string(GetLastError()) +
                ")";
        return false;
    }
    return true;
}

}  // namespace host::os
