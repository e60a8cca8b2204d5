// Where the folders of an install lie relative to each other: the checks that refuse a swap whose
// staged tree, state folder or updater would be moved away together with the install. Updater's
// single thread; reads only (folder identities through the Platform); cannot fail, an unreadable
// identity only weakens the check to the comparison of the paths' text.
#pragma once

#include "updater/main/update_job.h"
#include "updater/platform/platform.h"

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// `path` made absolute and normalised, without a trailing separator.
std::filesystem::path absoluteFolder(const std::filesystem::path &path);

// True when `inner` is `outer` or lies inside it: compared as normalised absolute paths (ignoring
// letter case on Windows) and, for each folder from `inner` up to its root, by the Platform's
// fileIdentity where both identities are known (so that another path to the same folder counts).
bool liesWithin(Platform &platform, const std::filesystem::path &inner,
                const std::filesystem::path &outer);

// Why the job's folders cannot be swapped safely (one line for the log), empty when they can:
// staged and install the same folder or one inside the other, the state folder inside the install
// or the staged tree, or `updaterExe` inside the install.
std::string locationProblem(Platform &platform, const UpdateJob &job,
                            const std::filesystem::path &updaterExe);

} // namespace CorvaneSDR::updater
