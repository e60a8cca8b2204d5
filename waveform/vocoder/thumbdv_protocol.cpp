// DV3000 packet exchange with the ThumbDV: write, read-check-dispatch, reset/identify, initialise.
//
// A reply is read in two waits: first until the 4 header bytes are queued, then until the whole
// payload is; each wait polls the receive queue every millisecond and gives up after the limit's
// count of empty polls (THUMBDV_REPLY_WAIT_MS for the service), so a dongle that stops answering
// costs about that long per wait and never hangs the reader.
//
// The chip takes a packet as complete when as many bytes as its length field says have followed
// its header. A request cut short (a write that timed out while the dongle stalled, a purge of the
// transmit queue when the port is reopened) leaves it waiting for the rest, and it takes the next
// requests' bytes as that rest: a reset of 5 bytes then only shortens the phantom packet by 5.
// Re-synchronising writes zeros first, as many as the longest request, which complete any cut
// request whatever its length field says (a cut inside the length field gives 0 or 256 at most);
// the zeros left over are skipped, since only 0x61 starts a packet. The answer to the completed
// phantom is read and dropped before the reset.
#include "waveform/vocoder/thumbdv_protocol.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/common/colors.h"
#include "waveform/common/env.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/dv3000.h"

namespace {

thread_local char deviceErrorText[THUMBDV_ERROR_TEXT_SIZE];

std::atomic<ThumbDVReplyHandler> replyHandler{nullptr};
std::atomic<uint8_t> lastControlField{0xFF};

// One poll per millisecond; a wait ends once more than its limit in microseconds has passed.
const uint32_t POLL_US = 1000;

// Waits until `needed` bytes are queued. THUMBDV_READ_OK, the failed query's SerialStatus, or
// THUMBDV_READ_BAD_PACKET after printing `timeoutMessage` and recording `timeoutText`.
ThumbDVReadResult waitForBytes(SerialPort *port, uint32_t needed, uint64_t waitLimitUs,
                               const char *timeoutMessage, const char *timeoutText) {
    uint64_t waitedUs = 0;
    for (;;) {
        uint32_t queued = 0;
        SerialStatus status = serial_queueStatus(port, &queued, nullptr, nullptr);
        if (status != SERIAL_STATUS_OK) {
            thumbDV_recordError("Unable to query the ThumbDV receive queue (status %lu): %s",
                                status, serial_lastError());
            return status;
        }
        if (queued >= needed) {
            return THUMBDV_READ_OK;
        }
        waitedUs += POLL_US;
        if (waitedUs > waitLimitUs) {
            logPrintf("%s\n", timeoutMessage);
            thumbDV_recordError("%s", timeoutText);
            return THUMBDV_READ_BAD_PACKET;
        }
        plat_sleepMs(1);
    }
}

// Reads exactly `count` queued bytes; on failure prints the read message and records `what`.
bool readExactly(SerialPort *port, uint8_t *buffer, size_t count, const char *what) {
    size_t got = 0;
    SerialStatus status = serial_read(port, buffer, count, &got);
    if (status == SERIAL_STATUS_OK && got == count) {
        return true;
    }
    logPrintf(ANSI_RED "ThumbDV: Process serial. error when reading from the serial port, len = "
                       "%d, status=%d" ANSI_RESET "\n",
              static_cast<int>(got), static_cast<int>(status));
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to read a DV3000 packet %s (status %lu): %s", what, status,
                            serial_lastError());
    } else {
        thumbDV_recordError("DV3000 packet %s was incomplete (%lu of %u bytes)", what,
                            static_cast<unsigned long>(got), static_cast<unsigned>(count));
    }
    return false;
}

std::string formatHexDump(const char *title, const uint8_t *bytes, size_t length) {
    std::string text = title != nullptr ? title : "";
    text += "\n";
    char cell[16];
    for (size_t row = 0; row < length; row += 16) {
        std::snprintf(cell, sizeof(cell), "%04X:  ", static_cast<unsigned>(row));
        text += cell;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < length) {
                std::snprintf(cell, sizeof(cell), "%02X ", bytes[i]);
                text += cell;
            } else {
                text += "   ";
            }
        }
        text += "   *";
        for (size_t i = row; i < row + 16 && i < length; ++i) {
            text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
        }
        text += "*\n";
    }
    return text;
}

} // namespace

const char *thumbDV_lastError() {
    return deviceErrorText;
}

void thumbDV_recordError(const char *format, ...) {
    // Formatted aside first: the arguments may point into deviceErrorText itself.
    char text[THUMBDV_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0) {
        text[0] = '\0';
    }
    std::memcpy(deviceErrorText, text, sizeof(text));
}

