// Crash harness: swaps and repairs that end their process abruptly at a chosen Platform call, and
// the check that the two recoveries of the product (the next install, the logon repair) restore a
// whole version from whatever the dead run left.
#pragma once

#include "updater/core/update_job.h"

#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// Exit code of a child that reached its crash point, and of one that finished without crashing.
inline constexpr int kCrashExitCode = 86;
inline constexpr int kFinishedExitCode = 0;

// One run to crash: a scenario (see crashScenarios), its folder, and the hook point (1-based; the
// process ends as the point is reached, just before or just after a Platform call; 0: never).
struct CrashOrder {
    std::string scenario;
    std::filesystem::path root;
    long point = 0;
};

// Scenarios whose swap is enumerated ("update", "rollback", "undo", "copy", and "link-readonly",
// whose previous tree holds a link to the user's folder and a read-only file, and
// "update-after-lock-wait", which first finds the run lock held twice) and those whose repair is
// enumerated ("repair-...", "repair-after-lock-wait" waiting the same way). "slow-update" is a swap
// with a real 400 ms self-test.
std::vector<std::string> swapScenarios();
std::vector<std::string> repairScenarios();

// Lays out the scenario's disk under a fresh `root`.
void prepareScenario(const std::string &scenario, const std::filesystem::path &root);

// What a dry run records at each hook point: a label such as "before rename", and a fingerprint
// of everything on disk under the scenario's folder (equal fingerprints: equal crash states).
struct CrashPoint {
    std::string label;
    std::string disk;
};

// Runs the scenario here; ends the process at the crash point. Returns how many hook points
// passed, and fills `points` (when given) with one entry per point.
long runScenario(const CrashOrder &order, std::vector<CrashPoint> *points = nullptr);

// The child's side: runs the order and ends the process with kCrashExitCode or kFinishedExitCode,
// having written its report line (crash_child_end.h) just before.
[[noreturn]] void executeCrashOrder(const CrashOrder &order);

// Runs executeCrashOrder in a child process and returns its exit code (-1 when it could not run;
// then *startError, when given, says why). crash_child_end.h tells how the child ended.
int runCrashChild(const CrashOrder &order, std::string *startError = nullptr);

// A spawned child finds its order in the environment; false in a normal test run.
bool crashOrderFromEnvironment(CrashOrder &order);

// POSIX: starts the order (point 0) in a child and kills it with SIGKILL after `afterMs`. Returns
// 1 when the kill ended it, 0 when it had already finished, -1 where this is not available.
int killChildAfter(const CrashOrder &order, long afterMs);

// Recovers the state under `root` both ways (a copy for the next install, the original for the
// logon repair when it is armed) and checks the invariant: the install holds exactly the old or
// the new tree, no new tree remains, journal, plan and arming are gone together, and the result
// matches the install. Empty when sound, else what is wrong.
std::string checkRecoveryBothWays(const std::filesystem::path &root);

// Empty when the user's folder beside `root` (reached through a link in "link-readonly") is as it
// was prepared, or when the scenario has none.
std::string checkUserData(const std::filesystem::path &root);

} // namespace CorvaneSDR::updater::test
