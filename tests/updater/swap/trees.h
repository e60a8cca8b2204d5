// Test trees: folders described as maps from relative path to file contents, written to disk and
// read back for byte-exact comparison.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace CorvaneSDR::updater::test {

// Relative path (with "/" separators) -> file contents. Folders are implied by the files.
using Tree = std::map<std::string, std::string>;

// Creates `root` and writes every file of `tree` into it.
void writeTree(const std::filesystem::path &root, const Tree &tree);

// Every regular file under `root`; a missing root gives an empty tree.
Tree readTree(const std::filesystem::path &root);

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path &path);

// Writes `text` to `path`, creating the missing folders.
void writeFile(const std::filesystem::path &path, const std::string &text);

// True when something exists at `path`.
bool present(const std::filesystem::path &path);

// A fresh, empty folder under the test's scratch folder.
std::filesystem::path freshFolder(const std::string &name);

// A folder on another volume than the scratch folder: /dev/shm, a tmpfs on most Linux systems
// (Z:\dev\shm under Wine); empty when there is none.
std::filesystem::path otherVolume();

// The old and the new version's trees used throughout the swap tests.
Tree oldTree();
Tree newTree();

// "old", "new", "missing" or "mixed (...)": what a folder holds compared with the two trees.
std::string describeTree(const std::filesystem::path &root);

} // namespace CorvaneSDR::updater::test
