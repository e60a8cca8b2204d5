// Engine captures: the receive and transmit sample captures (headerless f32le, left samples,
// 24000/s) and the receive packet metadata CSV, named by CORVANE_DSTAR_CAPTURE_RX_PATH,
// CORVANE_DSTAR_CAPTURE_TX_PATH and CORVANE_DSTAR_CAPTURE_RX_META_PATH.
// Owns the three files and their counters (one instance per process). Opened on the main thread by
// captures_open before the scheduler starts; written by the scheduler thread; flushed by the
// scheduler about once a second (captures_flushIfDue) and by captures_closeAll, which the service's
// exit path calls (any thread; a lock keeps it from racing a write). A file that cannot be opened
// or written prints one line and is dropped; the engine runs on without it.
#pragma once

#include <cstdint>

#include "waveform/stream/buffer_descriptor.h"

// Reads the three variables and opens what they name, printing the open or open-failed lines.
void captures_open();
// Receive samples of one packet (its pairs, `count` of them) and, when open, its metadata line.
void captures_writeRx(const BufferDescriptor *descriptor, const float *pairs, uint32_t count);
// The left samples of one transmit output packet, after gain.
void captures_writeTx(const float *pairs, uint32_t count);
// Flushes the open files when at least a second passed since the last flush (monotonic ns).
void captures_flushIfDue(uint64_t nowNs);
// Prints the close lines, flushes and closes every open file. Safe to call more than once.
void captures_closeAll();
