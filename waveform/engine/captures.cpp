// Engine captures: receive and transmit sample files and the receive packet metadata file.
//
// The scheduler turns each packet into records (a chunk of encoded samples, a metadata line, a
// flush once a second) and hands them over. Queued (after captures_startWriter, the service): each
// open file has a bounded queue and a writer thread that alone touches it, so a file that blocks
// (a FIFO whose reader is stuck, a slow disk) costs its own dropped and counted records, never a
// late answer nor the other files' data; the close is one more record, waited for until a
// deadline, and the drops are reported by the scheduler, since a stuck writer could not. Direct
// (before the start, the unit tests): each record is applied at once under the lock, so a close
// that arrives in the middle of a write waits for that write and writes after the close find no
// file. The lock is held only around file operations; logPrintf's output lock nests inside it.
#include "waveform/engine/captures.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/common/queued_writer.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

namespace {

constexpr size_t CAPTURE_STREAM_BUFFER = 1u << 20; // 1 MiB, fully buffered
constexpr uint32_t CAPTURE_CHUNK_SAMPLES = 128;
constexpr uint32_t CAPTURE_RATE = 24000;
constexpr uint64_t FLUSH_INTERVAL_NS = 1000000000ull;

// Record tags of a capture queue.
enum : uint8_t {
    TAG_DATA = 1,  // encoded samples (sample files) or one line (metadata)
    TAG_FLUSH = 2, // flush the file
    TAG_CLOSE = 3, // flush and close the file
};

constexpr size_t CAPTURE_QUEUE_BYTES = 512u * 1024u; // about 5 s of one file
constexpr size_t CAPTURE_RECORD_BYTES = 1024;        // a chunk of 128 samples or a line
constexpr uint64_t CLOSE_WAIT_NS = 300000000ull;     // the exit path's wait for the writers

struct CaptureFile {
    const char *name;       // "rx", "tx", "meta": in the queue lines
    bool metadata;          // the metadata file (lines) rather than samples
    std::FILE *file;        // the writer's (or, direct, the lock's)
    char *buffer;           // the stream's buffer, freed after fclose
    uint64_t samples;       // samples written (metadata: the sample counts of its lines)
    uint64_t lines;         // metadata: lines written
    uint64_t pending;       // sample files: samples written since the last flush
    std::atomic<bool> open; // file is set: read by the scheduler to skip closed files
    QueuedWriter writer;    // once captures_startWriter ran
};

struct Captures {
    PlatLock *lock; // direct mode: guards the files
    CaptureFile rx;
    CaptureFile tx;
    CaptureFile meta;
    std::atomic<uint64_t> packetIndex;  // metadata: packets seen (file open or not)
    std::atomic<uint64_t> sampleOffset; // metadata: receive samples seen (file open or not)
    uint64_t lastFlushNs;               // scheduler thread
};

Captures g_captures = {};
PlatOnce g_lockOnce = PLAT_ONCE_INIT;
std::atomic<bool> g_queued{false}; // the writers run

CaptureFile *const FILES[] = {&g_captures.rx, &g_captures.tx, &g_captures.meta};

void createLock() {
    g_captures.lock = plat_lockCreate();
    g_captures.rx.name = "rx";
    g_captures.tx.name = "tx";
    g_captures.meta.name = "meta";
    g_captures.meta.metadata = true;
}

void lock() {
    plat_once(&g_lockOnce, createLock);
    if (g_captures.lock != nullptr) {
        plat_lockAcquire(g_captures.lock);
    }
}
void unlock() {
    if (g_captures.lock != nullptr) {
        plat_lockRelease(g_captures.lock);
    }
}

void closeFile(CaptureFile *capture) {
    if (capture->file != nullptr) {
        std::fclose(capture->file);
    }
    if (capture->buffer != nullptr) {
        utils_free(capture->buffer);
    }
    capture->file = nullptr;
    capture->buffer = nullptr;
    capture->open.store(false);
}

// Opens `path` truncated with a 1 MiB fully buffered stream; false with errno set on failure.
bool openFile(CaptureFile *capture, const char *path, const char *mode) {
    capture->file = nullptr;
    capture->buffer = nullptr;
    capture->samples = 0;
    capture->lines = 0;
    capture->pending = 0;
    capture->open.store(false);
    errno = 0;
    std::FILE *file = std::fopen(path, mode);
    if (file == nullptr) {
        return false;
    }
    capture->file = file;
    capture->open.store(true);
    capture->buffer = static_cast<char *>(utils_alloc(CAPTURE_STREAM_BUFFER));
    if (capture->buffer != nullptr) {
        std::setvbuf(file, capture->buffer, _IOFBF, CAPTURE_STREAM_BUFFER);
    } else {
        std::setvbuf(file, nullptr, _IOFBF, CAPTURE_STREAM_BUFFER);
    }
    return true;
}

void openSamples(CaptureFile *capture, const char *env) {
    std::string path;
    if (!plat_envGet(env, path)) {
        return;
    }
    if (openFile(capture, path.c_str(), "wb")) {
        logPrintf("CORVANE_DSTAR_DIAG sample_capture_open env=%s path=%s format=f32le rate=%u\n",
                  env, path.c_str(), CAPTURE_RATE);
    } else {
        logPrintf("CORVANE_DSTAR_DIAG sample_capture_open_failed env=%s path=%s errno=%d\n", env,
                  path.c_str(), errno);
    }
}

void openMetadata(CaptureFile *capture, const char *env) {
    std::string path;
    if (!plat_envGet(env, path)) {
        return;
    }
    if (!openFile(capture, path.c_str(), "w")) {
        logPrintf("CORVANE_DSTAR_DIAG metadata_capture_open_failed env=%s path=%s errno=%d\n", env,
                  path.c_str(), errno);
        return;
    }
    std::fputs("packet_index,sample_offset,sample_count,stream_id,vita_packet_count,vita_header,"
               "timestamp_int,timestamp_frac,arrival_monotonic_ns\n",
               capture->file);
    logPrintf("CORVANE_DSTAR_DIAG metadata_capture_open env=%s path=%s format=csv\n", env,
              path.c_str());
}

void sampleWriteFailed(CaptureFile *capture, uint32_t expected, size_t written, int error) {
    logPrintf("CORVANE_DSTAR_DIAG sample_capture_write_failed expected=%u written=%zu errno=%d\n",
              expected, written, error);
    closeFile(capture);
}

// Encodes the left sample of each pair as 32-bit little-endian floats.
void encodeLeft(const float *pairs, uint32_t count, uint8_t *out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &pairs[2 * i], sizeof(bits));
        for (int b = 0; b < 4; ++b) {
            out[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
    }
}

// Writes one chunk of encoded samples (at most 128).
void writeSamples(CaptureFile *capture, const uint8_t *bytes, uint32_t count) {
    if (capture->file == nullptr) {
        return;
    }
    errno = 0;
    const size_t written = std::fwrite(bytes, 4, count, capture->file);
    capture->samples += written;
    capture->pending += written;
    if (written != count) {
        sampleWriteFailed(capture, count, written, errno);
    }
}

void metadataWriteFailed(CaptureFile *capture, int error) {
    logPrintf("CORVANE_DSTAR_DIAG metadata_capture_write_failed errno=%d\n", error);
    closeFile(capture);
}

// A metadata record: the packet's sample count (4 bytes, low byte first), then its line.
void writeMetadata(CaptureFile *capture, const uint8_t *record, size_t length) {
    if (capture->file == nullptr || length < 4) {
        return;
    }
    const uint32_t samples =
        static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
        static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24;
    errno = 0;
    if (std::fwrite(record + 4, 1, length - 4, capture->file) != length - 4 ||
        std::ferror(capture->file)) {
        metadataWriteFailed(capture, errno);
        return;
    }
    capture->lines += 1;
    capture->samples += samples;
}

// Flushes one file; a failure is reported and closes it like a failed write.
void flushFile(CaptureFile *capture) {
    if (capture->file == nullptr) {
        return;
    }
    errno = 0;
    if (std::fflush(capture->file) == 0) {
        capture->pending = 0;
    } else if (capture->metadata) {
        metadataWriteFailed(capture, errno);
    } else {
        const uint64_t lost = capture->pending;
        sampleWriteFailed(capture, lost > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost), 0,
                          errno);
    }
}

