// Swap of a 100-file and a 20,000-file tree on one volume, without the self-test (the client is
// a stand-in that reports at once): the swap is a few journalled renames, so its time should not
// depend on the number of files. Journal writes are the real durable ones (flushed to disk).
#include "updater/platform/files.h"
#include "updater/platform/platform.h"
#include "updater/swap/layout.h"
#include "updater/swap/swap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace CorvaneSDR::updater;

void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A tree of `files` small files in folders of 200, plus the client executable.
void writeTree(const fs::path &root, int files, const std::string &version) {
    std::error_code ec;
    fs::create_directories(root, ec);
    writeFile(root / "CorvaneSDR.exe", "client " + version);
    for (int i = 0; i < files - 1; ++i) {
        const fs::path folder = root / ("part" + std::to_string(i / 200));
        if (i % 200 == 0) {
            fs::create_directories(folder, ec);
        }
        writeFile(folder / ("file" + std::to_string(i) + ".dat"), version + std::to_string(i));
    }
}

Platform benchPlatform(const UpdateJob &job) {
    Platform platform;
    platform.waitForOldClient = [](Milliseconds) { return true; };
    platform.launch = [&job](const fs::path &, const std::vector<fs::path> &arguments) {
        if (arguments.size() == 2) {
            writeFile(arguments[1], job.version); // reports at once
        }
        return Process{std::make_shared<int>(0)};
    };
    platform.hasExited = [](const Process &) { return true; };
    platform.terminate = [](const Process &) {};
    platform.sleepFor = [](Milliseconds ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    platform.now = [] { return std::chrono::steady_clock::now(); };
    platform.log = [](const std::string &) {};
    platform.writeFileAtomic = writeFileDurably;
    platform.armRepair = [] { return true; };
    platform.disarmRepair = [] {};
    platform.fileIdentity = fileIdentityOf;
    return platform;
}

void BM_SwapOneVolume(benchmark::State &state) {
    const int files = int(state.range(0));
    const fs::path root =
        fs::temp_directory_path() / ("corvane-swap-bench-" + std::to_string(files));
    std::error_code ec;
    fs::remove_all(root, ec);
    UpdateJob job;
    job.install = root / "Apps" / "Radio";
    job.staged = root / "Download" / "Radio-2.0";
    job.stateDir = root / "State";
    job.version = "2.0";
    writeTree(job.install, files, "1.0");
    writeTree(job.staged, files, "2.0");
    const SwapPaths paths = swapPathsFor(job);
    Platform platform = benchPlatform(job);
    bool updated = true;
    // Back to the start by renames: new tree to the staged folder, old tree to the install.
    const auto reset = [&] {
        fs::rename(job.install, job.staged, ec);
        fs::rename(paths.previousTree, job.install, ec);
    };
    // The freshly written trees go to disk first, or the journal's flushes would carry them.
    if (std::system("sync") != 0) {
        state.SkipWithError("sync failed");
    }
    // Untimed swaps first: the first flushes to disk also carry the freshly written trees.
    for (int i = 0; i < 10; ++i) {
        updated = updated && runSwap(job, platform) == Outcome::Updated;
        reset();
    }
    for (auto _ : state) {
        updated = updated && runSwap(job, platform) == Outcome::Updated;
        state.PauseTiming();
        reset();
        state.ResumeTiming();
    }
    if (!updated) {
        state.SkipWithError("a swap did not end Updated");
    }
    state.counters["files"] = files;
    fs::remove_all(root, ec);
}

BENCHMARK(BM_SwapOneVolume)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
