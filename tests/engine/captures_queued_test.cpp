// Engine captures behind their writer threads (its own test program: the queued mode lasts for
// the process). The files hold what the direct mode would write; a file that blocks (a FIFO whose
// reader never reads) costs dropped and counted data, never a wait for the writer of the
// packets, holds up no other file, and the close gives up on it at its deadline.
#include "waveform/engine/captures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/log_capture.h"
#include "waveform/platform/process.h"

// A FIFO is a POSIX file: the whole program is for POSIX.
#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string tmpPath(const char *name) {
    return std::string(CORVANE_TEST_TMPDIR) + "/" + name;
}

std::string readFile(const std::string &path) {
    std::string data;
    std::FILE *f = std::fopen(path.c_str(), "rb");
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

struct Packet {
    BufferDescriptor *d;
    explicit Packet(uint32_t index) {
        d = bufferDescriptor_create(128, 8);
        float *pairs = static_cast<float *>(d->buf_ptr);
        for (uint32_t i = 0; i < 128; ++i) {
            pairs[2 * i] = static_cast<float>(index * 128 + i);
            pairs[2 * i + 1] = -1.0f;
        }
        d->stream_id = 0x84000001;
        d->vita_packet_count = index % 16;
        d->timestamp_int = 1700000000 + index;
    }
    ~Packet() { bufferDescriptor_destroy(&d); }
    const float *pairs() const { return static_cast<const float *>(d->buf_ptr); }
};

// Left samples of packets first .. first + count - 1, as the sample file holds them.
std::string expectedSamples(uint32_t first, uint32_t count) {
    std::string bytes;
    for (uint32_t k = first * 128; k < (first + count) * 128; ++k) {
        const float value = static_cast<float>(k);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            bytes.push_back(static_cast<char>(bits >> (8 * b)));
        }
    }
    return bytes;
}

size_t countLines(const std::string &text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

TEST(CapturesQueued, StuckFifoDropsItsDataAndHoldsUpNothingElse) {
    const std::string fifo = tmpPath("queued-rx.fifo");
    const std::string tx = tmpPath("queued-tx.f32");
    const std::string meta = tmpPath("queued-meta.csv");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that opens the FIFO and never reads: the writer blocks once the pipe is full.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    plat_envSet("CORVANE_DSTAR_CAPTURE_RX_PATH", fifo.c_str());
    plat_envSet("CORVANE_DSTAR_CAPTURE_TX_PATH", tx.c_str());
    plat_envSet("CORVANE_DSTAR_CAPTURE_RX_META_PATH", meta.c_str());
    LogCaptureScope log;
    captures_open();
    ASSERT_TRUE(captures_startWriter());

    // 4000 packets of 512 bytes: 2 MB for the FIFO, more than the pipe, the 1 MiB stream buffer
    // and its queue hold together; the metadata lines (about 300 KB) and 200 transmit packets
    // (100 KB) fit in their queues whatever their writers' pace.
    const uint32_t packets = 4000;
    const uint32_t txPackets = 200;
    for (uint32_t i = 0; i < packets; ++i) {
        Packet p(i);
        captures_writeRx(p.d, p.pairs(), 128);
        if (i < txPackets) {
            captures_writeTx(p.pairs(), 128);
        }
    }
    EXPECT_GT(captures_dropped(), 0u) << "the stuck file's queue overflowed";
    log.text.clear();
    EXPECT_FALSE(captures_closeAll()) << "the FIFO's writer is stuck";
    EXPECT_NE(log.text.find("CORVANE_DSTAR_DIAG capture_close_timeout file=rx waited_ms=300\n"),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("CORVANE_DSTAR_DIAG sample_capture_close direction=tx samples=" +
                            std::to_string(txPackets * 128) + "\n"),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("CORVANE_DSTAR_DIAG metadata_capture_close direction=rx packets=" +
                            std::to_string(packets)),
              std::string::npos)
        << log.text;

    // The other files are complete.
    EXPECT_EQ(readFile(tx), expectedSamples(0, txPackets));
    EXPECT_EQ(countLines(readFile(meta)), packets + 1u) << "header and one line per packet";

    // The FIFO holds the start of the capture, in order, up to the stall.
    std::string fifoData;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        fifoData.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_GE(fifoData.size(), 512u);
    const uint32_t whole = static_cast<uint32_t>(fifoData.size() / 512);
    EXPECT_EQ(fifoData.substr(0, whole * 512), expectedSamples(0, whole));
    // The abandoned writer meets a closed FIFO next: a write error (its line goes to standard
    // output, not to this test's text), not the end of the program.
    log_setSink(nullptr, nullptr);
    signal(SIGPIPE, SIG_IGN);
    close(reader);
}

} // namespace
#endif