// Direct, the metadata counts are the packets seen; queued, those whose lines reached the file
// (the scheduler goes on counting while the close waits for the writers).
void printCloseLine(const CaptureFile *capture, bool queued) {
    if (capture->metadata) {
        const uint64_t packets = queued ? capture->lines : g_captures.packetIndex.load();
        const uint64_t samples = queued ? capture->samples : g_captures.sampleOffset.load();
        logPrintf("CORVANE_DSTAR_DIAG metadata_capture_close direction=rx packets=%llu "
                  "samples=%llu\n",
                  static_cast<unsigned long long>(packets),
                  static_cast<unsigned long long>(samples));
    } else {
        logPrintf("CORVANE_DSTAR_DIAG sample_capture_close direction=%s samples=%llu\n",
                  capture->name, static_cast<unsigned long long>(capture->samples));
    }
}

// Applies one record to its file: on the file's writer thread, or under the lock (direct).
void applyRecord(CaptureFile *capture, uint8_t tag, const uint8_t *bytes, size_t length) {
    switch (tag) {
    case TAG_DATA:
        if (capture->metadata) {
            writeMetadata(capture, bytes, length);
        } else {
            writeSamples(capture, bytes, static_cast<uint32_t>(length / 4));
        }
        break;
    case TAG_FLUSH:
        flushFile(capture);
        break;
    case TAG_CLOSE:
        flushFile(capture);
        closeFile(capture);
        break;
    default:
        break;
    }
}

