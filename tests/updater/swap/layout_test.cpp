// Install layout: normalisation of the install path and the derived siblings and state files.
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;

// Paths in the table are written with "/"; on Windows they get a drive and the native separator.
fs::path platformPath(const std::string &generic) {
#ifdef _WIN32
    // Only the drive is added; the separators stay "/" as the table has them. Conversion to "\" is
    // therefore left to the code under test.
    return fs::path("C:" + generic);
#else
    return fs::path(generic);
#endif
}

// The expected text is built by plain character replacement, without any fs::path normalisation,
// so the expectation does not rest on the behaviour being tested. "/Apps/Radio" becomes
// "C:\Apps\Radio" on Windows and stays as it is elsewhere.
std::string nativeText(const std::string &generic) {
#ifdef _WIN32
    std::string text = "C:" + generic;
    for (char &c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
#else
    return generic;
#endif
}

// The comparisons use native() because fs::path equality works element by element: "/Apps//Radio"
// and "/Apps/Radio" are equal as paths, so a redundant separator left in the result would go
// unnoticed. As text they differ.
TEST(Layout, InstallFolderAndSiblingsAreDerivedFromTheNormalisedPath) {
    struct Case {
        std::string install;
        std::string folder;
        const char *why;
    };
    const Case cases[] = {
        {"/Apps/Radio", "/Apps/Radio", "plain path"},
        {"/Apps/Radio/", "/Apps/Radio", "a trailing separator names the same folder"},
        {"/Apps//Radio", "/Apps/Radio", "redundant separators"},
        {"/Apps/./Radio", "/Apps/Radio", "a '.' element"},
        {"/Apps/Old/../Radio", "/Apps/Radio", "a '..' element resolves to its parent"},
        {"/Apps/Radio/Sub/..", "/Apps/Radio", "a '..' at the end"},
        {"/Apps/Radio/.", "/Apps/Radio", "a '.' at the end"},
        {"/Apps/Radio 2/", "/Apps/Radio 2", "blanks stay"},
    };
    for (const Case &c : cases) {
        const fs::path install = platformPath(c.install);
        EXPECT_EQ(installFolderOf(install).native(), fs::path(nativeText(c.folder)).native())
            << c.why;
        // The suffix has to join the folder name after normalisation. For "/Apps/Radio/" the
        // sibling is "/Apps/Radio.new"; appending to the path as given would yield
        // "/Apps/Radio/.new", a name inside the install.
        EXPECT_EQ(siblingOf(install, ".new").native(),
                  fs::path(nativeText(c.folder + ".new")).native())
            << c.why;
        // swapPathsFor gets the install path in the spelling of the table, not the result of
        // installFolderOf, so it must normalise by itself for the three trees to land beside the
        // folder.
        const SwapPaths paths = swapPathsFor(install, platformPath("/State"), "2.4.1");
        EXPECT_EQ(paths.newTree.native(), fs::path(nativeText(c.folder + ".new")).native())
            << c.why;
        EXPECT_EQ(paths.previousTree.native(),
                  fs::path(nativeText(c.folder + ".previous")).native())
            << c.why;
        EXPECT_EQ(paths.failedTree.native(), fs::path(nativeText(c.folder + ".failed")).native())
            << c.why;
    }
}

// Both spellings pass through installFolderOf before sameFolderText compares them, so a row checks
// the two together. The answer depends on the platform: letter case is ignored on Windows and
// significant elsewhere.
TEST(Layout, SpellingsOfOneInstallFolderCompareEqual) {
    struct Case {
        fs::path a;
        fs::path b;
        bool same;
        const char *why;
    } cases[] = {
#ifdef _WIN32
        {L"C:\\Apps\\Radio", L"c:\\apps\\RADIO", true, "ASCII letter case"},
        {L"C:\\Apps\\Radio", L"\\\\?\\C:\\Apps\\Radio", true, "the extended-length form"},
        {L"C:\\Apps\\\u00c9lectron Radio", L"C:\\Apps\\\u00e9lectron radio", true,
         "letter case beyond ASCII (the file system ignores it too)"},
        {L"C:\\Apps\\Radio", L"C:\\Apps\\Radio Two", false, "another install"},
#else
        {"/apps/radio", "/apps/radio", true, "the same text"},
        {"/apps/radio", "/apps/Radio", false, "letter case names another folder here"},
#endif
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sameFolderText(installFolderOf(c.a), installFolderOf(c.b)), c.same) << c.why;
    }
}

