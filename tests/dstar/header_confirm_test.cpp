// Radio headers from the soft-decision search: a decoded header must be plausible, and the codec
// reports it only once the voice frame sync follows where the header puts it. Over millions of
// seeded noise and offset windows, and thousands of garbage headers whose CRC passes, nothing
// false is reported, while real headers behind a damaged sync still are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/header_search.h"
#include "waveform/dstar/header_soft.h"
#include "waveform/dstar/voice_frame.h"

using namespace codec_support;

namespace {

const DStarTxHeader &tx() {
    static const DStarTxHeader header = txHeader(Station{}, 64);
    return header;
}

const std::string STATION_HEADER = headerText(tx().sealedHeader);

// ---- plausibility ----

TEST(HeaderPlausible, StationCharactersAndReservedFlags) {
    // clang-format off
    const struct {
        size_t at;     // byte changed (0: none)
        uint8_t value;
        bool plausible;
        const char *why;
    } cases[] = {
        {0,  0,    true,  "the station's header"},
        {0,  0xFF, true,  "flag 1 is not judged"},
        {1,  0x01, false, "flag 2 set"},
        {2,  0x80, false, "flag 3 set"},
        {3,  '/',  true,  "'/' in RPT2"},
        {19, '/',  true,  "'/' leading URCALL"},
        {27, 'a',  false, "lower case in MYCALL"},
        {30, 0x00, false, "a NUL in MYCALL"},
        {35, 0x7F, false, "DEL in the suffix"},
        {38, '-',  false, "'-' in the suffix"},
        {11, 0xC4, false, "a high byte in RPT1"},
        {22, 0x0D, false, "a control character in URCALL"},
        {39, 0xAA, true,  "the CRC bytes are not judged"},
    };
    // clang-format on
    for (const auto &c : cases) {
        uint8_t header[DSTAR_HEADER_BYTES];
        std::memcpy(header, tx().sealedHeader, sizeof header);
        if (c.at)
            header[c.at] = c.value;
        EXPECT_EQ(c.plausible, dstar_headerPlausible(header)) << c.why;
    }
    EXPECT_FALSE(dstar_headerPlausible(nullptr));
}

// ---- confirmation by the first superframe sync ----

// 21 voice frames from frame 0 (the sync frame), then one from frame 21 (a sync frame again).
std::vector<uint8_t> voiceFromTheStart() {
    return voiceBits(tx(), 0, 22);
}

// What the codec reports for bits that follow a header handed in by a search.
// holdVoice: the improved chain's end policy (tolerant end, voice held after a missed sync).
RxLog behindTakenHeader(const std::vector<uint8_t> &tail, DStarCodec &codec,
                        bool holdVoice = false) {
    initCodec(codec);
    if (holdVoice) {
        EXPECT_EQ(DSTAR_OK, dstarCodec_setRxEndPolicy(&codec, DSTAR_RX_END_MAX_ERRORS, true));
    }
    const std::vector<uint8_t> before(64, 0);
    RxLog log = feedBits(codec, before);
    EXPECT_TRUE(log.entries.empty());
    DStarRxEvents events{};
    EXPECT_EQ(DSTAR_OK, dstarCodec_rxTakeHeader(&codec, tx().sealedHeader, &events));
    EXPECT_EQ(0, events.headerValid) << "not reported before its confirmation";
    return feedBits(codec, tail);
}

TEST(HeaderConfirm, TheFirstSyncDecides) {
    const size_t syncStart = DSTAR_AMBE_BITS; // in frame 0 of the tail
    std::vector<uint8_t> end(DSTAR_END_PATTERN_BITS);
    dstar_buildEndPattern(end.data());
    end.resize(400, 0);
    // clang-format off
    const struct {
        int wrongSyncBits; // flipped in the first sync
        int shift;         // bits removed (< 0) or added (> 0) in front of the first sync
        bool endPattern;   // the end pattern right behind the header instead of voice
        bool noSync;       // voice from frame 1 on: slow data where the sync belongs
        bool reported;
        const char *why;
    } cases[] = {
        {0,  0, false, false, true,  "the sync where it must be"},
        {2,  0, false, false, true,  "two wrong bits: the decoder takes the sync too"},
        {4,  0, false, false, true,  "four wrong bits: confirmed, the decoder counts a miss"},
        {6,  0, false, false, true,  "six wrong bits: still confirmed"},
        {7,  0, false, false, false, "seven wrong bits"},
        {12, 0, false, false, false, "twelve wrong bits"},
        {0, -2, false, false, false, "the sync two bits early"},
        {0,  1, false, false, false, "the sync one bit late"},
        {0,  3, false, false, false, "the sync three bits late"},
        {0,  0, true,  false, false, "the end pattern right behind the header"},
        {0,  0, false, true,  false, "no sync at all"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> tail = c.noSync ? voiceBits(tx(), 1, 22) : voiceFromTheStart();
        for (int k = 0; k < c.wrongSyncBits; ++k)
            tail[syncStart + 1 + 2 * k] ^= 1;
        if (c.shift < 0)
            tail.erase(tail.begin() + 10, tail.begin() + 10 - c.shift);
        if (c.shift > 0)
            tail.insert(tail.begin() + 10, static_cast<size_t>(c.shift), uint8_t{1});
        if (c.endPattern)
            tail = end;
        DStarCodec codec;
        const RxLog log = behindTakenHeader(tail, codec);
        EXPECT_EQ(0, log.failures) << c.why;
        if (!c.reported) {
            // Nothing of the dropped header: no frames, syncs, messages or end, and the decoder
            // searches again.
            EXPECT_TRUE(log.entries.empty()) << c.why << ": " << log.entries.size() << " events";
            EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, codec.rx.state) << c.why;
            continue;
        }
        ASSERT_EQ(std::vector<std::string>{STATION_HEADER}, log.headers(false)) << c.why;
        const Logged &first = log.entries.front();
        EXPECT_TRUE(first.events.headerValid) << c.why << ": the header comes first";
        EXPECT_EQ(DSTAR_VOICE_FRAME_BITS - 1, first.bit) << c.why << ": with the sync's last bit";
        EXPECT_EQ(0, first.events.voiceValid) << c.why;
        EXPECT_EQ(22u, log.voiceFrames()) << c.why << ": every frame behind the header";
        const Logged &second = log.entries[1];
        if (c.wrongSyncBits <= 2) {
            EXPECT_TRUE(first.events.syncEventValid) << c.why;
            EXPECT_EQ(DSTAR_VOICE_FRAME_BITS, second.bit) << c.why << ": its frame one bit later";
            EXPECT_TRUE(second.events.voiceValid && second.events.syncFrame) << c.why;
            EXPECT_EQ(0u, second.events.ambe[0]) << c.why << ": frame 0";
        }
        if (c.wrongSyncBits <= 2) {
            EXPECT_EQ(std::vector<std::string>(1, "Hello from the tests"), log.messages()) << c.why;
        }
    }
}

// With the improved chain's end policy (tolerant end, voice held after a missed sync), the codec
// holds frames for two reasons at once: the frame of a header's confirming sync waits one bit
// behind its header, and frames after a missed sync wait for a sync or the end pattern. Either
// way the header comes first, every frame once and in order, each held one marked late (the
// receive chain tells a bit that cut a frame by it), and the end last.
TEST(HeaderConfirm, WithVoiceHeldAfterAMissedSync) {
    // clang-format off
    const struct {
        int wrongSyncBits; // flipped in the first sync
        size_t frames;     // voice frames from frame 0, then the end pattern
        bool reported;
        size_t late;       // frames that come out held
        const char *why;
    } cases[] = {
        {0, 22, true,  1,  "exact sync: only its frame waits, one bit"},
        {0, 8,  true,  1,  "exact sync, a short over"},
        {4, 22, true,  22, "a miss at the first sync: held until the next sync confirms them"},
        {4, 8,  true,  8,  "a miss at the first sync: the end pattern confirms the held frames"},
        {6, 22, true,  22, "six wrong bits: confirmed, frames held after the miss"},
        {7, 22, false, 0,  "seven wrong bits: the header and all behind it dropped"},
    };
    // clang-format on
    const size_t syncStart = DSTAR_AMBE_BITS;
    for (const auto &c : cases) {
        std::vector<uint8_t> tail = voiceBits(tx(), 0, c.frames);
        for (int k = 0; k < c.wrongSyncBits; ++k)
            tail[syncStart + 1 + 2 * k] ^= 1;
        std::vector<uint8_t> end(DSTAR_END_PATTERN_BITS);
        dstar_buildEndPattern(end.data());
        tail.insert(tail.end(), end.begin(), end.end());
        tail.resize(tail.size() + 200, 0);
        DStarCodec codec;
        const RxLog log = behindTakenHeader(tail, codec, true);
        EXPECT_EQ(0, log.failures) << c.why;
        if (!c.reported) {
            EXPECT_TRUE(log.entries.empty()) << c.why << ": " << log.entries.size() << " events";
            EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, codec.rx.state) << c.why;
            EXPECT_EQ(0u, codec.heldCount) << c.why;
            continue;
        }
        ASSERT_FALSE(log.entries.empty()) << c.why;
        EXPECT_TRUE(log.entries.front().events.headerValid) << c.why << ": the header first";
        EXPECT_EQ(0, log.entries.front().events.voiceValid) << c.why;
        EXPECT_EQ(std::vector<std::string>{STATION_HEADER}, log.headers(false)) << c.why;
        std::vector<unsigned> order;
        size_t late = 0;
        bool endSeen = false, voiceAfterEnd = false;
        for (const Logged &l : log.entries) {
            if (l.events.voiceValid) {
                order.push_back(l.events.ambe[0]);
                late += l.events.voiceLate;
                voiceAfterEnd = voiceAfterEnd || endSeen;
            }
            EXPECT_TRUE(l.events.voiceValid || !l.events.voiceLate) << c.why;
            endSeen = endSeen || l.events.end;
        }
        std::vector<unsigned> expected(c.frames);
        for (size_t f = 0; f < c.frames; ++f)
            expected[f] = static_cast<unsigned>(f);
        EXPECT_EQ(expected, order) << c.why << ": every frame once, in order";
        EXPECT_EQ(c.late, late) << c.why;
        EXPECT_EQ(1u, log.ends()) << c.why;
        EXPECT_FALSE(voiceAfterEnd) << c.why << ": the end comes last";
        EXPECT_FALSE(dstarCodec_rxBusy(&codec)) << c.why;
    }
}

