// Audio sources of radio-sim: f32le and WAV files and a queue of clips played one packet at a time.
// Single-threaded (the sim's loop); the player never allocates while filling.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

struct AudioClip {
    std::string name; // file path, or "echo"
    std::vector<float> samples;
    bool echo = false; // a play-back of the service's transmit output
};

// Clips in the order queued; the front one plays, then the next, then silence.
struct AudioPlayer {
    std::deque<AudioClip> queue;
    size_t position = 0;  // next sample of the front clip
    bool started = false; // the front clip's start has been reported
};

// A clip that started or ended within the packet just filled.
struct AudioNote {
    bool start;
    std::string name;
    bool echo;
};

// Reads a whole f32le file (24 kHz mono), or the left channel of a 24 kHz WAV file, scaled by gain
// (negated with negate). Returns false with *error when the file cannot be read, its raw size is
// not a multiple of 4 bytes, or the WAV file is unreadable or at another rate.
bool audioFile_load(const std::string &path, float gain, bool negate, std::vector<float> *samples,
                    std::string *error);

void audioPlayer_queue(AudioPlayer *player, AudioClip clip);
// Drops every clip.
void audioPlayer_clear(AudioPlayer *player);
// Fills count samples: queued clips back to back, then zeros. Notes the clips that started or
// ended (a clip of 0 samples starts and ends at once).
void audioPlayer_fill(AudioPlayer *player, float *out, size_t count, std::vector<AudioNote> *notes);
