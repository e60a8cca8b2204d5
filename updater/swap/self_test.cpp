// Self-test handshake: the new client checks itself and reports its version in a file.
#include "updater/swap/self_test.h"

#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/state_files.h"

#include <chrono>

namespace CorvaneSDR::updater {

namespace {

constexpr Milliseconds kPollPause = 100;

} // namespace

bool runSelfTest(const UpdateJob &job, Platform &platform, const SwapPaths &paths) {
    // A report that survives its removal (held open without delete sharing, say) would be judged
    // in place of this run's: a client that wrote nothing would pass on an old report.
    removeFile(paths.selfTestReport);
    if (pathExists(paths.selfTestReport)) {
        platform.log("the self-test report " + utf8Of(paths.selfTestReport) +
                     " of an earlier attempt could not be removed; the self-test fails");
        return false;
    }
    const std::filesystem::path executable = installFolderOf(job.install) / job.clientExe;
    const Process process = platform.launch(
        executable, {std::filesystem::path("--update-selftest"), paths.selfTestReport});
    if (!process.handle) {
        platform.log("self-test could not be started");
        return false;
    }
    const TimePoint deadline = platform.now() + std::chrono::milliseconds(job.selfTestTimeout);
    for (;;) {
        if (platform.hasExited(process)) {
            if (pathExists(paths.selfTestReport) &&
                readTrimmedFile(paths.selfTestReport) == job.version) {
                return true;
            }
            platform.log("self-test exited without reporting " + job.version);
            // What the client started may still run from the install and hold it: it ends here,
            // before the rollback renames the install.
            platform.terminate(process);
            return false;
        }
        if (platform.now() >= deadline) {
            platform.log("self-test did not finish in time; stopping it");
            platform.terminate(process);
            return false;
        }
        platform.sleepFor(kPollPause);
    }
}

} // namespace CorvaneSDR::updater