void writerOutput(void *context, uint8_t tag, const uint8_t *bytes, size_t length) {
    applyRecord(static_cast<CaptureFile *>(context), tag, bytes, length);
}

// Hands one record to a file: queued to its writer, or applied at once under the lock.
void hand(CaptureFile *capture, uint8_t tag, const uint8_t *bytes, size_t length) {
    if (g_queued.load(std::memory_order_acquire)) {
        queuedWriter_push(&capture->writer, tag, bytes, length, plat_monotonicNs());
        return;
    }
    lock();
    applyRecord(capture, tag, bytes, length);
    unlock();
}

// Left samples of `count` pairs in chunks of 128.
void handSamples(CaptureFile *capture, const float *pairs, uint32_t count) {
    if (!capture->open.load() || pairs == nullptr) {
        return;
    }
    uint8_t chunk[CAPTURE_CHUNK_SAMPLES * 4];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n =
            count - done < CAPTURE_CHUNK_SAMPLES ? count - done : CAPTURE_CHUNK_SAMPLES;
        encodeLeft(pairs + 2 * done, n, chunk);
        hand(capture, TAG_DATA, chunk, n * 4u);
        done += n;
    }
}

void handMetadata(const BufferDescriptor *d) {
    if (g_captures.meta.open.load()) {
        const uint64_t fractional =
            (static_cast<uint64_t>(d->timestamp_frac_hi) << 32) | d->timestamp_frac_lo;
        char record[164];
        char *line = record + 4;
        for (int b = 0; b < 4; ++b) {
            record[b] = static_cast<char>(d->num_samples >> (8 * b));
        }
        const int length =
            std::snprintf(line, sizeof record - 4, "%llu,%llu,%u,0x%08X,%u,0x%08X,%u,%llu,%llu\n",
                          static_cast<unsigned long long>(g_captures.packetIndex.load()),
                          static_cast<unsigned long long>(g_captures.sampleOffset.load()),
                          d->num_samples, d->stream_id, d->vita_packet_count, d->vita_header,
                          d->timestamp_int, static_cast<unsigned long long>(fractional),
                          static_cast<unsigned long long>(d->arrival_monotonic_ns));
        if (length > 0 && static_cast<size_t>(length) < sizeof record - 4) {
            hand(&g_captures.meta, TAG_DATA, reinterpret_cast<const uint8_t *>(record),
                 static_cast<size_t>(length) + 4);
        }
    }
    g_captures.sampleOffset.fetch_add(d->num_samples);
    g_captures.packetIndex.fetch_add(1);
}

} // namespace

void captures_open() {
    lock();
    closeFile(&g_captures.rx);
    closeFile(&g_captures.tx);
    closeFile(&g_captures.meta);
    g_captures.packetIndex.store(0);
    g_captures.sampleOffset.store(0);
    g_captures.lastFlushNs = 0;
    openSamples(&g_captures.rx, "CORVANE_DSTAR_CAPTURE_RX_PATH");
    openSamples(&g_captures.tx, "CORVANE_DSTAR_CAPTURE_TX_PATH");
    openMetadata(&g_captures.meta, "CORVANE_DSTAR_CAPTURE_RX_META_PATH");
    unlock();
}