// A dropped header leaves the decoder searching: a transmission right behind is received whole.
TEST(HeaderConfirm, TheNextTransmissionIsReceivedAfterADroppedHeader) {
    std::vector<uint8_t> tail = voiceBits(tx(), 1, 3); // no sync where the header puts it
    const std::vector<uint8_t> next = transmissionBits(tx(), 42);
    tail.insert(tail.end(), next.begin(), next.end());
    DStarCodec codec;
    const RxLog log = behindTakenHeader(tail, codec);
    EXPECT_EQ(std::vector<std::string>{STATION_HEADER}, log.headers(false));
    EXPECT_EQ(42u, log.voiceFrames());
    EXPECT_EQ(1u, log.ends());
    EXPECT_EQ(tail.size() - next.size() + tx().preambleBits + DSTAR_HEADER_STREAM_BITS - 1,
              log.entries.front().bit)
        << "the codec's own search decodes the header at its last bit";
}

TEST(HeaderConfirm, ResetDropsAWaitingHeaderAndAHeldFrame) {
    for (size_t stop : {size_t{50}, size_t{DSTAR_VOICE_FRAME_BITS}}) {
        DStarCodec codec;
        initCodec(codec);
        DStarRxEvents events{};
        ASSERT_EQ(DSTAR_OK, dstarCodec_rxTakeHeader(&codec, tx().sealedHeader, &events));
        const std::vector<uint8_t> voice = voiceFromTheStart();
        const RxLog before =
            feedBits(codec, std::vector<uint8_t>(voice.begin(), voice.begin() + stop));
        EXPECT_EQ(stop == DSTAR_VOICE_FRAME_BITS ? 1u : 0u, before.headers(false).size()) << stop;
        dstarCodec_rxReset(&codec);
        const RxLog after =
            feedBits(codec, std::vector<uint8_t>(voice.begin() + stop, voice.end()));
        EXPECT_TRUE(after.entries.empty()) << "stopped at bit " << stop << ": "
                                           << after.entries.size() << " events after the reset";
    }
}

