// The lines dstar-decode prints for receive events and the summary.
#include "tools/dstar-decode/event_lines.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns the receive events of a decoded bit into text lines on standard output and tallies them in
// the caller's EventCounts. A report settles the message vote first, then prints header, message,
// sync and end in that order; GPS sentences get their own line and the summary is built from the
// tallies. The vote lives in EventCounts between calls, so events have to be reported in the order
// they were received. This table is indexed by sync kind and names both the event lines and the
// summary's keys, so its order must match the kind values.
const char *const SYNC_NAMES[DECODE_SYNC_KINDS] = {"exact", "errors", "early",
                                                   "late",  "missed", "lost"};

// Prints text in double quotes; bytes outside 0x20 ... 0x7E, '"' and '\' as \xNN.
void printQuoted(const uint8_t *text, size_t length) {
    std::putchar('"');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        // Escaping the quote and the backslash too keeps the output reversible: the next bare
        // quote ends the field, and a literal \x41 in the data is printed as \x5Cx41.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            std::printf("\\x%02X", c);
        else
            std::putchar(c);
    }
    std::putchar('"');
}

struct HeaderField {
    const char *name;
    size_t offset;
    size_t length;
};

// The fields lie back to back after the three flag bytes: 3 + 8 = 11, 11 + 8 = 19, 19 + 8 = 27, 27
// + 8 = 35. The suffix ends at 39, so the header passed in must hold at least 39 bytes.
const HeaderField HEADER_FIELDS[] = {
    {"rpt2", 3, 8}, {"rpt1", 11, 8}, {"urcall", 19, 8}, {"mycall", 27, 8}, {"suffix", 35, 4},
};

void printHeader(double t, const uint8_t *h, bool fromSlowData, const char *polarity) {
    std::printf("header t=%.3f source=%s flags=%02X,%02X,%02X", t, fromSlowData ? "slowdata" : "rf",
                h[0], h[1], h[2]);
    for (const HeaderField &field : HEADER_FIELDS) {
        std::printf(" %s=", field.name);
        printQuoted(h + field.offset, field.length);
    }
    std::printf(" polarity=%s\n", polarity);
}

bool onlySpaces(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != ' ')
            return false;
    }
    return true;
}

// Whether the service would report this reception, the confirmed text in decision.
bool confirmMessage(const DStarRxEvents &e, const MessageQuality &q, EventCounts *counts,
                    DStarMessageDecision *decision) {
    // Without reliabilities there is no weak-bit count to judge by, so the vote is neither
    // consulted nor changed.
    if (!q.reliabilities) {
        // The plain chain: the service reports every message.
        decision->verdict = DSTAR_MESSAGE_CLEAN;
        std::memcpy(decision->text, e.message, DSTAR_MESSAGE_CHARS);
        return true;
    }
    // No weak bits out of none proves nothing, so a reception with slowBits 0 enters the vote as
    // not clean.
    const bool clean = q.slowBits > 0 && q.weakBits == 0;
    *decision = dstarMessageVote_take(&counts->messageVote, e.message, clean);
    return dstarMessageVote_confirmed(*decision);
}

} // namespace

