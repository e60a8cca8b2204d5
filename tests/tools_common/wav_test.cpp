// RIFF WAVE reading and writing: files made by sox read back to the samples sox itself gives for
// their left channel; malformed and unsupported headers refused with their status; the writer's
// files read by the reader and by sox, complete after every flush.
#include "tools/common/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the path without touching the disk. Files stay after a test ends, so tests that could
// meet must use different names.
std::string scratch(const std::string &name) {
    return std::string(CORVANE_TEST_TMPDIR) + "/" + name;
}

// A file that cannot be opened gives the same empty vector as an empty file, so callers check the
// size they expect.
std::vector<uint8_t> readAll(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t block[4096];
    size_t n;
    // A short read still counts: block + n takes in just the bytes that arrived, and the loop ends
    // when nothing more comes.
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper and marks the test failed, but the caller goes on to its next statement.
void writeAll(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

struct Parsed {
    // Starts as a refusal, so a file that cannot be opened or lacks the magic comes back as
    // malformed without a header having been read.
    WavStatus status = WAV_MALFORMED;
    WavFormat format;
    uint64_t dataBytes = 0;
    std::vector<float> left; // the left channel of every whole frame after the header
    std::string why;
};

// Reads a file as a tool does: the magic bytes, the header, then the data chunk's frames (up to
// its declared size, or to the end when the size is unknown or larger than the file).
Parsed parseFile(const std::string &path) {
    Parsed p;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return p;
    // The magic is read apart from the rest, and wav_readHeader then goes on from the current
    // position in the stream. It must not be handed a stream that still stands at byte 0.
    uint8_t magic[WAV_MAGIC_BYTES];
    if (std::fread(magic, 1, sizeof magic, f) != sizeof magic ||
        !wav_isRiffWave(magic, sizeof magic)) {
        std::fclose(f);
        p.why = "not RIFF WAVE";
        return p;
    }
    char why[200] = "";
    p.status = wav_readHeader(f, &p.format, &p.dataBytes, why, sizeof why);
    p.why = why;
    if (p.status == WAV_OK) {
        // After WAV_OK the stream stands at the first data byte. Reading on to the end of the file
        // also picks up what follows the data chunk, which the cut below removes.
        std::vector<uint8_t> data;
        uint8_t block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            data.insert(data.end(), block, block + n);
        // Cuts but does not pad: a file shorter than its declared size keeps the bytes it has. The
        // unknown size is a marker and not a length, so it is tested first.
        if (p.dataBytes != WAV_SIZE_UNKNOWN && data.size() > p.dataBytes)
            data.resize(p.dataBytes);
        // The division drops an incomplete last frame: 7 bytes with a block size of 4 give one
        // frame. It needs a block size above zero, so it must stay behind the WAV_OK check.
        const size_t frames = data.size() / p.format.blockAlign;
        p.left.resize(frames);
        wav_leftSamples(p.format, data.data(), frames, p.left.data());
    }
    std::fclose(f);
    return p;
}

// A minimal header in memory: RIFF, WAVE, then the given chunks as they are. (Sized up front:
// GCC 12 at -O3 mistakes inserts into a short vector for overflows.)
void putLe32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The size field counts what follows it: four bytes for "WAVE" plus the chunks. A 24-byte format
// chunk and a 12-byte data chunk give 40 in a file of 48 bytes. The size is right even where the
// chunks inside are broken on purpose.
std::vector<uint8_t> riff(const std::vector<uint8_t> &chunks) {
    std::vector<uint8_t> b(12 + chunks.size());
    std::memcpy(b.data(), "RIFF", 4);
    putLe32(b.data() + 4, static_cast<uint32_t>(4 + chunks.size()));
    std::memcpy(b.data() + 8, "WAVE", 4);
    std::copy(chunks.begin(), chunks.end(), b.begin() + 12);
    return b;
}

// Adds a zero pad byte after an odd body but declares the unpadded size, as RIFF asks. A 3-byte
// body gives a 12-byte chunk that declares 3. The id must have at least four characters.
std::vector<uint8_t> chunk(const char *id, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> b(8 + body.size() + (body.size() & 1), 0);
    std::memcpy(b.data(), id, 4);
    putLe32(b.data() + 4, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), b.begin() + 8);
    return b;
}

// A 16-byte format chunk body.
std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Whole bytes per frame, rounded down: two channels of 16 bits give 4, one of 12 bits gives 1.
    // No channels gives 0, which the refused cases rely on.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t byteRate = rate * align;
    // Written byte by byte, low byte first, so the result does not depend on the machine. The
    // fields start at offsets 0, 2, 4, 8, 12 and 14; a test that damages one field relies on these
    // positions.
    return {static_cast<uint8_t>(tag),
            static_cast<uint8_t>(tag >> 8),
            static_cast<uint8_t>(channels),
            static_cast<uint8_t>(channels >> 8),
            static_cast<uint8_t>(rate),
            static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate >> 16),
            static_cast<uint8_t>(rate >> 24),
            static_cast<uint8_t>(byteRate),
            static_cast<uint8_t>(byteRate >> 8),
            static_cast<uint8_t>(byteRate >> 16),
            static_cast<uint8_t>(byteRate >> 24),
            static_cast<uint8_t>(align),
            static_cast<uint8_t>(align >> 8),
            static_cast<uint8_t>(bits),
            static_cast<uint8_t>(bits >> 8)};
}

