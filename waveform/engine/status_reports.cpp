// Waveform status reports: received header, message and end, and the transmit header, each sent
// once per change.
//
// The transmit memory is compared and replaced under the transmit-report lock, and the command is
// sent after the lock is released, so a slow command connection never holds up another thread's
// report and the lock never nests with the connection's own locks. Once the writer runs, a report
// is only queued: the writer thread sends it, so a radio that stops reading the command
// connection (its write lock held by a stuck send) never stops the scheduler.
#include "waveform/engine/status_reports.h"

#include <cstdio>
#include <cstring>

#include "waveform/common/log.h"
#include "waveform/common/queued_writer.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/traffic_cop.h"

namespace {

constexpr size_t REPORT_TEXT_SIZE = 512;
constexpr size_t MESSAGE_TEXT_SIZE = 256;
constexpr size_t CALLSIGN_BYTES = 8;
constexpr size_t SUFFIX_BYTES = 4;
constexpr uint8_t REPORT_TAG = 1;
constexpr size_t REPORT_QUEUE_BYTES = 64 * REPORT_TEXT_SIZE;

// Header fields in report order: name, first byte in the 39 header bytes, length.
struct HeaderField {
    const char *name;
    size_t offset;
    size_t length;
};
const HeaderField HEADER_FIELDS[] = {
    {"destination_rptr", 3, CALLSIGN_BYTES}, // RPT2
    {"departure_rptr", 11, CALLSIGN_BYTES},  // RPT1
    {"companion_call", 19, CALLSIGN_BYTES},  // URCALL
    {"own_call1", 27, CALLSIGN_BYTES},       // MYCALL
    {"own_call2", 35, SUFFIX_BYTES},         // suffix
};

struct Memory {
    char text[REPORT_TEXT_SIZE];
    bool sent;
};

struct StatusReports {
    Memory rxHeader;  // scheduler thread only
    Memory rxMessage; // scheduler thread only (texts up to MESSAGE_TEXT_SIZE)
    Memory tx;        // guarded by txLock
    PlatLock *txLock;
};

StatusReports g_reports = {};
PlatOnce g_lockOnce = PLAT_ONCE_INIT;
QueuedWriter g_writer = {}; // the command-connection side, once started

void createLock() {
    g_reports.txLock = plat_lockCreate();
}

void lockTx() {
    plat_once(&g_lockOnce, createLock);
    if (g_reports.txLock != nullptr) {
        plat_lockAcquire(g_reports.txLock);
    }
}
void unlockTx() {
    if (g_reports.txLock != nullptr) {
        plat_lockRelease(g_reports.txLock);
    }
}

// True (and the memory updated) when text differs from the last one sent.
bool remember(Memory *memory, const char *text) {
    if (memory->sent && std::strcmp(memory->text, text) == 0) {
        return false;
    }
    std::snprintf(memory->text, sizeof(memory->text), "%s", text);
    memory->sent = true;
    return true;
}

// Writer thread: one queued report.
void writeReport(void *, uint8_t tag, const uint8_t *bytes, size_t length) {
    if (tag != REPORT_TAG)
        return;
    char text[REPORT_TEXT_SIZE];
    if (length >= sizeof(text))
        return;
    std::memcpy(text, bytes, length);
    text[length] = '\0';
    tc_sendCommand(text, false, nullptr);
}

void send(const char *text) {
    if (!queuedWriter_running(&g_writer)) {
        tc_sendCommand(text, false, nullptr);
        return;
    }
    const uint64_t now = plat_monotonicNs();
    queuedWriter_push(&g_writer, REPORT_TAG, text, std::strlen(text), now);
    // Reported by the caller: a writer stuck on the connection would never print it.
    RecordDropNote note{};
    if (queuedWriter_takeDrops(&g_writer, now, &note))
        logPrintf("CORVANE_DV_DIAG status_reports_dropped count=%llu total=%llu\n",
                  static_cast<unsigned long long>(note.dropped),
                  static_cast<unsigned long long>(note.total));
}

} // namespace

