// VITA-49 receive statistics: continuity of packet counts and timing of timestamps, per stream.
//
// Timestamp differences are kept in 64-bit picoseconds. Each timestamp is first normalised to
// (seconds, ps below 10^12), carrying any fractional excess into the seconds, so the fractional
// difference stays within +-10^12. Only seconds x 10^12 and the final sum can leave the 64-bit
// range; both are checked, and such a difference saturates with the sign of the seconds (a
// fractional part below 10^12 cannot change the sign of a difference of a whole second or more).
#include "waveform/stream/vita_format.h"

#include <cstdio>

namespace {

// A double, so the divisions keep the fraction: the expected 5333333333 ps prints as 5333.333.
const double kPsPerUs = 1e6;

void clearLine(char *line, size_t size) {
    if (line && size)
        line[0] = '\0';
}

// Returns the stream's own slot, else the first unused one, else null. The caller must test used
// to tell the first two apart. A slot in use is never handed to another stream.
VitaTimingSlot *findTimingSlot(VitaTimingStats *stats, uint32_t streamId) {
    VitaTimingSlot *free = nullptr;
    for (VitaTimingSlot &slot : stats->slots) {
        if (slot.used && slot.streamId == streamId)
            return &slot;
        if (!slot.used && !free)
            free = &slot;
    }
    return free;
}

// Leaves used, streamId and the last timestamps alone, so the next packet is still measured
// against the one that completed the report.
void restartStatistics(VitaTimingSlot *slot) {
    slot->intervals = 0;
    slot->discontinuities = 0;
    slot->invalid = 0;
    slot->totalPs = 0;
    slot->minPs = 0;
    slot->maxPs = 0;
}

// Requires d > 0, because a minPs of 0 stands for no minimum yet.
void addValidInterval(VitaTimingSlot *slot, uint64_t d) {
    // Compares against the room left instead of adding first, so the test itself cannot wrap.
    slot->totalPs = d > UINT64_MAX - slot->totalPs ? UINT64_MAX : slot->totalPs + d;
    if (slot->minPs == 0 || d < slot->minPs)
        slot->minPs = d;
    if (d > slot->maxPs)
        slot->maxPs = d;
    // Subtracts the smaller from the larger, as the unsigned difference would wrap otherwise. The
    // tolerance is exclusive: 5334333333 ps is exactly 1000000 off and is not counted, one more
    // picosecond is.
    uint64_t off = d > VITA_EXPECTED_INTERVAL_PS ? d - VITA_EXPECTED_INTERVAL_PS
                                                 : VITA_EXPECTED_INTERVAL_PS - d;
    if (off > VITA_TIMING_TOLERANCE_PS)
        slot->discontinuities++;
}

} // namespace

void streamContinuity_clear(StreamContinuityTable *table) {
    if (table)
        *table = StreamContinuityTable{};
}

// Looks the stream up, classifies the count against its entry, updates the entry and then formats
// the line. Without a table or an outcome record it does nothing, and the outcome is left as it
// was.
void streamContinuity_step(StreamContinuityTable *table, uint32_t streamId, uint32_t count,
                           uint64_t timestamp, ContinuityOutcome *out) {
    if (!table || !out)
        return;
    count &= 0xF;
    // These defaults are the complete outcome for a new stream; only a known stream changes them
    // below.
    out->result = CONTINUITY_FIRST;
    out->expected = 0;
    out->missing = 0;
    out->line[0] = '\0';

    StreamContinuityEntry *entry = nullptr;
    StreamContinuityEntry *free = nullptr;
    for (StreamContinuityEntry &e : table->entries) {
        if (e.used && e.streamId == streamId) {
            entry = &e;
            break;
        }
        if (!e.used && !free)
            free = &e;
    }
    // expectedCount is always lastCount + 1 modulo 16, so the two comparisons can never both
    // match.
    if (entry) {
        out->expected = entry->expectedCount;
        if (count == entry->expectedCount) {
            out->result = CONTINUITY_IN_SEQUENCE;
        } else if (count == entry->lastCount) {
            out->result = CONTINUITY_DUPLICATE;
        } else {
            out->result = CONTINUITY_GAP;
            // The mask handles the wrap: expecting 15 and receiving 2 gives (2 - 15) & 0xF = 3,
            // for the counts 15, 0 and 1. The result lies between 1 and 14, since 0 is in sequence
            // and 15 is the duplicate case. Losses are therefore known only modulo 16.
            out->missing = (count - entry->expectedCount) & 0xF;
        }
    } else {
        // A full table gives up the entry at id modulo 64. The displaced stream is reported as
        // first again if it returns.
        entry = free ? free : &table->entries[streamId % STREAM_CONTINUITY_ENTRIES];
        entry->used = true;
        entry->streamId = streamId;
    }
    // After a gap the entry follows the received count, so one loss is reported once and the next
    // consecutive packet is in sequence.
    if (out->result != CONTINUITY_DUPLICATE) {
        entry->lastCount = static_cast<uint8_t>(count);
        entry->expectedCount = static_cast<uint8_t>((count + 1) & 0xF);
    }

    // Matches %llu on platforms where uint64_t is a different type, such as unsigned long.
    const unsigned long long ts = timestamp;
    switch (out->result) {
    case CONTINUITY_FIRST:
        snprintf(out->line, sizeof out->line,
                 "CORVANE_DSTAR_DIAG vita_input_first stream=0x%08X count=%u timestamp=%llu "
                 "samples=%u\n",
                 streamId, count, ts, static_cast<unsigned>(VITA_AUDIO_SAMPLES));
        break;
    case CONTINUITY_DUPLICATE:
        snprintf(out->line, sizeof out->line,
                 "CORVANE_DSTAR_DIAG vita_input_duplicate stream=0x%08X expected=%u received=%u "
                 "timestamp=%llu\n",
                 streamId, out->expected, count, ts);
        break;
    case CONTINUITY_GAP:
        snprintf(out->line, sizeof out->line,
                 "CORVANE_DSTAR_DIAG vita_input_gap stream=0x%08X expected=%u received=%u "
                 "missing=%u timestamp=%llu\n",
                 streamId, out->expected, count, out->missing, ts);
        break;
    case CONTINUITY_IN_SEQUENCE:
        break;
    }
}

