// Crash harness: swaps and repairs that die at a chosen Platform call, and the recovery check.
#include "tests/updater/swap/crash_harness.h"

#include "tests/updater/swap/crash_child_end.h"
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/repair.h"
#include "updater/swap/state_files.h"
#include "updater/swap/swap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <type_traits>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

namespace {

// Counts the hook points of one run and ends the process at the ordered one.
// Every entry under `root` with its size and a hash of its contents, in path order.
std::string diskFingerprint(const fs::path &root) {
    // Each entry becomes one line of path, size and hash, so "a.txt" with 3 bytes starts
    // "a.txt:3:". std::hash promises equal values only within one run of a program, so
    // fingerprints must not be stored or compared between processes.
    std::string fingerprint;
    for (const auto &[relative, contents] : readTree(root)) {
        fingerprint += relative + ":" + std::to_string(contents.size()) + ":" +
                       std::to_string(std::hash<std::string>{}(contents)) + "\n";
    }
    return fingerprint;
}

// Points are numbered from 1, because hit() raises `passed` before it compares. A `crashAt` of 0
// therefore never matches and the run goes to its end, which is how the points of a scenario are
// counted.
struct CrashCounter {
    long passed = 0;
    long crashAt = 0;
    // Null unless the caller wants the points listed. The list belongs to the caller.
    std::vector<CrashPoint> *points = nullptr;
    fs::path root;
    fs::path report; // where the child's report goes (crash_child_end.h)

