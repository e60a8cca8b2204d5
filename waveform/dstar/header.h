// D-STAR radio header coding: station fields and their rules, the 41-byte header with its CRC,
// and the forward error correction of the header in both directions (rate-1/2 convolutional code,
// interleaver, scrambler, hard-decision Viterbi decoder), plus the transmit bit stream of preamble,
// header frame sync and coded header.
// Owns no state: every operation works on caller memory and never allocates. Any thread; no
// locking. Failures are DStarResult codes only (dstar_result.h), nothing is printed:
// DSTAR_ERR_ARGUMENT missing argument, DSTAR_ERR_RANGE length or range, DSTAR_ERR_CONTENT bad
// content, DSTAR_ERR_MISMATCH CRC mismatch, DSTAR_ERR_SPACE output too small.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/dstar_result.h"

constexpr size_t DSTAR_HEADER_BYTES = 41;        // flags, four callsign fields, CRC
constexpr size_t DSTAR_HEADER_DATA_BYTES = 39;   // the header without its CRC
constexpr size_t DSTAR_CODED_HEADER_BITS = 660;  // after the convolutional code
constexpr size_t DSTAR_CODED_HEADER_BYTES = 83;  // 660 bits packed, the last byte holds 4
constexpr size_t DSTAR_HEADER_SYNC_BITS = 15;    // header frame sync "111011001010000"
constexpr size_t DSTAR_HEADER_STREAM_BITS = 675; // header frame sync + coded header
constexpr uint64_t DSTAR_MIN_PREAMBLE_BITS = 64; // shortest preamble dstar_buildHeaderBits takes
constexpr uint8_t DSTAR_FLAG1_REPEATER = 0x40;   // flag 1 when RPT2 is not "DIRECT"

// Byte layout of the radio header; byte 0 (flag1) is sent first.
struct DStarHeader {
    uint8_t flag1;  // 0x40 when RPT2 is not "DIRECT", else 0x00
    uint8_t flag2;  // 0x00
    uint8_t flag3;  // 0x00
    char rpt2[8];   // space-padded, no terminator
    char rpt1[8];   // space-padded, no terminator
    char urcall[8]; // space-padded, no terminator
    char mycall[8]; // space-padded, no terminator
    char suffix[4]; // space-padded, no terminator
    uint8_t crc[2]; // CRC of bytes 0 ... 38, low byte first
};
static_assert(sizeof(DStarHeader) == DSTAR_HEADER_BYTES, "DStarHeader must be 41 bytes");

// Normalised station fields: upper case, space-padded to full width, NUL-terminated.
struct DStarStationFields {
    char mycall[9];   // 3 ... 8 of A-Z 0-9 with a letter and a digit
    char suffix[5];   // 0 ... 4 of A-Z 0-9
    char urcall[9];   // 1 ... 8 of A-Z 0-9 space, "/" allowed first; a letter or digit
    char rpt1[9];     // 1 ... 8 of A-Z 0-9 space; a letter or digit
    char rpt2[9];     // as rpt1
    char message[21]; // 0 ... 20 of 0x20 ... 0x7E except '|'
};

// Copies a setting into destination (capacity 1 ... 21 bytes including the terminator): refuses
// characters below 0x20, '|' and 0x80 and above, stores 0x7F as a space, drops trailing spaces.
// An absent text stores "". False for a bad capacity, a refused character or a text that does
// not fit; destination then holds "" (when capacity is valid).
bool dstar_copyField(char *destination, size_t capacity, const char *text);

// Validates and normalises the six station settings into out. An absent suffix or message is
// empty, an absent URCALL "CQCQCQ", an absent RPT1 or RPT2 "DIRECT". Trailing spaces are ignored,
// so already padded fields pass again unchanged. Returns DSTAR_OK, DSTAR_ERR_ARGUMENT (MYCALL or
// out absent), DSTAR_ERR_RANGE (length out of range) or DSTAR_ERR_CONTENT (bad character, missing
// letter or digit); out is untouched on failure.
int dstar_normalizeStation(const char *mycall, const char *suffix, const char *urcall,
                           const char *rpt1, const char *rpt2, const char *message,
                           DStarStationFields *out);

// Lays out header bytes 0 ... 38 (flags, RPT2, RPT1, URCALL, MYCALL, suffix) from normalised
// fields. Returns DSTAR_OK or DSTAR_ERR_ARGUMENT.
int dstar_layoutHeader(const DStarStationFields *station, uint8_t *header39);

// CRC-16 of the header: CRC-CCITT polynomial least significant bit first (0x8408), register
// 0xFFFF, result complemented. An absent buffer counts as empty.
uint16_t dstar_crc(const uint8_t *bytes, size_t length);

// out41 = the 39 bytes followed by their CRC, low byte first. Returns DSTAR_OK or
// DSTAR_ERR_ARGUMENT.
int dstar_sealHeader(const uint8_t *header39, uint8_t *out41);

// Checks the CRC in bytes 39 and 40; on a match copies bytes 0 ... 38 to out39. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT or DSTAR_ERR_MISMATCH.
int dstar_checkHeader(const uint8_t *header41, uint8_t *out39);

// True when received header bytes (39 or more) could come from a station: the reserved flags 2
// and 3 are 0 and the five callsign fields hold only A-Z, 0-9, space and '/'. A garbage header
// whose CRC passes by chance fails this nearly always; flag 1 is not judged (all its values have
// a meaning). False for an absent buffer.
bool dstar_headerPlausible(const uint8_t *header);

// Convolutional code, interleave, scramble and pack the 41 bytes into the 660-bit coded header
// (first bit in the lowest bit of out83[0]). Returns DSTAR_OK or DSTAR_ERR_ARGUMENT.
int dstar_encodeHeader(const uint8_t *header41, uint8_t *out83);

// Descramble, deinterleave and Viterbi-decode 660 coded bits, then check the CRC. out41 holds the
// decoded 41 bytes either way. Returns DSTAR_OK, DSTAR_ERR_ARGUMENT or DSTAR_ERR_MISMATCH.
int dstar_decodeHeader(const uint8_t *coded83, uint8_t *out41);

// Writes the transmit bit stream, one bit per byte: preambleBits of 1, 0, 1, 0 ..., the header
// frame sync, the 660 coded bits; *outLength = preambleBits + 675. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT (argument absent), DSTAR_ERR_RANGE (preamble below 64 or odd),
// DSTAR_ERR_SPACE (capacity too small) or DSTAR_ERR_CONTENT (encoding failed).
// *outLength is 0 after any failure other than DSTAR_ERR_ARGUMENT.
int dstar_buildHeaderBits(const uint8_t *header41, uint64_t preambleBits, uint8_t *out,
                          size_t capacity, size_t *outLength);
