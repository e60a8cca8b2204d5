// D-STAR waveform engine: set-up from the environment, the scheduler thread that runs the receive
// and transmit pipelines packet by packet, and the entry points through which the status
// processor, the console and the vocoder manager steer it. All entry points return at once; the
// scheduler does the work.
// Owns (one instance per process): the codec context, the engine lock (codec configuration,
// transmit header snapshot), the vocoder lock (vocoder handle), TxPhase, the scheduler semaphore,
// the WaveformQueue, the circular buffers, the GMSK objects, metrics, captures and the last-sent
// status report memories.
// Threads: dstarEngine_init on the main thread at start-up; enqueuePacket on the listener thread;
// the transmit entry points and setSlice on the command connection's receive thread; setStation and
// reportTxStatus on the console or receive thread; setVocoder on the vocoder manager's threads.
// Locks: engine lock, vocoder lock, TxPhase lock, transmit-report lock and the queue lock are never
// nested with each other; each may nest only logPrintf's output lock. Commands to the radio are
// sent outside every engine lock.
#pragma once

#include <cstdint>

#include "waveform/stream/buffer_descriptor.h"

struct SerialPort;

// Full set-up; ends the process with exit code 1 (and a CORVANE_DV_ERROR line) on failure. With
// console set (--console) each received over also ends with a human line.
void dstarEngine_init(bool console);
// Queues a received packet (ownership passes to the engine) and wakes the scheduler.
void dstarEngine_enqueuePacket(BufferDescriptor *descriptor);
// The radio started transmitting on the D-STAR slice: snapshot the header, phase Idle -> Keyed.
void dstarEngine_transmitStart();
// The radio asks to unkey: phase Keyed -> Unkeying (the scheduler drains).
void dstarEngine_transmitUnkey();
// Transmission ended (or abandoned): any phase -> Idle.
void dstarEngine_transmitEnd();
// The next receive packet resets the receive chain.
void dstarEngine_requestRxReset();
// The slice the receive settings were asserted on.
void dstarEngine_setSlice(uint32_t slice);
// Applies the station; false (with "CORVANE_DSTAR_ERROR station configuration rejected result=%d")
// when the codec rejects it, the previous station staying.
bool dstarEngine_setStation(uint32_t slice, const char *mycall, const char *suffix,
                            const char *urcall, const char *rpt1, const char *rpt2,
                            const char *message);
// Sends the transmit status report for the slice (de-duplicated).
void dstarEngine_reportTxStatus(uint32_t slice);
// The vocoder manager's hand-over of the open port (nullptr: detached).
void dstarEngine_setVocoder(SerialPort *handle);
