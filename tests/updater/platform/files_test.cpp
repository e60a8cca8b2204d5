// writeFileDurably and fileIdentityOf on the real file system.
#include "updater/platform/files.h"

#include "tests/updater/platform/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::freshFolder;
using test::readFile;

TEST(WriteFileDurably, WritesRawBytesIntoMissingFoldersAndReplacesWhole) {
    const fs::path folder = freshFolder("durable");
    const fs::path file = folder / "a" / "b" / "swap-journal.txt";
    // The explicit length of 16 keeps the zero byte and the x behind it; built from the literal
    // alone, the string would end after 14 characters.
    const std::string bytes("swap-2 2.4.1\r\n\0x", 16);
    ASSERT_TRUE(writeFileDurably(file, bytes)) << "missing folders are created";
    EXPECT_EQ(readFile(file), bytes) << "raw bytes, no line end added or translated";

    // This text has 14 bytes against the earlier 16, so writing over the old file in place would
    // leave two stale bytes at the end.
    ASSERT_TRUE(writeFileDurably(file, "selftest 2.4.1"));
    EXPECT_EQ(readFile(file), "selftest 2.4.1") << "a shorter text replaces the whole file";
    EXPECT_FALSE(fs::exists(folder / "a" / "b" / "swap-journal.txt.tmp"))
        << "the temporary file was moved onto the target";

    ASSERT_TRUE(writeFileDurably(file, ""));
    EXPECT_EQ(readFile(file), "") << "an empty text empties the file";
}

TEST(WriteFileDurably, FailedWriteLeavesThePreviousContents) {
    const fs::path folder = freshFolder("durable-fail");
    const fs::path file = folder / "swap-journal.txt";
    ASSERT_TRUE(writeFileDurably(file, "placing 2.4.1"));
    // A folder in the temporary file's place makes creating the temporary file fail.
    fs::create_directories(folder / "swap-journal.txt.tmp");
    // The new text goes to the .tmp name first and the target is touched only by the final move,
    // so a failure at this stage cannot damage the journal.
    EXPECT_FALSE(writeFileDurably(file, "swap-1 2.4.1"));
    EXPECT_EQ(readFile(file), "placing 2.4.1");
}

TEST(FileIdentity, SameForOneFileDifferentForTwoAndStableAcrossFolderRename) {
    const fs::path folder = freshFolder("identity");
    ASSERT_TRUE(writeFileDurably(folder / "tree" / "CorvaneSDR.exe", "one"));
    ASSERT_TRUE(writeFileDurably(folder / "tree" / "other.dll", "two"));

    const std::string first = fileIdentityOf(folder / "tree" / "CorvaneSDR.exe");
    // The pattern must match the whole string: 8 digits, a dash and 16 digits.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{16}")))
        << "25 characters of lower-case hexadecimal: " << first;
    EXPECT_EQ(fileIdentityOf(folder / "tree" / "CorvaneSDR.exe"), first) << "read twice";
    EXPECT_NE(fileIdentityOf(folder / "tree" / "other.dll"), first) << "another file";
    EXPECT_FALSE(fileIdentityOf(folder / "tree").empty()) << "folders have identities too";

    fs::rename(folder / "tree", folder / "tree.previous");
    EXPECT_EQ(fileIdentityOf(folder / "tree.previous" / "CorvaneSDR.exe"), first)
        << "renaming the folder that holds the file keeps its identity";

    // The path stays the same, but the write creates a new file and moves it over the old one.
    // Identity follows the file, not its name, so it changes here, whereas the folder rename above
    // kept it.
    ASSERT_TRUE(writeFileDurably(folder / "tree.previous" / "CorvaneSDR.exe", "three"));
    EXPECT_NE(fileIdentityOf(folder / "tree.previous" / "CorvaneSDR.exe"), first)
        << "a replaced file is another file";

    // Two missing files would compare equal, so a caller must rule out the empty result before it
    // takes matching identities as proof of the same file.
    EXPECT_EQ(fileIdentityOf(folder / "missing.exe"), "") << "missing file: empty";
}

} // namespace
} // namespace CorvaneSDR::updater
