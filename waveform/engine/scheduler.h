// Scheduler: the engine's one audio thread. Each pass waits for work (never while packets are
// queued; during a transmit drain no later than the drain's deadline on the monotonic clock), runs
// the transmit phase step, then takes packets until the queue is empty - receive packets to the
// receive pipeline, transmit packets to the transmit pipeline, synthetic transmit packets while
// the drain runs and nothing else arrives - and flushes the captures when due.
// scheduler_start on the main thread (dstarEngine_init); everything else on the scheduler thread
// (tests call scheduler_pass directly).
#pragma once

#include <cstdint>

// Starts the scheduler thread; false when it cannot be started.
bool scheduler_start();
// One pass of the loop. false once the stop flag is set.
bool scheduler_pass();
// Sets the stop flag, wakes the thread and waits for it (tests; the service never stops it).
void scheduler_stop();
