// The emulated vocoder chip. Every request is a list of fields (identifier, then a value whose
// length the identifier fixes); the reply repeats each identifier with its result. Control fields
// come from one table; speech packets (type 0x02) are encoded to one channel packet and channel
// packets (type 0x01) decoded to one speech packet of 160 samples. Replies are framed by the
// service's own packet builders, so both sides share one frame layout.
#include "tools/thumbdv-emu/responder.h"

#include "waveform/vocoder/dv3000.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t FIELD_PARITY = 0x2F;     // parity byte: XOR of the packet after the start byte
constexpr uint8_t FIELD_RATE_INDEX = 0x09; // rate by table index
constexpr uint8_t FIELD_SPEECH_FMT = 0x16; // speech format
constexpr uint8_t STATUS_ACCEPTED = 0x00;  // second byte of a configuration reply field
constexpr uint8_t STATUS_REFUSED = 0x01;
constexpr size_t MAX_REPLY = DV3000_SPEECH_REPLY_SIZE(DV3000_FRAME_SAMPLES) + 2;

static_assert(EMU_FRAME_BYTES == DV3000_AMBE_BYTES && EMU_FRAME_SAMPLES == DV3000_FRAME_SAMPLES);

const char PRODUCT_TEXT[] = "DV3000-EMU";
const char VERSION_TEXT[] = "V1.0 thumbdv-emu codec2-3200";

enum class Answer {
    Ready,   // reset: the chip restarts and says it is ready
    Product, // identifier, product text
    Version, // identifier, version text
    Config,  // identifier, three configuration bytes
    Status,  // identifier, status accepted
    Parity,  // parity mode: identifier, status; the value switches parity fields on or off
    Silent,  // no reply field (a parity field in a request)
};

struct ControlField {
    uint8_t id;
    uint8_t valueLength; // bytes following the identifier
    Answer answer;
};

// The control fields the chip understands: identifier, value length, reply.
const ControlField CONTROL_FIELDS[] = {
    {DV3000_FIELD_RESET, 0, Answer::Ready},
    {DV3000_FIELD_PRODUCT_ID, 0, Answer::Product},
    {DV3000_FIELD_VERSION, 0, Answer::Version},
    {DV3000_FIELD_READ_CONFIG, 0, Answer::Config},
    {DV3000_FIELD_PARITY_MODE, 1, Answer::Parity},
    {FIELD_RATE_INDEX, 1, Answer::Status},
    {DV3000_FIELD_RATE_CONTROL, 12, Answer::Status}, // six control words
    {DV3000_FIELD_INIT, 1, Answer::Status},
    {DV3000_FIELD_GAIN, 2, Answer::Status}, // input and output gain
    {DV3000_FIELD_COMPANDING, 1, Answer::Status},
    {DV3000_FIELD_CHANNEL_FORMAT, 2, Answer::Status},
    {FIELD_SPEECH_FMT, 2, Answer::Status},
    {DV3000_FIELD_CHANNEL_0, 0, Answer::Status},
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

// A built packet; appends the parity field (and counts it in the length) when parity is on.
std::vector<uint8_t> finish(const Responder &chip, const uint8_t *packet, size_t length) {
    std::vector<uint8_t> out(packet, packet + length);
    if (length == 0 || !chip.parity) {
        return out;
    }
    size_t payload = length - DV3000_HEADER_SIZE + 2;
    out[1] = static_cast<uint8_t>(payload >> 8);
    out[2] = static_cast<uint8_t>(payload);
    out.push_back(FIELD_PARITY);
    uint8_t parity = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        parity ^= out[i];
    }
    out.push_back(parity);
    return out;
}

void appendText(std::vector<uint8_t> &fields, const char *text) {
    fields.insert(fields.end(), text, text + strlen(text) + 1);
}

