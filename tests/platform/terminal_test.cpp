// Console keys and raw output: input from a file, a terminal that must not echo, and output
// that reaches standard output byte for byte.
#include "waveform/platform/terminal.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/platform/os_console.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

namespace {

TEST(PlatConsole, ReadsInputThatIsNotAConsoleOneByteAtATime) {
    const char bytes[] = "ab\n\xff";
    ASSERT_TRUE(test_stdinFromBytes("keys.txt", bytes, sizeof bytes - 1));
    const int expected[] = {'a', 'b', '\n', 0xFF, -1, -1};
    int got[6];
    for (int &key : got)
        key = plat_consoleReadKey();
    test_stdinRestore();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], expected[i]) << "key " << i;
}

TEST(PlatConsole, EmptyInputIsTheEnd) {
    ASSERT_TRUE(test_stdinFromBytes("empty.txt", "", 0));
    int key = plat_consoleReadKey();
    test_stdinRestore();
    EXPECT_EQ(key, -1);
}

TEST(PlatConsole, WritesBytesToStandardOutputAsTheyAre) {
    const std::string text =
        std::string("typed \x1b[33mk\x1b[m\r\n", 15) + std::string(1, '\0') + "end";
    ASSERT_TRUE(test_stdoutToFile("out.txt"));
    bool wrote = plat_consoleWrite(text.data(), text.size());
    bool wroteNothing = plat_consoleWrite("", 0);
    std::string captured = test_stdoutRestore();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(wroteNothing);
    EXPECT_EQ(captured, text);
}

TEST(PlatConsole, TerminalKeysAreNotEchoedAndTheModeComesBack) {
    if (!test_ttyBegin()) {
        test_ttyEnd();
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    // The key is read on another thread; it is typed once the terminal has left line mode, as a
    // person types while the console waits.
    int key = -2;
    PlatThread *reader =
        plat_threadStart([](void *k) { *static_cast<int *>(k) = plat_consoleReadKey(); }, &key);
    ASSERT_NE(reader, nullptr);
    bool leftLineMode = false;
    for (int i = 0; i < 400 && !leftLineMode; ++i) {
        leftLineMode = !test_ttyLineModeWithEcho();
        if (!leftLineMode)
            plat_sleepMs(5);
    }
    test_ttyType("k");
    plat_threadJoin(&reader);
    std::string echo = test_ttyEcho(200);
    bool restored = test_ttyLineModeWithEcho();
    // The restored line mode echoes again: what is typed now comes back.
    test_ttyType("z");
    std::string laterEcho = test_ttyEcho(1000);
    test_ttyEnd();
    EXPECT_TRUE(leftLineMode);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(echo, "") << "the key was echoed";
    EXPECT_TRUE(restored);
    EXPECT_EQ(laterEcho, "z");
}

// Starts a key read on another thread and waits until the terminal has left line mode.
PlatThread *startWaitingRead(int *key) {
    PlatThread *reader =
        plat_threadStart([](void *k) { *static_cast<int *>(k) = plat_consoleReadKey(); }, key);
    for (int i = 0; reader && i < 400 && test_ttyLineModeWithEcho(); ++i)
        plat_sleepMs(5);
    return reader;
}

TEST(PlatConsole, RestoreFromAnotherThreadBringsBackEcho) {
    if (!test_ttyBegin()) {
        test_ttyEnd();
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    int key = -2;
    PlatThread *reader = startWaitingRead(&key);
    ASSERT_NE(reader, nullptr);
    bool leftLineMode = !test_ttyLineModeWithEcho();
    plat_consoleRestore();
    bool restored = test_ttyLineModeWithEcho();
    test_ttyType("r\n"); // a whole line, which the waiting read now takes its key from
    plat_threadJoin(&reader);
    test_ttyEnd();
    EXPECT_TRUE(leftLineMode);
    EXPECT_TRUE(restored);
    EXPECT_EQ(key, 'r');
}

TEST(PlatConsoleDeathTest, ExitDuringAKeyReadLeavesTheTerminalInLineMode) {
    if (!test_ttyBegin()) {
        test_ttyEnd();
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    // "fast" forks without re-running the test, so the child shares this terminal.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            int key = -2;
            startWaitingRead(&key);
            plat_exitProcess(test_ttyLineModeWithEcho() ? 9 : 4);
        },
        testing::ExitedWithCode(4), "");
    bool restored = test_ttyLineModeWithEcho();
    test_ttyEnd();
    EXPECT_TRUE(restored);
}

} // namespace
