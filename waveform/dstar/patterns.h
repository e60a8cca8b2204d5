// D-STAR bit patterns of the frame layer, one bit per byte, first bit on air first.
// Constants only; shared by the receive decoder and the transmit side.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t DSTAR_BIT_SYNC_BITS = 16;      // 1, 0, 1, 0 ... in front of the header sync
constexpr size_t DSTAR_BIT_SYNC_MAX_ERRORS = 2; // wrong bit-sync bits still accepted
constexpr size_t DSTAR_SYNC_WINDOW_BITS = 31;   // bit sync + header frame sync
constexpr size_t DSTAR_VOICE_FRAME_BITS = 96;   // 72 AMBE bits + 24 slow-data bits
constexpr size_t DSTAR_AMBE_BITS = 72;
constexpr size_t DSTAR_AMBE_BYTES = 9;
constexpr size_t DSTAR_SLOW_DATA_BYTES = 3;
constexpr size_t DSTAR_VOICE_SYNC_BITS = 24;
constexpr size_t DSTAR_END_PATTERN_BITS = 48;
constexpr size_t DSTAR_SUPERFRAME_FRAMES = 21; // frame 0 carries the voice frame sync
constexpr size_t DSTAR_SUPERFRAME_BITS = DSTAR_SUPERFRAME_FRAMES * DSTAR_VOICE_FRAME_BITS;

// Header frame sync "111011001010000": behind the bit sync, in front of the coded header.
constexpr uint8_t DSTAR_HEADER_FRAME_SYNC[15] = {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0};

// Voice frame sync "101010101011010001101000": the slow-data bits of every superframe's frame 0.
constexpr uint8_t DSTAR_VOICE_FRAME_SYNC[DSTAR_VOICE_SYNC_BITS] = {
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0};

// End of transmission: 32 bits of 1, 0 ..., then "000100110101111", then a 0.
constexpr uint8_t DSTAR_END_PATTERN[DSTAR_END_PATTERN_BITS] = {
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
    1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0};

// AMBE silence frame, sent when no encoded voice is available.
constexpr uint8_t DSTAR_NULL_AMBE[DSTAR_AMBE_BYTES] = {0x9E, 0x8D, 0x32, 0x88, 0x26,
                                                       0x1A, 0x3F, 0x61, 0xE8};
