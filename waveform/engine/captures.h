// Engine captures: the receive and transmit sample captures (headerless f32le, left samples,
// 24000/s) and the receive packet metadata CSV, named by CORVANE_DSTAR_CAPTURE_RX_PATH,
// CORVANE_DSTAR_CAPTURE_TX_PATH and CORVANE_DSTAR_CAPTURE_RX_META_PATH.
// Owns the three files and their counters (one instance per process). Opened on the main thread by
// captures_open before the scheduler starts; fed by the scheduler thread; flushed about once a
// second (captures_flushIfDue) and by captures_closeAll, which the service's exit path calls (any
// thread). A file that cannot be opened or written prints one line and is dropped; the engine runs
// on without it.
// Hand-over: after captures_startWriter each open file has a bounded queue (512 KB, about 5 s) and
// a writer thread of its own that alone touches it: the scheduler never waits on a file, and one
// stuck file does not hold up the others. A full queue drops the newest data, counts them and
// prints "CORVANE_DSTAR_DIAG capture_queue_dropped file=F count=N total=T" at most once a second;
// the file then holds everything up to the stall. Before the start every
// write goes to the file at once under the capture lock (unit tests). The queue lock is innermost
// (queued_writer.h).
#pragma once

#include <cstdint>

#include "waveform/stream/buffer_descriptor.h"

// Reads the three variables and opens what they name, printing the open or open-failed lines.
void captures_open();
// Starts the writer thread when a file is open (main thread, after captures_open, before the
// scheduler); false when it cannot be started (writes stay direct then).
bool captures_startWriter();
// Records dropped by the full queue since the writer started.
uint64_t captures_dropped();
// Receive samples of one packet (its pairs, `count` of them) and, when open, its metadata line.
void captures_writeRx(const BufferDescriptor *descriptor, const float *pairs, uint32_t count);
// The left samples of one transmit output packet, after gain.
void captures_writeTx(const float *pairs, uint32_t count);
// Flushes the open files when at least a second passed since the last flush (monotonic ns).
void captures_flushIfDue(uint64_t nowNs);
// Prints the close lines, flushes and closes every open file. Safe to call more than once. With the
// writers it waits at most 0.3 s for them to get there, then prints the close lines of the files
// that closed and "capture_close_timeout file=F ..." for each that did not (left to its stuck
// writer); false when one did not.
bool captures_closeAll();
