// Waveform registration: the supported registration, its selection and the published stream ids.
#include "waveform/radio_link/registration.h"

#include <atomic>
#include <cstring>

#include "waveform/radio_link/registration_steps.h"

namespace {

// Static storage, so the pointers handed out by registration_selected and registeredModeName stay
// valid for callers to keep.
const WaveformRegistration kRegistration = {"DSTR", "DFM", "CorvaneDStar", "1.2.0"};

std::atomic<const WaveformRegistration *> g_selected{nullptr};
std::atomic<uint32_t> g_txStreamIn{0};
std::atomic<uint32_t> g_rxStreamIn{0};
std::atomic<uint32_t> g_txStreamOut{0};
std::atomic<uint32_t> g_rxStreamOut{0};
std::atomic<bool> g_valid{false}; // release after the four ids, acquire before reading them

// A null a never matches; b must not be null.
bool same(const char *a, const char *b) {
    return a && strcmp(a, b) == 0;
}

} // namespace

void registration_clearIds() {
    g_valid.store(false, std::memory_order_release);
    g_txStreamIn.store(0, std::memory_order_relaxed);
    g_rxStreamIn.store(0, std::memory_order_relaxed);
    g_txStreamOut.store(0, std::memory_order_relaxed);
    g_rxStreamOut.store(0, std::memory_order_relaxed);
}

// Copies the four ids and ignores ids->valid. ids must not be null.
void registration_publishIds(const StreamIds *ids) {
    g_txStreamIn.store(ids->txStreamIn, std::memory_order_relaxed);
    g_rxStreamIn.store(ids->rxStreamIn, std::memory_order_relaxed);
    g_txStreamOut.store(ids->txStreamOut, std::memory_order_relaxed);
    g_rxStreamOut.store(ids->rxStreamOut, std::memory_order_relaxed);
    // Stored last with release: a reader whose acquire load sees true also sees the ids stored
    // above.
    g_valid.store(true, std::memory_order_release);
}

const WaveformRegistration *registration_selected() {
    return g_selected.load(std::memory_order_acquire);
}

// Matches all three texts exactly and case-sensitively, so "dstr" is refused. Selection and ids
// are dropped before the check: a refused call leaves nothing selected, and repeating a successful
// one still requires registration_publishIds again.
ServiceResult selectRegistration(const char *mode, const char *underlyingMode,
                                 const char *waveformName) {
    g_selected.store(nullptr, std::memory_order_release);
    registration_clearIds();
    if (!same(mode, kRegistration.mode) || !same(underlyingMode, kRegistration.underlyingMode) ||
        !same(waveformName, kRegistration.name))
        return RESULT_UNSUPPORTED;
    g_selected.store(&kRegistration, std::memory_order_release);
    return RESULT_OK;
}

// Gives an empty string, not nullptr, while nothing is selected.
const char *registeredModeName() {
    const WaveformRegistration *selected = registration_selected();
    return selected ? selected->mode : "";
}

// Classifies incoming streams only; an id known just as an outgoing one gives STREAM_KIND_NONE.
int streamKindOf(uint32_t streamId) {
    // Cleared ids are 0, so without this check stream id 0 would match g_rxStreamIn and count as
    // RX.
    if (!g_valid.load(std::memory_order_acquire))
        return STREAM_KIND_NONE;
    if (streamId == g_rxStreamIn.load(std::memory_order_relaxed))
        return STREAM_KIND_RX;
    if (streamId == g_txStreamIn.load(std::memory_order_relaxed))
        return STREAM_KIND_TX;
    return STREAM_KIND_NONE;
}

// Before publication the result is all zeros with valid false, so callers must test valid before
// using an id.
StreamIds registeredStreamIds() {
    StreamIds ids = {};
    if (!g_valid.load(std::memory_order_acquire))
        return ids;
    ids.txStreamIn = g_txStreamIn.load(std::memory_order_relaxed);
    ids.rxStreamIn = g_rxStreamIn.load(std::memory_order_relaxed);
    ids.txStreamOut = g_txStreamOut.load(std::memory_order_relaxed);
    ids.rxStreamOut = g_rxStreamOut.load(std::memory_order_relaxed);
    ids.valid = true;
    return ids;
}
