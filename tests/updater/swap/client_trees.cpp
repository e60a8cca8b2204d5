// Trees of the stand-in client for the whole runs of the updater program.
#include "tests/updater/swap/client_trees.h"

#include "updater/swap/layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

// Sets up an installed 1.0 and a staged 2.0 of the client, and gives the trees that a test
// compares afterwards. Trees are first described in memory, then written to disk with the client
// program beside them. On reading back, the two files a client run leaves are taken out, so a tree
// compares equal whether or not its client has run.
Tree versionFiles(const fs::path &folder) {
    Tree tree = readTree(folder);
    tree.erase("last-run.txt");
    tree.erase("started.txt");
    return tree;
}

Tree clientTree(const std::string &version, const std::string &mode) {
    Tree tree = {{"version.txt", version},
                 {"selftest-mode.txt", mode},
                 {"lib/common.txt", "library of " + version}};
    // Each version has one file the other lacks, so a mix of two versions shows up in a
    // comparison.
    tree[version == "1.0" ? "lib/only-old.txt" : "lib/only-new.txt"] = "only in " + version;
    return tree;
}

void writeClientTree(const fs::path &folder, const Tree &tree) {
    writeTree(folder, tree);
    std::error_code ec;
    fs::copy_file(CORVANE_TEST_CLIENT, folder / "CorvaneSDR.exe",
                  fs::copy_options::overwrite_existing, ec);
    // A failed ASSERT leaves only this function; the caller goes on.
    ASSERT_FALSE(ec) << ec.message();
}

Tree withClient(Tree tree) {
    // Taken from the same file that writeClientTree copies, so the bytes agree.
    tree["CorvaneSDR.exe"] = readFile(CORVANE_TEST_CLIENT);
    return tree;
}

std::vector<std::string> logLines(const fs::path &stateDir) {
    std::istringstream in(readFile(logPathFor(stateDir)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

ClientInstall prepareClientInstall(const std::string &name, const std::string &newMode,
                                   const std::string &installName, const std::string &stateName) {
    const fs::path root = freshFolder(name);
    ClientInstall paths{root / "Apps" / installName, root / "Download" / "Radio 2.0",
                        root / stateName};
    writeClientTree(paths.install, clientTree("1.0", "pass"));
    // Only the staged client gets the caller's mode; the installed one is set to "pass".
    writeClientTree(paths.staged, clientTree("2.0", newMode));
    std::error_code ec;
    fs::create_directories(paths.stateDir, ec); // the client's; the updater logs only into it
    return paths;
}

} // namespace CorvaneSDR::updater::test
