// DStarCodec: the D-STAR framing context the engine drives. Holds the station settings for
// transmitted headers and slow data, the preamble length, the receive decoder and the slow-data
// decoders, and turns the decoder's callbacks into one DStarRxEvents record per received bit.
// One instance, owned by the engine. Station operations run under the engine's configuration
// lock, receive operations on its scheduler thread only; the context has no lock of its own and
// prints nothing. Results (dstar_result.h): DSTAR_OK, DSTAR_ERR_ARGUMENT missing argument or
// nested call, DSTAR_ERR_RANGE length or range, DSTAR_ERR_CONTENT bad content, DSTAR_ERR_STATE
// receive policy change while a transmission is followed.
#pragma once

#include <cstdint>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/slow_data.h"
#include "waveform/dstar/slow_data_gps.h"
#include "waveform/dstar/sync.h"
#include "waveform/dstar/tx_header.h"

constexpr uint64_t DSTAR_DEFAULT_PREAMBLE_BITS = 1200;
constexpr uint64_t DSTAR_MAX_PREAMBLE_BITS = 4800;
// Wrong bits (of 24) still accepted in the superframe sync that confirms a header handed in by
// dstarCodec_rxTakeHeader. A random window passes with a chance of about 1 in 90, on top of the
// header's CRC and plausibility; at noise where the soft search still decodes headers, a real
// first sync rarely has more wrong bits.
constexpr uint32_t DSTAR_HEADER_CONFIRM_MAX_ERRORS = 6;

// What one received bit produced; 84 bytes, zeroed by every dstarCodec_rxBit.
struct DStarRxEvents {
    uint8_t headerValid;                     // a header arrived (radio header or slow data)
    uint8_t header[DSTAR_HEADER_DATA_BYTES]; // its bytes 0 ... 38
    uint8_t voiceValid;                      // a voice frame was cut
    uint8_t ambe[DSTAR_AMBE_BYTES];          // its AMBE bytes
    uint8_t syncFrame;                       // that frame was a superframe sync frame
    uint8_t syncEventValid;                  // a synchronisation event happened
    DStarSyncEvent syncEvent;
    uint8_t messageValid;                  // the slow-data message became complete
    char message[DSTAR_MESSAGE_CHARS + 1]; // the message and a terminating 0
    uint8_t end;                           // the transmission ended
    uint8_t voiceLate; // the voice frame was held back and comes late (this bit cut none)
};
static_assert(sizeof(DStarRxEvents) == 84, "DStarRxEvents must be 84 bytes");

// Voice frames held back until a sync confirms them: the rest of a superframe and two more whose
// syncs were missed, and the sync frame that confirms them. (The frame of the sync that confirms
// a handed-in header waits in the same ring, alone.)
constexpr uint32_t DSTAR_RX_HELD_FRAMES = 3 * DSTAR_SUPERFRAME_FRAMES + 1;

struct DStarHeldFrame {
    uint8_t ambe[DSTAR_AMBE_BYTES];
    uint8_t syncFrame;
    uint8_t headerValid; // the slow-data header copy completed on this frame; comes out with it
    uint8_t header[DSTAR_HEADER_DATA_BYTES];
};

struct DStarCodec {
    char mycall[9];
    char suffix[5];
    char urcall[9]; // "CQCQCQ" after init
    char rpt1[9];   // "DIRECT" after init
    char rpt2[9];   // "DIRECT" after init
    char message[21];
    int32_t slice;              // radio slice the settings belong to (kept for the engine)
    uint64_t preambleBits;      // transmit preamble in bits, 64 ... 4800, even
    uint8_t verboseDiagnostics; // kept for the engine; not read here
    DStarRxDecoder rx;
    DStarMessageDecoder messageDecoder;
    DStarHeaderDecoder headerDecoder;
    uint32_t generation;                        // slow-data generation, never 0 after init
    uint8_t pendingHalf[DSTAR_SLOW_DATA_BYTES]; // descrambled first half awaiting its second
    uint8_t pendingValid;
    DStarRxEvents *currentEvents; // set only while dstarCodec_rxBit runs
    DStarGpsDecoder gpsDecoder;   // GPS text; runs on across superframes, restarts per transmission
    DStarPosition position;       // the latest position line, until taken
    uint8_t positionReady;        // position holds a line not yet taken
    // Holding voice (off after init): frames after a missed superframe sync, or from a frame
    // that looked like noise on, wait until a sync confirms them and then come out one per bit;
    // a lost transmission or its end drops them, so no frame heard after the last good sync that
    // failed is passed on.
    uint8_t holdAfterMiss;
    uint8_t frameSuspect; // set by the receive chain before each bit: the frame looks like noise
    uint8_t suspectHold;  // a suspect frame was cut since the last sync: frames are held
    uint8_t endPending;   // the end pattern came while frames were held: its event follows them
    uint8_t lostNow;      // the decoder reported a loss of sync; its end drops what is held
    uint8_t releasing;    // held frames are coming out, one per bit
    uint8_t cutHeld;      // the frame being cut went into the ring
    uint8_t heldFirst, heldCount; // ring of held frames
    DStarHeldFrame held[DSTAR_RX_HELD_FRAMES];
    // A radio header handed in by dstarCodec_rxTakeHeader, waiting for its confirmation.
    uint8_t takingHeader;                             // set while the decoder takes it over
    uint8_t tentative;                                // a handed-in header waits
    uint8_t tentativeHeader[DSTAR_HEADER_DATA_BYTES]; // its bytes 0 ... 38
    uint8_t tentativeBits;                            // bits received since, 0 ... 96
    uint32_t tentativeRecent;                         // the last 24 of them, newest in bit 0
};

