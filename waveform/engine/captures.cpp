// Engine captures: receive and transmit sample files and the receive packet metadata file.
//
// One lock guards the three files and their counters. The scheduler takes it for each packet's
// write and for the periodic flush; the exit path takes it to close everything, so a stop that
// arrives in the middle of a write waits for that write, and writes after the close find no file.
// The lock is held only around file operations; logPrintf's output lock nests inside it.
#include "waveform/engine/captures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

namespace {

constexpr size_t CAPTURE_STREAM_BUFFER = 1u << 20; // 1 MiB, fully buffered
constexpr uint32_t CAPTURE_CHUNK_SAMPLES = 128;
constexpr uint32_t CAPTURE_RATE = 24000;
constexpr uint64_t FLUSH_INTERVAL_NS = 1000000000ull;

struct CaptureFile {
    std::FILE *file;
    char *buffer;     // the stream's buffer, freed after fclose
    uint64_t samples; // sample files: samples written
    uint64_t pending; // sample files: samples written since the last flush
};

struct Captures {
    PlatLock *lock;
    CaptureFile rx;
    CaptureFile tx;
    CaptureFile meta;
    uint64_t packetIndex;  // metadata: packets seen (file open or not)
    uint64_t sampleOffset; // metadata: receive samples seen (file open or not)
    uint64_t lastFlushNs;
};

Captures g_captures = {};
PlatOnce g_lockOnce = PLAT_ONCE_INIT;

void createLock() {
    g_captures.lock = plat_lockCreate();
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
}

// Opens `path` truncated with a 1 MiB fully buffered stream; false with errno set on failure.
bool openFile(CaptureFile *capture, const char *path, const char *mode) {
    *capture = CaptureFile{};
    errno = 0;
    std::FILE *file = std::fopen(path, mode);
    if (file == nullptr) {
        return false;
    }
    capture->file = file;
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

// Writes the left sample of each pair as 32-bit little-endian floats, in chunks of 128.
void writeSamples(CaptureFile *capture, const float *pairs, uint32_t count) {
    if (capture->file == nullptr || pairs == nullptr) {
        return;
    }
    uint8_t chunk[CAPTURE_CHUNK_SAMPLES * 4];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n =
            count - done < CAPTURE_CHUNK_SAMPLES ? count - done : CAPTURE_CHUNK_SAMPLES;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, &pairs[2 * (done + i)], sizeof(bits));
            for (int b = 0; b < 4; ++b) {
                chunk[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
        }
        errno = 0;
        const size_t written = std::fwrite(chunk, 4, n, capture->file);
        capture->samples += written;
        capture->pending += written;
        if (written != n) {
            sampleWriteFailed(capture, n, written, errno);
            return;
        }
        done += n;
    }
}

void metadataWriteFailed(CaptureFile *capture, int error) {
    logPrintf("CORVANE_DSTAR_DIAG metadata_capture_write_failed errno=%d\n", error);
    closeFile(capture);
}

void writeMetadata(const BufferDescriptor *d) {
    CaptureFile *capture = &g_captures.meta;
    if (capture->file != nullptr) {
        const uint64_t fractional =
            (static_cast<uint64_t>(d->timestamp_frac_hi) << 32) | d->timestamp_frac_lo;
        errno = 0;
        const int length =
            std::fprintf(capture->file, "%llu,%llu,%u,0x%08X,%u,0x%08X,%u,%llu,%llu\n",
                         static_cast<unsigned long long>(g_captures.packetIndex),
                         static_cast<unsigned long long>(g_captures.sampleOffset), d->num_samples,
                         d->stream_id, d->vita_packet_count, d->vita_header, d->timestamp_int,
                         static_cast<unsigned long long>(fractional),
                         static_cast<unsigned long long>(d->arrival_monotonic_ns));
        if (length < 0 || std::ferror(capture->file)) {
            metadataWriteFailed(capture, errno);
        }
    }
    g_captures.sampleOffset += d->num_samples;
    g_captures.packetIndex += 1;
}

// Flushes one file; a failure is reported and closes it like a failed write.
void flushSamples(CaptureFile *capture) {
    if (capture->file == nullptr) {
        return;
    }
    errno = 0;
    if (std::fflush(capture->file) != 0) {
        const uint64_t lost = capture->pending;
        sampleWriteFailed(capture, lost > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost), 0,
                          errno);
        return;
    }
    capture->pending = 0;
}

void flushMetadata(CaptureFile *capture) {
    if (capture->file == nullptr) {
        return;
    }
    errno = 0;
    if (std::fflush(capture->file) != 0) {
        metadataWriteFailed(capture, errno);
    }
}

void flushAll() {
    flushSamples(&g_captures.rx);
    flushSamples(&g_captures.tx);
    flushMetadata(&g_captures.meta);
}

} // namespace

void captures_open() {
    lock();
    closeFile(&g_captures.rx);
    closeFile(&g_captures.tx);
    closeFile(&g_captures.meta);
    g_captures.packetIndex = 0;
    g_captures.sampleOffset = 0;
    g_captures.lastFlushNs = 0;
    openSamples(&g_captures.rx, "CORVANE_DSTAR_CAPTURE_RX_PATH");
    openSamples(&g_captures.tx, "CORVANE_DSTAR_CAPTURE_TX_PATH");
    openMetadata(&g_captures.meta, "CORVANE_DSTAR_CAPTURE_RX_META_PATH");
    unlock();
}

void captures_writeRx(const BufferDescriptor *descriptor, const float *pairs, uint32_t count) {
    lock();
    writeSamples(&g_captures.rx, pairs, count);
    if (descriptor != nullptr) {
        writeMetadata(descriptor);
    }
    unlock();
}

void captures_writeTx(const float *pairs, uint32_t count) {
    lock();
    writeSamples(&g_captures.tx, pairs, count);
    unlock();
}

void captures_flushIfDue(uint64_t nowNs) {
    lock();
    if (nowNs >= g_captures.lastFlushNs && nowNs - g_captures.lastFlushNs >= FLUSH_INTERVAL_NS) {
        g_captures.lastFlushNs = nowNs;
        flushAll();
    }
    unlock();
}

void captures_closeAll() {
    lock();
    if (g_captures.rx.file != nullptr) {
        logPrintf("CORVANE_DSTAR_DIAG sample_capture_close direction=rx samples=%llu\n",
                  static_cast<unsigned long long>(g_captures.rx.samples));
    }
    if (g_captures.tx.file != nullptr) {
        logPrintf("CORVANE_DSTAR_DIAG sample_capture_close direction=tx samples=%llu\n",
                  static_cast<unsigned long long>(g_captures.tx.samples));
    }
    if (g_captures.meta.file != nullptr) {
        logPrintf("CORVANE_DSTAR_DIAG metadata_capture_close direction=rx packets=%llu "
                  "samples=%llu\n",
                  static_cast<unsigned long long>(g_captures.packetIndex),
                  static_cast<unsigned long long>(g_captures.sampleOffset));
    }
    flushAll();
    closeFile(&g_captures.rx);
    closeFile(&g_captures.tx);
    closeFile(&g_captures.meta);
    unlock();
}
