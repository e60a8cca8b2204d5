// Stream output: turns a descriptor of float sample pairs into a VITA-49 audio packet and sends it
// to the radio's UDP port 4991 from the listener's socket, with one 4-bit packet counter per
// stream.
// Threads: vitaOutput_init on the registration thread; vitaOutput_send on the scheduler thread
// only. The destination is published atomically (release/acquire), so a send racing the init
// either sees no destination (and fails cleanly) or the whole one. The packet counters and the
// packet buffer belong to the scheduler thread: vitaOutput_init only asks for the counters to be
// cleared, and the next send clears them.
// Refusals and a missing destination print rate-limited lines (the first 5 and every 100th).
#pragma once

#include "waveform/stream/buffer_descriptor.h"

// Aims the output at radioAddress:4991. A missing address prints "NULL IP Supplied!!" and stops
// the service (tc_stop); an unparsable one keeps the previous destination address.
void vitaOutput_init(const char *radioAddress);
// Converts the descriptor's pairs to network order in place (the buffer is big-endian afterwards),
// builds the header with the stream's next count and the system time, and sends it. 0 samples:
// true, nothing sent. false for a missing descriptor or buffer, a descriptor that is not audio
// (sample size other than 8), more samples than one packet holds (256), no destination yet, or a
// failed send; the refusals leave the buffer and the stream's count untouched.
bool vitaOutput_send(BufferDescriptor *descriptor);
