// libFuzzer target: arbitrary bytes as the radio's command-connection stream.
//
// Byte 0 seeds the read sizes (1 to 2048 bytes per read, so delimiters and 0xFF sequences fall on
// every read boundary) and chooses the set-up: bit 0 a controlled slice 0, bit 1 with owner 0xA,
// bit 2 an explicit transmit selection of slice 0. Every line goes through the status step; every
// effect is formatted. The framing must never hand out a line longer than its buffer, the step
// never more effects than its array, and the transmit state must stay one of its three values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/radio_link/status_processor_step.h"
#include "waveform/radio_link/traffic_cop_framing.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

struct Stream {
    const uint8_t *data;
    size_t size;
    size_t offset;
    uint32_t seed;
};

long readStream(void *context, uint8_t *buffer, size_t capacity) {
    Stream *stream = static_cast<Stream *>(context);
    if (stream->offset == stream->size)
        return LINE_READ_CLOSED;
    stream->seed = stream->seed * 1103515245u + 12345u;
    size_t want = 1 + (stream->seed >> 8) % capacity;
    size_t left = stream->size - stream->offset;
    size_t count = want < left ? want : left;
    memcpy(buffer, stream->data + stream->offset, count);
    stream->offset += count;
    return static_cast<long>(count);
}

void discard(const char *, size_t, void *) {}

void formatAll(const StatusEffects *effects) {
    check(effects->count <= STATUS_EFFECTS_MAX);
    char text[512];
    for (size_t i = 0; i < effects->count; i++) {
        const StatusEffect *effect = &effects->items[i];
        if (effect->kind == STATUS_EFFECT_MESSAGE)
            check(statusEffect_formatMessage(effect, text, sizeof text) >= 0);
        if (effect->kind == STATUS_EFFECT_RX_SETTINGS || effect->kind == STATUS_EFFECT_RESPOND)
            check(statusEffect_commandText(effect, effect->values[1], text, sizeof text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    log_setSink(discard, nullptr);
    Stream stream = {data + 1, size - 1, 0, data[0]};
    StatusState state = {};
    StatusEffects effects;
    if (data[0] & 1) {
        statusStep_selectControlledSlice(&state, 0, (data[0] & 2) != 0, 0xA, &effects);
        formatAll(&effects);
    }
    if (data[0] & 4) {
        statusStep_applyTxSelection(&state, true, 0, true, &effects);
        formatAll(&effects);
    }
    LineAccumulator accumulator;
    if (!lineAccumulator_init(&accumulator))
        return 0;
    const LineSource source = {readStream, &stream, nullptr};
    for (;;) {
        char *line = nullptr;
        ServiceResult result = lineAccumulator_next(&accumulator, &source, &line);
        check(accumulator.length <= accumulator.capacity);
        if (result == RESULT_CONNECTION_CLOSED)
            break;
        if (result != RESULT_OK)
            continue;
        size_t length = strlen(line);
        check(length > 0 && length < LINE_BUFFER_SIZE);
        statusStep_line(&state, line, &effects);
        formatAll(&effects);
        check(state.tx.txState <= TX_UNKEY_REQUESTED);
        check(state.tx.sourceClass <= TX_SOURCE_TUNE);
        utils_free(line);
    }
    lineAccumulator_free(&accumulator);
    return 0;
}
