// The engine with stand-in ports.
#include "bench/support/engine_stand_ins.h"

#include <cstring>

#include "waveform/engine/engine.h"

namespace {

SerialPort *const DUMMY_PORT = reinterpret_cast<SerialPort *>(0x1000);
bool g_setUp = false;

bool send(BufferDescriptor *) {
    return true;
}
int kind(uint32_t id) {
    return id == STAND_IN_RX_STREAM   ? STREAM_KIND_RX
           : id == STAND_IN_TX_STREAM ? STREAM_KIND_TX
                                      : STREAM_KIND_NONE;
}
StreamIds ids() {
    return StreamIds{STAND_IN_TX_STREAM, STAND_IN_RX_STREAM, 0x300, 0x400, true};
}
const char *mode() {
    return "DSTR";
}
void startVocoder(ThumbDVSetVocoder) {}
bool encode(SerialPort *, const int16_t *, uint32_t, uint64_t) {
    return true;
}
bool decode(SerialPort *, const uint8_t *, size_t) {
    return true;
}
// Returns 0 without writing to the buffer or the tag, so a caller must not read either.
size_t takeEncoded(uint8_t *, size_t, uint64_t *) {
    return 0;
}
uint32_t takeDecoded(int16_t *) {
    return 0;
}
uint32_t none() {
    return 0;
}
void flush() {}
void rxHeader(uint32_t, const uint8_t *) {}
void rxMessage(uint32_t, const char *) {}
void rxEnd(uint32_t) {}
void forget() {}
void tx(uint32_t, const DStarTxHeader *) {}

} // namespace

EngineConfig standInEngine_config(uint8_t options) {
    // Options 5 (binary 101), for example, gives gap fill and realignment by up to 24 bits, with
    // late entry off.
    const bool realign = options & 4;
    EngineConfig config{};
    config.syncMaxErrors = 2;
    config.syncMissLimit = 3;
    config.syncRealignBits = realign ? 24 : 0;
    // Repeats the sync values set just above in the codec's own form, so the two must change
    // together; the third value switches realignment on.
    config.policy = DStarRxSyncPolicy{2, 3, static_cast<uint8_t>(realign ? 1 : 0),
                                      static_cast<uint8_t>(realign ? 24 : 0)};
    std::strcpy(config.mycall, "N0CALL");
    config.txInvert = true;
    config.txGain = 1.0f;
    config.txPreambleMs = 250;
    // Goes with the 250 ms above: at D-STAR's 4800 bit/s, 0.250 s is 1200 bits.
    config.preambleBits = 1200;
    config.rxGapFill = options & 1;
    config.rxLateEntry = options & 2;
    return config;
}

EnginePorts standInEngine_ports() {
    EnginePorts p{};
    p.sendPacket = send;
    p.streamKindOf = kind;
    p.streamIds = ids;
    p.modeName = mode;
    p.startVocoder = startVocoder;
    p.encode = encode;
    p.decode = decode;
    p.takeEncoded = takeEncoded;
    p.takeDecoded = takeDecoded;
    p.outstanding = none;
    p.pendingEncodes = none;
    p.flushVocoder = flush;
    p.monotonicNs = nullptr;
    p.reportRxHeader = rxHeader;
    p.reportRxMessage = rxMessage;
    p.reportRxEnd = rxEnd;
    p.forgetRxReports = forget;
    p.reportTx = tx;
    p.forgetTxReport = forget;
    return p;
}

EngineSetUpResult standInEngine_setUp(const EngineConfig *config, const EnginePorts *ports) {
    if (g_setUp)
        engine_tearDown();
    const EngineSetUpResult result = engine_setUp(config, ports);
    dstarEngine_setVocoder(DUMMY_PORT);
    // Set whatever engine_setUp returned, so the next call tears down after a failed set-up too.
    g_setUp = true;
    return result;
}
