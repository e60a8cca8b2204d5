// Engine state: the one Engine record and its set-up without threads.
#include "waveform/engine/engine_state.h"

#include "waveform/common/log.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/tx_frame_scheduler.h"
#include "waveform/platform/thread.h"

Engine g_engine;

namespace {

// The settings record marks an unset text as empty, while the codec is given nullptr for it and
// then applies its default.
const char *textOrNull(const char *text) {
    return text[0] ? text : nullptr;
}

} // namespace

// Builds everything short of threads, so it can also run in-process with other ports. The locks
// and the codec come first because dstarEngine_setStation below uses both. The result names the
// step that failed; nothing is released on an early return.
EngineSetUpResult engine_setUp(const EngineConfig *config, const EnginePorts *ports) {
    Engine &e = g_engine;
    e.config = *config;
    e.ports = *ports;
    e.engineLock = plat_lockCreate();
    e.vocoderLock = plat_lockCreate();
    if (!e.engineLock || !e.vocoderLock || !txPhase_init(&e.phase))
        return ENGINE_SETUP_NO_MEMORY;
    dstarCodec_init(&e.codec);
    e.snapshotValid = false;
    e.vocoder = nullptr;
    metrics_clear(&e.rx.metrics);
    metrics_clear(&e.tx.metrics);
    e.codec.verboseDiagnostics = config->verboseDiag ? 1 : 0;
    if (dstarCodec_setRxSyncPolicy(&e.codec, &config->policy) != 0)
        return ENGINE_SETUP_POLICY;
    dstarCodec_setLateEntry(&e.codec, config->rxLateEntry);
    // Takes the place of the codec's own rejection and prints the same line, because the text that
    // did not fit is no longer available. Either kind of rejection leaves set-up running, without
    // the configured station.
    if (config->stationTooLong)
        logPrintf("CORVANE_DSTAR_ERROR station configuration rejected result=%d\n",
                  DSTAR_ERR_RANGE);
    else
        dstarEngine_setStation(0, textOrNull(config->mycall), textOrNull(config->suffix),
                               textOrNull(config->urcall), textOrNull(config->rpt1),
                               textOrNull(config->rpt2), textOrNull(config->message));
    e.demod = gmskDemod_create();
    e.mod = gmskMod_create();
    e.rxChain = config->rxFilter ? dstarRxChain_create(&DSTAR_RX_CHAIN_IMPROVED) : nullptr;
    // A null rxChain is an error only when the filter is switched on; with it off, null is the
    // normal state and selects the plain receive chain.
    if (!e.demod || !e.mod || (config->rxFilter && !e.rxChain))
        return ENGINE_SETUP_NO_MEMORY;
    if (e.rxChain)
        dstarRxChain_prepareCodec(e.rxChain, &e.codec); // tolerant end, voice held after a miss
    e.mod->invert = config->txInvert ? 1 : 0;
    dstarCodec_setPreambleBits(&e.codec, config->preambleBits);
    // engine_tearDown empties the queue but does not destroy it, so a later set-up finds
    // queueReady still true and uses the same queue again.
    if (!e.queueReady) {
        if (!waveformQueue_init(&e.queue, WAVEFORM_QUEUE_LIMIT))
            return ENGINE_SETUP_QUEUE;
        e.queueReady = true;
    }
    // Starts at zero, so the first wait blocks until engine_wake is called.
    e.semaphore = plat_semaphoreCreate(0);
    if (!e.semaphore)
        return ENGINE_SETUP_SEMAPHORE;
    circularShort_init(&e.rx3, e.rx3Storage, ENGINE_RX3_SLOTS, "RX3");
    circularFloat_init(&e.rx4, e.rx4Storage, ENGINE_RX4_SLOTS, "RX4");
    circularFloat_init(&e.tx1, e.tx1Storage, ENGINE_TX1_SLOTS, "TX1");
    circularFloat_init(&e.tx4, e.tx4Storage, ENGINE_TX4_SLOTS, "TX4");
    e.unknownStreams = 0;
    // Comes after the buffers are initialized, because it clears them.
    engine_resetSchedulerState();
    return ENGINE_SETUP_OK;
}

// Returns buffers and both pipelines to their starting state. The packet queue, the codec, the
// phase and the snapshot are not touched.
void engine_resetSchedulerState() {
    Engine &e = g_engine;
    circularShort_clear(&e.rx3);
    circularFloat_clear(&e.rx4);
    circularFloat_clear(&e.tx1);
    circularFloat_clear(&e.tx4);
    rxPipeline_reset(&e.rx);
    txPipeline_reset(&e.tx);
}

// The scheduler thread must no longer be running, since its semaphore and locks are destroyed
// here.
void engine_tearDown() {
    Engine &e = g_engine;
    if (e.queueReady) {
        // Packets still queued belong to the engine, so each is destroyed here instead of being
        // leaked.
        while (BufferDescriptor *d = waveformQueue_pop(&e.queue))
            bufferDescriptor_destroy(&d);
    }
    if (e.mod)
        gmskMod_destroy(e.mod);
    if (e.demod)
        gmskDemod_destroy(e.demod);
    dstarRxChain_destroy(e.rxChain);
    e.mod = nullptr;
    e.demod = nullptr;
    e.rxChain = nullptr;
    plat_semaphoreDestroy(&e.semaphore);
    txPhase_destroy(&e.phase);
    plat_lockDestroy(&e.engineLock);
    plat_lockDestroy(&e.vocoderLock);
}

uint32_t engine_slice() {
    plat_lockAcquire(g_engine.engineLock);
    const int32_t slice = g_engine.codec.slice;
    plat_lockRelease(g_engine.engineLock);
    return static_cast<uint32_t>(slice);
}

// The flag and the header are read under one lock, so the copy never mixes two headers. When it
// returns false, out is left unwritten.
bool engine_copySnapshot(DStarTxHeader *out) {
    plat_lockAcquire(g_engine.engineLock);
    const bool valid = g_engine.snapshotValid;
    if (valid)
        *out = g_engine.snapshot;
    plat_lockRelease(g_engine.engineLock);
    return valid;
}

// The semaphore counts, so a wake that arrives while the scheduler is busy is kept for its next
// wait.
void engine_wake() {
    plat_semaphoreRelease(g_engine.semaphore);
}
