// Test helper: the scratch folder of this test run.
#include "tests/support/scratch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define testScratchPid() _getpid()
#else
#include <unistd.h>
#define testScratchPid() getpid()
#endif

namespace {

// Settles one folder for the whole process and keeps it until exit. The first call of either
// public function runs make() through the static in scratch(). It takes over an existing folder
// named in the environment, or else creates one under base and exports its path for child
// processes. Both functions return references into that one record.
const char kVariable[] = "CORVANE_TEST_SCRATCH";

struct Scratch {
    std::string folder;
    std::string error;
};

Scratch make(const char *base) {
    Scratch scratch;
    // An inherited value counts only while it names an existing directory; otherwise a new folder
    // is made and the variable overwritten.
    if (const char *inherited = getenv(kVariable)) {
        std::error_code ec;
        if (std::filesystem::is_directory(inherited, ec)) {
            scratch.folder = inherited;
            return scratch;
        }
    }
    if (base == nullptr) {
        scratch.error = "no scratch folder was asked for";
        return scratch;
    }
    std::random_device device;
    const unsigned tag =
        device() ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[64];
    snprintf(name, sizeof name, "run-%d-%08x", static_cast<int>(testScratchPid()), tag);
    const std::string folder = std::string(base) + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        scratch.error = "cannot make the scratch folder " + folder + ": " + ec.message();
        printf("test scratch: %s\n", scratch.error.c_str());
        fflush(stdout);
        return scratch;
    }
    scratch.folder = folder;
#ifdef _WIN32
    _putenv_s(kVariable, folder.c_str());
#else
    setenv(kVariable, folder.c_str(), 1);
#endif
    printf("test scratch folder: %s\n", folder.c_str());
    fflush(stdout);
    return scratch;
}

Scratch &scratch(const char *base) {
    static Scratch made = make(base);
    return made;
}

} // namespace

const std::string &testScratch_folderIn(const char *base) {
    return scratch(base).folder;
}

const std::string &testScratch_error() {
    // With nothing inherited, asking for the error first would settle the record with a null base,
    // so the folder call has to come first.
    return scratch(nullptr).error;
}