void statusReport_sanitize(const uint8_t *in, size_t length, char *out) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = in[i];
        if (c == ' ') {
            out[i] = 0x7F;
        } else if (c >= 0x21 && c <= 0x7E && c != '|' && c != '=') {
            out[i] = static_cast<char>(c);
        } else {
            out[i] = '?';
        }
    }
    out[length] = '\0';
}

size_t statusReport_headerText(uint32_t slice, const char *direction, const uint8_t *header39,
                               char *out, size_t size) {
    if (out == nullptr || size == 0 || header39 == nullptr || direction == nullptr) {
        return 0;
    }
    int length = std::snprintf(out, size, "waveform status slice=%u", slice);
    for (const HeaderField &field : HEADER_FIELDS) {
        if (length < 0 || static_cast<size_t>(length) >= size) {
            return 0;
        }
        char value[CALLSIGN_BYTES + 1];
        statusReport_sanitize(header39 + field.offset, field.length, value);
        const int added = std::snprintf(out + length, size - static_cast<size_t>(length),
                                        " %s_%s=%s", field.name, direction, value);
        length = added < 0 ? -1 : length + added;
    }
    if (length < 0 || static_cast<size_t>(length) >= size) {
        return 0;
    }
    return static_cast<size_t>(length);
}

void statusReport_init() {
    plat_once(&g_lockOnce, createLock);
    g_reports.rxHeader.sent = false;
    g_reports.rxMessage.sent = false;
    statusReport_forgetTx();
}

bool statusReport_startWriter() {
    if (queuedWriter_running(&g_writer))
        return true;
    return queuedWriter_start(&g_writer, REPORT_QUEUE_BYTES, REPORT_TEXT_SIZE, RECORD_NOTES_TAKEN,
                              writeReport, nullptr);
}

uint64_t statusReport_dropped() {
    return queuedWriter_running(&g_writer) ? queuedWriter_dropped(&g_writer) : 0;
}

void statusReport_rxHeader(uint32_t slice, const uint8_t *header39) {
    char text[REPORT_TEXT_SIZE];
    if (statusReport_headerText(slice, "rx", header39, text, sizeof(text)) == 0) {
        return;
    }
    if (remember(&g_reports.rxHeader, text)) {
        send(text);
    }
}

void statusReport_rxMessage(uint32_t slice, const char *message20) {
    if (message20 == nullptr) {
        return;
    }
    char value[DSTAR_MESSAGE_CHARS + 1];
    statusReport_sanitize(reinterpret_cast<const uint8_t *>(message20), DSTAR_MESSAGE_CHARS, value);
    char text[MESSAGE_TEXT_SIZE];
    const int length =
        std::snprintf(text, sizeof(text), "waveform status slice=%u message=%s", slice, value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) {
        return;
    }
    if (remember(&g_reports.rxMessage, text)) {
        send(text);
    }
}

void statusReport_rxEnd(uint32_t slice) {
    char text[64];
    std::snprintf(text, sizeof(text), "waveform status slice=%u RX=END", slice);
    send(text);
    statusReport_forgetRx();
}

void statusReport_forgetRx() {
    g_reports.rxHeader.sent = false;
    g_reports.rxMessage.sent = false;
}

void statusReport_tx(uint32_t slice, const DStarTxHeader *header) {
    if (header == nullptr) {
        return;
    }
    char text[REPORT_TEXT_SIZE];
    const size_t length = statusReport_headerText(slice, "tx", header->header, text, sizeof(text));
    if (length == 0) {
        return;
    }
    char message[DSTAR_MESSAGE_CHARS + 1];
    statusReport_sanitize(reinterpret_cast<const uint8_t *>(header->message), DSTAR_MESSAGE_CHARS,
                          message);
    const int added =
        std::snprintf(text + length, sizeof(text) - length, " message_tx=%s", message);
    if (added < 0 || length + static_cast<size_t>(added) >= sizeof(text)) {
        return;
    }
    lockTx();
    const bool changed = remember(&g_reports.tx, text);
    unlockTx();
    if (changed) {
        // From the receive or console thread: sent in line with that thread's other commands.
        tc_sendCommand(text, false, nullptr);
    }
}

void statusReport_forgetTx() {
    lockTx();
    g_reports.tx.sent = false;
    unlockTx();
}