// Zeroes the context: URCALL "CQCQCQ", RPT1 and RPT2 "DIRECT", 1200 preamble bits, receive
// decoder with this context's callbacks, late entry off, a new generation.
void dstarCodec_init(DStarCodec *codec);

// Validates and stores all six station settings (absent suffix or message: empty; absent URCALL
// "CQCQCQ"; absent RPT1, RPT2 "DIRECT"). Returns DSTAR_OK, DSTAR_ERR_ARGUMENT, DSTAR_ERR_RANGE or
// DSTAR_ERR_CONTENT; on any error nothing changes.
int dstarCodec_setStation(DStarCodec *codec, const char *mycall, const char *suffix,
                          const char *urcall, const char *rpt1, const char *rpt2,
                          const char *message);

void dstarCodec_setSlice(DStarCodec *codec, int32_t slice);

// Stores the preamble length: below 64 gives 64, above 4800 gives 4800, else rounded down to even.
void dstarCodec_setPreambleBits(DStarCodec *codec, uint64_t bits);

// Installs the receive sync policy (only while searching for a header). Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT, DSTAR_ERR_RANGE or DSTAR_ERR_STATE.
int dstarCodec_setRxSyncPolicy(DStarCodec *codec, const DStarRxSyncPolicy *policy);

// Switches receive late entry on or off (off after init). Returns DSTAR_OK or DSTAR_ERR_ARGUMENT.
int dstarCodec_setLateEntry(DStarCodec *codec, bool enabled);

// End detection and voice after missed syncs: the end pattern with up to endMaxErrors wrong
// bits (0 ... DSTAR_END_MAX_ERRORS_LIMIT; 0 after init: exact), and with holdAfterMiss the voice
// frames after a missed superframe sync, or from a frame cut while frameSuspect was set on, held
// back until a sync or the end pattern confirms them (dropped when the transmission is lost).
// Returns DSTAR_OK, DSTAR_ERR_ARGUMENT or DSTAR_ERR_RANGE.
int dstarCodec_setRxEndPolicy(DStarCodec *codec, uint8_t endMaxErrors, bool holdAfterMiss);

// Builds the transmit header record from the stored station. Returns DSTAR_OK,
// DSTAR_ERR_ARGUMENT, DSTAR_ERR_RANGE or DSTAR_ERR_CONTENT; out is left untouched on failure.
int dstarCodec_buildTxHeader(const DStarCodec *codec, DStarTxHeader *out);

// Runs one received bit (0 or 1) through the receive decoder and fills events. Returns DSTAR_OK,
// or DSTAR_ERR_ARGUMENT for a missing argument, a bit above 1 or a nested call (events untouched
// then).
int dstarCodec_rxBit(DStarCodec *codec, unsigned bit, DStarRxEvents *events);

// Hands the decoder a radio header found by a search of its own over the bits already given to
// dstarCodec_rxBit (the soft-decision receive chain). The decoder follows the transmission from
// this bit on, but the header is not reported yet: it must be confirmed by the first superframe
// sync, due exactly one frame (96 bits) later, with at most DSTAR_HEADER_CONFIRM_MAX_ERRORS wrong
// bits. The bit that completes the sync then reports the header (and the sync event); its voice
// frame follows with the next bit (as a held frame, voiceLate set), so the header comes first.
// Any other event before it (an early sync, the end pattern) or a worse sync drops the header
// unreported, with everything that followed it, and the decoder searches for a header again.
// events (the latest bit's) is left as it is. Returns DSTAR_OK, or DSTAR_ERR_ARGUMENT for a
// missing argument or a nested call.
int dstarCodec_rxTakeHeader(DStarCodec *codec, const uint8_t *header41, DStarRxEvents *events);

// True while a transmission is followed, or its held frames and its end are still to come out.
bool dstarCodec_rxBusy(const DStarCodec *codec);

// Takes the position line (NMEA or D-PRS, or one that failed its checksum) that the slow-data GPS
// text completed, once: true with out filled when there is one. Lines complete on voice frames;
// check after each bit that produced one.
bool dstarCodec_takePosition(DStarCodec *codec, DStarPosition *out);

// Back to header search, a new generation.
void dstarCodec_rxReset(DStarCodec *codec);
