// D-STAR slow data: message and header blocks, the transmit schedule and the receive decoders.
//
// Schedule over one superframe of 21 frames: frame 0 carries the sync; frames 2k-1 and 2k carry
// the first and second half of block k. Even superframes (the first one included) carry message
// blocks 1 ... 4 in frames 1 ... 8, odd ones header blocks 0 ... 8 in frames 1 ... 18; the rest
// is filler (three zero bytes, scrambled).
#include <cstring>

#include "waveform/dstar/slow_data.h"
#include "waveform/dstar/voice_frame.h"

namespace {

constexpr uint8_t MESSAGE_LAST_FRAME = 8;   // message blocks in frames 1 ... 8
constexpr uint8_t HEADER_LAST_FRAME = 18;   // header blocks in frames 1 ... 18
// The low four bits state how many header bytes follow; dstar_headerDecoderPush reads them back as
// the length.
constexpr uint8_t HEADER_FULL_BLOCK = 0x55; // five header bytes
constexpr uint8_t HEADER_LAST_BLOCK = 0x51; // the 41st byte and padding
constexpr size_t BLOCK_DATA = 5;            // data bytes behind the type byte

// Each half travels in its own frame, so the scrambler is applied to each three bytes separately,
// on the copies; block6 stays as it was.
void splitScrambled(const uint8_t *block6, uint8_t *first3, uint8_t *second3) {
    std::memcpy(first3, block6, DSTAR_SLOW_DATA_BYTES);
    std::memcpy(second3, block6 + DSTAR_SLOW_DATA_BYTES, DSTAR_SLOW_DATA_BYTES);
    dstar_scrambleSlowData(first3);
    dstar_scrambleSlowData(second3);
}

// The generation is stored after the memset, which would otherwise wipe it and make a later push
// with the same nonzero generation reset the decoder again.
void resetMessage(DStarMessageDecoder *d, uint32_t generation) {
    std::memset(d, 0, sizeof *d);
    d->generation = generation;
}

void resetHeader(DStarHeaderDecoder *d, uint32_t generation) {
    std::memset(d, 0, sizeof *d);
    d->generation = generation;
}

} // namespace

int dstar_slowDataMessageBlock(const char *message20, int n, uint8_t *first3, uint8_t *second3) {
    if (!message20 || !first3 || !second3)
        return DSTAR_ERR_ARGUMENT;
    if (n < 1 || n > DSTAR_MESSAGE_BLOCKS)
        return DSTAR_ERR_RANGE;
    uint8_t block[DSTAR_SLOW_BLOCK_BYTES];
    block[0] = static_cast<uint8_t>(DSTAR_SLOW_MESSAGE_TYPE + n - 1);
    // Block 3, for example, takes characters 10 ... 14; all 20 characters must be readable, as no
    // terminator is looked for.
    std::memcpy(block + 1, message20 + BLOCK_DATA * (n - 1), BLOCK_DATA);
    splitScrambled(block, first3, second3);
    return DSTAR_OK;
}

int dstar_slowDataHeaderBlock(const uint8_t *header41, int i, uint8_t *first3, uint8_t *second3) {
    if (!header41 || !first3 || !second3)
        return DSTAR_ERR_ARGUMENT;
    if (i < 0 || i >= DSTAR_HEADER_BLOCKS)
        return DSTAR_ERR_RANGE;
    // Zeroed because the last block fills only bytes 0 and 1; the other four go out as padding.
    uint8_t block[DSTAR_SLOW_BLOCK_BYTES] = {};
    // Blocks 0 ... 7 carry 40 bytes, which leaves one byte for block 8.
    if (i < DSTAR_HEADER_BLOCKS - 1) {
        block[0] = HEADER_FULL_BLOCK;
        std::memcpy(block + 1, header41 + BLOCK_DATA * i, BLOCK_DATA);
    } else {
        block[0] = HEADER_LAST_BLOCK;
        block[1] = header41[DSTAR_HEADER_BYTES - 1];
    }
    splitScrambled(block, first3, second3);
    return DSTAR_OK;
}

