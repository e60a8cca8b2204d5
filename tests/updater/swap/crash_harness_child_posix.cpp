// Child processes of the crash tests on POSIX: fork, run the order, report how the child ended.
#include "tests/updater/swap/crash_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace CorvaneSDR::updater::test {

namespace {

// Runs a crash order in a forked child, so the abrupt end takes the child and not the test
// program. Both functions fork, let the child enter executeCrashOrder, which does not return, and
// then collect it with waitpid. An exit code is passed on as it is; death by a signal has none and
// becomes -1.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runCrashChild(const CrashOrder &order, std::string *startError) {
    const pid_t pid = fork();
    if (pid < 0) {
        if (startError) {
            *startError = std::string("fork: ") + strerror(errno);
        }
        return -1;
    }
    if (pid == 0) {
        executeCrashOrder(order);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return exitCodeOf(status);
}

int killChildAfter(const CrashOrder &order, long afterMs) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        executeCrashOrder(order);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    // A child that has already finished keeps its pid until waitpid below, so this cannot hit
    // another process.
    kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return 1;
    }
    return exitCodeOf(status) == kFinishedExitCode ? 0 : -1;
}

} // namespace CorvaneSDR::updater::test