// Joins chunks in the order written, so a case in the table reads like the layout of its file.
// Both operands stay unchanged and can be used again.
std::vector<uint8_t> operator+(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<uint8_t> joined(a.size() + b.size());
    std::copy(a.begin(), a.end(), joined.begin());
    std::copy(b.begin(), b.end(), joined.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return joined;
}

#ifndef _WIN32
// Takes raw 32-bit floats in the machine's own byte order. Bytes beyond the last whole float are
// dropped, and a missing file gives no samples, which the callers' size checks catch.
std::vector<float> readF32(const std::string &path) {
    const std::vector<uint8_t> bytes = readAll(path);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Returns the shell's status, 0 for success. The error output is discarded, so that status is the
// one sign of failure. The shell parses the arguments, which is what lets a caller add a
// redirection.
int sox(const std::string &arguments) {
    return std::system(("sox " + arguments + " 2>/dev/null").c_str());
}

struct SoxCase {
    const char *name;
    const char *create; // sox arguments before the output file
    // The test compares this with the word "pipe"; with other values sox opens the output file
    // itself.
    const char *target; // how sox writes it: "" or "-t wav -" to a pipe
    WavEncoding encoding;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    // One 16-bit step is about 3.1e-5, so 1e-6 still catches a sample that is off by one step in
    // the 8-bit and 16-bit files. For float files 1e-7 leaves room for little more than rounding.
    double tolerance; // of our samples against sox's own float conversion of the file
};

// Two tones, one per channel, so a wrong channel cannot match; 0.2 s each.
// clang-format off
const SoxCase SOX_CASES[] = {
    {"float32_mono_24k",  "-r 24000 -c 1 -e floating-point -b 32", "", WavEncoding::Float, 1, 24000, 32, 1e-7},
    {"pcm16_mono_24k",    "-r 24000 -c 1 -e signed-integer -b 16", "", WavEncoding::Pcm,   1, 24000, 16, 1e-6},
    {"pcm16_stereo_48k",  "-r 48000 -c 2 -e signed-integer -b 16", "", WavEncoding::Pcm,   2, 48000, 16, 1e-6},
    {"float32_stereo_48k","-r 48000 -c 2 -e floating-point -b 32", "", WavEncoding::Float, 2, 48000, 32, 1e-7},
    {"pcm24_mono_24k",    "-r 24000 -c 1 -e signed-integer -b 24", "", WavEncoding::Pcm,   1, 24000, 24, 1e-6},
    {"pcm32_stereo_24k",  "-r 24000 -c 2 -e signed-integer -b 32", "", WavEncoding::Pcm,   2, 24000, 32, 1e-6},
    {"pcm8_mono_24k",     "-r 24000 -c 1 -e unsigned-integer -b 8","", WavEncoding::Pcm,   1, 24000, 8,  1e-6},
    {"float64_mono_24k",  "-r 24000 -c 1 -e floating-point -b 64", "", WavEncoding::Float, 1, 24000, 64, 1e-7},
    {"pcm16_three_ch",    "-r 24000 -c 3 -e signed-integer -b 16", "", WavEncoding::Pcm,   3, 24000, 16, 1e-6},
    {"pcm16_pipe",        "-r 24000 -c 2 -e signed-integer -b 16", "pipe", WavEncoding::Pcm, 2, 24000, 16, 1e-6},
};
// clang-format on

TEST(WavRead, FilesMadeBySoxGiveTheirLeftChannel) {
    for (const SoxCase &c : SOX_CASES) {
        SCOPED_TRACE(c.name);
        const std::string wav = scratch(std::string(c.name) + ".wav");
        const std::string ref = scratch(std::string(c.name) + ".f32");
        // The sines go to the channels in turn: 1000 Hz to the first, 300 Hz to the second, 50 Hz
        // to the third. A mono file gets just the first.
        const std::string synth = " synth 0.2 sine 1000 sine 300 sine 50 gain -3";
        // Both ways end with a file at the same path. In the pipe case sox writes to its standard
        // output and the shell puts that into the file, so the checks below need no special case.
        const int made =
            std::strcmp(c.target, "pipe") == 0
                ? sox(std::string("-n ") + c.create + " -t wav -" + synth + " > " + wav)
                : sox(std::string("-n ") + c.create + " " + wav + synth);
        ASSERT_EQ(made, 0) << "sox could not make the file (is sox installed?)";
        // The reference comes from the same file the reader gets, not from the synthesis, so any
        // rounding sox did while writing is in both. "remix 1" picks the first channel without
        // mixing in the others.
        ASSERT_EQ(sox(wav + " -t f32 -e floating-point -b 32 -c 1 " + ref + " remix 1"), 0);
        const std::vector<float> expected = readF32(ref);
        // 0.2 seconds is a fifth of the rate: 4800 samples at 24000 Hz, 9600 at 48000 Hz.
        ASSERT_EQ(expected.size(), c.rate / 5);

        const Parsed p = parseFile(wav);
        ASSERT_EQ(p.status, WAV_OK) << p.why;
        EXPECT_EQ(p.format.encoding, c.encoding);
        EXPECT_EQ(p.format.channels, c.channels);
        EXPECT_EQ(p.format.rate, c.rate);
        EXPECT_EQ(p.format.bitsPerSample, c.bits);
        // Must stop the test on a mismatch, since the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(p.left.size(), expected.size());
        // Keeps the largest error, so a wrong conversion gives one failure with a telling number
        // instead of thousands.
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::fmax(worst, std::fabs(double(p.left[i]) - expected[i]));
        EXPECT_LE(worst, c.tolerance);
        // The 1000 Hz tone at -3 dB reaches about 0.708: the samples are scaled, not raw.
        float peak = 0;
        for (float x : p.left)
            peak = std::fmax(peak, std::fabs(x));
        EXPECT_NEAR(peak, 0.708, 0.01);
    }
}

// The file stays open for writing while sox reads it, so the test passes only if a flush alone
// brings the sizes in the header up to date.
TEST(WavWrite, SoxReadsTheWritersFileAtEveryFlush) {
    const std::string path = scratch("writer_sox.wav");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WavWriter w;
    ASSERT_TRUE(wavWriter_start(&w, f, 48000));
    std::vector<float> samples(1000);
    // The peak is 0.5, well inside full scale, so clipping cannot alter what sox gives back.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(i * 0.05) * 0.5);
    for (size_t round = 1; round <= 2; ++round) {
        ASSERT_TRUE(wavWriter_write(&w, samples.data(), samples.size()));
        ASSERT_TRUE(wavWriter_flush(&w));
        const std::string ref = scratch("writer_sox_" + std::to_string(round) + ".f32");
        ASSERT_EQ(sox(path + " -t f32 " + ref), 0);
        const std::vector<float> back = readF32(ref);
        // The second round appends the same 1000 samples, so sox must now find 2000, with sample
        // 1500 equal to sample 500. A flush that left the file position inside the header would
        // spoil the second half.
        ASSERT_EQ(back.size(), samples.size() * round);
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_NEAR(back[i], samples[i % samples.size()], 1e-6) << "sample " << i;
        // The -x makes grep match the whole line, so a rate such as 480000 does not pass.
        ASSERT_EQ(std::system(("soxi -r " + path + " | grep -qx 48000").c_str()), 0);
    }
    // The test opened the stream and closes it itself; the writer is just used through its calls.
    std::fclose(f);
}
#endif

TEST(WavWrite, ReaderReadsTheWritersFileAtEveryFlush) {
    const std::string path = scratch("writer_roundtrip.wav");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WavWriter w;
    ASSERT_TRUE(wavWriter_start(&w, f, 24000));
    // Flushing before the first sample must already leave a valid file: a header of
    // WAV_HEADER_BYTES, a data size of 0 and nothing after it.
    ASSERT_TRUE(wavWriter_flush(&w));
    Parsed empty = parseFile(path);
    ASSERT_EQ(empty.status, WAV_OK) << empty.why;
    EXPECT_EQ(empty.dataBytes, 0u);
    EXPECT_EQ(readAll(path).size(), WAV_HEADER_BYTES);

    // 1e-30 would turn into zero on a detour through integer samples, and the values are compared
    // exactly below, so the floats must be stored unchanged.
    const float samples[] = {0.0f, -1.0f, 0.25f, 1e-30f, -0.75f};
    ASSERT_TRUE(wavWriter_write(&w, samples, 5));
    ASSERT_TRUE(wavWriter_flush(&w));
    ASSERT_TRUE(wavWriter_write(&w, samples, 2));
    ASSERT_TRUE(wavWriter_flush(&w));
    std::fclose(f);
    const Parsed p = parseFile(path);
    ASSERT_EQ(p.status, WAV_OK) << p.why;
    EXPECT_EQ(p.format.encoding, WavEncoding::Float);
    EXPECT_EQ(p.format.channels, 1);
    EXPECT_EQ(p.format.rate, 24000u);
    // Five samples and then two more make 7, at 4 bytes each 28. A size that covered just the
    // latest write would be 8.
    EXPECT_EQ(p.dataBytes, 28u);
    const std::vector<float> expected = {0.0f, -1.0f, 0.25f, 1e-30f, -0.75f, 0.0f, -1.0f};
    EXPECT_EQ(p.left, expected);
    // The RIFF size covers the whole file after its first 8 bytes.
    const std::vector<uint8_t> bytes = readAll(path);
    ASSERT_EQ(bytes.size(), WAV_HEADER_BYTES + 28);
    // The top byte is made unsigned before the shift, because a value of 128 or more shifted by 24
    // does not fit a signed int.
    const uint32_t riffSize =
        bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (uint32_t(bytes[7]) << 24);
    EXPECT_EQ(riffSize, bytes.size() - 8);
}

TEST(WavRead, HeadersRefusedOrSkippedAsTheyShouldBe) {
    const std::vector<uint8_t> mono16 = chunk("fmt ", fmtBody(1, 1, 24000, 16));
    const std::vector<uint8_t> twoSamples = chunk("data", {0x00, 0x40, 0x00, 0xC0});
    // Sixteen bytes here and 24 from the tail make a 40-byte body, the longer form of the format
    // chunk.
    std::vector<uint8_t> extensible = fmtBody(0xFFFE, 2, 48000, 32);
    const std::vector<uint8_t> tail = {22,   0,    32,   0,    3,    0,    0,    0,
                                       3,    0,    0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    extensible.insert(extensible.end(), tail.begin(), tail.end());
    std::vector<uint8_t> badGuid = extensible;
    // Changes one bit in the last byte and leaves the length alone, so the refusal must come from
    // comparing the sub-format right to its end.
    badGuid.back() ^= 1;
    std::vector<uint8_t> badAlign = fmtBody(1, 2, 24000, 16);
    // Byte 12 is the low byte of the block size. Two channels of 16 bits need 4, so 3 contradicts
    // the other fields.
    badAlign[12] = 3;
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        WavStatus status;
        uint16_t channels; // when accepted
        size_t samples;    // left samples read when accepted
    };
    // The statuses tell three things apart: a valid header of a kind not handled, a header that
    // contradicts itself, and a file that ends too early. The extensible float case has 16 data
    // bytes at 8 per frame, so 2 samples. The huge format chunk declares 65536 bytes and has none,
    // yet must be malformed and not truncated: its size is judged before its body is missed.
    const Case cases[] = {
        {"plain", riff(mono16 + twoSamples), WAV_OK, 1, 2},
        {"odd-sized chunk skipped with its pad byte",
         riff(chunk("LIST", {1, 2, 3}) + mono16 + chunk("junk", {}) + twoSamples), WAV_OK, 1, 2},
        {"extensible float",
         riff(chunk("fmt ", extensible) + chunk("data", std::vector<uint8_t>(16))), WAV_OK, 2, 2},
        {"extensible with an unknown sub-format", riff(chunk("fmt ", badGuid) + twoSamples),
         WAV_UNSUPPORTED, 0, 0},
        {"A-law", riff(chunk("fmt ", fmtBody(6, 1, 8000, 8)) + twoSamples), WAV_UNSUPPORTED, 0, 0},
        {"12-bit PCM", riff(chunk("fmt ", fmtBody(1, 1, 8000, 12)) + twoSamples), WAV_UNSUPPORTED,
         0, 0},
        {"16-bit float", riff(chunk("fmt ", fmtBody(3, 1, 8000, 16)) + twoSamples), WAV_UNSUPPORTED,
         0, 0},
        {"block size not matching", riff(chunk("fmt ", badAlign) + twoSamples), WAV_MALFORMED, 0,
         0},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 16)) + twoSamples), WAV_MALFORMED, 0,
         0},
        {"rate zero", riff(chunk("fmt ", fmtBody(1, 1, 0, 16)) + twoSamples), WAV_MALFORMED, 0, 0},
        {"short format chunk", riff(chunk("fmt ", std::vector<uint8_t>(14))), WAV_MALFORMED, 0, 0},
        {"data before format", riff(twoSamples + mono16), WAV_MALFORMED, 0, 0},
        {"no data chunk", riff(mono16), WAV_TRUNCATED, 0, 0},
        {"nothing after the magic", riff({}), WAV_TRUNCATED, 0, 0},
        {"ends inside a skipped chunk",
         riff(mono16 + std::vector<uint8_t>{'L', 'I', 'S', 'T', 50, 0, 0, 0, 1}), WAV_TRUNCATED, 0,
         0},
        {"huge format chunk", riff(std::vector<uint8_t>{'f', 'm', 't', ' ', 0, 0, 1, 0}),
         WAV_MALFORMED, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch("header.wav");
        writeAll(path, c.file);
        const Parsed p = parseFile(path);
        EXPECT_EQ(p.status, c.status) << p.why;
        // The channel and sample numbers mean something just for accepted files; refused cases
        // carry zeros there that are not compared.
        if (c.status == WAV_OK) {
            EXPECT_EQ(p.format.channels, c.channels);
            EXPECT_EQ(p.left.size(), c.samples);
        } else {
            EXPECT_FALSE(p.why.empty());
        }
    }
}

