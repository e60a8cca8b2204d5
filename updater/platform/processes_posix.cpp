// Processes on POSIX: kill(pid, 0) polling, posix_spawn into a process group of its own, waitpid,
// /proc/<pid>/exe and /proc/self/cmdline.
#include "updater/platform/processes.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace CorvaneSDR::updater {

namespace {

// What a Process shares on POSIX: the child's pid and whether it was reaped.
struct Child {
    pid_t pid = 0;
    bool reaped = false;
};

Child *childOf(const Process &process) {
    return static_cast<Child *>(process.handle.get());
}

bool reapIfEnded(Child &child) {
    if (!child.reaped) {
        int status = 0;
        const pid_t result = waitpid(child.pid, &status, WNOHANG);
        child.reaped = result == child.pid || (result < 0 && errno == ECHILD);
    }
    return child.reaped;
}

// A zombie has ended; only its parent has not collected it yet.
bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

bool processExists(pid_t pid) {
    return kill(pid, 0) == 0 && !isZombie(pid);
}

// The start time of the process (field 22 of its stat line, clock ticks since boot); empty when
// it cannot be read. Together with the id it names one process, however often the id is reused.
std::string startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::size_t at = close + 2; // field 3, the state
    for (int field = 3; field < 22 && at < text.size(); ++field) {
        at = text.find(' ', at);
        at = at == std::string::npos ? text.size() : at + 1;
    }
    const std::size_t end = text.find(' ', at);
    return at < text.size() ? text.substr(at, end - at) : std::string();
}

// False only when the process's image is known and is not the client (a reused id).
bool isClientImage(pid_t pid) {
    std::error_code unreadable;
    const std::filesystem::path image =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable);
    return unreadable || image.filename() == "CorvaneSDR.exe";
}

void pause(Milliseconds duration) {
    std::this_thread::sleep_for(std::chrono::milliseconds(duration));
}

// UTF-8 sequence forms: a lead byte with (lead & mask) == pattern starts `length` bytes whose
// value must be at least `smallest` (shorter encodings of a value are invalid).
struct Utf8Form {
    unsigned char mask;
    unsigned char pattern;
    std::size_t length;
    char32_t smallest;
};

const Utf8Form utf8Forms[] = {
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};

// Decodes the sequence at `at`; false when it is not valid UTF-8.
bool decodeUtf8(const std::string &bytes, std::size_t at, char32_t &code, std::size_t &length) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    for (const Utf8Form &form : utf8Forms) {
        if ((lead & form.mask) != form.pattern) {
            continue;
        }
        if (at + form.length > bytes.size()) {
            return false;
        }
        code = lead & static_cast<unsigned char>(~form.mask);
        for (std::size_t k = 1; k < form.length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[at + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        length = form.length;
        return code >= form.smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }
    return false;
}

// UTF-8 to wide text; a byte that is not part of valid UTF-8 becomes the character of its code.
std::wstring wideFrom(const std::string &bytes) {
    std::wstring wide;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        std::size_t length = 0;
        if (decodeUtf8(bytes, i, code, length)) {
            wide += wchar_t(code);
            i += length;
        } else {
            wide += wchar_t(static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return wide;
}

} // namespace

bool waitForProcessExit(std::uint32_t pid, Milliseconds limit) {
    // 0 and ids beyond pid_t would address process groups in kill(): they name no process.
    if (pid == 0 || pid > std::uint32_t(INT_MAX)) {
        return true;
    }
    const std::string started = startTimeOf(pid_t(pid));
    if (!processExists(pid_t(pid)) || !isClientImage(pid_t(pid))) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    while (processExists(pid_t(pid)) && startTimeOf(pid_t(pid)) == started) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pause(50);
    }
    return true;
}

Process launchProcess(const std::filesystem::path &executable,
                      const std::vector<std::filesystem::path> &arguments,
                      const std::filesystem::path &workingDirectory) {
    // The change of folder happens in the child before exec: resolve the program here first.
    std::error_code error;
    const std::string program = std::filesystem::absolute(executable, error).string();
    if (error) {
        return Process{};
    }
    std::vector<std::string> words{program};
    for (const std::filesystem::path &argument : arguments) {
        words.push_back(argument.string());
    }
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A group of its own (its id is the child's), so that terminate reaches what it starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        return Process{};
    }
    return Process{std::shared_ptr<void>(new Child{pid, false}, [](void *p) {
        Child *child = static_cast<Child *>(p);
        reapIfEnded(*child);
        delete child;
    })};
}

bool processHasExited(const Process &process) {
    return !process.handle || reapIfEnded(*childOf(process));
}

void terminateProcess(const Process &process) {
    if (!process.handle) {
        return;
    }
    // The group outlives its first process while anything it started still runs.
    kill(-childOf(process)->pid, SIGKILL);
    if (reapIfEnded(*childOf(process))) {
        return;
    }
    kill(childOf(process)->pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (!reapIfEnded(*childOf(process)) && std::chrono::steady_clock::now() < deadline) {
        pause(10);
    }
}

std::uint32_t processIdOf(const Process &process) {
    return process.handle ? std::uint32_t(childOf(process)->pid) : 0;
}

bool isClientRunningFrom(const std::filesystem::path &folder) {
    std::filesystem::path wanted = folder.lexically_normal();
    if (wanted.has_relative_path() && wanted.filename().empty()) {
        wanted = wanted.parent_path();
    }
    std::error_code error;
    std::filesystem::directory_iterator processes("/proc", error);
    for (; !error && processes != std::filesystem::directory_iterator();
         processes.increment(error)) {
        const std::string name = processes->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        const std::filesystem::path image =
            std::filesystem::read_symlink(processes->path() / "exe", unreadable);
        if (!unreadable && image.filename() == "CorvaneSDR.exe" &&
            image.parent_path().lexically_normal() == wanted) {
            return true;
        }
    }
    return false;
}

std::filesystem::path ownExecutablePath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::vector<std::wstring> commandLineArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::wstring> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(wideFrom(text.substr(start, end - start)));
    }
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

} // namespace CorvaneSDR::updater
