// A serial device that is a byte source: stands in for the platform serial layer in the reply
// fuzzer. Reads hand out the fuzz input in order; writes are accepted and forgotten. The queue
// status always claims a full packet buffer is waiting (a device that lies about what it has), so
// reads come up short instead of waiting out the 100 ms time-outs.
#include "fuzz/vocoder_reply/byte_source_serial.h"

#include <cstring>

#include "waveform/platform/serial.h"

struct PlatSerial {
    int unused;
};

namespace {

PlatSerial g_device;
const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;

} // namespace

void byteSource_set(const uint8_t *data, size_t size) {
    g_data = data;
    g_size = size;
    g_position = 0;
}

unsigned long plat_serialOpen(const char *, PlatSerial **port, char *) {
    *port = &g_device;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialClose(PlatSerial *, char *) {
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetLine(PlatSerial *, uint32_t, char *) {
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetTimeouts(PlatSerial *, uint32_t, uint32_t, char *) {
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetFlowControl(PlatSerial *, bool, char *) {
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetLatency(PlatSerial *, uint32_t, char *) {
    return PLAT_SERIAL_UNAVAILABLE;
}

unsigned long plat_serialRead(PlatSerial *, void *buffer, size_t count, size_t *bytesRead, char *) {
    size_t n = g_size - g_position < count ? g_size - g_position : count;
    if (n > 0)
        memcpy(buffer, g_data + g_position, n);
    g_position += n;
    *bytesRead = n;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialWrite(PlatSerial *, const void *, size_t count, size_t *bytesWritten,
                               char *) {
    *bytesWritten = count;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialQueueStatus(PlatSerial *, uint32_t *inQueue, uint32_t *outQueue,
                                     uint32_t *errorFlags, char *) {
    if (inQueue)
        *inQueue = 400;
    if (outQueue)
        *outQueue = 0;
    if (errorFlags)
        *errorFlags = 0;
    return PLAT_SERIAL_OK;
}
