// Runs a program to its end (POSIX: fork and exec, polled wait, SIGKILL at the limit).
#include "tests/updater/swap/program_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace CorvaneSDR::updater::test {

// The program is executed directly, without a shell, so blanks and special characters in an
// argument need no quoting.
int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs, const std::filesystem::path &workingDirectory) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `words`, which must not change from here on: growing
    // the vector could move the strings. The list is completed before the fork, so the child only
    // has to change folder and execute.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) {
            // _exit ends the child without the exit handlers and without flushing the output
            // buffers inherited from the test process, which would otherwise be printed twice.
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The steady clock is not moved by changes of the system time, so the limit measures elapsed
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running. It is asked every 10 ms, so a short
    // program costs little extra waiting.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie process remains.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeFolderLink(const std::filesystem::path &link, const std::filesystem::path &target) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

bool isLink(const std::filesystem::path &path) {
    std::error_code ec;
    // symlink_status examines the entry itself, where status would follow it to its target. A
    // missing path is no link, so the answer is false.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

void removeTestTree(const std::filesystem::path &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // removes links, does not follow them
}

bool repairEntryPresent() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (!config) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::exists(
        std::filesystem::path(config) / "autostart" / "CorvaneSDRUpdateRepair.desktop", ec);
}

std::filesystem::path shortPathOf(const std::filesystem::path &path) {
    // Callers take an unchanged path as the sign that there are no short names and skip their
    // test.
    return path;
}

std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path &) {
    // The empty pointer tells the caller that nothing is held; the test that needs a hold skips
    // itself.
    return {};
}

bool writeAnyName(const std::filesystem::path &path, const std::string &text) {
    std::error_code ec;
    // An error is not examined here: without the folder the stream below cannot open, and the
    // function returns false.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

std::string readAnyName(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives no characters, so the result is empty text.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace CorvaneSDR::updater::test
