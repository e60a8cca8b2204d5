// Where the folders of an install lie relative to each other.
//
// The swap renames the install folder away and later removes what it left beside it. A staged tree
// that is the install (or lies in it) would be moved away with it and then removed as the new
// tree; a state folder inside it would take the journal and the repair plan along. Paths alone do
// not show every alias (another spelling, a link, a second mount), so each folder on the way up
// is also compared by its file identity.
#include "updater/swap/locations.h"

#include "updater/platform/long_paths.h"
#include "updater/swap/layout.h"

#include <cwctype>
#include <map>
#include <system_error>

namespace CorvaneSDR::updater {

namespace {

bool sameText(const std::filesystem::path &a, const std::filesystem::path &b) {
#ifdef _WIN32
    const std::wstring &x = a.native();
    const std::wstring &y = b.native();
    if (x.size() != y.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::towupper(x[i]) != std::towupper(y[i])) {
            return false;
        }
    }
    return true;
#else
    return a == b;
#endif
}

// Folder identities read once per check: the same ancestors come up in every rule.
class Identities {
  public:
    explicit Identities(Platform &platform) : platform_(platform) {}
    const std::string &of(const std::filesystem::path &folder) {
        const auto found = known_.find(folder);
        if (found != known_.end()) {
            return found->second;
        }
        return known_[folder] = fileIdentityIfSet(platform_, folder);
    }

  private:
    Platform &platform_;
    std::map<std::filesystem::path, std::string> known_;
};

bool within(Identities &identities, const std::filesystem::path &inner,
            const std::filesystem::path &outer) {
    const std::filesystem::path outerFolder = absoluteFolder(outer);
    const std::string outerIdentity = identities.of(outerFolder);
    std::filesystem::path folder = absoluteFolder(inner);
    for (;;) {
        if (sameText(folder, outerFolder)) {
            return true;
        }
        if (!outerIdentity.empty() && identities.of(folder) == outerIdentity) {
            return true;
        }
        const std::filesystem::path parent = folder.parent_path();
        if (parent == folder || parent.empty()) {
            return false;
        }
        folder = parent;
    }
}

// The folders a swap moves or removes, and the state folder.
enum Folder { Install, Staged, State, NewTree, PreviousTree, FailedTree, FolderCount };

const char *const kFolderNames[FolderCount] = {
    "the install folder",     "the staged folder",           "the state folder",
    "the new tree beside it", "the previous tree beside it", "the failed tree beside it",
};

struct LocationRule {
    Folder inner; // the folder that must not lie ...
    Folder outer; // ... within this one
};

// Checked in this order; the first that applies is the reason. The trees beside the install are
// removed whole by the swap and its rollback, and would take the journal and repair plan along.
const LocationRule kLocationRules[] = {
    {Staged, Install}, {Install, Staged},     {State, Install},    {State, Staged},
    {State, NewTree},  {State, PreviousTree}, {State, FailedTree},
};

} // namespace

std::filesystem::path absoluteFolder(const std::filesystem::path &path) {
    std::error_code ec;
    std::filesystem::path absolute =
        isExtendedPath(path) ? path : std::filesystem::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    return installFolderOf(absolute);
}

std::string locationProblem(Platform &platform, const UpdateJob &job,
                            const std::filesystem::path &updaterExe) {
    Identities identities(platform);
    const std::filesystem::path folders[FolderCount] = {
        job.install,
        job.staged,
        job.stateDir,
        siblingOf(job.install, ".new"),
        siblingOf(job.install, ".previous"),
        siblingOf(job.install, ".failed"),
    };
    for (const LocationRule &rule : kLocationRules) {
        const std::filesystem::path &inner = folders[rule.inner];
        const std::filesystem::path &outer = folders[rule.outer];
        if (within(identities, inner, outer)) {
            const bool same = within(identities, outer, inner);
            return std::string(kFolderNames[rule.inner]) + " " + utf8Of(inner) +
                   (same ? " is " : " lies inside ") + kFolderNames[rule.outer] + " " +
                   utf8Of(outer);
        }
    }
    if (!updaterExe.empty() && within(identities, updaterExe.parent_path(), job.install)) {
        return "the updater " + utf8Of(updaterExe) + " runs from inside the install folder " +
               utf8Of(job.install);
    }
    return {};
}

} // namespace CorvaneSDR::updater
