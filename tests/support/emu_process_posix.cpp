// Test helper: thumbdv-emu as a child process (ChildProcess, standard output through a pipe).
#include "tests/support/emu_process.h"

#ifndef CORVANE_THUMBDV_EMU
#error "link corvane_test_support to get CORVANE_THUMBDV_EMU"
#endif

namespace {

// Launches the emulator through ChildProcess and learns its pty from output lines that start with
// this prefix. start uses waitForPty for the first announcement; later calls pick up the next one
// and replace ptyPath_.
const char PTY_PREFIX[] = "thumbdv-emu: ";

} // namespace

bool EmuProcess::start(const std::vector<std::string> &options) {
    error_.clear();
    std::vector<std::string> argv = {CORVANE_THUMBDV_EMU, "--exit-with-parent"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!child_.launch(argv, {})) {
        error_ = child_.error();
        return false;
    }
    ptyPath_ = waitForPty(10000);
    if (ptyPath_.empty()) {
        std::string why = error_;
        // The child is running but unusable here, so it is stopped and a failed start leaves no
        // process behind.
        stop();
        error_ = "thumbdv-emu did not announce a pty: " + why;
        return false;
    }
    return true;
}

std::string EmuProcess::waitForPty(int timeoutMs) {
    if (!child_.running()) {
        error_ = "not running";
        return {};
    }
    std::string line;
    if (!child_.waitForLine(PTY_PREFIX, &line, timeoutMs)) {
        error_ = child_.error();
        return {};
    }
    // sizeof counts the terminating NUL, so 13 characters are cut: "thumbdv-emu: /dev/pts/7"
    // leaves "/dev/pts/7".
    ptyPath_ = line.substr(sizeof PTY_PREFIX - 1);
    return ptyPath_;
}

int EmuProcess::stop() {
    return child_.stop();
}
