// Trees of the stand-in client for the whole runs of the updater program.
#include "tests/updater/swap/client_trees.h"

#include "updater/swap/layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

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
    tree[version == "1.0" ? "lib/only-old.txt" : "lib/only-new.txt"] = "only in " + version;
    return tree;
}

void writeClientTree(const fs::path &folder, const Tree &tree) {
    writeTree(folder, tree);
    std::error_code ec;
    fs::copy_file(CORVANE_TEST_CLIENT, folder / "CorvaneSDR.exe",
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

Tree withClient(Tree tree) {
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

} // namespace CorvaneSDR::updater::test
