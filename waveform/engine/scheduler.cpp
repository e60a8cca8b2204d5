// Scheduler: the loop that runs both pipelines, one packet at a time.
#include "waveform/engine/scheduler.h"

#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/engine/captures.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/platform/thread.h"

namespace {

// Waits for a release of the semaphore, unless packets are queued. Returns true when the drain's
// deadline has passed.
bool waitForWork(Engine &e) {
    uint64_t deadline = 0;
    const TxPhaseValue phase = txPhase_get(&e.phase);
    const bool draining = phase == TX_PHASE_UNKEYING || phase == TX_PHASE_ENDING;
    // The deadline is asked for only while draining; in other phases the wait has no time limit.
    const bool timed = draining && txPipeline_deadline(&deadline);
    if (waveformQueue_count(&e.queue) == 0) {
        if (timed)
            plat_semaphoreWaitUntil(e.semaphore, deadline);
        else
            plat_semaphoreWait(e.semaphore, PLAT_WAIT_FOREVER);
    }
    // The clock is read again here, so a passed deadline counts even if a release ended the wait
    // or queued packets skipped it.
    return timed && e.ports.monotonicNs() >= deadline;
}

// Takes over the descriptor: stream_id has to be read for the log before the destroy.
void unknownStream(Engine &e, BufferDescriptor *d) {
    ++e.unknownStreams;
    if (rateLimit_every100(e.unknownStreams))
        logPrintf("CORVANE_DV_DIAG unknown_stream stream=0x%08X\n", d->stream_id);
    bufferDescriptor_destroy(&d);
}

void threadMain(void *) {
    Engine &e = g_engine;
    // The thread that answers every packet asks for real-time priority and says what it got.
    char granted[64];
    plat_threadRaisePriority(granted, sizeof granted);
    logPrintf("CORVANE_DV_DIAG thread_priority thread=scheduler granted=%s\n", granted);
    e.ports.startVocoder(dstarEngine_setVocoder);
    engine_resetSchedulerState();
    while (scheduler_pass()) {
    }
}

} // namespace

bool scheduler_pass() {
    Engine &e = g_engine;
    bool timedOut = waitForWork(e);
    // Checked right after the wait, so a stop leaves packets that are still queued unhandled.
    if (e.stop.load(std::memory_order_acquire))
        return false;
    txPipeline_phaseStep();
    for (;;) {
        BufferDescriptor *d = waveformQueue_pop(&e.queue);
        bool synthetic = false;
        if (!d) {
            uint64_t deadline = 0;
            const bool armed = txPipeline_deadline(&deadline);
            // A synthetic packet is made only with the queue empty and the drain running, and, if
            // a deadline is armed, only once it has passed. The deadline is read anew because the
            // phase step or an earlier packet may have changed it.
            if (!txPipeline_drainRunning() || (armed && !timedOut))
                break;
            d = txPipeline_syntheticPacket();
            if (!d)
                break;
            synthetic = true;
        }
        // One expiry pays for one packet, real or synthetic. With a deadline still armed, the next
        // empty pop leaves the loop and the following pass waits again.
        timedOut = false;
        if (!synthetic)
            bufferDescriptor_byteSwap32(d);
        const int kind = synthetic ? STREAM_KIND_TX : e.ports.streamKindOf(d->stream_id);
        if (kind == STREAM_KIND_RX) {
            rxPipeline_packet(d);
        } else if (kind == STREAM_KIND_TX) {
            // Packets still queued are not lost: the next pass sees a non-zero count and skips the
            // wait.
            if (txPipeline_packet(d, synthetic) == TX_NEXT_WAIT)
                break;
        } else {
            unknownStream(e, d);
        }
    }
    captures_flushIfDue(e.ports.monotonicNs());
    return true;
}

bool scheduler_start() {
    // Cleared before the thread exists; a flag left set by an earlier stop would end the new
    // thread in its first pass.
    g_engine.stop.store(false, std::memory_order_release);
    g_engine.thread = plat_threadStart(threadMain, nullptr);
    return g_engine.thread != nullptr;
}

void scheduler_stop() {
    // Set before the wake: the other way round, the thread could wake, find the flag clear and go
    // back to an endless wait, and the join would hang.
    g_engine.stop.store(true, std::memory_order_release);
    engine_wake();
    plat_threadJoin(&g_engine.thread);
}
