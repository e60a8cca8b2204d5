// libFuzzer target: arbitrary bytes as the stream the ThumbDV sends back. The first two bytes say
// how many encode and decode requests are outstanding (and whether a flush happens after the
// first reply); the rest is read through the read thread's own path, packet by packet
// (thumbDV_readPacket filing channel and speech replies with the manager's reply handler), and
// whatever was filed is taken as the engine would take it.
#include <cstddef>
#include <cstdint>

#include "fuzz/vocoder_reply/byte_source_serial.h"
#include "waveform/common/log.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

void discard(const char *, size_t, void *) {}

SerialPort *g_port = nullptr;

bool setUp() {
    log_setSink(discard, nullptr);
    if (!thumbDV_requestsInit())
        return false;
    thumbDV_setReplyHandler(thumbDV_fileReply);
    return serial_open("fuzz", &g_port) == SERIAL_STATUS_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < 2)
        return 0;
    unsigned encodes = data[0] % 32;
    unsigned decodes = data[1] % 32;
    bool flushAfterFirst = (data[0] & 0x80) != 0;
    byteSource_set(data + 2, size - 2);

    thumbDV_requestsReset();
    int16_t samples[160] = {};
    uint8_t ambe[9] = {};
    for (unsigned i = 0; i < encodes; i++)
        thumbDV_encode(g_port, samples, 160, i);
    for (unsigned i = 0; i < decodes; i++)
        thumbDV_decode(g_port, ambe, sizeof ambe);

    for (int packet = 0; packet < 64; packet++) {
        if (thumbDV_readPacket(g_port) != THUMBDV_READ_OK)
            break;
        if (packet == 0 && flushAfterFirst)
            thumbDV_flush();
    }

    uint8_t out[9];
    uint64_t tag = 0;
    int16_t speech[160];
    for (int i = 0; i < 64; i++) {
        size_t n = thumbDV_takeEncoded(out, sizeof out, &tag);
        uint32_t m = thumbDV_takeDecoded(speech);
        if (n > sizeof out || m > 160)
            __builtin_trap();
    }
    thumbDV_outstanding();
    thumbDV_flush();
    thumbDV_drainReadPermits();
    return 0;
}
