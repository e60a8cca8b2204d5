// Swap procedure: replaces the install folder by the staged tree through journalled folder
// renames, self-tests the new client and keeps or rolls back the result. Updater's single thread;
// every path ends in finishSwap and returns its Outcome; only standard exceptions (an empty
// required Platform operation, allocation failure) escape, to the entry.
#pragma once

#include "updater/core/outcome.h"
#include "updater/core/update_job.h"
#include "updater/platform/platform.h"
#include "updater/swap/layout.h"

#include <string>

namespace CorvaneSDR::updater {

// The whole install. Needs waitForOldClient (its first step), now, sleepFor, log, and launch,
// hasExited and terminate for the self-test and the restart; uses the optional operations when set.
Outcome runSwap(const UpdateJob &job, Platform &platform);

// Records `outcome` (result file, journal and arming, log line), restarts the client when both
// `restartAllowed` and the job ask for it, and returns `outcome`.
Outcome finishSwap(const UpdateJob &job, Platform &platform, const SwapPaths &paths,
                   Outcome outcome, bool restartAllowed);

// The new tree is the install: moves it to the failed tree and the previous tree back. Returns
// `onSuccess` (RolledBack or SwapUndone) when both renames succeed, else Broken.
Outcome rollBack(const UpdateJob &job, Platform &platform, const SwapPaths &paths,
                 const std::string &tag, Outcome onSuccess);

// The install was renamed to the previous tree and the new tree is not safely in place: moves the
// previous tree back. SwapUndone, or Broken when that rename fails.
Outcome undoSwap(const UpdateJob &job, Platform &platform, const SwapPaths &paths);

} // namespace CorvaneSDR::updater
