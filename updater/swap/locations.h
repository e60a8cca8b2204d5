// Where the folders of an install lie relative to each other: the checks that refuse a swap whose
// staged tree, state folder or updater would be moved away together with the install. Updater's
// single thread; reads only (folder identities through the Platform); cannot fail, an unreadable
// identity only weakens the check to the comparison of the paths' text.
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// `path` made absolute and normalised, without a trailing separator.
std::filesystem::path absoluteFolder(const std::filesystem::path &path);

// Why the job's folders cannot be swapped safely (one line for the log), empty when they can:
// staged and install the same folder or one inside the other, the state folder inside the install,
// the staged tree or one of the trees beside the install (".new", ".previous", ".failed", which
// the swap removes whole), or `updaterExe` inside the install. A folder lies inside another when,
// going up from it, one folder equals the other as a normalised absolute path (ignoring letter case
// on Windows) or by the Platform's fileIdentity where both are known (another path to the same
// folder: a link, another spelling).
std::string locationProblem(Platform &platform, const UpdateJob &job,
                            const std::filesystem::path &updaterExe);

} // namespace CorvaneSDR::updater
