// A scripted Platform for the swap tests.
#include "tests/updater/swap/fake_platform.h"

#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"
#include "updater/swap/state_files.h"

#include <chrono>
#include <memory>
#include <thread>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

namespace {

// Stands in for the operating system in swap tests: each operation looks up its scripted answer in
// a FakeWorld, records the call there and, for files, acts on the real disk. A launch creates one
// of these process states, which hasExited and terminate later find again through the handle. The
// world also links operations: a self-test client can leave a child that blocks renames of the
// install until terminate clears it.
struct FakeProcess {
    int pollsLeft = 0;
    bool hangs = false;
    bool terminated = false;
};

// The handle must come from a launch that succeeded; the empty one of NoStart would be a null
// dereference here.
FakeProcess &processOf(const Process &process) {
    return *static_cast<FakeProcess *>(process.handle.get());
}

// The identity of a file stands for its contents: distinct for the two client executables and
// unchanged when their folder is renamed.
std::string contentIdentity(const fs::path &path) {
    std::error_code ec;
    // A missing file or a folder has the empty identity, and the error code keeps the check from
    // throwing.
    if (!fs::is_regular_file(path, ec)) {
        return "";
    }
    return "id" + std::to_string(std::hash<std::string>{}(readFile(path)) % 1000000007u);
}

Process launchFake(FakeWorld &world, const UpdateJob &job, const fs::path &executable,
                   const std::vector<fs::path> &arguments) {
    std::vector<std::string> record{utf8Of(executable)};
    for (const auto &argument : arguments) {
        record.push_back(utf8Of(argument));
    }
    world.launches.push_back(record);
    auto process = std::make_shared<FakeProcess>();
    process->pollsLeft = world.pollsUntilExit;
    // Any other launch is only recorded: it writes no report and exits once its polls are used up.
    if (arguments.size() != 2 || arguments[0] != "--update-selftest") {
        return Process{process};
    }
    const fs::path &report = arguments[1];
    // Runs before any report is written, so a second run started here meets the first in the
    // middle of its self-test.
    if (world.onSelfTestStart) {
        world.onSelfTestStart();
    }
    switch (world.client) {
    case FakeClient::NoStart:
        return Process{};
    case FakeClient::Pass:
        writeFile(report, job.version);
        break;
    case FakeClient::PassCrLf:
        writeFile(report, job.version + "\r\n");
        break;
    case FakeClient::Wrong:
        writeFile(report, job.version + "-wrong");
        break;
    case FakeClient::Silent:
        break;
    case FakeClient::SilentLeavesChild:
        world.leftoverHoldsInstall = true;
        break;
    case FakeClient::Hang:
        process->hangs = true;
        break;
    case FakeClient::PassHang:
        writeFile(report, job.version);
        process->hangs = true;
        break;
    }
    return Process{process};
}

} // namespace

fs::path armMarkerFor(const UpdateJob &job) {
    return job.stateDir.parent_path() / "runonce-value.txt";
}