void vitaTiming_clear(VitaTimingStats *stats) {
    if (stats)
        *stats = VitaTimingStats{};
}

int64_t vitaTiming_intervalPs(uint32_t lastInteger, uint64_t lastFractional, uint32_t integer,
                              uint64_t fractional) {
    const int64_t lastSeconds = static_cast<int64_t>(lastInteger) +
                                static_cast<int64_t>(lastFractional / VITA_PS_PER_SECOND);
    const int64_t seconds =
        static_cast<int64_t>(integer) + static_cast<int64_t>(fractional / VITA_PS_PER_SECOND);
    const int64_t secondsDifference = seconds - lastSeconds; // within +-2^33
    // May be negative when a second boundary lies between the packets. From 10 s + 999000000000 ps
    // to 11 s + 4333333333 ps the parts are 1 s and -994666666667 ps, which add up to 5333333333
    // ps.
    const int64_t psDifference = static_cast<int64_t>(fractional % VITA_PS_PER_SECOND) -
                                 static_cast<int64_t>(lastFractional % VITA_PS_PER_SECOND);
    // Used only on overflow, which needs a difference of millions of seconds, so the zero case
    // that would pick INT64_MIN here never returns it.
    const int64_t saturated = secondsDifference > 0 ? INT64_MAX : INT64_MIN;
    int64_t wholePs = 0;
    int64_t d = 0;
    // The sum is evaluated only if the product fitted, so wholePs is valid when it is used.
    if (__builtin_mul_overflow(secondsDifference, static_cast<int64_t>(VITA_PS_PER_SECOND),
                               &wholePs) ||
        __builtin_add_overflow(wholePs, psDifference, &d))
        return saturated;
    return d;
}

void vitaTiming_step(VitaTimingStats *stats, uint32_t streamId, uint32_t header, uint32_t integer,
                     uint64_t fractional, char *line, size_t size) {
    // Done before any return, so the caller never prints a line left over from an earlier packet.
    clearLine(line, size);
    if (!stats || vita_headerTsi(header) != 1 || vita_headerTsf(header) != 2)
        return;
    VitaTimingSlot *slot = findTimingSlot(stats, streamId);
    if (!slot)
        return; // all slots measure other streams
    const unsigned count = vita_headerPacketCount(header);
    // The first packet only sets the reference timestamps. It is no interval, so the first report
    // comes with the 189th measured packet.
    if (!slot->used) {
        *slot = VitaTimingSlot{};
        slot->used = true;
        slot->streamId = streamId;
        slot->lastInteger = integer;
        slot->lastFractional = fractional;
        if (line && size)
            snprintf(line, size,
                     "CORVANE_DSTAR_DIAG vita_timing_first stream=0x%08X count=%u integer=%u "
                     "fractional=%llu expected_us=%.3f\n",
                     streamId, count, integer, static_cast<unsigned long long>(fractional),
                     static_cast<double>(VITA_EXPECTED_INTERVAL_PS) / kPsPerUs);
        return;
    }

    const int64_t d =
        vitaTiming_intervalPs(slot->lastInteger, slot->lastFractional, integer, fractional);
    // Repeated or backward timestamps count as invalid and stay out of the sum, minimum and
    // maximum.
    if (d > 0)
        addValidInterval(slot, static_cast<uint64_t>(d));
    else
        slot->invalid++;
    // Updated after an invalid interval too, so a backward jump costs one invalid interval and
    // measuring resumes from the new time.
    slot->lastInteger = integer;
    slot->lastFractional = fractional;
    slot->intervals++;
    if (slot->intervals < VITA_TIMING_REPORT_INTERVALS)
        return;

    // Every interval was counted as either valid or invalid, so the difference is the number of
    // terms in totalPs. It is 0 when all were invalid, and the mean is then printed as 0.
    const uint32_t valid = slot->intervals - slot->invalid;
    const double meanUs = valid ? static_cast<double>(slot->totalPs) / valid / kPsPerUs : 0.0;
    if (line && size)
        snprintf(line, size,
                 "CORVANE_DSTAR_DIAG vita_timing stream=0x%08X count=%u intervals=%u "
                 "mean_us=%.3f min_us=%.3f max_us=%.3f discontinuities=%u invalid=%u\n",
                 streamId, count, slot->intervals, meanUs,
                 static_cast<double>(slot->minPs) / kPsPerUs,
                 static_cast<double>(slot->maxPs) / kPsPerUs, slot->discontinuities, slot->invalid);
    // Runs even without a line buffer, otherwise intervals would stay at the limit and the
    // statistics would never restart.
    restartStatistics(slot);
}
