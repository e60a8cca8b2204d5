// Test world of the engine: fake ports and helpers.
#include "engine_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "waveform/common/log.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/scheduler.h"
#include "waveform/platform/thread.h"

namespace engine_test {

namespace {

// State shared by the fakes and the tests. The encode and decode queues below stand outside it, so
// setUpEngine has to empty them separately.
World g_world;
std::mutex g_mutex; // guards g_world while a scheduler thread runs
bool g_setUp = false;

// The time is on the fake clock: an entry can be taken once the clock has reached it, and
// UINT64_MAX means it never comes due.
struct Encoded {
    uint64_t tag;
    uint64_t readyNs;
};
std::deque<Encoded> g_encoded;
// Only the number of entries matters; the stored values are not read.
std::deque<int> g_decoded; // blocks waiting
// A non-null marker that the fakes pass on and compare but do not dereference.
SerialPort *const FAKE_PORT = reinterpret_cast<SerialPort *>(0x1000);

void logSink(const char *text, size_t length, void *) {
    g_world.log.append(text, length);
}

// The packet is recorded before the result is chosen, so a test with sendFails set still finds the
// refused packets in the sent list. The time comes from the real clock, which lets a test with a
// running scheduler thread measure the true spacing.
bool fakeSend(BufferDescriptor *d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SentPacket packet{d->stream_id, plat_monotonicNs(), {}, true};
    const float *pairs = static_cast<const float *>(d->buf_ptr);
    // num_samples counts pairs, so the payload holds twice as many floats.
    for (uint32_t i = 0; i < d->num_samples; ++i) {
        packet.left.push_back(pairs[2 * i]);
        if (pairs[2 * i] != pairs[2 * i + 1])
            packet.symmetric = false;
    }
    g_world.sent.push_back(std::move(packet));
    return !g_world.sendFails;
}

// With idsValid cleared no stream is recognised, not even the two test streams, which plays an
// engine whose registration is gone.
int fakeKind(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_world.idsValid)
        return STREAM_KIND_NONE;
    return id == RX_STREAM ? STREAM_KIND_RX : id == TX_STREAM ? STREAM_KIND_TX : STREAM_KIND_NONE;
}

StreamIds fakeIds() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return StreamIds{TX_STREAM, RX_STREAM, 0x300, 0x400, g_world.idsValid};
}

const char *fakeMode() {
    return "DSTR";
}

// Hands over the handle before returning, so no detection thread is involved.
void fakeStartVocoder(ThumbDVSetVocoder set) {
    if (set)
        set(FAKE_PORT);
}

// Setting both now and tick to 0 selects the real clock. Otherwise the step is added before the
// value is returned: with now at 1000 and tick at 5, the first read gives 1005 and the second
// 1010. With tick at 0 time stands still until feedReceive, runUntilIdle or the test moves it.
uint64_t fakeNow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_world.tick == 0 && g_world.now == 0)
        return plat_monotonicNs();
    g_world.now += g_world.tick;
    return g_world.now;
}

// For callers that already hold g_mutex. They cannot use fakeNow, which would lock the same
// non-recursive mutex again and also advance the time by tick.
uint64_t clockLocked() {
    return g_world.now;
}

bool fakeEncode(SerialPort *handle, const int16_t *, uint32_t count, uint64_t tag) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(handle, FAKE_PORT);
    EXPECT_EQ(count, 160u);
    g_world.encodeTags.push_back(tag);
    // One take lasts 20 ms, so a latency of 3 makes the frame ready 60 ms after the request. A
    // silent vocoder's request is queued as well but never comes due, so it keeps counting as
    // outstanding until a flush.
    if (g_world.mode == VocoderMode::Echo)
        g_encoded.push_back({tag, clockLocked() + g_world.latency * 20000000ull});
    else
        g_encoded.push_back({tag, UINT64_MAX});
    return true;
}

bool fakeDecode(SerialPort *handle, const uint8_t *, size_t length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(handle, FAKE_PORT);
    EXPECT_EQ(length, 9u);
    ++g_world.decodes;
    // The call is counted in both modes, but only the echoing vocoder leaves a block to be taken.
    if (g_world.mode == VocoderMode::Echo)
        g_decoded.push_back(1);
    return true;
}

// Frames leave strictly in request order: one that is not yet due at the front holds back those
// behind it. On a return of 0 neither the output nor the tag is written.
size_t fakeTakeEncoded(uint8_t *out, size_t room, uint64_t *tag) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_encoded.empty() || g_encoded.front().readyNs > clockLocked() || room < 9)
        return 0;
    *tag = g_encoded.front().tag;
    g_encoded.pop_front();
    // The null pattern goes in first because the next step overwrites its byte 0 with the low byte
    // of the tag; tag 258, for example, gives 2.
    std::memcpy(out, DSTAR_NULL_AMBE, 9);
    out[0] = static_cast<uint8_t>(*tag & 0xFF);
    return 9;
}

