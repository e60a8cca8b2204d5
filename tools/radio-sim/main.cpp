// radio-sim: a stand-in for the networked SDR radio. Serves the command API and the audio
// streams to one waveform service, checks and records what it sends, and plays scenarios with
// faults (see --help).
#include "tools/radio-sim/net.h"
#include "tools/radio-sim/sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Appends to *content without clearing it, so the caller passes an empty string. The file is
// opened in binary mode, so the bytes arrive unchanged, and an empty file succeeds with nothing
// appended.
bool readFile(const std::string &path, std::string *content, std::string *error) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        content->append(chunk, got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it has to be asked before fclose ends the stream.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = "cannot read " + path;
    }
    return !failed;
}

// The scenario and every audio file, read before anything is bound.
bool loadInputs(Sim *sim, std::string *error) {
    const SimOptions &options = sim->options;
    if (!options.scenario.empty()) {
        std::string content;
        if (!readFile(options.scenario, &content, error)) {
            return false;
        }
        if (!scenario_parse(content, &sim->actions, error)) {
            *error = options.scenario + ": " + *error;
            return false;
        }
    }
    if (!options.rxAudio.empty() &&
        !audioFile_load(options.rxAudio, options.rxGain, options.rxNegate, &sim->rxAudio, error)) {
        return false;
    }
    // One noise state is seeded once and passed on from the receive audio to each played file, in
    // the order the scenario first names them. Reordering these calls would hand a file a
    // different state.
    ImpairNoise noise;
    impairNoise_seed(&noise, options.rxImpair.seed);
    audioImpair_apply(options.rxImpair, &noise, &sim->rxAudio);
    if (!options.micAudio.empty() &&
        !audioFile_load(options.micAudio, 1.0f, false, &sim->micAudio, error)) {
        return false;
    }
    // Echo is kept when the option asks for it or when the parsed scenario contains at least one
    // Echo action, so the scenario must be parsed before this loop.
    sim->keepEcho = options.echo;
    for (const ScenarioAction &action : sim->actions) {
        if (action.kind == ActionKind::Echo) {
            sim->keepEcho = true;
        }
        // A file named by several PlayRx actions is loaded and impaired once, under its path as
        // the key. It gets the receive gain but not rxNegate.
        if (action.kind == ActionKind::PlayRx && sim->playFiles.count(action.text) == 0) {
            std::vector<float> &samples = sim->playFiles[action.text];
            if (!audioFile_load(action.text, options.rxGain, false, &samples, error)) {
                return false;
            }
            audioImpair_apply(options.rxImpair, &noise, &samples);
        }
    }
    return true;
}

bool openSockets(Sim *sim, std::string *error) {
    const SimOptions &options = sim->options;
    sim->listener = net_listenTcp(options.addr, options.tcpPort, error);
    if (sim->listener < 0) {
        return false;
    }
    sim->udp = net_bindUdp(options.addr, options.udpPort, error);
    if (sim->udp < 0) {
        return false;
    }
    // Port 0 lets the system pick a free port; only the source address of this socket is
    // configured.
    sim->foreignUdp = net_bindUdp(options.foreignAddr, 0, error);
    return sim->foreignUdp >= 0;
}

} // namespace

int main(int argc, char **argv) {
    static Sim sim; // large; lives for the whole process
    int exitCode = 0;
    if (!simOptions_parse(argc, argv, &sim.options, &exitCode)) {
        return exitCode;
    }
    std::string error;
    // Exit code 2 means that an input could not be loaded; 1 covers sockets, recording and,
    // further down, whatever sim_run returns.
    if (!loadInputs(&sim, &error)) {
        fprintf(stderr, "radio-sim: %s\n", error.c_str());
        return 2;
    }
    if (!openSockets(&sim, &error)) {
        fprintf(stderr, "radio-sim: %s\n", error.c_str());
        return 1;
    }
    // Opening the recorder truncates the files of an earlier run, so it comes after the sockets: a
    // start that fails on a busy port leaves the old recording alone.
    if (!sim.options.recordDir.empty() &&
        !recorder_open(&sim.recorder, sim.options.recordDir, &error)) {
        fprintf(stderr, "radio-sim: --record: %s\n", error.c_str());
        return 1;
    }
    printf("radio-sim: listening tcp=%s:%u udp=%s:%u\n", sim.options.addr.c_str(),
           sim.options.tcpPort, sim.options.addr.c_str(), sim.options.udpPort);
    // Standard output is fully buffered when it goes to a pipe. Without the flush, a script
    // waiting for this line would not see it while the simulator runs.
    fflush(stdout);
    int code = sim_run(&sim);
    if (code != 0) {
        fprintf(stderr, "radio-sim: writing the recorded files failed\n");
    }
    close(sim.listener);
    close(sim.udp);
    close(sim.foreignUdp);
    return code;
}