void thumbDV_clearError() {
    deviceErrorText[0] = '\0';
}

void thumbDV_setReplyHandler(ThumbDVReplyHandler handler) {
    replyHandler.store(handler);
}

SerialStatus thumbDV_write(SerialPort *port, const uint8_t *packet, size_t length) {
    if (port == nullptr) {
        logPrintf(ANSI_RED "Could not write to serial port. Timeout" ANSI_RESET "\n");
        thumbDV_recordError("ThumbDV serial handle is unavailable");
        return SERIAL_STATUS_NO_PORT;
    }
    size_t written = 0;
    SerialStatus status = serial_write(port, packet, length, &written);
    if (status == SERIAL_STATUS_OK && written == length) {
        return SERIAL_STATUS_OK;
    }
    if (status == SERIAL_STATUS_OK) {
        status = SERIAL_STATUS_SYSTEM_ERROR;
        thumbDV_recordError("ThumbDV serial write was incomplete (%lu of %lu bytes)",
                            static_cast<unsigned long>(written),
                            static_cast<unsigned long>(length));
    } else {
        thumbDV_recordError("ThumbDV serial write failed (status %lu): %s", status,
                            serial_lastError());
    }
    logPrintf(ANSI_RED "Could not write to serial port. status = %d" ANSI_RESET "\n",
              static_cast<int>(status));
    return status;
}

ThumbDVReadResult thumbDV_readPacket(SerialPort *port) {
    return thumbDV_readPacketWithin(port, THUMBDV_REPLY_WAIT_MS);
}

ThumbDVReadResult thumbDV_readPacketWithin(SerialPort *port, uint32_t waitLimitMs) {
    const uint64_t waitLimitUs = uint64_t(waitLimitMs) * 1000u;
    uint8_t packet[DV3000_PACKET_BUFFER_SIZE];
    ThumbDVReadResult status = waitForBytes(port, DV3000_HEADER_SIZE, waitLimitUs, "TimeOut #1",
                                            "Timed out waiting for a DV3000 packet header");
    if (status != THUMBDV_READ_OK) {
        return status;
    }
    if (!readExactly(port, packet, DV3000_HEADER_SIZE, "header")) {
        return THUMBDV_READ_HEADER_FAILED;
    }
    Dv3000Header header;
    Dv3000HeaderCheck check = dv3000_parseHeader(packet, DV3000_HEADER_SIZE, &header);
    if (check == DV3000_HEADER_BAD_START) {
        logPrintf(ANSI_RED "ThumbDV: unknown byte from the DV3000, 0x%02X" ANSI_RESET "\n",
                  packet[0]);
        thumbDV_recordError("DV3000 returned an invalid packet start byte 0x%02X", packet[0]);
        return THUMBDV_READ_BAD_PACKET;
    }
    if (check == DV3000_HEADER_TOO_LARGE) {
        logPrintf("ThumbDV: serial packet too large, len=%u max=%u\n",
                  static_cast<unsigned>(header.payloadLength),
                  static_cast<unsigned>(DV3000_MAX_PAYLOAD));
        thumbDV_recordError("DV3000 returned an oversized packet (%u bytes)",
                            static_cast<unsigned>(header.payloadLength));
        return THUMBDV_READ_BAD_PACKET;
    }
    status = waitForBytes(port, header.payloadLength, waitLimitUs, "TimeOut #2 ",
                          "Timed out waiting for a complete DV3000 packet");
    if (status != THUMBDV_READ_OK) {
        return status;
    }
    if (header.payloadLength > 0 &&
        !readExactly(port, packet + DV3000_HEADER_SIZE, header.payloadLength, "payload")) {
        return THUMBDV_READ_BAD_PACKET;
    }
    size_t length = DV3000_HEADER_SIZE + header.payloadLength;
    switch (header.type) {
    case DV3000_TYPE_CONTROL:
        if (header.payloadLength > 0) {
            lastControlField.store(packet[DV3000_HEADER_SIZE]);
        }
        if (env_readBool("CORVANE_DSTAR_VERBOSE_DIAG", false)) {
            // The colour ends before the last line end, so the next line starts clean.
            std::string dump = formatHexDump("Serial data", packet, length);
            if (!dump.empty() && dump.back() == '\n')
                dump.pop_back();
            logPrintf(ANSI_YELLOW "%s" ANSI_RESET "\n", dump.c_str());
        }
        return THUMBDV_READ_OK;
    case DV3000_TYPE_CHANNEL:
    case DV3000_TYPE_SPEECH: {
        ThumbDVReplyHandler handler = replyHandler.load();
        if (handler == nullptr || !handler(header.type, packet, length)) {
            logPrintf("CORVANE_DSTAR_DIAG stale_thumbdv_response type=%s\n",
                      header.type == DV3000_TYPE_CHANNEL ? "encoded" : "decoded");
        }
        return THUMBDV_READ_OK;
    }
    default:
        logPrintf(ANSI_RED "Unrecognized packet type 0x%02X " ANSI_RESET "\n", header.type);
        thumbDV_recordError("DV3000 returned unsupported packet type 0x%02X", header.type);
        return THUMBDV_READ_BAD_PACKET;
    }
}

