// Test harness for the ThumbDV device manager.
#include "tests/vocoder/manager_harness.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

std::mutex g_mutex; // the log; innermost (the sink takes it while a request is being sent)
std::condition_variable g_changed;
std::string g_log;
std::mutex g_vocoderMutex; // the engine's vocoder lock: the handle, and every request on it
std::condition_variable g_vocoderChanged;
SerialPort *g_vocoder = nullptr;
std::atomic<uint32_t> g_replyWaitMs{THUMBDV_REPLY_WAIT_MS};

void sink(const char *text, size_t length, void *) {
    // The sink runs on whichever thread logs, so the append needs the lock that the waiting and
    // counting functions take.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.append(text, length);
    g_changed.notify_all();
}

// The end time is fixed once, so repeated wakeups cannot stretch a wait, and the steady clock
// ignores changes of the wall clock.
std::chrono::steady_clock::time_point deadline(int timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace

void harness_captureLog() {
    log_setSink(sink, nullptr);
}

std::string harness_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_log;
}

size_t harness_waitFor(const std::string &text, size_t from, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_mutex);
    size_t found = std::string::npos;
    // The condition is tested before the first sleep, so text that is already in the log returns
    // at once. It also carries the match position out through found. A start beyond the end of the
    // log counts as not found yet and keeps waiting.
    g_changed.wait_until(lock, deadline(timeoutMs), [&] {
        found = from <= g_log.size() ? g_log.find(text, from) : std::string::npos;
        return found != std::string::npos;
    });
    // Returning the end of the match lets the next wait start behind it: a 5-byte text found at
    // offset 10 gives 15.
    return found == std::string::npos ? found : found + text.size();
}

size_t harness_count(const std::string &text, size_t from) {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (size_t at = g_log.find(text, from); at != std::string::npos;
         at = g_log.find(text, at + text.size()))
        n++;
    return n;
}

void harness_setVocoder(SerialPort *handle) {
    std::lock_guard<std::mutex> lock(g_vocoderMutex);
    // Taking the lock waits for a running encode or decode to finish, so the handle is never
    // swapped in the middle of a request.
    g_vocoder = handle;
    g_vocoderChanged.notify_all();
}

SerialPort *harness_vocoder() {
    std::lock_guard<std::mutex> lock(g_vocoderMutex);
    return g_vocoder;
}

SerialPort *harness_waitForVocoder(int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_vocoderMutex);
    // The result of the wait is not needed: after a timeout g_vocoder is still null, and that is
    // what gets returned.
    g_vocoderChanged.wait_until(lock, deadline(timeoutMs), [] { return g_vocoder != nullptr; });
    return g_vocoder;
}

bool harness_encode(const int16_t *samples, uint32_t count, uint64_t tag) {
    std::lock_guard<std::mutex> lock(g_vocoderMutex);
    return g_vocoder && thumbDV_encode(g_vocoder, samples, count, tag);
}

bool harness_decode(const uint8_t *ambe, size_t length) {
    std::lock_guard<std::mutex> lock(g_vocoderMutex);
    return g_vocoder && thumbDV_decode(g_vocoder, ambe, length);
}

ThumbDVManagerPorts harness_portsWithReplyWait(uint32_t replyWaitMs) {
    // The readReply lambda captures nothing and reads this shared value on each call, so a later
    // call of this function also changes the wait of ports handed out earlier.
    g_replyWaitMs.store(replyWaitMs);
    ThumbDVManagerPorts ports = thumbDVManagerPorts_real();
    ports.readReply = [](SerialPort *port) {
        // Every result other than THUMBDV_READ_OK becomes false here, so the caller cannot tell
        // the reasons apart.
        return thumbDV_readPacketWithin(port, g_replyWaitMs.load()) == THUMBDV_READ_OK;
    };
    return ports;
}

std::vector<int16_t> harness_toneFrame(unsigned index) {
    std::vector<int16_t> samples(160);
    for (unsigned i = 0; i < 160; i++) {
        // Time runs on across frames, so the phase has no jump at a border: frame 1 starts at 160
        // / 8000 = 0.02 s, which is 8.8 periods into the tone. The floating-point 160.0 also keeps
        // a large index from wrapping around.
        double t = (index * 160.0 + i) / 8000.0;
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    return samples;
}

std::vector<EncodedFrame> harness_collectEncoded(size_t count, int timeoutMs) {
    std::vector<EncodedFrame> frames;
    auto end = deadline(timeoutMs);
    while (frames.size() < count) {
        uint8_t ambe[9];
        uint64_t tag = 0;
        size_t n = thumbDV_takeEncoded(ambe, sizeof ambe, &tag);
        if (n == 0) {
            // The deadline counts only when nothing is waiting. A timeout of 0 therefore still
            // takes replies that are ready, up to count, and a late caller does not lose them.
            if (std::chrono::steady_clock::now() >= end)
                break;
            plat_sleepMs(2);
            continue;
        }
        frames.push_back({tag, std::vector<uint8_t>(ambe, ambe + n)});
    }
    return frames;
}

std::vector<std::vector<int16_t>> harness_collectDecoded(size_t count, int timeoutMs) {
    std::vector<std::vector<int16_t>> blocks;
    auto end = deadline(timeoutMs);
    while (blocks.size() < count) {
        int16_t samples[160];
        // A block keeps the number of samples reported, which may be below 160; 0 means that none
        // is waiting.
        uint32_t n = thumbDV_takeDecoded(samples);
        if (n == 0) {
            if (std::chrono::steady_clock::now() >= end)
                break;
            plat_sleepMs(2);
            continue;
        }
        blocks.emplace_back(samples, samples + n);
    }
    return blocks;
}

bool harness_useEmulatorPort() {
#ifdef _WIN32
    const char *port = std::getenv("CORVANE_TEST_COM");
#else
    const char *port = std::getenv("CORVANE_TEST_PTY");
#endif
    // An unset and an empty variable are treated alike, and the manager's own setting is then left
    // untouched.
    if (!port || !*port)
        return false;
    return plat_envSet("CORVANE_DV_THUMBDV_SERIAL", port);
}