// The lambdas keep references to world and job, so both must outlive the Platform. The with...
// switches are read once, here; the other settings are read at each call and may change during a
// run.
Platform makeFakePlatform(FakeWorld &world, const UpdateJob &job) {
    Platform platform;
    if (world.withWait) {
        platform.waitForOldClient = [&world](Milliseconds limit) {
            world.waits.push_back(limit);
            // With waitResults {false, true} the first wait reports false, the second true, and
            // later ones oldClientGone.
            if (!world.waitResults.empty()) {
                const bool gone = world.waitResults.front();
                world.waitResults.erase(world.waitResults.begin());
                return gone;
            }
            return world.oldClientGone;
        };
    }
    platform.launch = [&world, &job](const fs::path &executable,
                                     const std::vector<fs::path> &arguments) {
        return launchFake(world, job, executable, arguments);
    };
    platform.hasExited = [](const Process &process) {
        FakeProcess &fake = processOf(process);
        // Checked first, so that even a hanging client counts as gone once terminated.
        if (fake.terminated) {
            return true;
        }
        // With pollsLeft 2 the answers are false, false, then true, or false for good if the
        // client hangs.
        if (fake.pollsLeft > 0) {
            --fake.pollsLeft;
            return false;
        }
        return !fake.hangs;
    };
    platform.terminate = [&world](const Process &process) {
        ++world.terminations;
        world.leftoverHoldsInstall = false;
        processOf(process).terminated = true;
    };
    platform.sleepFor = [&world](Milliseconds duration) {
        if (world.realClock) {
            std::this_thread::sleep_for(std::chrono::milliseconds(duration));
        } else {
            world.clock += std::chrono::milliseconds(duration);
        }
    };
    platform.now = [&world] {
        return world.realClock ? std::chrono::steady_clock::now() : world.clock;
    };
    platform.log = [&world](const std::string &line) { world.log.push_back(line); };
    platform.renameOverride = [&world, &job](const fs::path &from, const fs::path &to,
                                             std::error_code &error) {
        error = world.renameError ? world.renameError(from, to) : std::error_code();
        // Only moving the install itself is blocked; an injected error takes precedence, and after
        // either the disk is untouched.
        if (!error && world.leftoverHoldsInstall && from == installFolderOf(job.install)) {
            error = std::make_error_code(std::errc::permission_denied);
        }
        if (!error) {
            fs::rename(from, to, error);
        }
    };
    if (world.withAtomicWriter) {
        platform.writeFileAtomic = [&world](const fs::path &path, const std::string &text) {
            // Recorded before the injected failure, so the list also holds texts that never
            // reached the disk.
            world.journalWrites.push_back(text);
            if (world.journalWriteFails && world.journalWriteFails(text)) {
                return false;
            }
            return writeResultFile(path, text);
        };
    }
    if (world.withArming) {
        platform.armRepair = [&world, &job] {
            ++world.arms;
            if (!world.armSucceeds) {
                return false;
            }
            // The plan goes first and the marker only if that succeeded, so a marker implies a
            // written plan.
            return writeResultFile(repairPlanPath(job.stateDir),
                                   repairPlanText(job.install, job.version)) &&
                   writeResultFile(armMarkerFor(job), "armed");
        };
        platform.disarmRepair = [&world, &job] {
            ++world.disarms;
            std::error_code ec;
            // The reverse of arming: a stop between the two removals leaves a plan without a
            // marker, not a marker without its plan.
            fs::remove(armMarkerFor(job), ec);
            fs::remove(repairPlanPath(job.stateDir), ec);
        };
    }
    if (world.withIdentity) {
        platform.fileIdentity = [](const fs::path &path) { return contentIdentity(path); };
    }
    if (world.withRunLock) {
        platform.tryLockRun = [&world] {
            ++world.lockAttempts;
            // With lockBusyAttempts 2, two calls fail naming process 4242 and the third competes
            // for the shared lock. A refusal has an empty handle and the holder's name.
            if (world.lockBusyAttempts > 0) {
                --world.lockBusyAttempts;
                return RunLock{{}, "process 4242"};
            }
            if (!world.runLock->holder.empty()) {
                return RunLock{{}, world.runLock->holder};
            }
            world.runLock->holder = world.runName;
            // The deleter owns its own reference, so a lock released after the world is gone still
            // has a holder to clear.
            std::shared_ptr<FakeRunLock> shared = world.runLock;
            // The int is a dummy that makes the handle non-null; dropping its last copy empties
            // the holder and frees the lock for the next run.
            return RunLock{std::shared_ptr<void>(new int(0),
                                                 [shared](void *held) {
                                                     delete static_cast<int *>(held);
                                                     shared->holder.clear();
                                                 }),
                           {}};
        };
    }
    return platform;
}

UpdateJob makeJob(const fs::path &root) {
    UpdateJob job;
    job.install = root / "Apps" / "Radio";
    job.staged = root / "Download" / "Radio-2.0";
    job.stateDir = root / "State";
    job.version = "2.0";
    job.renameTimeout = 600;
    return job;
}

void prepareSwap(const UpdateJob &job) {
    writeTree(job.install, oldTree());
    writeTree(job.staged, newTree());
}

} // namespace CorvaneSDR::updater::test