// The install path is normalised but the state folder is not, so the files have to be found under
// the very text the caller passed.
TEST(Layout, StateFilesUseTheStateFolderAsGiven) {
    const fs::path state = platformPath("/Users/me/./State/");
    const SwapPaths paths = swapPathsFor(platformPath("/Apps/Radio"), state, "2.4.1");
    // The "/" operator adds no separator after one that is already there, so the expected path is
    // ".../State/swap-journal.txt". These path comparisons would not notice a doubled separator;
    // the native() comparison at the end does.
    EXPECT_EQ(paths.journal, state / "swap-journal.txt");
    EXPECT_EQ(paths.result, state / "swap-result.txt");
    EXPECT_EQ(paths.selfTestReport, state / "selftest-2.4.1.txt");
    EXPECT_EQ(repairPlanPath(state), state / "repair-plan.txt");
    EXPECT_EQ(logPathFor(state), state / "updater.log");
    // The state folder is not normalised: its "." element and trailing separator survive.
    EXPECT_EQ(paths.journal.native(), state.native() + fs::path("swap-journal.txt").native());
}

// A lone E9 byte is not valid UTF-8, so the version cannot be decoded that way. The report name
// must still be formed: the byte becomes the character U+00E9 on Windows and stays the same single
// byte on POSIX.
TEST(Layout, AnEightBitVersionNamesTheReportByteForCharacter) {
    const SwapPaths paths =
        swapPathsFor(platformPath("/Apps/Radio"), platformPath("/State"), "2.0\xE9");
    // The copy matters: native() refers into the temporary that filename() returns. Its type is
    // std::wstring on Windows and std::string on POSIX, hence the two expectations below.
    const auto name = paths.selfTestReport.filename().native();
#ifdef _WIN32
    EXPECT_EQ(name, std::wstring(L"selftest-2.0\u00e9.txt"));
#else
    EXPECT_EQ(name, std::string("selftest-2.0\xE9.txt"));
#endif
}

// Valid text must come back byte for byte after pathFromUtf8 and utf8Of. Invalid text must be
// refused without touching the output, so a caller keeps its old path when it sees false.
TEST(Layout, Utf8RoundTripAndRejection) {
    struct Case {
        std::string text;
        bool valid;
        const char *why;
    };
    const Case cases[] = {
        {"/Apps/R\xC3\xA5"
         "dio",
         true, "two-byte sequence"},
        {"/Apps/\xE2\x82\xAC", true, "three-byte sequence"},
        {"/Apps/\xF0\x9F\x93\xBB", true, "four-byte sequence (a surrogate pair on Windows)"},
        {"/Apps/\xFF", false, "a byte that starts no sequence"},
        {"/Apps/\xC3", false, "a sequence cut off at the end"},
        {"/Apps/\xC0\xAF", false, "an overlong form"},
        {"/Apps/\xED\xA0\x80", false, "an encoded surrogate"},
    };
    for (const Case &c : cases) {
        // A known starting value makes a partial write visible: a rejected text that had already
        // stored "/Apps/" would no longer compare equal to "untouched".
        fs::path path = "untouched";
        EXPECT_EQ(pathFromUtf8(c.text, path), c.valid) << c.why;
        if (c.valid) {
            EXPECT_EQ(utf8Of(path), c.text) << c.why;
        } else {
            EXPECT_EQ(path, fs::path("untouched")) << c.why;
        }
    }
}

} // namespace
} // namespace CorvaneSDR::updater
