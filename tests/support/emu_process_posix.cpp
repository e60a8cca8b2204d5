// Test helper: thumbdv-emu as a child process (fork/exec, standard output through a pipe).
#include "tests/support/emu_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef CORVANE_THUMBDV_EMU
#error "link corvane_test_support to get CORVANE_THUMBDV_EMU"
#endif

namespace {

const char PTY_PREFIX[] = "thumbdv-emu: ";

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

EmuProcess::~EmuProcess() {
    stop();
}

bool EmuProcess::start(const std::vector<std::string> &options) {
    stop();
    error_.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        return false;
    }
    std::vector<std::string> args = {CORVANE_THUMBDV_EMU, "--exit-with-parent"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    pid_ = pid;
    stdout_ = pipeFds[0];
    ptyPath_ = waitForPty(10000);
    if (ptyPath_.empty()) {
        std::string why = error_;
        stop();
        error_ = "thumbdv-emu did not announce a pty: " + why;
        return false;
    }
    return true;
}

bool EmuProcess::readLine(int timeoutMs, std::string *line) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        pollfd fd{stdout_, POLLIN, 0};
        int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            error_ = ready == 0 ? "timed out" : std::string("poll: ") + strerror(errno);
            return false;
        }
        char buffer[256];
        ssize_t got = read(stdout_, buffer, sizeof buffer);
        if (got <= 0) {
            error_ = "the emulator closed its output (exited?)";
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

std::string EmuProcess::waitForPty(int timeoutMs) {
    if (stdout_ < 0) {
        error_ = "not running";
        return {};
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (readLine(remainingMs(deadline), &line)) {
        if (line.rfind(PTY_PREFIX, 0) == 0) {
            ptyPath_ = line.substr(sizeof PTY_PREFIX - 1);
            return ptyPath_;
        }
    }
    return {};
}

int EmuProcess::stop() {
    if (pid_ < 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    close(stdout_);
    stdout_ = -1;
    pending_.clear();
    if (done <= 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
