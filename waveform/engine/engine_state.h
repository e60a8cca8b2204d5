// Engine state: the one Engine record shared by the engine's files, and the set-up that builds it
// without starting a thread (dstarEngine_init adds the environment, captures and the scheduler
// thread; tests call engine_setUp with their own configuration and fake ports).
// Locks (never nested with each other, see engine.h): engineLock guards codec configuration, the
// snapshot and its valid flag; vocoderLock guards the vocoder handle; the TxPhase has its own.
// Everything else is the scheduler thread's.
#pragma once

#include <atomic>
#include <cstdint>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/rx_chain.h"
#include "waveform/engine/engine_config.h"
#include "waveform/engine/engine_limits.h"
#include "waveform/engine/engine_ports.h"
#include "waveform/engine/rx_pipeline.h"
#include "waveform/engine/tx_phase.h"
#include "waveform/engine/tx_pipeline.h"
#include "waveform/stream/waveform_queue.h"
#include "waveform/vocoder/circular_buffer.h"

struct PlatLock;
struct PlatSemaphore;
struct PlatThread;

struct Engine {
    EngineConfig config;
    EnginePorts ports;
    PlatLock *engineLock;
    PlatLock *vocoderLock;
    DStarCodec codec;       // configuration under engineLock; receive side scheduler-only
    DStarTxHeader snapshot; // engineLock
    bool snapshotValid;     // engineLock
    SerialPort *vocoder;    // vocoderLock
    TxPhase phase;
    PlatSemaphore *semaphore;
    WaveformQueue queue;
    bool queueReady;
    std::atomic<bool> stop;
    PlatThread *thread;
    // Scheduler thread only from here on.
    GMSK_MOD *mod;
    GMSK_DEMOD *demod;
    DStarRxChain *rxChain; // the improved receive chain; null: demod straight into the codec
    CircularShortBuffer rx3;
    CircularFloatBuffer rx4, tx1, tx4;
    int16_t rx3Storage[ENGINE_RX3_SLOTS];
    float rx4Storage[ENGINE_RX4_SLOTS];
    float tx1Storage[ENGINE_TX1_SLOTS];
    float tx4Storage[ENGINE_TX4_SLOTS];
    RxState rx;
    TxState tx;
    uint64_t unknownStreams; // packets of unregistered streams
};

extern Engine g_engine;

enum EngineSetUpResult {
    ENGINE_SETUP_OK = 0,
    ENGINE_SETUP_NO_MEMORY = 1, // a lock or a GMSK object
    ENGINE_SETUP_POLICY = 2,    // the codec refused the receive sync policy
    ENGINE_SETUP_QUEUE = 3,     // the WaveformQueue could not be initialised
    ENGINE_SETUP_SEMAPHORE = 4, // the scheduler semaphore could not be created
};

// Builds the engine from a configuration and ports: locks, codec (policy, station, preamble, late
// entry), GMSK objects, queue, semaphore, buffers and scheduler state. Prints the station
// rejection line when the codec refuses the station. No thread is started.
EngineSetUpResult engine_setUp(const EngineConfig *config, const EnginePorts *ports);
// Releases what engine_setUp made (tests; the service never stops the engine). Queued packets are
// destroyed; the queue itself stays initialised for the next set-up.
void engine_tearDown();
// Clears the scheduler-thread state: buffers empty, frame scheduler idle, receive initial flag.
void engine_resetSchedulerState();
// The codec's slice, read under the engine lock.
uint32_t engine_slice();
// Copies the snapshot under the engine lock; false when none is valid.
bool engine_copySnapshot(DStarTxHeader *out);
// Releases the scheduler semaphore (errno only on failure).
void engine_wake();
