// Stand-in for the desktop client in the updater's tests: one program whose behaviour is chosen by
// files in its own folder, so a test can install it into a tree and predict what it does.
//
// Every run writes "last-run.txt" beside the executable: the working directory on the first line,
// then each argument in brackets ("[a b][c]") on the second.
//
// "--update-selftest REPORT": the version is the trimmed contents of "version.txt" beside the
// executable; "selftest-mode.txt" (default "pass") chooses what happens:
//   pass           write the version, exit 0
//   pass-exit1     write the version, exit 1
//   pass-crlf      write the version and "\r\n", exit 0
//   wrong          write the version followed by "-wrong", exit 0
//   leading-blank  write " " and the version, exit 0
//   silent         write nothing, exit 0
//   hang           write nothing, never exit
//   pass-hang      write the version, never exit
//   wait-go        wait (up to 120 s) until "go.txt" appears beside the executable, then as pass
//   spawn-silent   start a copy of itself with "--hang" in its own folder, write that child's
//                  process id to "child-pid.txt" beside the executable, write nothing, exit 0
// any other mode writes nothing and exits 3.
//
// "--hang" as the first argument: never exit. Otherwise: append the argument line to
// "started.txt" beside the executable and exit 0.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string readTrimmed(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void writeFile(const fs::path &path, const std::string &text, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

[[noreturn]] void hangForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Starts `self` with "--hang" in `folder`, not waited for; returns its process id (0 on failure).
unsigned long startHangingChild(const fs::path &self, const fs::path &folder) {
#ifdef _WIN32
    std::wstring line = L"\"" + self.wstring() + L"\" --hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
#else
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) == 0) {
            execl(self.c_str(), self.c_str(), "--hang", static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    return pid > 0 ? static_cast<unsigned long>(pid) : 0;
#endif
}

fs::path ownPath(const fs::path &argv0) {
    std::error_code error;
#ifdef _WIN32
    return fs::absolute(argv0, error);
#else
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        self = fs::absolute(argv0, error);
    }
    return self;
#endif
}

fs::path ownFolder(const fs::path &argv0) {
    std::error_code error;
#ifdef _WIN32
    // Started by full path: the first word of the command line is the program itself.
    const fs::path self = fs::absolute(argv0, error);
#else
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        self = fs::absolute(argv0, error);
    }
#endif
    return self.parent_path();
}

int selfTest(const fs::path &folder, const fs::path &report, const fs::path &self) {
    std::string mode = readTrimmed(folder / "selftest-mode.txt");
    if (mode.empty()) {
        mode = "pass";
    }
    if (mode == "wait-go") {
        for (int i = 0; i < 6000 && !fs::exists(folder / "go.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mode = "pass";
    }
    if (mode == "spawn-silent") {
        writeFile(folder / "child-pid.txt", std::to_string(startHangingChild(self, folder)), false);
        return 0;
    }
    const std::string version = readTrimmed(folder / "version.txt");
    struct Mode {
        const char *name;
        bool writes;
        const char *prefix;
        const char *suffix;
        bool hangs;
        int exitCode;
    };
    static const Mode modes[] = {
        {"pass", true, "", "", false, 0},           {"pass-exit1", true, "", "", false, 1},
        {"pass-crlf", true, "", "\r\n", false, 0},  {"wrong", true, "", "-wrong", false, 0},
        {"leading-blank", true, " ", "", false, 0}, {"silent", false, "", "", false, 0},
        {"hang", false, "", "", true, 0},           {"pass-hang", true, "", "", true, 0},
    };
    for (const Mode &m : modes) {
        if (mode != m.name) {
            continue;
        }
        if (m.writes) {
            writeFile(report, m.prefix + version + m.suffix, false);
        }
        if (m.hangs) {
            hangForever();
        }
        return m.exitCode;
    }
    return 3;
}

template <typename Char> int run(int argc, Char **argv) {
    std::vector<fs::path> args(argv + 1, argv + argc);
    const fs::path folder = ownFolder(argc > 0 ? fs::path(argv[0]) : fs::path());
    std::string line;
    for (const fs::path &arg : args) {
        line += "[";
        line += utf8(arg);
        line += "]";
    }
    std::error_code error;
    writeFile(folder / "last-run.txt", utf8(fs::current_path(error)) + "\n" + line + "\n", false);
    if (args.size() >= 2 && args[0] == "--update-selftest") {
        return selfTest(folder, args[1], ownPath(argc > 0 ? fs::path(argv[0]) : fs::path()));
    }
    if (!args.empty() && args[0] == "--hang") {
        hangForever();
    }
    writeFile(folder / "started.txt", line + "\n", true);
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
    return run(argc, argv);
}
#else
int main(int argc, char **argv) {
    return run(argc, argv);
}
#endif
