// Fixed sizes and times of the engine's pipelines, in one place.
#pragma once

#include <cstdint>

// Samples in one VITA-49 audio packet (pairs of floats) and its period at 24 kHz.
constexpr uint32_t ENGINE_PACKET_SAMPLES = 128;
constexpr uint64_t ENGINE_PACKET_PERIOD_NUM_NS = 16000000; // 128 / 24000 s = 16e6 / 3 ns
constexpr uint64_t ENGINE_PACKET_PERIOD_DEN = 3;
constexpr uint64_t ENGINE_PACKET_BUDGET_US = 5334;

// Circular buffer slots (a buffer of n slots holds n - 1 samples).
constexpr uint32_t ENGINE_RX3_SLOTS = 1921;
constexpr uint32_t ENGINE_RX4_SLOTS = 76801;
constexpr uint32_t ENGINE_TX1_SLOTS = 1921;
constexpr uint32_t ENGINE_TX4_SLOTS = 76801;

// Receive playout.
constexpr uint32_t RX_PREBUFFER_SAMPLES = 960;  // 40 ms before playing starts
constexpr uint32_t RX_MAX_GAP_FILL_PACKETS = 3; // longer gaps are not filled

// Transmit frame ring: 32 entries of vocoder latency plus one entry per 20 ms frame of the longest
// preamble (1000 ms), so frames spoken during the preroll are never pushed out of the ring.
constexpr uint32_t TX_FRAME_RING_SIZE = 32 + 1000 / 20;
// Outstanding vocoder work is given up this long after the drain started.
constexpr uint64_t TX_DRAIN_BUDGET_MS = 280;
// Frames still queued in the ring this long after the drain started are dropped (longer than the
// longest preroll: 1000 ms of preamble, 140 ms of header, the ring's own 1640 ms).
constexpr uint64_t TX_DRAIN_LIMIT_MS = 3000;
