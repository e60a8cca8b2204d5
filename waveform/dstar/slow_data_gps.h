// D-STAR slow-data GPS text: blocks of type 0x31 ... 0x35 carry 1 ... 5 characters of a text
// stream of NMEA position sentences ("$GPGGA,...*hh") and D-PRS lines ("$$CRCxxxx,CALL>...:!...",
// a position report in the APRS text format). The decoder joins the characters into lines and
// turns each complete line that carries a position, or that fails its checksum, into a
// DStarPosition. A line with a bad or missing checksum is reported as such, never as a position.
// The decoder is a record owned by the codec context (the text runs on across superframes; a new
// transmission starts it afresh); scheduler thread only; no allocation. Results (dstar_result.h):
// DSTAR_OK, DSTAR_ERR_ARGUMENT missing argument, DSTAR_ERR_CONTENT not a GPS block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/dstar_result.h"

constexpr uint8_t DSTAR_SLOW_GPS_TYPE = 0x30; // 0x31 ... 0x35: 1 ... 5 characters
constexpr size_t DSTAR_GPS_LINE_CHARS = 160;  // longest line kept; longer lines are dropped

enum DStarPositionSource : uint8_t {
    DSTAR_POSITION_NMEA = 0, // an NMEA sentence (GGA, RMC or GLL)
    DSTAR_POSITION_DPRS = 1, // a D-PRS line
};

enum DStarChecksum : uint8_t {
    DSTAR_CHECKSUM_OK = 0,
    DSTAR_CHECKSUM_BAD = 1,     // present but not matching: the line is not trusted
    DSTAR_CHECKSUM_MISSING = 2, // no checksum where one belongs: the line is not trusted
};

struct DStarPosition {
    char sentence[DSTAR_GPS_LINE_CHARS + 1]; // the line as received, without its line end
    uint8_t source;                          // DStarPositionSource
    uint8_t checksum;                        // DStarChecksum
    uint8_t valid;                           // 1: latitude, longitude and locator hold a position
    double latitude;                         // degrees, north positive
    double longitude;                        // degrees, east positive
    char locator[7];                         // six-character Maidenhead locator, e.g. "JN33nl"
};

struct DStarGpsDecoder {
    char line[DSTAR_GPS_LINE_CHARS]; // characters of the current line
    uint16_t length;                 // characters held
    uint8_t overflow;                // the current line outgrew the buffer; dropped at its end
};

// Empties the line.
void dstar_gpsDecoderReset(DStarGpsDecoder *decoder);

// Takes one descrambled slow-data block. *complete is set when a line that carries a position or
// fails its checksum ended in this block; it is then in out. Returns DSTAR_OK, DSTAR_ERR_ARGUMENT
// or DSTAR_ERR_CONTENT.
int dstar_gpsDecoderPush(DStarGpsDecoder *decoder, const uint8_t *block6, DStarPosition *out,
                         bool *complete);

// Parses one line (without its line end; at most DSTAR_GPS_LINE_CHARS characters). True when it
// is a position sentence or fails its checksum; out then describes it.
bool dstar_parsePositionLine(const char *line, size_t length, DStarPosition *out);

// The six-character Maidenhead locator of a position (latitude -90 ... 90, longitude -180 ...
// 180) into out7 (with its terminator).
void dstar_maidenhead(double latitude, double longitude, char *out7);