    void hit(const char *when, const char *operation) {
        ++passed;
        // The fingerprint reads the whole tree again at every point, so it is taken only when the
        // points are being listed. Two neighbouring points with equal fingerprints had the same
        // disk.
        if (points) {
            points->push_back({std::string(when) + " " + operation, diskFingerprint(root)});
        }
        // The report must be written first, since nothing after _Exit runs. _Exit skips
        // destructors and atexit handlers, so no cleanup code of the run can tidy the disk, much
        // as in a real crash.
        if (passed == crashAt) {
            writeChildEndReport(report, crashReportLine(passed));
            std::_Exit(kCrashExitCode);
        }
    }
};

// Wraps one operation so that a hook point lies just before and just after each call. An empty
// operation stays empty: the procedures decide on emptiness.
template <typename R, typename... A>
std::function<R(A...)> counted(std::function<R(A...)> inner, const char *name,
                               CrashCounter &counter) {
    if (!inner) {
        return {};
    }
    // `inner` is copied but `counter` is held by reference, so the counter must outlive the
    // wrapped Platform. Each call adds two points: if a call's "before" is point 5 and nothing
    // inside the call is counted, its "after" is point 6.
    return [inner, name, &counter](A... args) -> R {
        counter.hit("before", name);
        if constexpr (std::is_void_v<R>) {
            inner(args...);
            counter.hit("after", name);
        } else {
            // The result is held back until the "after" point has passed, so a crash there leaves
            // the operation done on disk but its caller unaware of it.
            R result = inner(args...);
            counter.hit("after", name);
            return result;
        }
    };
}

// Each operation is wrapped by name. One that is not listed here stays at its default in the
// returned Platform, so a new operation needs its own line, or the run loses it along with its
// crash points.
Platform countedPlatform(const Platform &base, CrashCounter &counter) {
    Platform p;
    p.waitForOldClient = counted(base.waitForOldClient, "waitForOldClient", counter);
    p.launch = counted(base.launch, "launch", counter);
    p.hasExited = counted(base.hasExited, "hasExited", counter);
    p.terminate = counted(base.terminate, "terminate", counter);
    p.sleepFor = counted(base.sleepFor, "sleepFor", counter);
    p.now = counted(base.now, "now", counter);
    p.log = counted(base.log, "log", counter);
    p.renameOverride = counted(base.renameOverride, "rename", counter);
    p.writeFileAtomic = counted(base.writeFileAtomic, "writeFileAtomic", counter);
    p.armRepair = counted(base.armRepair, "armRepair", counter);
    p.disarmRepair = counted(base.disarmRepair, "disarmRepair", counter);
    p.fileIdentity = counted(base.fileIdentity, "fileIdentity", counter);
    p.tryLockRun = counted(base.tryLockRun, "tryLockRun", counter);
    return p;
}

// The fake platform reads the identity from a real file, and some repair scenarios have no new
// client on disk at this moment. So a throwaway copy is written under the root and removed again,
// which keeps the prepared disk free of it.
std::string identityOfNewClient(const fs::path &root) {
    FakeWorld world;
    const UpdateJob job = makeJob(root);
    Platform platform = makeFakePlatform(world, job);
    writeTree(root / "id-source", newTree());
    const std::string identity = platform.fileIdentity(root / "id-source" / "CorvaneSDR.exe");
    fs::remove_all(root / "id-source");
    return identity;
}

// Disk of a repair scenario: what a swap that died at one of its late steps leaves, armed.
// The previous tree always holds the old version; a failed tree not holding the new one holds an
// older failure.
void prepareRepairState(const fs::path &root, const std::string &journal, bool installNew,
                        bool newTreeLeft, bool failedNew, const std::string &result) {
    const UpdateJob job = makeJob(root);
    const SwapPaths paths = swapPathsFor(job);
    // Without `installNew` the install folder is not written at all: the state between moving the
    // old tree away and moving the new one in.
    if (installNew) {
        writeTree(job.install, newTree());
    }
    writeTree(paths.previousTree, oldTree());
    if (newTreeLeft) {
        writeTree(paths.newTree, newTree());
    }
    if (failedNew) {
        writeTree(paths.failedTree, newTree());
    } else {
        writeTree(paths.failedTree, {{"CorvaneSDR.exe", "failed 1.5"}});
    }
    // The text reads "<step> 2.0 id=<identity>", for example "swap-2 2.0 id=..." for the
    // "repair-swap2" scenario.
    writeFile(paths.journal, journal + " 2.0 id=" + identityOfNewClient(root));
    // Both the plan and the marker are needed: runScenario starts the repair only from a readable
    // plan, and checkRecoveryBothWays tries it only where the marker exists.
    writeFile(repairPlanPath(job.stateDir), repairPlanText(job.install, job.version));
    writeFile(armMarkerFor(job), "armed");
    if (!result.empty()) {
        writeFile(paths.result, result);
    }
}

// The user's own folder that a link in the "link-readonly" scenario leads to, beside the root.
fs::path userDataOf(const fs::path &root) {
    // A root "t/update" gives "t/update-user-data". Being outside the root, the folder is neither
    // deleted with it nor copied to the "-next" root.
    return root.parent_path() / (root.filename().native() + fs::path("-user-data").native());
}

Tree userData() {
    return {{"keep.txt", "the user's own file"}, {"deep/notes.txt", "more of the user's data"}};
}

// The last update's previous tree holds a link to the user's folder and a read-only file.
void prepareLinkAndReadOnly(const fs::path &root) {
    const UpdateJob job = makeJob(root);
    prepareSwap(job);
    const fs::path previous = siblingOf(job.install, ".previous");
    writeTree(previous, {{"CorvaneSDR.exe", "0.9"}, {"settings.ini", "locked"}});
    std::error_code ec;
    // The file is made read-only after its contents are written, since writing it afterwards could
    // fail.
    fs::permissions(previous / "settings.ini",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
    // prepareScenario clears only the root, so this folder has to be reset here, or damage from an
    // earlier run would show up in the next one.
    removeTestTree(userDataOf(root));
    writeTree(userDataOf(root), userData());
    if (!makeFolderLink(previous / "linked", userDataOf(root))) {
        ADD_FAILURE() << "no link could be made in " << previous;
    }
}

// `prepare` sets up the disk and `script` the behaviour of the fake world. They run at different
// times: prepareScenario calls the first, runScenario the second, possibly in a child process.
// Nothing but the disk passes from one to the other. A null `script` leaves the fake world at its
// defaults.
struct Scenario {
    const char *name;
    bool repair; // the repair is the run that crashes (else the swap)
    std::function<void(const fs::path &root)> prepare;
    std::function<void(FakeWorld &, const UpdateJob &)> script;
};

std::error_code busy() {
    return std::make_error_code(std::errc::permission_denied);
}

const Scenario kScenarios[] = {
    {"update", false, [](const fs::path &root) { prepareSwap(makeJob(root)); }, nullptr},
    {"rollback", false, [](const fs::path &root) { prepareSwap(makeJob(root)); },
     [](FakeWorld &w, const UpdateJob &) { w.client = FakeClient::Silent; }},
    {"undo", false, [](const fs::path &root) { prepareSwap(makeJob(root)); },
     [](FakeWorld &w, const UpdateJob &job) {
         // The path is captured by value, because the rename hook is called long after this
         // function has returned. Only renames whose source is the new tree fail; the others get
         // an empty error code.
         const fs::path newTreePath = siblingOf(job.install, ".new");
         w.renameError = [newTreePath](const fs::path &from, const fs::path &) {
             return from == newTreePath ? busy() : std::error_code();
         };
     }},
    {"copy", false, [](const fs::path &root) { prepareSwap(makeJob(root)); },
     [](FakeWorld &w, const UpdateJob &job) {
         // cross_device_link is the error a rename gives between two volumes, so the staged folder
         // acts as if it lay on another drive.
         const fs::path staged = job.staged;
         w.renameError = [staged](const fs::path &from, const fs::path &) {
             return from == staged ? std::make_error_code(std::errc::cross_device_link)
                                   : std::error_code();
         };
     }},
    {"link-readonly", false, prepareLinkAndReadOnly, nullptr},
    {"slow-update", false, [](const fs::path &root) { prepareSwap(makeJob(root)); },
     [](FakeWorld &w, const UpdateJob &) {
         w.realClock = true;
         w.pollsUntilExit = 4;
     }},
    {"update-after-lock-wait", false, [](const fs::path &root) { prepareSwap(makeJob(root)); },
     [](FakeWorld &w, const UpdateJob &) { w.lockBusyAttempts = 2; }},
    {"repair-after-lock-wait", true,
     [](const fs::path &root) { prepareRepairState(root, "selftest", true, false, false, ""); },
     [](FakeWorld &w, const UpdateJob &) { w.lockBusyAttempts = 2; }},
    {"repair-swap1", true,
     [](const fs::path &root) { prepareRepairState(root, "swap-1", false, true, false, ""); },
     nullptr},
    {"repair-swap2", true,
     [](const fs::path &root) { prepareRepairState(root, "swap-2", true, false, false, ""); },
     nullptr},
    {"repair-selftest-updated", true,
     [](const fs::path &root) {
         prepareRepairState(root, "selftest", true, false, false, "Updated 2.0\n");
     },
     nullptr},
    {"repair-rollback", true,
     [](const fs::path &root) { prepareRepairState(root, "rollback", false, false, true, ""); },
     nullptr},
};

// The pointer leads into the static table and stays valid. An unknown name gives nullptr, which
// prepareScenario and runScenario do not check for, so their callers must pass a name from the
// table.
const Scenario *findScenario(const std::string &name) {
    for (const Scenario &s : kScenarios) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}

bool isWholeVersion(const std::string &description) {
    return description == "old" || description == "new";
}

// What must hold after either recovery, apart from the install's contents.
void checkCleanedUp(const UpdateJob &job, const std::string &way, std::string &problems) {
    // Problems are appended, not returned, so that one check can report several. The flags print
    // as 0 or 1: a journal left alone reads "left journal=1 plan=0 arming=0".
    const SwapPaths paths = swapPathsFor(job);
    if (present(paths.newTree)) {
        problems += way + ": the new tree remains; ";
    }
    const bool journal = present(paths.journal);
    const bool plan = present(repairPlanPath(job.stateDir));
    const bool armed = present(armMarkerFor(job));
    if (journal || plan || armed) {
        problems += way + ": left journal=" + std::to_string(journal) +
                    " plan=" + std::to_string(plan) + " arming=" + std::to_string(armed) + "; ";
    }
}

} // namespace

// This list is kept by hand beside kScenarios. "slow-update" is in the table but not here, so it
// runs only when it is ordered by name.
std::vector<std::string> swapScenarios() {
    return {"update", "rollback", "undo", "copy", "link-readonly", "update-after-lock-wait"};
}

std::vector<std::string> repairScenarios() {
    return {"repair-swap1", "repair-swap2", "repair-selftest-updated", "repair-rollback",
            "repair-after-lock-wait"};
}

void prepareScenario(const std::string &scenario, const fs::path &root) {
    std::error_code ec;
    removeTestTree(root); // never follows a link into the user's folder
    fs::create_directories(root, ec);
    findScenario(scenario)->prepare(root);
}

// Returns the number of points passed, which is also the highest point a crash can be ordered at
// for the same scenario and disk. The root must come fresh from prepareScenario, as the run
// changes it.
long runScenario(const CrashOrder &order, std::vector<CrashPoint> *points) {
    const Scenario *scenario = findScenario(order.scenario);
    UpdateJob job = makeJob(order.root);
    FakeWorld world;
    if (scenario->script) {
        scenario->script(world, job);
    }
    CrashCounter counter;
    counter.crashAt = order.point;
    counter.points = points;
    counter.root = order.root;
    counter.report = childEndReportPath(order);
    const Platform base = makeFakePlatform(world, job);
    Platform platform = countedPlatform(base, counter);
    // Steps and platform calls share one counter, so their points are numbered together in the
    // order they happen.
    setStepObserver([&counter](const char *step) { counter.hit("at", step); });
    if (scenario->repair) {
        // Like the program's repair, this job starts with the state folder alone; the rest comes
        // from the plan on disk. If the plan cannot be read, nothing runs.
        UpdateJob repairJob;
        repairJob.stateDir = job.stateDir;
        if (readRepairPlan(repairJob)) {
            runRepair(repairJob, platform);
        }
    } else {
        runSwap(job, platform);
    }
    // The observer refers to the local counter, so it must be taken out before this function
    // returns.
    setStepObserver(nullptr);
    return counter.passed;
}

void executeCrashOrder(const CrashOrder &order) {
    // Control comes back here only when the ordered point was not reached: a run with 40 points
    // that was ordered to crash at 41, or at 0, ends with the finished report.
    const long passed = runScenario(order);
    writeChildEndReport(childEndReportPath(order), finishedReportLine(passed));
    std::_Exit(kFinishedExitCode);
}

// Returns an empty string when both recoveries hold, else the problems found. The next install is
// tried on a copy, and the copy is made before the repair changes the original, so both start from
// the same crashed disk.
std::string checkRecoveryBothWays(const fs::path &root) {
    std::string problems;
    const UpdateJob job = makeJob(root);
    const SwapPaths paths = swapPathsFor(job);

    // With a journal, recovery restores the old version; without one the install is final.
    const bool journalAtCrash = present(paths.journal);
    const std::string installAtCrash = describeTree(job.install);
    if (!journalAtCrash && !isWholeVersion(installAtCrash)) {
        return "no journal, yet the install is " + installAtCrash;
    }
    // A crash during the self-test leaves a journal and the new tree in the install, so "old" is
    // expected. Once the journal is gone, an install that is "new" has to stay "new".
    const std::string expected = journalAtCrash ? "old" : installAtCrash;

    // The next install: the same job again, with a client that passes its self-test.
    const fs::path nextRoot = root.string() + "-next";
    std::error_code ec;
    // Files of an earlier copy would make fs::copy fail, as it does not overwrite by default.
    // Links are copied as links, so the copy still leads to the same user folder and the next
    // install is tested against it too.
    removeTestTree(nextRoot);
    fs::copy(root, nextRoot, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        return "could not copy the crashed state: " + ec.message();
    }
    // The copy's journal names the copy's install, as if the crash had happened there.
    const fs::path nextJournal = swapPathsFor(makeJob(nextRoot)).journal;
    if (present(nextJournal)) {
        std::string text = readFile(nextJournal);
        const std::string from = journalTag("", utf8Of(installFolderOf(job.install)), "");
        const std::string to =
            journalTag("", utf8Of(installFolderOf(makeJob(nextRoot).install)), "");
        const std::size_t at = text.find(from);
        // Only a journal that names the install is rewritten; one without that text stays as it
        // is.
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
            writeFile(nextJournal, text);
        }
    }
    {
        const UpdateJob nextJob = makeJob(nextRoot);
        FakeWorld world;
        Platform platform = makeFakePlatform(world, nextJob);
        const Outcome outcome = runSwap(nextJob, platform);
        const std::string install = describeTree(nextJob.install);
        const std::string result = readFile(swapPathsFor(nextJob).result);
        // Two outcomes are accepted. Updated must leave the new version. NotPossible must leave
        // what recovery alone would give, so "old" after a crash with a journal. Any other outcome
        // is a problem, since this client passes its self-test.
        if (outcome == Outcome::Updated) {
            if (install != "new") {
                problems += "next install: Updated but the install is " + install + "; ";
            }
        } else if (outcome == Outcome::NotPossible) {
            if (install != expected) {
                problems += "next install: expected " + expected + ", found " + install + "; ";
            }
        } else {
            problems += "next install: outcome " + std::string(outcomeName(outcome)) + "; ";
        }
        if (result != std::string(outcomeName(outcome)) + " 2.0\n") {
            problems += "next install: result \"" + result + "\"; ";
        }
        checkCleanedUp(nextJob, "next install", problems);
    }