void eventLines_report(const DStarRxEvents &e, const MessageQuality &q, double t,
                       const char *polarity, EventCounts *counts) {
    // Has to come before the vote below, so that a message reported with this header counts for
    // the new transmission and not the previous one.
    if (e.headerValid && !e.voiceValid)
        dstarMessageVote_reset(&counts->messageVote); // a radio header: a new transmission
    DStarMessageDecision decision{};
    // The vote is taken ahead of the spaces test, so a blank message still takes part in it
    // although it gets no line.
    const bool confirmed = e.messageValid && confirmMessage(e, q, counts, &decision);
    if (e.headerValid) {
        // A slow-data header completes on a voice frame; the radio header never does.
        const bool fromSlowData = e.voiceValid != 0;
        printHeader(t, e.header, fromSlowData, polarity);
        (fromSlowData ? counts->headersSlowData : counts->headersRf)++;
    }
    if (e.messageValid && !onlySpaces(e.message, DSTAR_MESSAGE_CHARS)) {
        std::printf("message t=%.3f text=", t);
        printQuoted(reinterpret_cast<const uint8_t *>(e.message), DSTAR_MESSAGE_CHARS);
        if (!q.reliabilities || q.slowBits == 0)
            std::printf(" quality=unknown");
        else
            std::printf(" quality=%s weak_bits=%u slow_bits=%u", q.weakBits ? "weak" : "clean",
                        q.weakBits, q.slowBits);
        // A negative syncErrors means no sync was seen yet; dashes keep both keys on the line
        // without passing off a count.
        if (q.syncErrors >= 0)
            std::printf(" sync_errors=%d sync_misses=%u", q.syncErrors, q.syncMisses);
        else
            std::printf(" sync_errors=- sync_misses=-");
        std::printf(" confirmed=%d", confirmed ? 1 : 0);
        // The voted text is printed only where it differs from the received one, so a confirmed
        // line without confirmed_text means the two are equal.
        if (confirmed && std::memcmp(decision.text, e.message, DSTAR_MESSAGE_CHARS) != 0) {
            std::printf(" confirmed_text=");
            printQuoted(reinterpret_cast<const uint8_t *>(decision.text), DSTAR_MESSAGE_CHARS);
        }
        std::printf(" polarity=%s\n", polarity);
        counts->messages++;
    }
    if (e.syncEventValid) {
        const DStarSyncEvent &s = e.syncEvent;
        // Guards both the name lookup and the counter index. A kind outside the table is still
        // printed with its number, but is not counted.
        const bool known = s.kind >= 0 && s.kind < DECODE_SYNC_KINDS;
        std::printf("sync t=%.3f kind=%d name=%s frame=%u offset=%d distance=%u misses=%u "
                    "polarity=%s\n",
                    t, s.kind, known ? SYNC_NAMES[s.kind] : "unknown", s.frameIndex, s.offset,
                    s.distance, s.misses, polarity);
        if (known)
            counts->sync[s.kind]++;
    }
    if (e.voiceValid)
        counts->voiceFrames++;
    if (e.end) {
        std::printf("end t=%.3f polarity=%s\n", t, polarity);
        counts->ends++;
    }
    // Comes last so that a message arriving with the end or the loss of sync is still judged with
    // its own transmission's votes.
    if (e.end || (e.syncEventValid && e.syncEvent.kind == DSTAR_SYNC_LOST))
        dstarMessageVote_reset(&counts->messageVote);
}

void eventLines_position(const DStarPosition &p, double t, const char *polarity,
                         EventCounts *counts) {
    static const char *const CHECKSUMS[] = {"ok", "bad", "missing"};
    std::printf("position t=%.3f source=%s checksum=%s", t,
                p.source == DSTAR_POSITION_DPRS ? "dprs" : "nmea",
                p.checksum < 3 ? CHECKSUMS[p.checksum] : "bad");
    // Coordinates appear only for a valid position; the sentence follows either way, so a reader
    // can still see what was received.
    if (p.valid)
        std::printf(" lat=%.6f lon=%.6f locator=%s", p.latitude, p.longitude, p.locator);
    std::printf(" sentence=");
    // The length is found by a bounded scan, so a sentence that fills all DSTAR_GPS_LINE_CHARS
    // without a terminating zero is not read past its end.
    size_t length = 0;
    while (length < DSTAR_GPS_LINE_CHARS && p.sentence[length])
        ++length;
    printQuoted(reinterpret_cast<const uint8_t *>(p.sentence), length);
    std::printf(" polarity=%s\n", polarity);
    counts->positions++;
}

void eventLines_summary(double seconds, const EventCounts &counts, const char *polarity) {
    std::printf("summary seconds=%.3f voice_frames=%llu", seconds,
                static_cast<unsigned long long>(counts.voiceFrames));
    for (int k = 0; k < DECODE_SYNC_KINDS; ++k)
        std::printf(" sync_%s=%llu", SYNC_NAMES[k],
                    static_cast<unsigned long long>(counts.sync[k]));
    // The total is derived here and not stored: 2 radio headers and 1 slow-data header print
    // headers=3 headers_rf=2 headers_slowdata=1.
    std::printf(" headers=%llu headers_rf=%llu headers_slowdata=%llu messages=%llu ends=%llu "
                "polarity=%s\n",
                static_cast<unsigned long long>(counts.headersRf + counts.headersSlowData),
                static_cast<unsigned long long>(counts.headersRf),
                static_cast<unsigned long long>(counts.headersSlowData),
                static_cast<unsigned long long>(counts.messages),
                static_cast<unsigned long long>(counts.ends), polarity);
}
