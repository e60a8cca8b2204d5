// UpdateJob: what one run of the updater installs or repairs. Built once by the entry and owned by
// it for the whole run; the Platform's default operations keep a reference to it. Single thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// Time limits are signed 64-bit millisecond counts.
using Milliseconds = std::int64_t;

struct UpdateJob {
    std::filesystem::path install;                     // install folder, as given (not normalised)
    std::filesystem::path staged;                      // staged new tree, as given; empty in repair
    std::filesystem::path stateDir;                    // log, journal, result, report and plan
    std::filesystem::path clientExe{"CorvaneSDR.exe"}; // the client, a bare file name
    std::string version;                               // 8-bit version text
    bool restart = false;                              // start the client again after the swap
    Milliseconds waitTimeout = 300000;                 // for the old client to go away
    Milliseconds renameTimeout = 30000;                // retries of one folder rename
    Milliseconds selfTestTimeout = 60000;              // for the self-test client to finish
    Milliseconds lockTimeout = 120000;                 // for another run on the install to end
};

} // namespace CorvaneSDR::updater