    // The logon repair runs only when the swap had armed it; a run that had not armed yet (or
    // had disarmed) must have left nothing for it to do. (An arming that died between the plan
    // and the logon entry leaves a plan alone, which starts nothing; the next install removes it,
    // as checked above.)
    if (!present(armMarkerFor(job))) {
        // With no repair to come, the crashed disk must already be final: a whole version, no
        // journal and no new tree. A single one of these failing is reported.
        if (!isWholeVersion(installAtCrash) || journalAtCrash || present(paths.newTree)) {
            problems += "not armed, yet the install is " + installAtCrash +
                        " with journal=" + std::to_string(journalAtCrash) +
                        " new tree=" + std::to_string(present(paths.newTree)) + "; ";
        }
        return problems;
    }
    UpdateJob repairJob;
    repairJob.stateDir = job.stateDir;
    if (!readRepairPlan(repairJob)) {
        return problems + "armed without a readable plan; ";
    }
    // The repair gets a fresh fake world, without the script of the run that crashed.
    FakeWorld world;
    Platform platform = makeFakePlatform(world, repairJob);
    if (!runRepair(repairJob, platform)) {
        problems += "repair failed; ";
    }
    const std::string install = describeTree(job.install);
    if (install != expected) {
        problems += "repair: expected " + expected + ", found " + install + "; ";
    }
    const std::string result = readFile(paths.result);
    // The result file must agree with the install. A repair that puts the old version back but
    // leaves "Updated 2.0" is reported, and so is a text not listed here. An empty result is
    // accepted only with the old version.
    const bool resultFits = result.empty()              ? install == "old"
                            : result == "Updated 2.0\n" ? install == "new"
                            : result == "SwapUndone 2.0\n" || result == "RolledBack 2.0\n" ||
                                    result == "NotPossible 2.0\n"
                                ? install == "old"
                                : false;
    if (!resultFits) {
        problems += "repair: result \"" + result + "\" with the install " + install + "; ";
    }
    checkCleanedUp(job, "repair", problems);
    return problems;
}

std::string checkUserData(const fs::path &root) {
    const fs::path folder = userDataOf(root);
    // Only the "link-readonly" scenario makes this folder, so for the others its absence is no
    // problem.
    if (!present(folder)) {
        return {};
    }
    return readTree(folder) == userData() ? std::string() : "the user's folder was changed";
}

bool crashOrderFromEnvironment(CrashOrder &order) {
    const char *scenario = std::getenv("CORVANE_SWAP_CRASH_SCENARIO");
    const char *root = std::getenv("CORVANE_SWAP_CRASH_ROOT");
    const char *point = std::getenv("CORVANE_SWAP_CRASH_POINT");
    // All three variables and a known scenario are required, so an ordinary test run gets false
    // here. After false the order must not be used, as it may be half filled.
    if (!scenario || !root || !point || !findScenario(scenario)) {
        return false;
    }
    order.scenario = scenario;
    if (!pathFromUtf8(root, order.root)) {
        return false;
    }
    // Text that is not a number gives 0, which orders no crash.
    order.point = std::strtol(point, nullptr, 10);
    return true;
}

} // namespace CorvaneSDR::updater::test