// Keeps no state: the block is rebuilt for each of its two frames, so the header record must not
// change between them or the halves will not match. Example: frameCount 25 gives k = 4 in
// superframe 1, a header one, so block (4 - 1) / 2 = 1 is built and its second half sent.
int dstar_txSlowData(uint64_t frameCount, const DStarTxHeader *header, uint8_t *out3,
                     bool *isSyncFrame) {
    if (!header || !out3 || !isSyncFrame)
        return DSTAR_ERR_ARGUMENT;
    const unsigned k = static_cast<unsigned>(frameCount % DSTAR_SUPERFRAME_FRAMES);
    const bool headerSuperframe = (frameCount / DSTAR_SUPERFRAME_FRAMES) % 2 == 1;
    // Cleared before the branches, since both the sync frame and the filler start from zeros.
    std::memset(out3, 0, DSTAR_SLOW_DATA_BYTES);
    *isSyncFrame = k == 0;
    if (k == 0)
        return DSTAR_OK;
    uint8_t halves[2][DSTAR_SLOW_DATA_BYTES];
    // Stays an error when no block belongs to frame k (9 ... 20 of a message superframe, 19 and 20
    // of a header one), which selects the filler below.
    int result = DSTAR_ERR_RANGE;
    if (!headerSuperframe && k <= MESSAGE_LAST_FRAME)
        result = dstar_slowDataMessageBlock(header->message, static_cast<int>((k - 1) / 2 + 1),
                                            halves[0], halves[1]);
    else if (headerSuperframe && k <= HEADER_LAST_FRAME)
        result = dstar_slowDataHeaderBlock(header->sealedHeader, static_cast<int>((k - 1) / 2),
                                           halves[0], halves[1]);
    if (result == DSTAR_OK)
        std::memcpy(out3, halves[k % 2 == 1 ? 0 : 1], DSTAR_SLOW_DATA_BYTES);
    else
        dstar_scrambleSlowData(out3); // filler
    return DSTAR_OK;
}

int dstar_messageDecoderPush(DStarMessageDecoder *decoder, uint32_t generation,
                             const uint8_t *block6, char *out20, bool *complete) {
    if (!decoder || !block6 || !out20 || !complete)
        return DSTAR_ERR_ARGUMENT;
    *complete = false;
    // Must come before the conflict test, because a new generation is the only way out of a
    // conflict.
    if (decoder->generation != generation)
        resetMessage(decoder, generation);
    if (decoder->conflict)
        return DSTAR_ERR_STATE;
    // The mask drops the two low bits, which hold the block index, so 0x40 ... 0x43 pass.
    if ((block6[0] & 0xFC) != DSTAR_SLOW_MESSAGE_TYPE)
        return DSTAR_ERR_CONTENT;
    const unsigned index = block6[0] & 0x03;
    const uint8_t bit = static_cast<uint8_t>(1u << index);
    // An equal repeat is harmless; a differing one means the parts may belong to different
    // messages, so collecting stops.
    if (decoder->receivedMask & bit) {
        if (std::memcmp(decoder->parts[index], block6 + 1, BLOCK_DATA) != 0) {
            decoder->receivedMask = 0;
            decoder->reported = 0;
            decoder->conflict = 1;
            return DSTAR_ERR_MISMATCH;
        }
        return DSTAR_OK;
    }
    std::memcpy(decoder->parts[index], block6 + 1, BLOCK_DATA);
    decoder->receivedMask |= bit;
    // Blocks may arrive in any order, as each has its own mask bit. The parts lie back to back, so
    // one copy yields all 20 characters, without a terminator.
    if (decoder->receivedMask == 0x0F && !decoder->reported) {
        std::memcpy(out20, decoder->parts, DSTAR_MESSAGE_CHARS);
        decoder->reported = 1;
        *complete = true;
    }
    return DSTAR_OK;
}

// Header blocks carry no index, so bytes are simply appended in arrival order and only the CRC can
// reveal a gap. If one full block is lost, the rest give 36 bytes, and the first block of the next
// copy fills the buffer to 41 with mixed content.
int dstar_headerDecoderPush(DStarHeaderDecoder *decoder, uint32_t generation, const uint8_t *block6,
                            uint8_t *out39, bool *complete) {
    if (!decoder || !block6 || !out39 || !complete)
        return DSTAR_ERR_ARGUMENT;
    *complete = false;
    if (decoder->generation != generation)
        resetHeader(decoder, generation);
    // Once the header is reported, further blocks of any type are ignored with DSTAR_OK until the
    // generation changes.
    if (decoder->reported)
        return DSTAR_OK;
    if (decoder->failed)
        return DSTAR_ERR_STATE;
    const uint8_t type = block6[0];
    // Limits the length below to 1 ... 5, so the copy never reads past the six-byte block.
    if (type < DSTAR_SLOW_HEADER_TYPE + 1 || type > HEADER_FULL_BLOCK)
        return DSTAR_ERR_CONTENT;
    const unsigned length = type & 0x0F;
    // Checked before copying to keep the write inside the buffer: with 40 bytes held, another full
    // block would make 45.
    if (decoder->count + length > DSTAR_HEADER_BYTES) {
        decoder->failed = 1;
        decoder->count = 0;
        return DSTAR_ERR_RANGE;
    }
    std::memcpy(decoder->buffer + decoder->count, block6 + 1, length);
    decoder->count = static_cast<uint8_t>(decoder->count + length);
    if (decoder->count < DSTAR_HEADER_BYTES)
        return DSTAR_OK;
    if (dstar_checkHeader(decoder->buffer, out39) != DSTAR_OK) {
        decoder->failed = 1;
        decoder->count = 0;
        return DSTAR_ERR_MISMATCH;
    }
    decoder->reported = 1;
    *complete = true;
    return DSTAR_OK;
}
