// Test helper (native build only): runs thumbdv-emu as a child process for one test.
//
//   EmuProcess emu;
//   ASSERT_TRUE(emu.start({"--drop-every", "3"})) << emu.error();
//   int fd = emuPty_open(emu.ptyPath(), 460800);       // tests/support/emu_pty.h
//   ...
//   std::string next = emu.waitForPty(5000);          // after --hangup-after: the new pty
//   EXPECT_EQ(emu.stop(), 0);                         // SIGTERM, then waits; the destructor too
//
// Pass {"--link", path} to get a stable symlink that follows the emulator across hang-ups. The
// emulator's path comes from CORVANE_THUMBDV_EMU, defined by linking corvane_test_support. The
// emulator is started with --exit-with-parent, so a crashed test leaves no emulator behind.
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <vector>

class EmuProcess {
  public:
    // Starts the emulator with these options and waits (up to 10 s) for its first pty line.
    bool start(const std::vector<std::string> &options);
    // The pty the emulator announced last.
    const std::string &ptyPath() const { return ptyPath_; }
    // Waits up to timeoutMs for the next "thumbdv-emu: <path>" line; returns the path or "".
    std::string waitForPty(int timeoutMs);
    // Stops the emulator (SIGTERM, SIGKILL after 5 s); returns its exit code, or -1 when it died
    // from a signal or was not running.
    int stop();
    // Why start or waitForPty failed.
    const std::string &error() const { return error_; }

  private:
    ChildProcess child_; // stopped by its destructor
    std::string ptyPath_;
    std::string error_;
};
