// Test helper: a child process (fork/exec) with its standard output, and optionally its standard
// error, through pipes.
#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Starts a program with fork and execv, connects its standard streams to pipes and hands its
// output back line by line. launch sets pid_ and the pipe ends, readLine and waitForLine work from
// pending_, and wait reaps the child and resets the descriptors, so an object can be launched
// again. stop and the destructor end in wait. Time limits are turned into one deadline, and this
// helper gives what is left of it.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, because poll takes a negative timeout as waiting without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// An end still at -1 was never opened, so this also works when only some of the pipes were made.
void closePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) {
            close(fds[i]);
        }
    }
}

} // namespace

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::launch(const std::vector<std::string> &argv, ChildOptions options) {
    stop();
    pending_.clear();
    errors_.clear();
    error_.clear();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    // O_CLOEXEC closes the original ends at exec, while the dup2 copies stay open. Otherwise the
    // child would hold the write end of its own input pipe and never see the end of its input.
    if (pipe2(out, O_CLOEXEC) != 0 || (options.collectErrors && pipe2(err, O_CLOEXEC) != 0) ||
        (options.inputPipe && pipe2(in, O_CLOEXEC) != 0)) {
        error_ = std::string("pipe: ") + strerror(errno);
        closePipe(out);
        closePipe(err);
        return false;
    }
    // execv wants writable char pointers, so the arguments are copied. The pointers refer into
    // args, and both are built before fork so that the child allocates nothing.
    std::vector<std::string> args = argv;
    std::vector<char *> pointers;
    for (std::string &arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        closePipe(out);
        closePipe(err);
        closePipe(in);
        return false;
    }
    if (pid == 0) {
        if (options.dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a crashed test leaves no child behind
        }
        dup2(out[1], STDOUT_FILENO);
        if (options.collectErrors) {
            dup2(err[1], STDERR_FILENO);
        }
        if (options.inputPipe) {
            dup2(in[0], STDIN_FILENO);
        }
        execv(pointers[0], pointers.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output
        // inherited from the parent. launch has still returned true; the failure shows later as
        // closed output and exit code 127.
        _exit(127);
    }
    // While the parent kept this write end open, readLine would never see the end of the output.
    close(out[1]);
    if (options.inputPipe) {
        close(in[0]);
        stdin_ = in[1];
    }
    pid_ = pid;
    stdout_ = out[0];
    if (options.collectErrors) {
        close(err[1]);
        stderr_ = err[0];
        // drainErrors reads until nothing is left, which on a blocking pipe would hang while the
        // child lives.
        fcntl(stderr_, F_SETFL, O_NONBLOCK);
    }
    return true;
}

bool ChildProcess::readLine(int timeoutMs, std::string *line) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered lines come first, before the check for a running child. If one read brings two
        // lines, the first is returned and the second waits in pending_ for the next call.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (stdout_ < 0) {
            error_ = "not running";
            return false;
        }
        pollfd fd{stdout_, POLLIN, 0};
        int ready = poll(&fd, 1, remainingMs(deadline));
        // A signal only interrupts the wait; the next round polls for the time that remains.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            error_ = ready == 0 ? "timed out" : std::string("poll: ") + strerror(errno);
            return false;
        }
        char buffer[512];
        ssize_t got = read(stdout_, buffer, sizeof buffer);
        // When the child closes its output, poll reports the pipe as ready and read returns 0.
        if (got <= 0) {
            error_ = "the child closed its output (exited?)";
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

bool ChildProcess::waitForLine(const std::string &prefix, std::string *line, int timeoutMs) {
    // One deadline covers all lines, so a child that keeps printing others cannot extend the wait.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string next;
    while (readLine(remainingMs(deadline), &next)) {
        if (next.rfind(prefix, 0) == 0) {
            if (line != nullptr) {
                *line = next;
            }
            return true;
        }
    }
    return false;
}

void ChildProcess::drainErrors() {
    if (stderr_ < 0) {
        return;
    }
    char buffer[4096];
    ssize_t got = 0;
    // Ends at 0 when the child has closed the pipe, or at -1 when it is empty for now.
    while ((got = read(stderr_, buffer, sizeof buffer)) > 0) {
        errors_.append(buffer, static_cast<size_t>(got));
    }
}

const std::string &ChildProcess::errors() {
    drainErrors();
    return errors_;
}

bool ChildProcess::writeInput(const std::string &text) {
    // This setting applies to the whole process and stays after the call.
    signal(SIGPIPE, SIG_IGN); // a child that has ended gives an error here, not a signal
    size_t done = 0;
    while (stdin_ >= 0 && done < text.size()) {
        ssize_t put = write(stdin_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            error_ = std::string("write to standard input: ") + strerror(errno);
            return false;
        }
        // write may accept only part of the text, so the loop goes on from where it stopped.
        done += static_cast<size_t>(put);
    }
    return stdin_ >= 0;
}

void ChildProcess::closeInput() {
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
}

int ChildProcess::wait(int timeoutMs) {
    // A child that reads its input to the end can finish only once this end is closed.
    closeInput();
    if (pid_ < 0) {
        return -1;
    }
    int status = 0;
    pid_t done = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        drainErrors(); // a full pipe must not block the child
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running at the deadline: SIGKILL cannot be ignored, so the blocking waitpid returns
    // and leaves no zombie. done stays 0, which makes the result -1 below.
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    // Picks up what the child wrote after the last round, before the pipe is closed.
    drainErrors();
    close(stdout_);
    stdout_ = -1;
    if (stderr_ >= 0) {
        close(stderr_);
        stderr_ = -1;
    }
    if (done <= 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int ChildProcess::stop(int timeoutMs) {
    // Without this check kill would get pid -1, which signals every process the caller may signal.
    if (pid_ < 0) {
        return -1;
    }
    // A child that handles SIGTERM and exits normally yields its own code; one that dies from the
    // signal yields -1.
    kill(pid_, SIGTERM);
    return wait(timeoutMs);
}
