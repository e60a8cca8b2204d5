// The emulated vocoder chip. Every request is a list of fields (identifier, then a value whose
// length the identifier fixes); the reply repeats each identifier with its result. Control fields
// come from one table; speech packets (type 0x02) are encoded to one channel packet and channel
// packets (type 0x01) decoded to one speech packet of 160 samples.
#include "tools/thumbdv-emu/responder.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t TYPE_CONTROL = 0x00;
constexpr uint8_t TYPE_CHANNEL = 0x01;
constexpr uint8_t TYPE_SPEECH = 0x02;

constexpr uint8_t FIELD_SPEECH_DATA = 0x00;
constexpr uint8_t FIELD_CHANNEL_DATA = 0x01;
constexpr uint8_t FIELD_PARITY = 0x2F;
constexpr uint8_t FIELD_CHANNEL0 = 0x40;
constexpr uint8_t FIELD_READY = 0x39;

const char PRODUCT_TEXT[] = "DV3000-EMU";
const char VERSION_TEXT[] = "V1.0 thumbdv-emu codec2-3200";

enum class Answer {
    Ready,   // reset: the chip restarts and says it is ready
    Product, // identifier, product text
    Version, // identifier, version text
    Config,  // identifier, three configuration bytes
    Status,  // identifier, status 0 (accepted)
    Parity,  // parity mode: identifier, status 0; the value switches parity fields on or off
    Silent,  // no reply field (a parity field in a request)
};

struct ControlField {
    uint8_t id;
    uint8_t valueLength; // bytes following the identifier
    Answer answer;
};

// The control fields the chip understands: identifier, value length, reply.
const ControlField CONTROL_FIELDS[] = {
    {0x33, 0, Answer::Ready},   // reset
    {0x30, 0, Answer::Product}, // product identification
    {0x31, 0, Answer::Version}, // version string
    {0x37, 0, Answer::Config},  // read configuration
    {0x3F, 1, Answer::Parity},  // parity mode
    {0x09, 1, Answer::Status},  // rate by table index
    {0x0A, 12, Answer::Status}, // rate by six control words
    {0x0B, 1, Answer::Status},  // initialise encoder / decoder / echo canceller
    {0x4B, 2, Answer::Status},  // input and output gain
    {0x32, 1, Answer::Status},  // companding
    {0x15, 2, Answer::Status},  // channel format
    {0x16, 2, Answer::Status},  // speech format
    {FIELD_CHANNEL0, 0, Answer::Status},
    {FIELD_PARITY, 1, Answer::Silent},
};

const ControlField *findControlField(uint8_t id) {
    for (const ControlField &field : CONTROL_FIELDS) {
        if (field.id == id) {
            return &field;
        }
    }
    return nullptr;
}

std::vector<uint8_t> startPacket(uint8_t type) {
    return {DV3000_START, 0, 0, type};
}

// Fills in the payload length and appends the parity field (XOR of every byte after the start
// byte, the parity identifier included) when parity is on.
std::vector<uint8_t> finishPacket(const Responder &chip, std::vector<uint8_t> packet) {
    size_t length = packet.size() - DV3000_HEADER + (chip.parity ? 2 : 0);
    packet[1] = static_cast<uint8_t>(length >> 8);
    packet[2] = static_cast<uint8_t>(length);
    if (chip.parity) {
        packet.push_back(FIELD_PARITY);
        uint8_t parity = 0;
        for (size_t i = 1; i < packet.size(); ++i) {
            parity ^= packet[i];
        }
        packet.push_back(parity);
    }
    return packet;
}

void appendText(std::vector<uint8_t> &packet, const char *text) {
    packet.insert(packet.end(), text, text + strlen(text) + 1);
}

Reply answerControl(Responder &chip, const uint8_t *payload, size_t length) {
    Reply reply;
    std::vector<uint8_t> packet = startPacket(TYPE_CONTROL);
    size_t at = 0;
    while (at < length) {
        const ControlField *field = findControlField(payload[at]);
        if (field == nullptr || at + 1 + field->valueLength > length) {
            fprintf(stderr, "thumbdv-emu: unknown or short control field 0x%02X\n", payload[at]);
            packet.push_back(payload[at]);
            packet.push_back(0x01); // status: not accepted; the rest of the packet is skipped
            break;
        }
        const uint8_t *value = payload + at + 1;
        switch (field->answer) {
        case Answer::Ready:
            chip.parity = true;
            reply.reset = true;
            packet.push_back(FIELD_READY);
            break;
        case Answer::Product:
            packet.push_back(field->id);
            appendText(packet, PRODUCT_TEXT);
            break;
        case Answer::Version:
            packet.push_back(field->id);
            appendText(packet, VERSION_TEXT);
            break;
        case Answer::Config:
            packet.insert(packet.end(), {field->id, 0x05, 0x00, 0x00});
            break;
        case Answer::Parity:
            chip.parity = value[0] != 0;
            packet.insert(packet.end(), {field->id, 0x00});
            break;
        case Answer::Status:
            packet.insert(packet.end(), {field->id, 0x00});
            break;
        case Answer::Silent:
            break;
        }
        at += 1 + field->valueLength;
    }
    reply.bytes = finishPacket(chip, std::move(packet));
    return reply;
}

