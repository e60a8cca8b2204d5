// Waiting for the run lock: a run takes the install's lock before it looks at the journal and keeps
// it to its end, so that an update and the logon repair (or two updates) never work on one install
// at once. Updater's single thread; polls every 250 ms through the Platform's clock, up to the
// job's lockTimeout; a run that cannot take it changes nothing.
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

namespace CorvaneSDR::updater {

// The lock, held; an empty `held` when another run kept it for the whole limit (logged: who holds
// it). An empty tryLockRun operation gives a lock that keeps nothing out.
RunLock waitForRunLock(const UpdateJob &job, Platform &platform);

} // namespace CorvaneSDR::updater
