// Helpers of the platform tests.
#include "tests/updater/platform/test_support.h"

#include "updater/platform/processes.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace CorvaneSDR::updater::test {

// Prepares scratch folders with copies of the client, starts from empty ground each time, and
// reads or waits for what the processes leave. Tests call freshFolder first, since installClient
// only adds to a folder or overwrites in it.
std::filesystem::path freshFolder(const std::string &name) {
    const std::filesystem::path folder = std::filesystem::path(CORVANE_TEST_TMPDIR) / name;
    // Errors are dropped here, so a folder that cannot be emptied shows up only in the test that
    // uses it.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path installClient(const std::filesystem::path &folder,
                                    const std::string &fileName) {
    const std::filesystem::path target = folder / fileName;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(CORVANE_TEST_CLIENT, target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool waitUntilExited(const Process &process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processHasExited(process)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ChildGuard::~ChildGuard() {
    // The test may have terminated the child already, so this can be the second call for one
    // process.
    terminateProcess(process);
}

std::string utf8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    // In C++20 u8string holds char8_t, which does not convert to std::string, so the bytes are
    // copied one by one.
    return std::string(text.begin(), text.end());
}

} // namespace CorvaneSDR::updater::test
