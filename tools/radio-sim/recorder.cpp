// The recorded files of radio-sim.
#include "tools/radio-sim/recorder.h"

#include "tools/radio-sim/text.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

namespace {

// Ties a file name to the Recorder member that holds its stream, so that opening, flushing and
// closing can walk one table.
struct FileEntry {
    const char *name;
    FILE *Recorder::*file;
};

// A new recorded file needs an entry here; without one it is not opened, flushed or closed by the
// loops below.
const FileEntry FILES[] = {
    {"commands.tsv", &Recorder::commands},     {"packets.tsv", &Recorder::packets},
    {"rx_out.f32", &Recorder::rxOut},          {"tx_out.f32", &Recorder::txOut},
    {"violations.txt", &Recorder::violations}, {"events.tsv", &Recorder::events},
    {"rx_out.wav", &Recorder::rxWavFile},      {"tx_out.wav", &Recorder::txWavFile},
};

constexpr uint32_t RECORD_RATE = 24000;

// Creates every missing folder of the path.
bool makeFolders(const std::string &dir, std::string *error) {
    // Cuts the path at each slash and at its end: "a/b" makes "a", then "a/b". Starting at 1 keeps
    // a leading slash from giving an empty name.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') {
            continue;
        }
        std::string part = dir.substr(0, at);
        // A folder that is already there is no error, which lets a run record into the same place
        // again.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = textf("cannot create %s: %s", part.c_str(), strerror(errno));
            return false;
        }
    }
    // mkdir also reports EEXIST for a plain file of that name, so the final path is checked to be
    // a folder. An empty path skips the loop and fails here.
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = textf("%s is not a folder", dir.c_str());
        return false;
    }
    return true;
}

// A null file means that nothing is being recorded, and the text is dropped. A failure only sets
// writeFailed, which stays set until recorder_flush or recorder_close reports it.
void line(Recorder *recorder, FILE *file, const std::string &text) {
    if (file != nullptr && fputs(text.c_str(), file) < 0) {
        recorder->writeFailed = true;
    }
}

} // namespace

bool recorder_open(Recorder *recorder, const std::string &dir, std::string *error) {
    if (!makeFolders(dir, error)) {
        return false;
    }
    for (const FileEntry &entry : FILES) {
        std::string path = dir + "/" + entry.name;
        FILE *file = fopen(path.c_str(), "wb");
        if (file == nullptr) {
            *error = textf("cannot create %s: %s", path.c_str(), strerror(errno));
            // Closes the files opened so far. The walk covers the whole table, so the members not
            // reached yet must be null when recorder_open is called.
            recorder_close(recorder);
            return false;
        }
        recorder->*(entry.file) = file;
    }
    // The WAV writers work on streams from the table, so they can start only after the loop has
    // opened every file.
    if (!wavWriter_start(&recorder->rxWav, recorder->rxWavFile, RECORD_RATE) ||
        !wavWriter_start(&recorder->txWav, recorder->txWavFile, RECORD_RATE)) {
        *error = textf("cannot write the WAV headers in %s", dir.c_str());
        recorder_close(recorder);
        return false;
    }
    return true;
}

void recorder_command(Recorder *recorder, double ms, const std::string &number,
                      const std::string &text) {
    line(recorder, recorder->commands,
         textf("%s\t%.3f\t%s\n", number.c_str(), ms, textEscape_field(text).c_str()));
}

void recorder_packet(Recorder *recorder, double ms, const VitaCheck &check, size_t length) {
    std::string verdict = check.reason == nullptr ? "ok" : std::string("bad:") + check.reason;
    // Without known fields, dashes fill their columns, so both kinds of line have eight columns
    // and the verdict is the last in each.
    if (!check.fieldsKnown) {
        line(recorder, recorder->packets,
             textf("%.3f\t-\t-\t%zu\t-\t-\t-\t%s\n", ms, length, verdict.c_str()));
        return;
    }
    line(recorder, recorder->packets,
         textf("%.3f\t0x%08X\t%u\t%zu\t0x%08X\t%u\t%llu\t%s\n", ms, check.streamId, check.count,
               length, check.header, check.seconds,
               static_cast<unsigned long long>(check.picoseconds), verdict.c_str()));
}

// Writes the same samples twice, as bare floats in the machine's byte order and through the WAV
// writer. Each output is checked on its own, so a failure of one does not stop the other.
void recorder_samples(Recorder *recorder, bool tx, const float *samples, size_t count) {
    FILE *file = tx ? recorder->txOut : recorder->rxOut;
    if (file != nullptr && fwrite(samples, sizeof *samples, count, file) != count) {
        recorder->writeFailed = true;
    }
    WavWriter *wav = tx ? &recorder->txWav : &recorder->rxWav;
    if (wav->file != nullptr && !wavWriter_write(wav, samples, count)) {
        recorder->writeFailed = true;
    }
}

void recorder_violation(Recorder *recorder, double ms, const char *area, const std::string &what) {
    std::string field = textEscape_field(what);
    // Goes to standard error even when nothing is being recorded; only the file line depends on an
    // open recorder.
    fprintf(stderr, "radio-sim: violation: %s: %s\n", area, field.c_str());
    line(recorder, recorder->violations, textf("%.3f\t%s\t%s\n", ms, area, field.c_str()));
}

void recorder_event(Recorder *recorder, double ms, const char *event, const std::string &detail) {
    line(recorder, recorder->events,
         textf("%.3f\t%s\t%s\n", ms, event, textEscape_field(detail).c_str()));
}

bool recorder_flush(Recorder *recorder) {
    // The WAV writers go first, so that whatever they put into their streams is pushed out by the
    // fflush loop.
    for (WavWriter *wav : {&recorder->rxWav, &recorder->txWav}) {
        if (wav->file != nullptr && !wavWriter_flush(wav)) {
            recorder->writeFailed = true;
        }
    }
    for (const FileEntry &entry : FILES) {
        FILE *file = recorder->*(entry.file);
        if (file != nullptr && fflush(file) != 0) {
            recorder->writeFailed = true;
        }
    }
    return !recorder->writeFailed;
}

bool recorder_close(Recorder *recorder) {
    // Flushes while the streams are still open. The writers' pointers are then cleared, because
    // recorder_samples and recorder_flush test them and would otherwise use a closed stream.
    recorder_flush(recorder);
    recorder->rxWav.file = nullptr;
    recorder->txWav.file = nullptr;
    for (const FileEntry &entry : FILES) {
        // A reference to the member, so the null stored below reaches the recorder. A second close
        // then finds nothing to do and returns the same result.
        FILE *&file = recorder->*(entry.file);
        // fclose can still fail while writing the last buffered data, so its result counts too.
        if (file != nullptr && fclose(file) != 0) {
            recorder->writeFailed = true;
        }
        file = nullptr;
    }
    return !recorder->writeFailed;
}