TEST(WavRead, MagicNeedsRiffAndWave) {
    struct Case {
        const char *bytes;
        // Given apart from the text because the bytes hold zeros, where strlen would stop. It also
        // lets the same 12 bytes be offered as 11, one short of a full magic.
        size_t length;
        bool wave;
    };
    const Case cases[] = {
        {"RIFF\x10\0\0\0WAVE", 12, true},        {"RIFF\x10\0\0\0WAVE", 11, false},
        {"RIFX\x10\0\0\0WAVE", 12, false},       {"RIFF\x10\0\0\0AVI ", 12, false},
        {"\0\0\0\0\0\0\0\0\0\0\0\0", 12, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wav_isRiffWave(reinterpret_cast<const uint8_t *>(c.bytes), c.length), c.wave)
            << c.bytes;
}

TEST(WavRead, PcmScaling) {
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> frame;
        float expected;
    };
    // The bytes are low byte first, and full scale is half the range. 8-bit samples are unsigned
    // around 0x80: 0xC0 is 64 above it, and 64 / 128 is 0.5. The wider ones are signed: 0x2000 is
    // 8192, and 8192 / 32768 is 0.25. The largest 16-bit value therefore stays just below 1.
    const Case cases[] = {
        {8, {0x80}, 0.0f},
        {8, {0x00}, -1.0f},
        {8, {0xC0}, 0.5f},
        {16, {0x00, 0x80}, -1.0f},
        {16, {0xFF, 0x7F}, 32767 / 32768.0f},
        {16, {0x00, 0x20}, 0.25f},
        {24, {0x00, 0x00, 0x80}, -1.0f},
        {24, {0x00, 0x00, 0x40}, 0.5f},
        {32, {0, 0, 0, 0xC0}, -0.5f},
    };
    for (const Case &c : cases) {
        WavFormat format;
        format.encoding = WavEncoding::Pcm;
        format.bitsPerSample = c.bits;
        format.blockAlign = static_cast<uint16_t>(c.bits / 8);
        // Lies outside the range of samples, so a call that writes nothing fails the comparison.
        float x = 99;
        wav_leftSamples(format, c.frame.data(), 1, &x);
        // An exact comparison is right here, because each expected value in the table fits a float
        // without rounding.
        EXPECT_EQ(x, c.expected) << c.bits << " bits";
    }
}

} // namespace
