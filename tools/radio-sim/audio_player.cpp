// Audio sources of radio-sim: file loading and the clip queue.
#include "tools/radio-sim/audio_player.h"

#include "tools/common/wav.h"
#include "tools/radio-sim/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The left channel of a WAV file held in bytes; it must run at 24000 samples/s.
bool wavSamples(const std::string &path, std::vector<uint8_t> *bytes, std::vector<float> *samples,
                std::string *error) {
    // The header reader takes a stream, so the loaded bytes are wrapped in one; the samples are
    // later converted straight from the vector.
    FILE *memory = fmemopen(bytes->data(), bytes->size(), "rb");
    if (memory == nullptr) {
        *error = textf("cannot read %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    uint8_t magic[WAV_MAGIC_BYTES];
    WavFormat format;
    uint64_t dataBytes = 0;
    char why[200] = "";
    // The magic bytes are consumed here, so wav_readHeader starts just behind them. A short read
    // skips that call and leaves why empty.
    const bool read = fread(magic, 1, sizeof magic, memory) == sizeof magic &&
                      wav_readHeader(memory, &format, &dataBytes, why, sizeof why) == WAV_OK;
    // The samples start where the header reader stopped, and this position must be taken before
    // the stream is closed.
    const long start = read ? ftell(memory) : 0;
    fclose(memory);
    if (!read) {
        *error = textf("%s: not a WAV file that can be read: %s", path.c_str(), why);
        return false;
    }
    if (format.rate != 24000) {
        *error = textf("%s: the WAV file runs at %u samples/s; radio-sim plays 24000 (resample it, "
                       "e.g. sox IN -r 24000 OUT.wav)",
                       path.c_str(), format.rate);
        return false;
    }
    // The smaller of the header's data size and the bytes really there counts, so a cut-off file
    // is not read past its end. With start 44, 1044 bytes in the file and a header claiming 4000,
    // 1000 bytes are used; at a blockAlign of 4 that gives 250 samples. An incomplete last block
    // is dropped by the division.
    uint64_t available = bytes->size() - static_cast<size_t>(start);
    if (dataBytes != WAV_SIZE_UNKNOWN && dataBytes < available) {
        available = dataBytes;
    }
    samples->resize(static_cast<size_t>(available / format.blockAlign));
    wav_leftSamples(format, bytes->data() + start, samples->size(), samples->data());
    return true;
}

} // namespace

bool audioFile_load(const std::string &path, float gain, bool negate, std::vector<float> *samples,
                    std::string *error) {
    samples->clear();
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = textf("cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart
    // afterwards, while the file is still open.
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = textf("cannot read %s", path.c_str());
        return false;
    }
    float scale = negate ? -gain : gain;
    // The content decides the format, not the file name; whatever lacks the WAV signature is taken
    // as raw floats.
    if (wav_isRiffWave(bytes.data(), bytes.size())) {
        if (!wavSamples(path, &bytes, samples, error)) {
            return false;
        }
        for (float &sample : *samples) {
            sample *= scale;
        }
        return true;
    }
    // An empty file passes this test and loads as a clip of 0 samples.
    if (bytes.size() % 4 != 0) {
        *error = textf("%s: %zu bytes is not a whole number of 32-bit floats", path.c_str(),
                       bytes.size());
        return false;
    }
    samples->resize(bytes.size() / 4);
    for (size_t i = 0; i < samples->size(); ++i) {
        // The bytes are put together lowest first, so the result does not depend on the host's
        // byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0. memcpy then reinterprets the
        // bits without breaking the aliasing rules.
        uint32_t bits = static_cast<uint32_t>(bytes[i * 4]) |
                        static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                        static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                        static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
        float value;
        memcpy(&value, &bits, sizeof value);
        (*samples)[i] = value * scale;
    }
    return true;
}

void audioPlayer_queue(AudioPlayer *player, AudioClip clip) {
    player->queue.push_back(std::move(clip));
}

// position and started describe the front clip, so they are reset together with the queue. A clip
// cut off this way gets no end note.
void audioPlayer_clear(AudioPlayer *player) {
    player->queue.clear();
    player->position = 0;
    player->started = false;
}

// A clip longer than the packet is resumed on the next call through position and started. With
// packets of 128, a clip of 300 samples fills two, puts 44 samples in the third, and leaves 84 for
// the next clip or for zeros.
void audioPlayer_fill(AudioPlayer *player, float *out, size_t count,
                      std::vector<AudioNote> *notes) {
    size_t filled = 0;
    while (!player->queue.empty()) {
        AudioClip &clip = player->queue.front();
        if (!player->started) {
            notes->push_back({true, clip.name, clip.echo});
            player->started = true;
        }
        while (filled < count && player->position < clip.samples.size()) {
            out[filled++] = clip.samples[player->position++];
        }
        if (player->position < clip.samples.size()) {
            return; // the packet is full
        }
        // The note copies the name before pop_front destroys the clip that the reference points
        // to. A clip that ends exactly with the packet is reported in this packet, not the next.
        notes->push_back({false, clip.name, clip.echo});
        player->queue.pop_front();
        player->position = 0;
        player->started = false;
        // Leaving here keeps the next clip's start note for the call that can carry its first
        // sample.
        if (filled == count) {
            return;
        }
    }
    while (filled < count) {
        out[filled++] = 0.0f;
    }
}
