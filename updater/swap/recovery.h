// Recovery from a swap journal left by an interrupted or Broken swap: restores a whole version in
// the install folder and cleans up. Updater's single thread; idempotent (a recovery that dies is
// simply run again); false when the install could not be restored (the journal then stays) or when
// the journal belongs to another install (then nothing is touched).
#pragma once

#include "updater/core/outcome.h"
#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

#include <optional>

namespace CorvaneSDR::updater {

// What one recovery found and did, for the callers that report it.
struct RecoveryReport {
    bool moved = false;                   // a folder was renamed
    bool foreignJournal = false;          // the journal names another install; it was left alone
    std::optional<Outcome> resultWritten; // the outcome written to the result file, if any
};

// True when afterwards the install folder holds a version and neither the journal nor the new
// tree exists. `moved`, when given, tells whether any folder was renamed.
bool recoverFromJournal(const UpdateJob &job, Platform &platform, bool *moved = nullptr);

// The same, telling what was found and done.
bool recoverFromJournal(const UpdateJob &job, Platform &platform, RecoveryReport &report);

// True when the journal on disk names an install folder other than the job's that still exists,
// or has a tree beside it (journals written before the install field never do). `journalInstall`
// receives the journal's install folder.
bool journalOfAnotherInstall(const UpdateJob &job, std::string *journalInstall = nullptr);

} // namespace CorvaneSDR::updater
