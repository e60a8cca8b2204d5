// Test helper: the calling thread's scheduling, read back from the system (POSIX).
#include "tests/platform/os_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

std::string osPriority_current() {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if (policy == SCHED_FIFO)
        return "sched_fifo:" + std::to_string(param.sched_priority);
    const long thread = syscall(SYS_gettid);
    return "nice:" + std::to_string(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)));
}
