// Recovery from a swap journal left by an interrupted or Broken swap: restores a whole version in
// the install folder and cleans up. Updater's single thread; idempotent (a recovery that dies is
// simply run again); false when the install could not be restored (the journal then stays).
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

namespace CorvaneSDR::updater {

// True when afterwards the install folder holds a version and neither the journal nor the new
// tree exists. `moved`, when given, tells whether any folder was renamed.
bool recoverFromJournal(const UpdateJob &job, Platform &platform, bool *moved = nullptr);

} // namespace CorvaneSDR::updater