// ---- false headers over noise and offset windows ----

// The receive chain's wiring at the bit level, as dstarRxChain_process runs it behind its front
// end: every decided bit to the codec; while the codec follows no transmission, its soft value
// to the soft header search too, whose header the codec then takes.
struct SoftReceiver {
    DStarCodec codec;
    DStarHeaderSearch search;
    bool stale = false;
    std::vector<std::string> headers; // radio headers reported, as headerText
    size_t bits = 0;

    SoftReceiver() {
        initCodec(codec);
        dstarHeaderSearch_reset(&search);
    }

    void push(float soft) {
        ++bits;
        const bool wasFollowing = codec.rx.state == DSTAR_RX_VOICE;
        DStarRxEvents events;
        ASSERT_EQ(DSTAR_OK, dstarCodec_rxBit(&codec, soft > 0.0f ? 1u : 0u, &events));
        if (events.headerValid && !events.voiceValid)
            headers.push_back(headerText(events.header));
        if (wasFollowing || codec.rx.state == DSTAR_RX_VOICE) {
            stale = true;
            return;
        }
        if (stale) {
            dstarHeaderSearch_reset(&search);
            stale = false;
        }
        uint8_t header[DSTAR_HEADER_BYTES];
        if (dstarHeaderSearch_push(&search, soft, header)) {
            // The events of this bit held nothing of a header (the codec followed nothing);
            // whatever taking the header adds to them is the chain's output too.
            ASSERT_EQ(DSTAR_OK, dstarCodec_rxTakeHeader(&codec, header, &events));
            if (events.headerValid && !events.voiceValid)
                headers.push_back(headerText(events.header));
        }
    }
};

