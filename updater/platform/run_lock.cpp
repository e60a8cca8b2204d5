// The run lock of the updater: the install lock's name.
#include "updater/platform/run_lock.h"

#include "updater/platform/long_paths.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace CorvaneSDR::updater {

std::string installLockName(const std::filesystem::path &install) {
    // FNV-1a, 64 bits, over the code units of the folder's comparable text, so that every spelling
    // of one folder (letter case, extended-length form, separators) names one lock.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const std::filesystem::path folder = comparableFolderOf(install);
    for (const auto unit : folder.native()) {
        using Unit = std::make_unsigned_t<std::remove_const_t<decltype(unit)>>;
        hash = (hash ^ std::uint64_t(Unit(unit))) * 0x100000001b3ull;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "CorvaneSDRUpdater-%016llx",
                  static_cast<unsigned long long>(hash));
    return text;
}

} // namespace CorvaneSDR::updater
