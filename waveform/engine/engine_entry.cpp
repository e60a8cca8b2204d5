// Engine entry points: how the command link, the console, the listener and the vocoder manager
// steer the scheduler. Each returns at once; commands to the radio are sent outside every lock.
#include "waveform/engine/engine.h"

#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/engine/engine_state.h"
#include "waveform/platform/thread.h"

// A null descriptor is ignored. Any other belongs to the queue after the push, so it must not be
// touched here again.
void dstarEngine_enqueuePacket(BufferDescriptor *descriptor) {
    Engine &e = g_engine;
    if (!descriptor)
        return;
    bool dropped = false;
    const bool wasEmpty = waveformQueue_push(&e.queue, descriptor, &dropped);
    if (dropped) {
        const uint64_t drops = waveformQueue_drops(&e.queue);
        // The running total decides whether to print, so a long stall does not write one line per
        // lost packet.
        if (rateLimit_firstAndEvery(drops, 100))
            logPrintf("CORVANE_DV_DIAG waveform_queue_drop_oldest count=%llu limit=%u\n",
                      static_cast<unsigned long long>(drops), WAVEFORM_QUEUE_LIMIT);
    }
    // Only the step from empty to filled wakes the scheduler. One wake therefore stands for every
    // packet that follows until the queue is empty again, and the scheduler has to empty the queue
    // before it waits.
    if (wasEmpty)
        engine_wake();
}

void dstarEngine_transmitStart() {
    Engine &e = g_engine;
    // A repeated start during an over leaves early, so the header snapshot of the running
    // transmission stays as it was.
    if (txPhase_active(&e.phase))
        return;
    DStarTxHeader header;
    plat_lockAcquire(e.engineLock);
    const int result = dstarCodec_buildTxHeader(&e.codec, &header);
    if (result != 0) {
        plat_lockRelease(e.engineLock);
        logPrintf("CORVANE_DSTAR_ERROR transmit configuration rejected result=%d\n", result);
        return;
    }
    // The snapshot is stored before the phase changes, so the scheduler finds a valid header once
    // it sees the start. Later station changes do not alter this copy.
    e.snapshot = header;
    e.snapshotValid = true;
    const uint32_t slice = static_cast<uint32_t>(e.codec.slice);
    plat_lockRelease(e.engineLock);
    // Applied after the engine lock is released, since the two locks are never nested. Forgetting
    // the last report first makes this over's report go out even when its header equals the
    // previous one.
    if (txPhase_apply(&e.phase, TX_PHASE_OP_START)) {
        e.ports.forgetTxReport();
        e.ports.reportTx(slice, &header);
        engine_wake();
    }
}

// Wakes the scheduler only when the phase really changed; an unkey that does not apply has no
// effect.
void dstarEngine_transmitUnkey() {
    if (txPhase_apply(&g_engine.phase, TX_PHASE_OP_UNKEY))
        engine_wake();
}

void dstarEngine_transmitEnd() {
    Engine &e = g_engine;
    // When there is nothing to stop, the snapshot and the report memory are left alone. Otherwise
    // the phase leaves transmit first and the snapshot is invalidated after it.
    if (!txPhase_apply(&e.phase, TX_PHASE_OP_STOP))
        return;
    plat_lockAcquire(e.engineLock);
    e.snapshotValid = false;
    plat_lockRelease(e.engineLock);
    e.ports.forgetTxReport();
    engine_wake();
}

void dstarEngine_requestRxReset() {
    // The result is not needed: the request is recorded with the phase, and the wake follows in
    // either case.
    txPhase_apply(&g_engine.phase, TX_PHASE_OP_REQUEST_RESET);
    engine_wake();
}

void dstarEngine_setSlice(uint32_t slice) {
    plat_lockAcquire(g_engine.engineLock);
    dstarCodec_setSlice(&g_engine.codec, static_cast<int32_t>(slice));
    plat_lockRelease(g_engine.engineLock);
}

bool dstarEngine_setStation(uint32_t slice, const char *mycall, const char *suffix,
                            const char *urcall, const char *rpt1, const char *rpt2,
                            const char *message) {
    Engine &e = g_engine;
    plat_lockAcquire(e.engineLock);
    const int result = dstarCodec_setStation(&e.codec, mycall, suffix, urcall, rpt1, rpt2, message);
    // The slice moves only with an accepted station, under the same lock, so a header is never
    // built from the new station and the old slice. A rejection leaves both unchanged.
    if (result == 0)
        dstarCodec_setSlice(&e.codec, static_cast<int32_t>(slice));
    plat_lockRelease(e.engineLock);
    if (result != 0) {
        logPrintf("CORVANE_DSTAR_ERROR station configuration rejected result=%d\n", result);
        return false;
    }
    return true;
}

// Builds a fresh header from the current station instead of using the snapshot, and reports it on
// the caller's slice, not the codec's. When the codec cannot build one, nothing is sent or
// printed.
void dstarEngine_reportTxStatus(uint32_t slice) {
    Engine &e = g_engine;
    DStarTxHeader header;
    plat_lockAcquire(e.engineLock);
    const bool built = dstarCodec_buildTxHeader(&e.codec, &header) == 0;
    plat_lockRelease(e.engineLock);
    if (built)
        e.ports.reportTx(slice, &header);
}

// Only swaps the pointer under the lock; the previous port is not closed here.
void dstarEngine_setVocoder(SerialPort *handle) {
    plat_lockAcquire(g_engine.vocoderLock);
    g_engine.vocoder = handle;
    plat_lockRelease(g_engine.vocoderLock);
}
