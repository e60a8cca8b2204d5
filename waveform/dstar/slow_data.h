// D-STAR slow data: the 6-byte blocks that carry the station message and the header copy, the
// transmit schedule over a superframe, and the receive-side message and header decoders.
// The decoders are records owned by the codec context, reset by its slow-data generation; used
// from the engine's scheduler thread only. No allocation. Results (dstar_result.h): DSTAR_OK,
// DSTAR_ERR_ARGUMENT missing argument, DSTAR_ERR_RANGE index or length out of range,
// DSTAR_ERR_CONTENT not a block of this kind, DSTAR_ERR_MISMATCH conflicting block or CRC
// mismatch, DSTAR_ERR_STATE decoder stuck after an earlier failure until the next generation.
#pragma once

#include <cstdint>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/tx_header.h"

constexpr size_t DSTAR_SLOW_BLOCK_BYTES = 6;
constexpr uint8_t DSTAR_SLOW_MESSAGE_TYPE = 0x40; // 0x40 ... 0x43: message block 1 ... 4
constexpr uint8_t DSTAR_SLOW_HEADER_TYPE = 0x50;  // 0x51 ... 0x55: 1 ... 5 header bytes
constexpr uint8_t DSTAR_MESSAGE_BLOCKS = 4;
constexpr uint8_t DSTAR_HEADER_BLOCKS = 9;

struct DStarMessageDecoder {
    char parts[DSTAR_MESSAGE_BLOCKS][5]; // the characters of each block
    uint8_t receivedMask;                // bit n-1: block n has arrived
    uint32_t generation;                 // slow-data generation this state belongs to
    uint8_t reported;                    // the complete message was reported
    uint8_t conflict;                    // a block came again with other content
};

struct DStarHeaderDecoder {
    uint8_t buffer[DSTAR_HEADER_BYTES]; // header bytes in arrival order
    uint8_t count;                      // bytes held, 0 ... 41
    uint32_t generation;                // slow-data generation this state belongs to
    uint8_t reported;                   // a complete header with a valid CRC was reported
    uint8_t failed;                     // overflow or CRC failure
};

// Block n (1 ... 4) of the 20-character message, both halves scrambled. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT or DSTAR_ERR_RANGE.
int dstar_slowDataMessageBlock(const char *message20, int n, uint8_t *first3, uint8_t *second3);

// Header block i (0 ... 8) of the 41-byte sealed header, both halves scrambled. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT or DSTAR_ERR_RANGE.
int dstar_slowDataHeaderBlock(const uint8_t *header41, int i, uint8_t *first3, uint8_t *second3);

// Slow data of the frame about to be sent, frameCount frames into the transmission: a message
// superframe, then a header superframe, and so on; frame 0 of each is the sync frame (out is then
// zero and unused). Returns DSTAR_OK, or DSTAR_ERR_ARGUMENT for a missing argument.
int dstar_txSlowData(uint64_t frameCount, const DStarTxHeader *header, uint8_t *out3,
                     bool *isSyncFrame);

// Takes one descrambled block. *complete is set when this block completed the message, which is
// then in out20. Returns DSTAR_OK, DSTAR_ERR_ARGUMENT, DSTAR_ERR_CONTENT (not a message block),
// DSTAR_ERR_MISMATCH (conflict) or DSTAR_ERR_STATE (after a conflict).
int dstar_messageDecoderPush(DStarMessageDecoder *decoder, uint32_t generation,
                             const uint8_t *block6, char *out20, bool *complete);

// Takes one descrambled block. *complete is set when the 41st byte arrived with a valid CRC; the
// 39 header bytes are then in out39. Returns DSTAR_OK, DSTAR_ERR_ARGUMENT, DSTAR_ERR_RANGE (too
// many bytes), DSTAR_ERR_CONTENT (not a header block), DSTAR_ERR_MISMATCH (CRC mismatch) or
// DSTAR_ERR_STATE (after a failure).
int dstar_headerDecoderPush(DStarHeaderDecoder *decoder, uint32_t generation, const uint8_t *block6,
                            uint8_t *out39, bool *complete);
