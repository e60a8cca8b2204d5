// Engine captures: what the sample and metadata files hold, when their data becomes visible, the
// lines printed on open, failure and close, and a close racing the scheduler's writes.
#include "waveform/engine/captures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "waveform/common/log.h"
#include "waveform/platform/process.h"

namespace {

// Checks the captures against real files, comparing file bytes and captured log text with exact
// expected values. A test names its files in the environment and opens them through openWith,
// feeds Packet buffers to the write calls, passes its own times to the flush call, closes, and
// reads the result back with readFile. The open captures are state shared by the whole process, so
// each test closes what it opened before the next one opens. Nothing here starts the writer
// threads: the checks right after a write or flush rely on the direct mode, and the queued mode
// would last for the rest of the process.
const char RX_ENV[] = "CORVANE_DSTAR_CAPTURE_RX_PATH";
const char TX_ENV[] = "CORVANE_DSTAR_CAPTURE_TX_PATH";
const char META_ENV[] = "CORVANE_DSTAR_CAPTURE_RX_META_PATH";
constexpr uint64_t SECOND_NS = 1000000000ull;

std::string tmpPath(const char *name) {
    return std::string(CORVANE_TEST_TMPDIR) + "/" + name;
}

// Sets the three variables (nullptr: unset) and opens the captures.
void openWith(const char *rx, const char *tx, const char *meta) {
    const struct {
        const char *name;
        const char *value;
    } vars[] = {{RX_ENV, rx}, {TX_ENV, tx}, {META_ENV, meta}};
    // The variables must be in place before captures_open is called. Unsetting the unused ones
    // matters as much as setting the others: a path left by an earlier test would open a file this
    // test does not expect, and its lines would break the exact log comparisons.
    for (const auto &v : vars) {
        if (v.value != nullptr) {
            plat_envSet(v.name, v.value);
        } else {
            plat_envUnset(v.name);
        }
    }
    captures_open();
}

// Returns the whole file, or "<missing>" when it cannot be opened. That text is nine bytes long,
// so a check for size 0 still tells an empty file from an absent one. Mode "r" is for the metadata
// file, whose line ends are translated on Windows; sample files need "rb" to keep their bytes
// unchanged.
std::string readFile(const std::string &path, const char *mode = "rb") {
    std::string data;
    std::FILE *f = std::fopen(path.c_str(), mode);
    if (f == nullptr) {
        return "<missing>";
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        data.append(buffer, n);
    }
    std::fclose(f);
    return data;
}

// A receive packet of 128 pairs whose left samples are base, base + 1, ... and right samples -1.
struct Packet {
    BufferDescriptor *d;
    explicit Packet(float base, uint32_t count = 128) {
        // One element is a left and a right float, hence 8 bytes. The packet owns the descriptor,
        // so the pointer from pairs() is good only while the packet lives. The constructor fills
        // only the samples; a test that checks the metadata fields sets them itself.
        d = bufferDescriptor_create(count, 8);
        float *pairs = static_cast<float *>(d->buf_ptr);
        for (uint32_t i = 0; i < count; ++i) {
            pairs[2 * i] = base + static_cast<float>(i);
            pairs[2 * i + 1] = -1.0f;
        }
    }
    ~Packet() { bufferDescriptor_destroy(&d); }
    const float *pairs() const { return static_cast<const float *>(d->buf_ptr); }
};

// The little-endian bytes of the left samples base ... base + count - 1.
std::string expectedSamples(float base, uint32_t count) {
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        const float value = base + static_cast<float>(i);
        // Shifting the bits out lowest byte first gives little-endian output whatever the host's
        // byte order. For example 1.0f is 0x3F800000 and becomes 00 00 80 3F.
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        for (int b = 0; b < 4; ++b) {
            bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
        }
    }
    return bytes;
}

TEST(Captures, UnopenablePathPrintsOneLineAndNothingElse) {
    const std::string missing = tmpPath("no-such-folder/capture");
    struct Case {
        const char *env;
        const char *line; // before " env=..."
    } cases[] = {
        {RX_ENV, "CORVANE_DSTAR_DIAG sample_capture_open_failed"},
        {TX_ENV, "CORVANE_DSTAR_DIAG sample_capture_open_failed"},
        {META_ENV, "CORVANE_DSTAR_DIAG metadata_capture_open_failed"},
    };
    for (const Case &c : cases) {
        LogCaptureScope log;
        const char *path = missing.c_str();
        // The comparisons are of addresses, not text. They work because the table stores the very
        // arrays RX_ENV, TX_ENV and META_ENV, so exactly one argument gets the path.
        openWith(c.env == RX_ENV ? path : nullptr, c.env == TX_ENV ? path : nullptr,
                 c.env == META_ENV ? path : nullptr);
        Packet p(0.0f);
        // Writes and flushes without an open file must be silent. The flush times are 5, 10 and 15
        // seconds, more than a second apart, so none is skipped for coming too soon after another.
        for (int i = 0; i < 3; ++i) {
            captures_writeRx(p.d, p.pairs(), 128);
            captures_writeTx(p.pairs(), 128);
            captures_flushIfDue(static_cast<uint64_t>(i + 1) * 5 * SECOND_NS);
        }
        captures_closeAll();
        // Comparing the whole text also proves that the later writes, flushes and close added no
        // line. errno 2 is "no such file or directory": the parent folder does not exist.
        EXPECT_EQ(log.text,
                  std::string(c.line) + " env=" + c.env + " path=" + missing + " errno=2\n")
            << c.env;
    }
}

