// The run lock on POSIX: flock on "updater.lock" in the state folder and on a file named after the
// install in the temporary folder; both are released when the descriptor closes or the process
// dies.
#include "updater/platform/run_lock.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace CorvaneSDR::updater {

namespace {

struct Held {
    int stateFile = -1;
    int installFile = -1;
    ~Held() {
        if (installFile >= 0)
            close(installFile);
        if (stateFile >= 0)
            close(stateFile);
    }
};

std::string readHolder(int fd) {
    char text[128];
    const ssize_t length = pread(fd, text, sizeof(text) - 1, 0);
    std::string holder = length > 0 ? std::string(text, std::size_t(length)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
        holder.pop_back();
    }
    return holder.empty() ? "another run" : holder;
}

// Opens and locks `path`; -1 when another descriptor holds it (`holder` then says who), -2 when
// the file cannot be opened at all (also when a link lies at its name).
int lockFile(const std::filesystem::path &path, std::string &holder) {
    // Never through a link: the install's lock file lies in a folder others may write to.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return -2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holder = readHolder(fd);
        close(fd);
        return -1;
    }
    const std::string text = "process " + std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The holder's name is only for the log of a waiting run.
    }
    return fd;
}

std::filesystem::path temporaryFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        return runtime;
    }
    const char *temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

} // namespace

RunLock tryLockRunOf(const std::filesystem::path &install, const std::filesystem::path &stateDir) {
    auto held = std::make_shared<Held>();
    RunLock lock;
    if (!stateDir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directory(stateDir, ignored); // only the last level, as the entry
        held->stateFile = lockFile(stateDir / "updater.lock", lock.holder);
        if (held->stateFile == -1) {
            return lock;
        }
    }
    if (!install.empty()) {
        const std::filesystem::path file = temporaryFolder() / (installLockName(install) + "-" +
                                                                std::to_string(getuid()) + ".lock");
        held->installFile = lockFile(file, lock.holder);
        if (held->installFile == -1) {
            return lock;
        }
    }
    lock.holder.clear();
    lock.held = held;
    return lock;
}

} // namespace CorvaneSDR::updater
