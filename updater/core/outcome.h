// Outcome: how a swap or the emergency handling ended. Plain values; the numbers are fixed.
#pragma once

#include <string_view>

namespace CorvaneSDR::updater {

enum class Outcome {
    Updated = 0,
    RolledBack = 1,
    OldStillRunning = 2,
    NotPossible = 3,
    SwapUndone = 4,
    Broken = 5,
    Untested = 6, // a recovery kept an install that may be the new version, never self-tested
};

// The outcome's name as written to the result file and the log; "Unknown" for any other value.
constexpr std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Updated:
        return "Updated";
    case Outcome::RolledBack:
        return "RolledBack";
    case Outcome::OldStillRunning:
        return "OldStillRunning";
    case Outcome::NotPossible:
        return "NotPossible";
    case Outcome::SwapUndone:
        return "SwapUndone";
    case Outcome::Broken:
        return "Broken";
    case Outcome::Untested:
        return "Untested";
    }
    return "Unknown";
}

} // namespace CorvaneSDR::updater
