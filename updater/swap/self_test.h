// Self-test handshake: starts the newly installed client with "--update-selftest <report>" and
// accepts it only when, after it has ended, the report holds exactly the version being installed.
// Updater's single thread; blocks up to the job's selfTestTimeout; false for every kind of failure
// (logged): a report of an earlier attempt that cannot be removed fails it before the launch, and
// after a start that failed, the client and whatever it started are terminated (a client still
// running at the deadline, or processes it left behind).
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"
#include "updater/swap/layout.h"

namespace CorvaneSDR::updater {

// True when the self-test passed. Needs the Platform's launch, hasExited, terminate, now, sleepFor
// and log.
bool runSelfTest(const UpdateJob &job, Platform &platform, const SwapPaths &paths);

} // namespace CorvaneSDR::updater
