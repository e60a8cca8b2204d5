// Test helper: the serial port a `with-emu` wrapper prepared for this test process.
// with-emu (tools/thumbdv-emu/with-emu) starts thumbdv-emu and exports:
//   CORVANE_TEST_COM  the Wine COM port name mapped onto the emulator ("COM20"; Windows build only)
//   CORVANE_TEST_PTY  the emulator's stable link to its pty (a Unix path)
//   CORVANE_TEST_EMU_OPTIONS  the emulator's options (EMU_ARGS), e.g. "--baud 230400"
// Register such tests with corvane_emu_test() (tools/thumbdv-emu/EmuTest.cmake). Both functions
// return an empty string when the variable is not set, i.e. the test runs without the wrapper.
#pragma once

#include <string>

std::string emuEnv_comPort();
std::string emuEnv_ptyPath();
// The number after `option` in the emulator's options ("--baud" 230400); 0 when it is not given.
unsigned emuEnv_option(const char *option);
// The rate given with --baud; 0 when the emulator answers at any rate.
unsigned emuEnv_baud();
// The port a test should open: the COM port on Windows, the pty path elsewhere.
std::string emuEnv_devicePath();