Reply answerControl(Responder &chip, const uint8_t *payload, size_t length) {
    Reply reply;
    std::vector<uint8_t> fields;
    size_t at = 0;
    while (at < length) {
        const ControlField *field = findControlField(payload[at]);
        if (field == nullptr || at + 1 + field->valueLength > length) {
            fprintf(stderr, "thumbdv-emu: unknown or short control field 0x%02X\n", payload[at]);
            fields.insert(fields.end(), {payload[at], STATUS_REFUSED}); // the rest is skipped
            break;
        }
        const uint8_t *value = payload + at + 1;
        switch (field->answer) {
        case Answer::Ready:
            chip.parity = true;
            reply.reset = true;
            fields.push_back(DV3000_FIELD_READY);
            break;
        case Answer::Product:
            fields.push_back(field->id);
            appendText(fields, PRODUCT_TEXT);
            break;
        case Answer::Version:
            fields.push_back(field->id);
            appendText(fields, VERSION_TEXT);
            break;
        case Answer::Config:
            fields.insert(fields.end(), {field->id, 0x05, 0x00, 0x00});
            break;
        case Answer::Parity:
            chip.parity = value[0] != 0;
            fields.insert(fields.end(), {field->id, STATUS_ACCEPTED});
            break;
        case Answer::Status:
            fields.insert(fields.end(), {field->id, STATUS_ACCEPTED});
            break;
        case Answer::Silent:
            break;
        }
        at += 1 + field->valueLength;
    }
    uint8_t packet[MAX_REPLY + 256];
    size_t built = dv3000_buildPacket(DV3000_TYPE_CONTROL, fields.data(), fields.size(), packet,
                                      sizeof packet);
    reply.bytes = finish(chip, packet, built);
    return reply;
}

// Speech request: [0x40] 0x00 n samples(n, high byte first) [0x2F p]. Reply: one channel packet.
Reply answerSpeech(Responder &chip, const uint8_t *payload, size_t length) {
    size_t at = 0;
    while (at < length && payload[at] != DV3000_FIELD_SPEECH_DATA) {
        if (payload[at] == DV3000_FIELD_CHANNEL_0) {
            at += 1;
        } else if (payload[at] == FIELD_PARITY) {
            at += 2;
        } else {
            break;
        }
    }
    if (at + 2 > length || payload[at] != DV3000_FIELD_SPEECH_DATA) {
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
    uint8_t packet[DV3000_CHANNEL_PACKET_SIZE];
    size_t built = dv3000_buildChannelReply(frame, packet, sizeof packet);
    return {finish(chip, packet, built), false};
}

// Channel request: [0x40] 0x01 bits data((bits + 7) / 8) [0x2F p]. Reply: 160 samples.
Reply answerChannel(Responder &chip, const uint8_t *payload, size_t length) {
    size_t at = 0;
    while (at < length && payload[at] == DV3000_FIELD_CHANNEL_0) {
        at += 1;
    }
    if (at + 2 > length || payload[at] != DV3000_FIELD_CHANNEL_DATA) {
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
    uint8_t packet[MAX_REPLY];
    size_t built = dv3000_buildSpeechReply(samples, EMU_FRAME_SAMPLES, packet, sizeof packet);
    return {finish(chip, packet, built), false};
}

} // namespace

Reply responder_answer(Responder &chip, const uint8_t *packet, size_t length) {
    if (length < DV3000_HEADER_SIZE) {
        return {};
    }
    const uint8_t *payload = packet + DV3000_HEADER_SIZE;
    size_t payloadLength = length - DV3000_HEADER_SIZE;
    switch (packet[3]) {
    case DV3000_TYPE_CONTROL:
        return answerControl(chip, payload, payloadLength);
    case DV3000_TYPE_SPEECH:
        return answerSpeech(chip, payload, payloadLength);
    case DV3000_TYPE_CHANNEL:
        return answerChannel(chip, payload, payloadLength);
    default:
        fprintf(stderr, "thumbdv-emu: ignoring packet type 0x%02X\n", packet[3]);
        return {};
    }
}