TEST(Captures, SampleFilesCompleteAfterClose) {
    const std::string rx = tmpPath("complete-rx.f32");
    const std::string tx = tmpPath("complete-tx.f32");
    LogCaptureScope log;
    openWith(rx.c_str(), tx.c_str(), nullptr);
    EXPECT_EQ(log.text, "CORVANE_DSTAR_DIAG sample_capture_open env=" + std::string(RX_ENV) +
                            " path=" + rx + " format=f32le rate=24000\n" +
                            "CORVANE_DSTAR_DIAG sample_capture_open env=" + TX_ENV + " path=" + tx +
                            " format=f32le rate=24000\n");
    log.text.clear();
    std::string rxExpected;
    std::string txExpected;
    for (int i = 0; i < 10; ++i) {
        // Bases 1000 apart keep the packets' values from overlapping (0 to 127, then 1000 to
        // 1127), so a lost, repeated or swapped packet changes the bytes compared at the end.
        Packet p(1000.0f * i);
        captures_writeRx(p.d, p.pairs(), 128);
        rxExpected += expectedSamples(1000.0f * i, 128);
        // A transmit packet is written in chunks of at most 128: 300 samples take three writes.
        Packet t(-500.0f * i, 300);
        captures_writeTx(t.pairs(), 300);
        txExpected += expectedSamples(-500.0f * i, 300);
    }
    captures_closeAll();
    EXPECT_EQ(readFile(rx), rxExpected) << "left samples, f32 little-endian, in order";
    EXPECT_EQ(readFile(tx), txExpected);
    EXPECT_EQ(log.text, "CORVANE_DSTAR_DIAG sample_capture_close direction=rx samples=1280\n"
                        "CORVANE_DSTAR_DIAG sample_capture_close direction=tx samples=3000\n");
    log.text.clear();
    captures_closeAll();
    EXPECT_EQ(log.text, "") << "a second close has nothing left to close";
}

TEST(Captures, MetadataLines) {
    const std::string meta = tmpPath("meta.csv");
    LogCaptureScope log;
    openWith(nullptr, nullptr, meta.c_str());
    EXPECT_EQ(log.text, "CORVANE_DSTAR_DIAG metadata_capture_open env=" + std::string(META_ENV) +
                            " path=" + meta + " format=csv\n");
    struct Line {
        uint32_t samples, streamId, packetCount, header, seconds, fracHi, fracLo;
        uint64_t arrival;
    } lines[] = {
        {128, 0x84000001u, 3, 0x18D00103u, 1700000000u, 0x00000001u, 0x3DE43000u, 987654321012ull},
        {128, 0x84000001u, 4, 0x18D40103u, 1700000000u, 0x00000002u, 0x7BC86000u, 987659654345ull},
        {64, 0x84000001u, 5, 0x18D50103u, 1700000001u, 0u, 0u, 0ull},
    };
    for (const Line &l : lines) {
        Packet p(0.0f, l.samples);
        p.d->stream_id = l.streamId;
        p.d->vita_packet_count = l.packetCount;
        p.d->vita_header = l.header;
        p.d->timestamp_int = l.seconds;
        p.d->timestamp_frac_hi = l.fracHi;
        p.d->timestamp_frac_lo = l.fracLo;
        p.d->arrival_monotonic_ns = l.arrival;
        captures_writeRx(p.d, p.pairs(), l.samples);
    }
    log.text.clear();
    captures_closeAll();
    EXPECT_EQ(log.text,
              "CORVANE_DSTAR_DIAG metadata_capture_close direction=rx packets=3 samples=320\n");
    // Read in text mode: the file is a text file (CR LF line ends on Windows).
    EXPECT_EQ(readFile(meta, "r"),
              "packet_index,sample_offset,sample_count,stream_id,vita_packet_count,vita_header,"
              "timestamp_int,timestamp_frac,arrival_monotonic_ns\n"
              "0,0,128,0x84000001,3,0x18D00103,1700000000,5333331968,987654321012\n"
              "1,128,128,0x84000001,4,0x18D40103,1700000000,10666663936,987659654345\n"
              "2,256,64,0x84000001,5,0x18D50103,1700000001,0,0\n");
}