std::vector<uint8_t> unpack(const uint8_t *bytes, size_t bits) {
    std::vector<uint8_t> out(bits);
    for (size_t i = 0; i < bits; ++i)
        out[i] = (bytes[i / 8] >> (i % 8)) & 1;
    return out;
}

// Bit sync and header frame sync with one wrong bit (a candidate only the soft search takes),
// then the coded header of these 41 bytes.
std::vector<uint8_t> headerWindow(const uint8_t *header41, size_t wrongBit) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < DSTAR_BIT_SYNC_BITS; ++i)
        bits.push_back((i & 1) ? 0 : 1);
    bits.insert(bits.end(), DSTAR_HEADER_FRAME_SYNC,
                DSTAR_HEADER_FRAME_SYNC + DSTAR_HEADER_SYNC_BITS);
    bits[DSTAR_BIT_SYNC_BITS + wrongBit % DSTAR_HEADER_SYNC_BITS] ^= 1;
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    EXPECT_EQ(DSTAR_OK, dstar_encodeHeader(header41, coded));
    const std::vector<uint8_t> body = unpack(coded, DSTAR_CODED_HEADER_BITS);
    bits.insert(bits.end(), body.begin(), body.end());
    return bits;
}

// Scales the run by the whole number in DSTAR_FALSE_HEADER_SCALE (default 1), for a longer run
// by hand.
size_t scale() {
    const char *text = std::getenv("DSTAR_FALSE_HEADER_SCALE");
    const long value = text ? std::strtol(text, nullptr, 10) : 1;
    return value > 0 ? static_cast<size_t>(value) : 1;
}

