// Audio sources of radio-sim: file loading and the clip queue.
#include "tools/radio-sim/audio_player.h"

#include "tools/radio-sim/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = textf("cannot read %s", path.c_str());
        return false;
    }
    if (bytes.size() % 4 != 0) {
        *error = textf("%s: %zu bytes is not a whole number of 32-bit floats", path.c_str(),
                       bytes.size());
        return false;
    }
    float scale = negate ? -gain : gain;
    samples->resize(bytes.size() / 4);
    for (size_t i = 0; i < samples->size(); ++i) {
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

void audioPlayer_clear(AudioPlayer *player) {
    player->queue.clear();
    player->position = 0;
    player->started = false;
}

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
        notes->push_back({false, clip.name, clip.echo});
        player->queue.pop_front();
        player->position = 0;
        player->started = false;
        if (filled == count) {
            return;
        }
    }
    while (filled < count) {
        out[filled++] = 0.0f;
    }
}
