// Folder helpers of the swap: non-throwing tests, removals, copies and renames.
#include "updater/swap/folders.h"

#include "updater/platform/entries.h"
#include "updater/platform/folder_rename.h"

#include <vector>

namespace CorvaneSDR::updater {

namespace fs = std::filesystem;

namespace {

// Changes the disk entry by entry and reports to one process-wide observer before and after each
// change. Trees are handled by recursion: removal takes the children before their folder, while
// copying makes the folder before its children. The kind of an entry is read first and decides
// whether the recursion descends, so links are handled as entries of their own.
StepObserver &stepObserver() {
    static StepObserver observer;
    return observer;
}

std::vector<fs::path> childrenOf(const fs::path &folder) {
    return folderEntries(folder);
}

} // namespace

void setStepObserver(StepObserver observer) {
    stepObserver() = std::move(observer);
}

void observeStep(const char *step) {
    // Calling an empty std::function would throw, so the empty state is tested first.
    if (stepObserver()) {
        stepObserver()(step);
    }
}

bool isFolder(const fs::path &path) {
    return leadsToFolder(path);
}

bool pathExists(const fs::path &path) {
    return entryKindOf(path) != EntryKind::Missing;
}

void removeTree(const fs::path &path) {
    const EntryKind kind = entryKindOf(path);
    if (kind == EntryKind::Missing) {
        return;
    }
    if (kind == EntryKind::Folder) {
        for (const fs::path &child : childrenOf(path)) {
            removeTree(child);
        }
    }
    observeStep("remove");
    std::error_code ec;
    removeEntry(path, ec);
    observeStep("removed");
}

void removeFile(const fs::path &path) {
    observeStep("remove file");
    std::error_code ec;
    removeEntry(path, ec);
    observeStep("removed file");
}

void copyTree(const fs::path &from, const fs::path &to, std::error_code &error) {
    // An error left over from the caller would otherwise be taken for a failure by the checks
    // below.
    error.clear();
    const EntryKind kind = entryKindOf(from);
    if (kind == EntryKind::Missing) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    observeStep("copy");
    if (kind == EntryKind::Link) {
        copyLink(from, to, error);
    } else if (kind == EntryKind::Folder) {
        makeFolder(to, error);
    } else {
        copyFileEntry(from, to, error);
        // The flush runs only after a successful copy, so it cannot replace the copy's own error.
        if (!error && !flushEntry(to)) {
            error = std::make_error_code(std::errc::io_error);
        }
    }
    observeStep("copied");
    // Files and links are finished here; only a folder that was made goes on to its children.
    if (error || kind != EntryKind::Folder) {
        return;
    }
    for (const fs::path &child : childrenOf(from)) {
        // Copying a to b puts the child a/x at b/x.
        copyTree(child, to / child.filename(), error);
        if (error) {
            return;
        }
    }
    // The folder's entries (files, links, subfolders) reach the disk before anything depends on
    // the copy.
    if (!flushEntry(to)) {
        error = std::make_error_code(std::errc::io_error);
    }
}

void systemRename(const fs::path &from, const fs::path &to, std::error_code &error) {
    observeStep("rename");
    renameFolder(from, to, error);
    observeStep("renamed");
}

} // namespace CorvaneSDR::updater