uint32_t fakeTakeDecoded(int16_t *out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_decoded.empty())
        return 0;
    g_decoded.pop_front();
    // The step is a tenth of pi, so a period takes 20 samples and a block holds exactly 8 of them.
    // Each block starts at phase 0 again, and consecutive blocks therefore join without a jump.
    for (int i = 0; i < 160; ++i)
        out[i] = static_cast<int16_t>(8000.0 * std::sin(i * 0.3141592653589793)); // 400 Hz
    return 160;
}

// Counts each request not yet taken, whether due or not, whereas fakePending counts only those
// still being worked on. With a latency of 1, requests made at 1.00 s and 1.01 s are due at 1.02 s
// and 1.03 s; at 1.02 s this returns 2 and fakePending returns 1.
uint32_t fakeOutstanding() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_encoded.size());
}

uint32_t fakePending() {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t n = 0;
    for (const Encoded &e : g_encoded)
        n += e.readyNs > clockLocked() ? 1 : 0;
    return n;
}

// Discards answers in both directions, including requests that would never come due. The recorded
// tags and the decode count stay, so a test can still see what was asked before the flush.
void fakeFlush() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_world.flushes;
    g_encoded.clear();
    g_decoded.clear();
}

// Removes the padding of fixed-width fields at the end only; blanks inside, as in "N0RPT  B",
// stay. A field of nothing but padding becomes an empty text.
std::string trimmed(const uint8_t *bytes, size_t n) {
    std::string s(reinterpret_cast<const char *>(bytes), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0))
        s.pop_back();
    return s;
}

void fakeRxHeader(uint32_t, const uint8_t *header39) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The own callsign follows 3 flag bytes and three callsigns of 8 bytes, 3 + 24 = 27.
    g_world.reports.push_back("rx_header " + trimmed(header39 + 27, 8));
}

void fakeRxMessage(uint32_t, const char *message20) {
    // The message is read by its fixed length of 20, so it needs no terminator.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_world.reports.push_back("rx_message " +
                              trimmed(reinterpret_cast<const uint8_t *>(message20), 20));
}

void fakeRxEnd(uint32_t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_world.reports.push_back("rx_end");
}

// Nothing is remembered between reports here, so there is nothing to forget; repeated reports all
// appear in the list.
void fakeForgetRx() {}

void fakeTx(uint32_t, const DStarTxHeader *header) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_world.reports.push_back("tx " + trimmed(header->header + 27, 8));
}

void fakeForgetTx() {}

EnginePorts fakePorts() {
    // The braces set every port to null first, so a port added to the structure stays null until
    // it is assigned here.
    EnginePorts p{};
    p.sendPacket = fakeSend;
    p.streamKindOf = fakeKind;
    p.streamIds = fakeIds;
    p.modeName = fakeMode;
    p.startVocoder = fakeStartVocoder;
    p.encode = fakeEncode;
    p.decode = fakeDecode;
    p.takeEncoded = fakeTakeEncoded;
    p.takeDecoded = fakeTakeDecoded;
    p.outstanding = fakeOutstanding;
    p.pendingEncodes = fakePending;
    p.flushVocoder = fakeFlush;
    p.monotonicNs = fakeNow;
    p.reportRxHeader = fakeRxHeader;
    p.reportRxMessage = fakeRxMessage;
    p.reportRxEnd = fakeRxEnd;
    p.forgetRxReports = fakeForgetRx;
    p.reportTx = fakeTx;
    p.forgetTxReport = fakeForgetTx;
    return p;
}

// Finds no variable, which gives the defaults whatever the real environment of the test run
// contains.
const char *noEnv(const char *, void *) {
    return nullptr;
}

} // namespace