uint8_t thumbDV_lastControlField() {
    return lastControlField.load();
}

static_assert(THUMBDV_RESYNC_BYTES >= DV3000_SPEECH_PACKET_SIZE(DV3000_MAX_SPEECH_SAMPLES),
              "the zeros must complete the longest request");

SerialStatus thumbDV_resynchronize(SerialPort *port) {
    static const uint8_t ZEROS[THUMBDV_RESYNC_BYTES] = {};
    SerialStatus status = thumbDV_write(port, ZEROS, sizeof ZEROS);
    if (status != SERIAL_STATUS_OK)
        return status;
    // Counted in polls of 1 ms, like the reply waits: a loaded machine only waits longer.
    uint32_t quietPolls = 0;
    for (uint32_t polls = 0; polls < THUMBDV_RESYNC_LIMIT_MS; ++polls) {
        uint32_t queued = 0;
        status = serial_queueStatus(port, &queued, nullptr, nullptr);
        if (status != SERIAL_STATUS_OK) {
            thumbDV_recordError("Unable to query the ThumbDV receive queue (status %lu): %s",
                                status, serial_lastError());
            return status;
        }
        if (queued == 0) {
            if (++quietPolls >= THUMBDV_RESYNC_QUIET_MS)
                break;
            plat_sleepMs(1);
            continue;
        }
        quietPolls = 0;
        uint8_t dropped[256];
        size_t got = 0;
        status =
            serial_read(port, dropped, queued < sizeof dropped ? queued : sizeof dropped, &got);
        if (status != SERIAL_STATUS_OK) {
            thumbDV_recordError("Unable to read from the ThumbDV (status %lu): %s", status,
                                serial_lastError());
            return status;
        }
    }
    return SERIAL_STATUS_OK;
}

int thumbDV_resetAndIdentify(SerialPort *port) {
    lastControlField.store(0xFF);
    if (thumbDV_write(port, DV3000_RESET_REQUEST.bytes, DV3000_RESET_REQUEST.length) !=
        SERIAL_STATUS_OK) {
        return -1;
    }
    bool ready = false;
    for (int i = 0; i < THUMBDV_RESET_READS && !ready; ++i) {
        if (thumbDV_readPacket(port) != THUMBDV_READ_OK)
            break;
        ready = lastControlField.load() == DV3000_FIELD_READY;
    }
    if (!ready) {
        logPrintf("Could not reset serial port %s\n", port->path);
        thumbDV_recordError("No valid DV3000 reset response was received");
        return -1;
    }
    lastControlField.store(0xFF);
    if (thumbDV_write(port, DV3000_PRODUCT_ID_REQUEST.bytes, DV3000_PRODUCT_ID_REQUEST.length) !=
        SERIAL_STATUS_OK) {
        return -1;
    }
    if (thumbDV_readPacket(port) != THUMBDV_READ_OK ||
        lastControlField.load() != DV3000_FIELD_PRODUCT_ID) {
        logPrintf("Could not read the DV3000 product ID from %s\n", port->path);
        thumbDV_recordError("No valid DV3000 product-ID response was received");
        return -1;
    }
    return 0;
}

bool thumbDV_initialize(SerialPort *port) {
    for (unsigned long i = 0; i < DV3000_INIT_REQUEST_COUNT; ++i) {
        const Dv3000Request &request = DV3000_INIT_REQUESTS[i];
        if (thumbDV_write(port, request.bytes, request.length) != SERIAL_STATUS_OK ||
            thumbDV_readPacket(port) != THUMBDV_READ_OK) {
            thumbDV_recordError("ThumbDV initialization command %lu failed: %s", i,
                                thumbDV_lastError());
            return false;
        }
    }
    return true;
}

void thumbDV_hexDump(const char *title, const uint8_t *bytes, size_t length) {
    logPrintf("%s", formatHexDump(title, bytes, length).c_str());
}