TEST(HeaderConfirm, NoFalseHeaderFromNoiseOffsetsOrGarbageThatPassesItsCrc) {
    // Each case: a stream of noise at an offset (soft value offset + deviation 1), and in it,
    // one window in every EVERY bits: mostly garbage headers with a valid CRC (what the soft
    // search meets once in 65536 candidates), now and then a real transmission. Both have one
    // wrong frame-sync bit, so only the soft search can take them.
    // clang-format off
    const struct {
        float offset;   // of the noise, in units of the signal level
        float level;    // offset of the windows' soft values
        uint64_t seed;
        const char *why;
    } cases[] = {
        {0.0f,   0.0f,  1, "noise without offset"},
        {0.3f,   0.1f,  2, "offset +0.3"},
        {-0.3f, -0.1f,  3, "offset -0.3"},
        {0.6f,   0.2f,  4, "offset +0.6"},
        {-0.6f, -0.2f,  5, "offset -0.6"},
    };
    // clang-format on
    const size_t windows = 500 * scale(); // per case
    constexpr size_t EVERY = 2000;        // bits from one window to the next
    constexpr size_t REAL_EVERY = 40;     // one real transmission in this many windows
    size_t positions = 0, garbage = 0, garbagePassingCrc = 0, falseHeaders = 0;
    for (const auto &c : cases) {
        Noise noise(c.seed);
        SoftReceiver rx;
        size_t real = 0;
        auto pushBits = [&](const std::vector<uint8_t> &bits) {
            for (uint8_t b : bits)
                rx.push((b ? 1.0f : -1.0f) + c.level + 0.2f * static_cast<float>(noise.gaussian()));
        };
        for (size_t w = 0; w < windows; ++w) {
            size_t start = rx.bits;
            if (w % REAL_EVERY == REAL_EVERY - 1) {
                std::vector<uint8_t> bits = transmissionBits(tx(), 3);
                bits[tx().preambleBits + 5] ^= 1; // a wrong frame-sync bit
                pushBits(bits);
                ++real;
            } else {
                uint8_t header[DSTAR_HEADER_BYTES];
                for (size_t i = 0; i < DSTAR_HEADER_DATA_BYTES; ++i)
                    header[i] = static_cast<uint8_t>(noise.uniform() * 256.0);
                ASSERT_EQ(DSTAR_OK, dstar_sealHeader(header, header));
                const std::vector<uint8_t> bits = headerWindow(header, w);
                const size_t bodyStart = rx.bits + DSTAR_SYNC_WINDOW_BITS;
                std::vector<float> soft;
                for (uint8_t b : bits) {
                    const float v =
                        (b ? 1.0f : -1.0f) + c.level + 0.2f * static_cast<float>(noise.gaussian());
                    rx.push(v);
                    if (rx.bits > bodyStart)
                        soft.push_back(v);
                }
                ASSERT_EQ(DSTAR_CODED_HEADER_BITS, soft.size());
                uint8_t decoded[DSTAR_HEADER_BYTES];
                garbagePassingCrc += dstar_decodeHeaderSoft(soft.data(), decoded) == DSTAR_OK;
                ++garbage;
            }
            while (rx.bits < start + EVERY)
                rx.push(c.offset + static_cast<float>(noise.gaussian()));
        }
        positions += rx.bits;
        for (const std::string &h : rx.headers)
            falseHeaders += h != STATION_HEADER;
        EXPECT_EQ(std::vector<std::string>(real, STATION_HEADER), rx.headers)
            << c.why << ": the real headers and nothing else";
    }
    EXPECT_GT(positions, 4000000u);
    EXPECT_GT(garbagePassingCrc, garbage * 9 / 10)
        << "the garbage windows would be headers without the plausibility check";
    std::printf(
        "%zu bit positions, %zu garbage headers (%zu passing their CRC): %zu false headers\n",
        positions, garbage, garbagePassingCrc, falseHeaders);
}

} // namespace