bool captures_startWriter() {
    if (g_queued.load()) {
        return true;
    }
    for (CaptureFile *capture : FILES) {
        if (capture->open.load() &&
            !queuedWriter_start(&capture->writer, CAPTURE_QUEUE_BYTES, CAPTURE_RECORD_BYTES,
                                RECORD_NOTES_TAKEN, writerOutput, capture)) {
            for (CaptureFile *started : FILES) {
                if (queuedWriter_stop(&started->writer, plat_monotonicNs() + CLOSE_WAIT_NS)) {
                    queuedWriter_release(&started->writer);
                }
            }
            return false;
        }
    }
    g_queued.store(true, std::memory_order_release);
    return true;
}

uint64_t captures_dropped() {
    uint64_t dropped = 0;
    if (g_queued.load(std::memory_order_acquire)) {
        for (CaptureFile *capture : FILES) {
            if (queuedWriter_running(&capture->writer)) {
                dropped += queuedWriter_dropped(&capture->writer);
            }
        }
    }
    return dropped;
}

void captures_writeRx(const BufferDescriptor *descriptor, const float *pairs, uint32_t count) {
    handSamples(&g_captures.rx, pairs, count);
    if (descriptor != nullptr) {
        handMetadata(descriptor);
    }
}

void captures_writeTx(const float *pairs, uint32_t count) {
    handSamples(&g_captures.tx, pairs, count);
}

void captures_flushIfDue(uint64_t nowNs) {
    if (g_queued.load(std::memory_order_acquire)) {
        // Reported here, not by the writer: the writer of a stuck file would never print it.
        for (CaptureFile *capture : FILES) {
            RecordDropNote note{};
            if (queuedWriter_running(&capture->writer) &&
                queuedWriter_takeDrops(&capture->writer, nowNs, &note)) {
                logPrintf("CORVANE_DSTAR_DIAG capture_queue_dropped file=%s count=%llu "
                          "total=%llu\n",
                          capture->name, static_cast<unsigned long long>(note.dropped),
                          static_cast<unsigned long long>(note.total));
            }
        }
    }
    if (nowNs >= g_captures.lastFlushNs && nowNs - g_captures.lastFlushNs >= FLUSH_INTERVAL_NS) {
        g_captures.lastFlushNs = nowNs;
        for (CaptureFile *capture : FILES) {
            if (capture->open.load()) {
                hand(capture, TAG_FLUSH, nullptr, 0);
            }
        }
    }
}

bool captures_closeAll() {
    if (!g_queued.load(std::memory_order_acquire)) {
        lock();
        for (CaptureFile *capture : FILES) {
            if (capture->file != nullptr) {
                printCloseLine(capture, false);
            }
        }
        for (CaptureFile *capture : FILES) {
            applyRecord(capture, TAG_CLOSE, nullptr, 0);
        }
        unlock();
        return true;
    }
    // Every writer gets the close at once and the same deadline; the lines come out in file order.
    // The close must not be dropped (the stream buffer would never reach the file): a full queue
    // gets it as soon as its writer makes room, after the others got theirs.
    const uint64_t deadline = plat_monotonicNs() + CLOSE_WAIT_NS;
    bool open[3] = {};
    bool closeQueued[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        open[i] = FILES[i]->open.load();
        if (open[i]) {
            closeQueued[i] = queuedWriter_pushWaiting(&FILES[i]->writer, TAG_CLOSE, nullptr, 0, 0);
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        if (open[i] && !closeQueued[i]) {
            closeQueued[i] =
                queuedWriter_pushWaiting(&FILES[i]->writer, TAG_CLOSE, nullptr, 0, deadline);
        }
    }
    bool all = true;
    for (size_t i = 0; i < 3; ++i) {
        if (!open[i]) {
            continue;
        }
        if (closeQueued[i] && queuedWriter_drain(&FILES[i]->writer, deadline)) {
            printCloseLine(FILES[i], true);
        } else {
            all = false;
            logPrintf("CORVANE_DSTAR_DIAG capture_close_timeout file=%s waited_ms=%llu\n",
                      FILES[i]->name, static_cast<unsigned long long>(CLOSE_WAIT_NS / 1000000));
        }
    }
    return all;
}