TEST(Captures, FlushMakesDataVisibleBeforeClose) {
    const std::string rx = tmpPath("flush-rx.f32");
    const std::string meta = tmpPath("flush-meta.csv");
    LogCaptureScope log;
    openWith(rx.c_str(), nullptr, meta.c_str());
    Packet p(1.0f);
    captures_writeRx(p.d, p.pairs(), 128);
    EXPECT_EQ(readFile(rx).size(), 0u) << "the 1 MiB stream buffer holds the first packet";

    // The time is an argument, so the test steps through the one-second interval without sleeping.
    const uint64_t t0 = 100 * SECOND_NS;
    captures_flushIfDue(t0);
    EXPECT_EQ(readFile(rx), expectedSamples(1.0f, 128));
    // The leading newline ties the match to the start of a row; the header line before the first
    // row supplies it.
    EXPECT_NE(readFile(meta, "r").find("\n0,0,128,"), std::string::npos);

    captures_writeRx(p.d, p.pairs(), 128);
    captures_flushIfDue(t0 + SECOND_NS / 2);
    EXPECT_EQ(readFile(rx).size(), 512u) << "half a second after a flush the next is not due";
    // Exactly one second after the last flush counts as due. The call at half a second must not
    // have moved the start of the interval, or this one would come too early.
    captures_flushIfDue(t0 + SECOND_NS);
    EXPECT_EQ(readFile(rx).size(), 1024u) << "a second after the last flush it is";
    EXPECT_NE(readFile(meta, "r").find("\n1,128,128,"), std::string::npos);
    captures_closeAll();
}

// The exit path closes the files while the scheduler is writing: every packet is in the file
// whole or not at all, and writes after the close go nowhere.
TEST(Captures, CloseWhileWriting) {
    const std::string rx = tmpPath("race-rx.f32");
    const std::string meta = tmpPath("race-meta.csv");
    LogCaptureScope log;
    openWith(rx.c_str(), nullptr, meta.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread scheduler([&] {
        Packet p(0.0f);
        while (!stop) {
            captures_writeRx(p.d, p.pairs(), 128);
            // Counted after the write returns, so a count of n means that n packets have been
            // handed over completely. The bounds on the file size below depend on this order.
            ++written;
        }
    });
    while (written < 2000) {
        std::this_thread::yield();
    }
    captures_closeAll();
    const int atClose = written;
    // Waits for 200 more writes so that the scheduler has really written to closed captures before
    // the file is checked.
    while (written < atClose + 200) {
        std::this_thread::yield();
    }
    stop = true;
    scheduler.join();
    const std::string data = readFile(rx);
    EXPECT_EQ(data.size() % 512, 0u) << "whole packets only";
    EXPECT_GE(data.size(), 2000u * 512) << "everything written before the close is in the file";
    // The extra packet covers a write that got into the file before the close but was not yet
    // counted when atClose was read.
    EXPECT_LE(data.size(), static_cast<size_t>(atClose + 1) * 512)
        << "nothing written after the close";
    const std::string csv = readFile(meta, "r");
    EXPECT_EQ(csv.back(), '\n') << "the last metadata line is complete";
}

#if !defined(_WIN32)
// /dev/full accepts the open and fails every write that reaches it.
TEST(Captures, WriteFailureDropsTheFile) {
    struct Case {
        const char *rx;
        const char *meta;
        const char *line;
        const char *why;
    } cases[] = {
        {"/dev/full", nullptr,
         "CORVANE_DSTAR_DIAG sample_capture_write_failed expected=128 written=0 errno=28\n",
         "the flush fails: the packet written since the last flush is reported"},
        {nullptr, "/dev/full", "CORVANE_DSTAR_DIAG metadata_capture_write_failed errno=28\n",
         "the metadata flush fails"},
    };
    for (const Case &c : cases) {
        LogCaptureScope log;
        openWith(c.rx, nullptr, c.meta);
        Packet p(0.0f);
        captures_writeRx(p.d, p.pairs(), 128);
        // Removes the line printed on open, so that the next comparison sees only what the flush
        // prints.
        log.text.clear();
        captures_flushIfDue(1000 * SECOND_NS);
        EXPECT_EQ(log.text, c.line) << c.why;
        log.text.clear();
        // Writes and flushes again at a time when a flush would be due. Silence here, even from
        // the close, shows that the failure was reported once and the file given up.
        captures_writeRx(p.d, p.pairs(), 128);
        captures_flushIfDue(2000 * SECOND_NS);
        captures_closeAll();
        EXPECT_EQ(log.text, "") << c.why << ": the dropped file is neither written nor closed";
    }

    // More than the stream buffer holds: the write itself comes back short.
    LogCaptureScope log;
    openWith("/dev/full", nullptr, nullptr);
    Packet p(0.0f);
    log.text.clear();
    // No flush is called, so the failure has to come from a write. 2048 packets of 512 bytes fill
    // the 1 MiB buffer, which leaves 3000 as ample room; the loop stops at the first line logged.
    for (int i = 0; i < 3000 && log.text.empty(); ++i) {
        captures_writeRx(p.d, p.pairs(), 128);
    }
    // rfind with position 0 tests only for a prefix. The number after "written=" is left
    // unchecked, as it depends on how much of the last packet the stream took.
    EXPECT_EQ(log.text.rfind("CORVANE_DSTAR_DIAG sample_capture_write_failed expected=128 ", 0), 0u)
        << log.text;
    EXPECT_NE(log.text.find(" errno=28\n"), std::string::npos) << log.text;
    captures_closeAll();
}
#endif

} // namespace
