// Real-time scheduling on Linux: locked memory and a SCHED_FIFO thread whose
// scheduling the module's scan thread inherits when startPLC creates it.
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include "host/os/os.h"

namespace host::os {
namespace {

struct StartCall {
    const std::function<int()> *start;
    int result;
};

void *run_start(void *arg) {
    auto *call = static_cast<StartCall *>(arg);
    call->result = (*call->start)();
    return nullptr;
}

}  // namespace

bool start_realtime(int priority, const std::function<int()> &start, const std::function<void *()> &,
                    int &start_result, std::string &error) {
    start_result = -1;
    const int lowest = sched_get_priority_min(SCHED_FIFO), highest = sched_get_priority_max(SCHED_FIFO);
    if (priority < lowest || priority > highest) {
        error = "the real-time priority must be from " + std::to_string(lowest) + " to " + std::to_string(highest);
        return false;
    }
    // Locked now and for all that is mapped later, so that neither the scan
    // thread's stack nor anything it touches is ever paged in during a scan.
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        error = std::string("cannot lock the process's memory (") + std::strerror(errno) +
                "); allow it with 'ulimit -l unlimited' (RLIMIT_MEMLOCK) or the capability CAP_IPC_LOCK";
        return false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = priority;
    pthread_attr_setschedparam(&attr, &param);
    StartCall call{&start, -1};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_start, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        munlockall();
        error = "SCHED_FIFO at priority " + std::to_string(priority) + " is not permitted (" + std::strerror(rc) +
                "); allow it with 'ulimit -r " + std::to_string(priority) +
                "' (RLIMIT_RTPRIO) or the capability CAP_SYS_NICE";
        return false;
    }
    pthread_join(thread, nullptr);
    start_result = call.result;
    return true;
}

}  // namespace host::os
