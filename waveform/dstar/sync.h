// D-STAR receive decoder: turns the demodulated bit stream into radio headers, 96-bit voice frames,
// superframe synchronisation events and the end of a transmission, with a configurable sync policy
// (tolerated bit errors, miss limit, realignment search window) and optional late entry.
// Owns its bit buffers and, per transmission, the superframe alignment. Used from the engine's
// scheduler thread only (through the codec context); no locking, never allocates. Results
// (dstar_result.h): DSTAR_OK, DSTAR_ERR_ARGUMENT missing argument, DSTAR_ERR_RANGE value out of
// range, DSTAR_ERR_STATE policy change while a transmission is followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/late_entry.h"
#include "waveform/dstar/patterns.h"

enum DStarSyncKind : int32_t {
    DSTAR_SYNC_EXACT = 0,  // at the expected place, no bit errors
    DSTAR_SYNC_ERRORS = 1, // at the expected place, with bit errors
    DSTAR_SYNC_EARLY = 2,  // found before the expected place
    DSTAR_SYNC_LATE = 3,   // found after the expected place
    DSTAR_SYNC_MISSED = 4, // not found
    DSTAR_SYNC_LOST = 5,   // too many misses: the transmission is abandoned
};

// One synchronisation event; 8 bytes.
struct DStarSyncEvent {
    int32_t kind;       // DStarSyncKind
    uint8_t frameIndex; // superframe frame counter at the event (0 when the sync was expected)
    int8_t offset;      // bits from the nominal frame end: negative early, positive late
    uint8_t distance;   // Hamming distance of the accepted or judged sync
    uint8_t misses;     // consecutive misses after this event (0 for kinds 0 ... 3)
};
static_assert(sizeof(DStarSyncEvent) == 8, "DStarSyncEvent must be 8 bytes");

// How synchronisation is kept; 4 bytes.
struct DStarRxSyncPolicy {
    uint8_t maxErrors;      // 0 ... 24 bit errors accepted in a sync
    uint8_t missLimit;      // consecutive misses that end a transmission; 0: never
    uint8_t realignEnabled; // 0 or 1: search +-realignBits around a due sync
    uint8_t realignBits;    // 1 ... 24 when realignEnabled, else 0
};
static_assert(sizeof(DStarRxSyncPolicy) == 4, "DStarRxSyncPolicy must be 4 bytes");

// Callbacks of the decoder; each may be absent. user is handed back to every one.
struct DStarRxCallbacks {
    void (*onHeader)(void *user, const uint8_t *header39);
    void (*onVoiceFrame)(void *user, const uint8_t *ambe9, const uint8_t *slowData3,
                         bool isSyncFrame);
    void (*onEnd)(void *user);
    void *user;
    void (*onSyncEvent)(void *user, const DStarSyncEvent *event);
    // Late entry locked onto a transmission; the held-back frames follow. Like a header, it
    // starts a new transmission for the listener.
    void (*onLateEntry)(void *user);
};

enum DStarRxState : uint8_t {
    DSTAR_RX_HEADER_SEARCH = 0,
    DSTAR_RX_HEADER_COLLECT = 1,
    DSTAR_RX_VOICE = 2,
};

constexpr uint8_t DSTAR_NO_DISTANCE = 25; // bestDistance before any candidate is judged

struct DStarRxDecoder {
    uint8_t state; // DStarRxState
    DStarRxCallbacks callbacks;
    uint8_t syncWindow[DSTAR_SYNC_WINDOW_BITS]; // last bits, oldest first
    uint8_t syncWindowLength;                   // 0 ... 31
    uint8_t headerBits[DSTAR_CODED_HEADER_BITS];
    uint16_t headerBitCount;
    uint8_t frameBits[DSTAR_VOICE_FRAME_BITS + DSTAR_VOICE_SYNC_BITS];
    uint8_t frameBitCount;
    uint8_t frameIndex;   // superframe position of the next frame; 0: a sync frame is due
    uint8_t misses;       // consecutive sync misses, saturating at 255
    uint8_t bestDistance; // smallest sync distance in the current search; 25 before any
    DStarRxSyncPolicy policy;
    uint8_t endSeen;      // the end of the current transmission has been reported
    uint8_t endMaxErrors; // wrong bits accepted in the end pattern; 0: exact
    uint8_t lateEntry;    // 1: also lock on superframe syncs while no header is followed
    DStarLateEntry late;  // the late-entry watcher and its held-back frames
};

// Number of positions (0 ... 24) in which the 24 bits differ from the voice frame sync.
uint8_t dstar_syncDistance(const uint8_t *bits24);

// True when 31 bits are the bit sync (at most 2 of 16 wrong) followed by the header frame sync.
bool dstar_isHeaderSync(const uint8_t *bits31);

// Zeroes the decoder and stores the callbacks (absent: none). Policy all zero, late entry off.
void dstarRx_init(DStarRxDecoder *decoder, const DStarRxCallbacks *callbacks);

// Installs a sync policy; only while searching for a header. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT, DSTAR_ERR_RANGE or DSTAR_ERR_STATE.
int dstarRx_setSyncPolicy(DStarRxDecoder *decoder, const DStarRxSyncPolicy *policy);

// Switches late entry on or off (any state; off drops a pending candidate). Returns DSTAR_OK or
// DSTAR_ERR_ARGUMENT.
int dstarRx_setLateEntry(DStarRxDecoder *decoder, bool enabled);

// Most wrong bits the end pattern may have and still end a transmission.
constexpr uint8_t DSTAR_END_MAX_ERRORS_LIMIT = 12;

// Accepts the end pattern with up to maxErrors wrong bits (0, after init: exact only). Any state.
// Returns DSTAR_OK, DSTAR_ERR_ARGUMENT or DSTAR_ERR_RANGE above DSTAR_END_MAX_ERRORS_LIMIT.
int dstarRx_setEndMaxErrors(DStarRxDecoder *decoder, uint8_t maxErrors);

// Number of positions (0 ... 48) in which 48 bits differ from the end pattern.
uint8_t dstar_endDistance(const uint8_t *bits48);

// Runs the state machine once per bit (only the lowest bit of each byte counts). Returns
// DSTAR_OK, or DSTAR_ERR_ARGUMENT for a missing decoder or missing bits with count > 0.
int dstarRx_pushBits(DStarRxDecoder *decoder, const uint8_t *bits, size_t count);

// A radio header found outside the decoder (by a soft-decision search over the same bits, up to
// this bit): continues in voice exactly as after a header decoded here and reports it to onHeader.
// Returns DSTAR_OK, or DSTAR_ERR_ARGUMENT for a missing argument.
int dstarRx_takeHeader(DStarRxDecoder *decoder, const uint8_t *header41);

// Back to header search with empty buffers; keeps callbacks, policy and the late-entry switch.
void dstarRx_reset(DStarRxDecoder *decoder);