// Speech request: [0x40] 0x00 n samples(n, high byte first) [0x2F p]. Reply: one channel packet.
Reply answerSpeech(Responder &chip, const uint8_t *payload, size_t length) {
    size_t at = 0;
    while (at < length && payload[at] != FIELD_SPEECH_DATA) {
        if (payload[at] == FIELD_CHANNEL0) {
            at += 1;
        } else if (payload[at] == FIELD_PARITY) {
            at += 2;
        } else {
            break;
        }
    }
    if (at + 2 > length || payload[at] != FIELD_SPEECH_DATA) {
        fprintf(stderr, "thumbdv-emu: speech packet without speech data\n");
        return {};
    }
    size_t count = payload[at + 1];
    const uint8_t *data = payload + at + 2;
    if (count == 0 || data + 2 * count > payload + length) {
        fprintf(stderr, "thumbdv-emu: speech packet with a bad sample count %zu\n", count);
        return {};
    }
    int16_t samples[EMU_FRAME_SAMPLES] = {};
    for (size_t i = 0; i < count && i < EMU_FRAME_SAMPLES; ++i) {
        samples[i] = static_cast<int16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    }
    uint8_t frame[EMU_FRAME_BYTES];
    speechCodec_encode(chip.codec, samples, count, frame);
    std::vector<uint8_t> packet = startPacket(TYPE_CHANNEL);
    packet.push_back(FIELD_CHANNEL_DATA);
    packet.push_back(EMU_FRAME_BYTES * 8);
    packet.insert(packet.end(), frame, frame + EMU_FRAME_BYTES);
    return {finishPacket(chip, std::move(packet)), false};
}

// Channel request: [0x40] 0x01 bits data((bits + 7) / 8) [0x2F p]. Reply: 160 samples.
Reply answerChannel(Responder &chip, const uint8_t *payload, size_t length) {
    size_t at = 0;
    while (at < length && payload[at] == FIELD_CHANNEL0) {
        at += 1;
    }
    if (at + 2 > length || payload[at] != FIELD_CHANNEL_DATA) {
        fprintf(stderr, "thumbdv-emu: channel packet without channel data\n");
        return {};
    }
    size_t bytes = (payload[at + 1] + 7u) / 8u;
    const uint8_t *data = payload + at + 2;
    if (data + bytes > payload + length) {
        fprintf(stderr, "thumbdv-emu: channel packet shorter than its bit count\n");
        return {};
    }
    uint8_t frame[EMU_FRAME_BYTES] = {};
    memcpy(frame, data, bytes < EMU_FRAME_BYTES ? bytes : EMU_FRAME_BYTES);
    int16_t samples[EMU_FRAME_SAMPLES];
    speechCodec_decode(chip.codec, frame, samples);
    std::vector<uint8_t> packet = startPacket(TYPE_SPEECH);
    packet.push_back(FIELD_SPEECH_DATA);
    packet.push_back(static_cast<uint8_t>(EMU_FRAME_SAMPLES));
    for (int16_t sample : samples) {
        packet.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
        packet.push_back(static_cast<uint8_t>(sample));
    }
    return {finishPacket(chip, std::move(packet)), false};
}

} // namespace

Reply responder_answer(Responder &chip, const uint8_t *packet, size_t length) {
    if (length < DV3000_HEADER) {
        return {};
    }
    const uint8_t *payload = packet + DV3000_HEADER;
    size_t payloadLength = length - DV3000_HEADER;
    switch (packet[3]) {
    case TYPE_CONTROL:
        return answerControl(chip, payload, payloadLength);
    case TYPE_SPEECH:
        return answerSpeech(chip, payload, payloadLength);
    case TYPE_CHANNEL:
        return answerChannel(chip, payload, payloadLength);
    default:
        fprintf(stderr, "thumbdv-emu: ignoring packet type 0x%02X\n", packet[3]);
        return {};
    }
}
