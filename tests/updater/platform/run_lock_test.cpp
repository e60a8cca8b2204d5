// The run lock's install name: every spelling of one install folder gives one name (the system
// keeps one mutex per name), another folder another name.
#include "updater/platform/run_lock.h"

#include "updater/platform/entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;

struct SpellingCase {
    fs::path a;
    fs::path b;
    bool same; // one folder, so one lock
    const char *why;
};

const SpellingCase kSpellings[] = {
#ifdef _WIN32
    {L"C:\\Apps\\Radio", L"C:\\Apps\\Radio\\", true, "a trailing separator"},
    {L"C:\\Apps\\Radio", L"c:/apps/RADIO", true, "letter case and forward slashes"},
    {L"C:\\Apps\\Radio", L"C:\\Apps\\.\\Old\\..\\Radio", true, "dot elements"},
    {L"C:\\Apps\\Radio", L"\\\\?\\C:\\Apps\\Radio", true, "the extended-length form"},
    {L"\\\\server\\share\\Radio", L"\\\\?\\UNC\\server\\share\\radio", true,
     "a share in the extended-length form"},
    {L"C:\\Apps\\\u00c9lectron Radio", L"C:\\Apps\\\u00e9lectron radio", true,
     "letter case beyond ASCII (the file system ignores it too)"},
    {L"C:\\Apps\\\u03a1\u0391\u0394\u0399\u039f", L"C:\\apps\\\u03c1\u03b1\u03b4\u03b9\u03bf", true,
     "Greek letter case"},
    {L"C:\\Apps\\Radio", L"C:\\Apps\\Radio.new", false, "the new tree beside it"},
    {L"C:\\Apps\\Radio", L"D:\\Apps\\Radio", false, "another drive"},
    {L"C:\\Apps\\\u00c9lectron", L"C:\\Apps\\Electron", false, "an accent is no letter case"},
#else
    {"/apps/radio", "/apps/radio/", true, "a trailing separator"},
    {"/apps/radio", "/apps//radio", true, "a doubled separator"},
    {"/apps/radio", "/apps/./old/../radio", true, "dot elements"},
    {"/apps/radio", "/apps/Radio", false, "letter case names another folder here"},
    {"/apps/radio", "/apps/radio.new", false, "the new tree beside it"},
#endif
};

TEST(RunLockName, SpellingsOfOneInstallFolderShareOneLock) {
    for (const SpellingCase &c : kSpellings) {
        SCOPED_TRACE(c.why);
        const std::string a = installLockName(c.a);
        const std::string b = installLockName(c.b);
        EXPECT_EQ(a == b, c.same) << a << " / " << b;
        EXPECT_TRUE(a.starts_with("CorvaneSDRUpdater-")) << a;
        EXPECT_EQ(a.size(), std::string("CorvaneSDRUpdater-").size() + 16) << a;
    }
}

// Two installs sharing one state folder are kept apart by its lock file alone, also when the state
// folder's path is longer than the plain file calls reach.
TEST(RunLockFiles, TheStateFolderLockHoldsForAStateFolderOverTheOldPathLimit) {
    struct Case {
        std::size_t depth; // folders of 40 characters below the test's folder
        const char *why;
    } cases[] = {
        {1, "a short state folder"},
        {8, "a state folder over 260 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        fs::path state = fs::path(CORVANE_TEST_TMPDIR) / ("state-lock-" + std::to_string(c.depth));
        std::error_code error;
        makeFolder(state, error);
        for (std::size_t i = 0; i < c.depth; ++i) {
            state /= std::string(40, char('a' + i));
            makeFolder(state, error);
        }
        ASSERT_TRUE(leadsToFolder(state));
        const RunLock first = tryLockRunOf(fs::path(CORVANE_TEST_TMPDIR) / "Radio One", state);
        ASSERT_TRUE(first.held);
        const RunLock second = tryLockRunOf(fs::path(CORVANE_TEST_TMPDIR) / "Radio Two", state);
        EXPECT_FALSE(second.held) << "state folder of " << state.native().size() << " characters";
        EXPECT_FALSE(second.holder.empty());
    }
}

#ifndef _WIN32
// The install's lock file lies in a folder others may write to: a link planted under its name must
// not make the run empty and rewrite the file it points to.
TEST(RunLockFiles, ALinkPlantedAtTheInstallLockIsNeverFollowed) {
    const fs::path folder = fs::path(CORVANE_TEST_TMPDIR) / "planted-link";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / "someone-elses.txt";
    std::ofstream(target, std::ios::binary) << "keep me";
    const char *saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedText = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const fs::path install = folder / "Radio";
    const fs::path lockFile =
        folder / (installLockName(install) + "-" + std::to_string(getuid()) + ".lock");
    fs::create_symlink(target, lockFile);
    { const RunLock lock = tryLockRunOf(install, {}); }
    if (saved) {
        setenv("XDG_RUNTIME_DIR", savedText.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_TRUE(fs::is_symlink(lockFile));
}
#endif

} // namespace
} // namespace CorvaneSDR::updater
