// Real concurrent runs of the CorvaneSDRUpdater program: a second update or the logon repair
// started while the first update's self-test runs must wait for it and then find a finished
// install. The first run's self-test client waits for a "go" file that the test writes only once
// the second run has logged that it waits, so the overlap is certain, not a matter of timing.
#include "tests/updater/swap/client_trees.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::clientTree;
using test::logLines;
using test::versionFiles;
using test::withClient;
using test::writeClientTree;

#ifdef CORVANE_UPDATER_PROGRAM

// Polls (every 20 ms, up to 120 s) until `done` holds; false when it never did.
bool eventually(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool logHas(const fs::path &stateDir, const std::string &start) {
    const std::vector<std::string> lines = logLines(stateDir);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.starts_with(start); });
}

std::vector<std::string> installArguments(const fs::path &install, const fs::path &staged,
                                          const fs::path &stateDir, const std::string &version) {
    return {"--protocol",    "1",        "--wait-pid",   "0",           "--install",
            utf8Of(install), "--staged", utf8Of(staged), "--state-dir", utf8Of(stateDir),
            "--version",     version};
}

// The tree's version and mode, for failure messages that do not print the client's bytes.
std::string versionOf(const fs::path &folder) {
    return test::readFile(folder / "version.txt") + " (" +
           test::readFile(folder / "selftest-mode.txt") + ")";
}

struct RaceCase {
    const char *why;
    bool repair;          // the second run is the logon repair (else an update to 3.0)
    bool sameStateFolder; // it shares the first run's state folder
};

TEST(ConcurrentRuns, ASecondRunWaitsForTheFirstAndFindsItFinished) {
    const RaceCase cases[] = {
        {"a second update, same state folder", false, true},
        {"a second update, its own state folder (the install's lock alone)", false, false},
        {"the logon repair", true, true},
    };
    for (const RaceCase &c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path root = test::freshFolder("concurrent");
        const fs::path install = root / "Apps" / "Radio";
        const fs::path staged2 = root / "Download" / "Radio 2.0";
        const fs::path staged3 = root / "Download" / "Radio 3.0";
        const fs::path state = root / "State";
        const fs::path state2 = c.sameStateFolder ? state : root / "State Two";
        writeClientTree(install, clientTree("1.0", "pass"));
        writeClientTree(staged2, clientTree("2.0", "wait-go"));
        writeClientTree(staged3, clientTree("3.0", "pass"));
        std::error_code ec;
        fs::create_directories(state, ec);
        fs::create_directories(state2, ec);

        int firstCode = -2;
        std::atomic<bool> firstEnded = false;
        std::thread first([&] {
            firstCode = test::runProgram(CORVANE_UPDATER_PROGRAM,
                                         installArguments(install, staged2, state, "2.0"), 240000);
            firstEnded = true;
        });
        // The first run is in its self-test: the new client has started in the install.
        const bool selfTesting =
            eventually([&] { return firstEnded || test::present(install / "last-run.txt"); }) &&
            !firstEnded;
        int secondCode = -2;
        std::thread second;
        if (selfTesting) {
            const std::vector<std::string> arguments =
                c.repair ? std::vector<std::string>{"--protocol", "1", "--repair", "--state-dir",
                                                    utf8Of(state)}
                         : installArguments(install, staged3, state2, "3.0");
            second = std::thread([&, arguments] {
                secondCode = test::runProgram(CORVANE_UPDATER_PROGRAM, arguments, 240000);
            });
        }
        const bool waited = selfTesting && eventually([&] {
                                return logHas(state2, "another updater run holds the install (");
                            });
        test::writeFile(install / "go.txt", "go");
        first.join();
        if (second.joinable()) {
            second.join();
        }
        ASSERT_TRUE(selfTesting) << "the first run never reached its self-test";
        EXPECT_TRUE(waited) << "the second run did not wait for the first";
        EXPECT_EQ(firstCode, 0);
        EXPECT_EQ(secondCode, 0);

        const SwapPaths swap = swapPathsFor(install, state, "2.0");
        test::Tree second2 = withClient(clientTree("2.0", "wait-go"));
        second2["go.txt"] = "go";
        if (c.repair) {
            // The repair found the update finished: nothing to repair, disarmed.
            EXPECT_TRUE(versionFiles(install) == second2) << versionOf(install);
            EXPECT_EQ(test::readFile(swap.result), "Updated 2.0\n");
            EXPECT_TRUE(logHas(state, "the other updater run has ended; going on"));
        } else {
            EXPECT_TRUE(versionFiles(install) == withClient(clientTree("3.0", "pass")))
                << versionOf(install);
            EXPECT_TRUE(versionFiles(swap.previousTree) == second2)
                << "2.0 was whole when 3.0 came: " << versionOf(swap.previousTree);
            // One state folder holds one result: the last run's.
            EXPECT_EQ(test::readFile(swap.result),
                      c.sameStateFolder ? "Updated 3.0\n" : "Updated 2.0\n");
            EXPECT_EQ(test::readFile(swapPathsFor(install, state2, "3.0").result), "Updated 3.0\n");
            EXPECT_TRUE(logHas(state2, "the other updater run has ended; going on"));
        }
        EXPECT_FALSE(test::present(swap.newTree));
        EXPECT_FALSE(test::present(swap.journal));
        EXPECT_FALSE(test::present(repairPlanPath(state)));
        EXPECT_FALSE(test::repairEntryPresent());
    }
}

#endif

} // namespace
} // namespace CorvaneSDR::updater
