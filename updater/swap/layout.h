// Install layout: the folders beside the install and the state files, derived from a job's paths.
// Pure path arithmetic (no disk access); any thread; cannot fail.
#pragma once

#include "updater/core/update_job.h"

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// Everything one swap touches besides the install folder itself.
struct SwapPaths {
    std::filesystem::path newTree;        // the staged tree placed beside the install
    std::filesystem::path previousTree;   // the old install after the first rename
    std::filesystem::path failedTree;     // a new install that failed and was moved aside
    std::filesystem::path journal;        // stateDir / "swap-journal.txt"
    std::filesystem::path selfTestReport; // stateDir / "selftest-<version>.txt"
    std::filesystem::path result;         // stateDir / "swap-result.txt"
};

// The install path normalised lexically; a trailing separator is dropped.
std::filesystem::path installFolderOf(const std::filesystem::path &install);

// The normalised install folder's name with `suffix` appended, in the same parent folder.
std::filesystem::path siblingOf(const std::filesystem::path &install, const std::string &suffix);

// The six paths of a swap for an install path, a state folder (used as given) and a version.
SwapPaths swapPathsFor(const std::filesystem::path &install, const std::filesystem::path &stateDir,
                       const std::string &version);

// The six paths of a swap for the job.
SwapPaths swapPathsFor(const UpdateJob &job);

// True when two normalised folders name the same place by their text (long_paths.h: on Windows
// letter case and the extended-length form ignored; byte for byte elsewhere).
bool sameFolderText(const std::filesystem::path &a, const std::filesystem::path &b);

// stateDir / "updater.log".
std::filesystem::path logPathFor(const std::filesystem::path &stateDir);

// An 8-bit text (a version) as a path element: each byte becomes the character of the same code.
std::filesystem::path pathFromNarrow(const std::string &text);

// A path as UTF-8 text, for log lines and the repair plan.
std::string utf8Of(const std::filesystem::path &path);

// UTF-8 text as a path; false (and `out` untouched) when the text is not valid UTF-8.
bool pathFromUtf8(const std::string &text, std::filesystem::path &out);

} // namespace CorvaneSDR::updater