// A last line without a line end is returned too, and an empty search text matches every line. The
// returned lines carry no line end.
std::vector<std::string> World::logLines(const std::string &containing) const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(containing) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Searching backwards from position 0 can match only at the start of the text. The prefix "tx"
// therefore counts "tx N0CALL" but not a received message that contains those letters.
size_t World::countReports(const std::string &prefix) const {
    size_t n = 0;
    for (const std::string &r : reports)
        n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

World &world() {
    return g_world;
}

// The repeater callsigns are padded so that their module letter is the eighth character. The
// destination callsign is left unset, and transmissionWith likewise passes null for it.
EngineConfig testConfig() {
    EngineConfig config;
    engineConfig_parse(&config, noEnv, nullptr);
    std::strcpy(config.mycall, "N0CALL");
    std::strcpy(config.suffix, "TEST");
    std::strcpy(config.rpt1, "N0RPT  B");
    std::strcpy(config.rpt2, "N0RPT  G");
    std::strcpy(config.message, "Engine under test");
    return config;
}

// The old engine goes first, so that nothing it does while stopping lands in the new world. The
// log sink is attached before engine_setUp to catch the lines written during the set-up. ASSERT_EQ
// returns from this function on failure, leaving g_setUp false.
void setUpEngine(const EngineConfig &config) {
    tearDownEngine();
    g_world = World{};
    g_encoded.clear();
    g_decoded.clear();
    log_setSink(logSink, nullptr);
    const EnginePorts ports = fakePorts();
    ASSERT_EQ(engine_setUp(&config, &ports), ENGINE_SETUP_OK);
    dstarEngine_setVocoder(FAKE_PORT);
    g_setUp = true;
}

void tearDownEngine() {
    if (!g_setUp)
        return;
    // The engine stops while the sink is still attached, so its closing log lines are kept for the
    // test. A second call finds g_setUp false and does nothing.
    engine_tearDown();
    log_setSink(nullptr, nullptr);
    g_setUp = false;
}

BufferDescriptor *makePacket(uint32_t streamId, const float *left, uint32_t count,
                             uint32_t packetCount, uint32_t missing) {
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    d->stream_id = streamId;
    // The packet count has four bits: packet 16 carries 0 again.
    d->vita_packet_count = packetCount & 15;
    d->missing_packets = missing;
    d->vita_header = 0x18D00107u; // TSI 1, TSF 2
    // Takes the fake clock as it stands, so the time has to be advanced before the packet is made,
    // as feedReceive does.
    d->arrival_monotonic_ns = g_world.now;
    float *pairs = static_cast<float *>(d->buf_ptr);
    for (uint32_t i = 0; i < count && i < 128; ++i) {
        pairs[2 * i] = left[i];
        pairs[2 * i + 1] = left[i];
    }
    return d;
}

namespace {

std::vector<float> transmissionWith(size_t frames, size_t pad, size_t wrongSyncBit) {
    const EngineConfig config = testConfig();
    DStarCodec codec;
    dstarCodec_init(&codec);
    EXPECT_EQ(dstarCodec_setStation(&codec, config.mycall, config.suffix, nullptr, config.rpt1,
                                    config.rpt2, config.message),
              0);
    DStarTxHeader header;
    EXPECT_EQ(dstarCodec_buildTxHeader(&codec, &header), 0);
    // Room for the longest header part: a preamble of 4800 bits plus 675 bits of sync and header.
    // It is then cut to the length written, because the voice frames must follow directly.
    std::vector<uint8_t> bits(5475);
    size_t length = 0;
    EXPECT_EQ(dstar_buildHeaderBits(header.sealedHeader, header.preambleBits, bits.data(),
                                    bits.size(), &length),
              0);
    bits.resize(length);
    // The sync starts right after the preamble. A position at or beyond the sync length changes
    // nothing, which is how transmissionSamples asks for an intact header.
    if (wrongSyncBit < DSTAR_HEADER_SYNC_BITS)
        bits[header.preambleBits + wrongSyncBit] ^= 1;
    for (size_t f = 0; f < frames; ++f) {
        uint8_t ambe[9];
        std::memcpy(ambe, DSTAR_NULL_AMBE, 9);
        // The frame number wraps after 255, so frame 256 carries 0 again.
        ambe[0] = static_cast<uint8_t>(f & 0xFF);
        uint8_t frame[96];
        EXPECT_EQ(dstar_buildTxFrameBits(&header, f, ambe, frame, nullptr), 0);
        bits.insert(bits.end(), frame, frame + 96);
    }
    uint8_t end[48];
    dstar_buildEndPattern(end);
    bits.insert(bits.end(), end, end + 48);
    GMSK_MOD *mod = gmskMod_create();
    // Starts as all zeros, so the pad at the end is already silence. A header part of 1875 bits
    // with 10 frames makes 1875 + 960 + 48 = 2883 bits, or 14415 samples before the flush and the
    // pad.
    std::vector<float> samples(bits.size() * 5 + GMSK_FLUSH_SAMPLES + pad, 0.0f);
    for (size_t i = 0; i < bits.size(); ++i)
        gmskMod_symbol(mod, bits[i], &samples[i * 5], 5);
    gmskMod_flush(mod, &samples[bits.size() * 5], GMSK_FLUSH_SAMPLES);
    gmskMod_destroy(mod);
    return samples;
}

} // namespace

std::vector<float> transmissionSamples(size_t frames, size_t pad) {
    return transmissionWith(frames, pad, DSTAR_HEADER_SYNC_BITS);
}

std::vector<float> transmissionSamplesWrongSync(size_t frames, size_t wrongSyncBit) {
    return transmissionWith(frames, 640, wrongSyncBit);
}

size_t transmissionSampleOf(size_t frame, size_t bit) {
    // transmissionSamples: the codec's default preamble, the header stream, then the frames.
    const size_t headerBits = DSTAR_DEFAULT_PREAMBLE_BITS + DSTAR_HEADER_STREAM_BITS;
    // Bit 24 of frame 2 lies 2 x 96 + 24 = 216 bits, or 1080 samples, after the end of the header.
    return (headerBits + frame * DSTAR_VOICE_FRAME_BITS + bit) * GMSK_SAMPLES_PER_SYMBOL;
}

// The packet number also advances for a lost packet, and the missing count is carried to the next
// delivered one. With packets 3 and 4 lost, packet 5 arrives with number 5 and 2 missing. Losses
// at the very end are not reported, as no packet follows them.
void feedReceive(const std::vector<float> &samples, const std::vector<size_t> &lost) {
    uint32_t count = 0;
    uint32_t missing = 0;
    for (size_t p = 0; p * 128 < samples.size(); ++p) {
        const size_t n = std::min<size_t>(128, samples.size() - p * 128);
        // Zeros fill up the last block when the samples do not divide by 128.
        std::vector<float> block(128, 0.0f);
        std::copy(samples.begin() + static_cast<ptrdiff_t>(p * 128),
                  samples.begin() + static_cast<ptrdiff_t>(p * 128 + n), block.begin());
        const bool isLost = std::find(lost.begin(), lost.end(), p) != lost.end();
        // One packet lasts 128 / 24000 s. The clock moves for lost packets too, so a loss shows as
        // a longer gap between arrivals.
        g_world.now += 5333333;
        if (isLost) {
            ++missing;
        } else {
            // The pipeline gets host-order samples here; enqueue is the path that swaps the bytes
            // first.
            rxPipeline_packet(makePacket(RX_STREAM, block.data(), 128, count, missing));
            missing = 0;
        }
        ++count;
    }
}

// Transmitted samples must be negated when the engine inverts its output, or the bits come out
// turned over. The codec is fresh for each call, so nothing carries over from an earlier stream.
Decoded decodeSamples(const std::vector<float> &samples, bool invert) {
    Decoded decoded;
    DStarCodec codec;
    dstarCodec_init(&codec);
    const DStarRxSyncPolicy policy{2, 3, 1, 24};
    EXPECT_EQ(dstarCodec_setRxSyncPolicy(&codec, &policy), 0);
    GMSK_DEMOD *demod = gmskDemod_create();
    for (float x : samples) {
        const int bit = gmskDemod_sample(demod, invert ? -x : x);
        if (bit == GMSK_NO_BIT)
            continue;
        DStarRxEvents events;
        EXPECT_EQ(dstarCodec_rxBit(&codec, static_cast<unsigned>(bit), &events), 0);
        // One bit can complete several things at once, so the events are tested independently of
        // each other.
        if (events.headerValid)
            decoded.mycalls.push_back(trimmed(events.header + 27, 8));
        if (events.voiceValid)
            decoded.firstAmbeBytes.push_back(events.ambe[0]);
        decoded.ends += events.end;
    }
    gmskDemod_destroy(demod);
    return decoded;
}

// Works on the copy from sentPackets, so the lock is already released while the samples are
// joined. Packets refused by a failing sink are included.
std::vector<float> sentSamples(uint32_t streamId) {
    std::vector<float> out;
    for (const SentPacket &p : sentPackets())
        if (p.streamId == streamId)
            out.insert(out.end(), p.left.begin(), p.left.end());
    return out;
}

std::vector<SentPacket> sentPackets() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_world.sent;
}

// Swaps the payload in place, so the samples no longer read as host floats through this pointer.
// The packet must come in host order, as makePacket leaves it.
void enqueue(BufferDescriptor *d) {
    bufferDescriptor_byteSwap32(d);
    dstarEngine_enqueuePacket(d);
}

// The phase is tested before each pass, so an engine already idle returns true without moving the
// clock, and once more after the last pass. The step is the packet period rounded up to a whole
// nanosecond.
bool runUntilIdle(size_t passes) {
    for (size_t i = 0; i < passes; ++i) {
        if (!txPhase_active(&g_engine.phase))
            return true;
        g_world.now += 5333334;
        scheduler_pass();
    }
    return !txPhase_active(&g_engine.phase);
}

} // namespace engine_test
