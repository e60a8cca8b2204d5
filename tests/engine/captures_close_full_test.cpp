// Engine captures closed while a queue is full (its own test program: the queued mode lasts for
// the process). The reader of a FIFO capture stalls until the queue has overflowed and the
// flushes of the stall have taken the last bytes, then reads again as the close comes: the close
// must still reach the file, so the reader gets everything the close line counts, in order, and
// then the end of the file.
#include "waveform/engine/captures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/log_capture.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

// A FIFO is a POSIX file: the whole program is for POSIX.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the FIFO until its end (the writer closed it) or until told to stop.
struct Reader {
    int fd = -1;
    std::string data;
    std::atomic<bool> stop{false};
    bool ended = false;                            // read returned 0: the file was closed
    PlatSemaphore *done = plat_semaphoreCreate(0); // released when the reader ends
    ~Reader() { plat_semaphoreDestroy(&done); }
};

void readerThread(void *argument) {
    Reader *r = static_cast<Reader *>(argument);
    char buffer[65536];
    while (!r->stop.load()) {
        pollfd p{r->fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            continue;
        }
        const ssize_t n = read(r->fd, buffer, sizeof buffer);
        if (n == 0) {
            r->ended = true;
            break;
        }
        if (n > 0) {
            r->data.append(buffer, static_cast<size_t>(n));
        }
    }
    plat_semaphoreRelease(r->done);
}

float sampleAt(const std::string &data, size_t index) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) {
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(data[4 * index + b])) << (8 * b);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The capture as whole packets in the order they were written (sample k of packet p has the
// value 128 p + k; the full queue dropped some packets, never part of one): the number of packets,
// or -1 with *why filled when the data is not that.
long wholePacketsInOrder(const std::string &data, std::string *why) {
    if (data.size() % 512 != 0) {
        *why = "a partial packet";
        return -1;
    }
    float previous = -1.0f;
    for (size_t p = 0; p < data.size() / 512; ++p) {
        const float first = sampleAt(data, p * 128);
        if (first <= previous || static_cast<uint32_t>(first) % 128 != 0) {
            *why = "packet " + std::to_string(p) + " starts with " + std::to_string(first);
            return -1;
        }
        for (size_t k = 1; k < 128; ++k) {
            if (sampleAt(data, p * 128 + k) != first + static_cast<float>(k)) {
                *why = "packet " + std::to_string(p) + " is broken at sample " + std::to_string(k);
                return -1;
            }
        }
        previous = first;
    }
    return static_cast<long>(data.size() / 512);
}

TEST(CapturesCloseFull, TheCloseOfAFullQueueReachesTheFile) {
    const std::string fifo = std::string(CORVANE_TEST_TMPDIR) + "/close-full-rx.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    plat_ignoreBrokenPipe(); // as the service does: a FIFO left open must not end the program
    Reader reader;
    reader.fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader.fd, 0);
    plat_envSet("CORVANE_DSTAR_CAPTURE_RX_PATH", fifo.c_str());
    plat_envUnset("CORVANE_DSTAR_CAPTURE_TX_PATH");
    plat_envUnset("CORVANE_DSTAR_CAPTURE_RX_META_PATH");
    LogCaptureScope log;
    captures_open();
    ASSERT_TRUE(captures_startWriter());

    // 4000 packets of 512 bytes: 2 MB, more than the pipe, the 1 MiB stream buffer and the queue
    // hold together while nobody reads.
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    ASSERT_NE(d, nullptr);
    float *pairs = static_cast<float *>(d->buf_ptr);
    uint32_t packets = 0;
    for (; packets < 4000; ++packets) {
        for (uint32_t i = 0; i < 128; ++i) {
            pairs[2 * i] = static_cast<float>(packets * 128 + i);
            pairs[2 * i + 1] = 0.0f;
        }
        captures_writeRx(nullptr, pairs, 128);
    }
    bufferDescriptor_destroy(&d);
    ASSERT_GT(captures_dropped(), 0u) << "the queue overflowed";
    // Twenty seconds of the stall: the once-a-second flushes fill what the sample chunks left.
    for (uint64_t second = 1; second <= 20; ++second) {
        captures_flushIfDue(second * 1000000000ull);
    }

    // The reader reads again as the close comes: the queue is still full when it is closed.
    PlatThread *thread = plat_threadStart(readerThread, &reader);
    ASSERT_NE(thread, nullptr);
    log.text.clear();
    const bool closed = captures_closeAll();
    const std::string lines = log.text;
    // The close flushed and closed the file: the reader comes to its end. The wait is generous;
    // it only runs out when the file was left open.
    const bool ended = plat_semaphoreWait(reader.done, 20000) == PLAT_WAIT_SIGNALED;
    reader.stop.store(true);
    plat_threadJoin(&thread);
    close(reader.fd);

    EXPECT_TRUE(closed) << lines;
    EXPECT_TRUE(ended && reader.ended) << "the FIFO was never closed";
    const std::string prefix = "CORVANE_DSTAR_DIAG sample_capture_close direction=rx samples=";
    const size_t at = lines.find(prefix);
    ASSERT_NE(at, std::string::npos) << lines;
    const uint64_t samples = std::stoull(lines.substr(at + prefix.size()));
    EXPECT_EQ(reader.data.size(), samples * 4) << "the file holds what the close line counts";
    std::string why;
    EXPECT_GT(wholePacketsInOrder(reader.data, &why), 0) << why;
}

} // namespace
#endif
