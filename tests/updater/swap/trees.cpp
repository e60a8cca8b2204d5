// Test trees: folders described as maps from relative path to file contents.
#include "tests/updater/swap/trees.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

// Turns in-memory trees into folders on disk and back into the same map form, so a folder can be
// checked with plain map equality. Writing and reading a tree go file by file through writeFile
// and readFile, and describeTree reads a folder and names it by comparing it with oldTree and
// newTree. Filesystem errors land in error codes that are not reported, so a failed write shows up
// later as a differing tree, not as an exception.
void writeTree(const fs::path &root, const Tree &tree) {
    std::error_code ec;
    fs::create_directories(root, ec);
    for (const auto &[relative, contents] : tree) {
        // The char8_t copy makes the path read the key as UTF-8; a plain string would be read in
        // the system's narrow encoding on Windows.
        writeFile(root / fs::path(std::u8string(relative.begin(), relative.end())), contents);
    }
}

Tree readTree(const fs::path &root) {
    Tree tree;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        return tree;
    }
    // Links to folders are listed but not entered, and a failed step ends the walk with what was
    // collected so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
            tree[std::string(relative.begin(), relative.end())] = readFile(it->path());
        } else if (it->is_directory(ec) && fs::is_empty(it->path(), ec)) {
            const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
            // An empty folder gets a key with a trailing slash, such as "lib/", so a leftover
            // empty folder makes two trees differ.
            tree[std::string(relative.begin(), relative.end()) + "/"] = "";
        }
    }
    return tree;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool present(const fs::path &path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present.
    return fs::exists(fs::symlink_status(path, ec));
}

fs::path freshFolder(const std::string &name) {
    const fs::path folder = fs::path(CORVANE_TEST_TMPDIR) / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    return folder;
}

fs::path otherVolume() {
#ifdef _WIN32
    const fs::path shm = "Z:/dev/shm";
#else
    const fs::path shm = "/dev/shm";
#endif
    std::error_code ec;
    return fs::is_directory(shm, ec) ? shm : fs::path();
}

Tree oldTree() {
    // "Assets" sorts (and is created) before the executable, so removals meet it first.
    return {{"Assets/icon.txt", "icon 1.0"},
            {"CorvaneSDR.exe", "old client executable"},
            {"version.txt", "1.0"},
            {"lib/shared.dll", "old shared library"},
            {"lib/only-old.txt", "dropped by 2.0"},
            {"docs/readme.txt", "readme 1.0"}};
}

Tree newTree() {
    // lib/only-old.txt is absent and lib/only-new.txt added, so new files merely copied over the
    // old folder match neither tree.
    return {{"Assets/icon.txt", "icon 2.0"},
            {"CorvaneSDR.exe", "new client executable, larger"},
            {"version.txt", "2.0"},
            {"lib/shared.dll", "new shared library"},
            {"lib/only-new.txt", "added by 2.0"},
            {"docs/readme.txt", "readme 2.0"}};
}

std::string describeTree(const fs::path &root) {
    std::error_code ec;
    // Checked first because readTree gives the same empty map for a missing root and an empty
    // folder.
    if (!fs::exists(root, ec)) {
        return "missing";
    }
    const Tree tree = readTree(root);
    if (tree == oldTree()) {
        return "old";
    }
    if (tree == newTree()) {
        return "new";
    }
    std::string files;
    for (const auto &[relative, contents] : tree) {
        files += (files.empty() ? "" : ", ") + relative + "=" + contents;
    }
    return "mixed (" + files + ")";
}

} // namespace CorvaneSDR::updater::test
