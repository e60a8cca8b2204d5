// Receiver impairment matrix. One transmission (radio header, 63 voice frames with the message
// and the slow-data header copy, the end pattern) between 0.3 s and 1 s of no signal, white noise
// everywhere at 8 and 14 dB (signal RMS / noise RMS), then one impairment of a real radio at a
// time. Each cell runs N seeded trials through the improved chain, the plain chain and, when
// dsdccx is installed, dsdcc on the same samples (48 kHz 16-bit, run in a scratch folder with
// -o /dev/null). Counted per trial: the header found (radio header or slow-data copy, every byte
// right), the message reported (the service's rule: with the improved chain only a confirmed
// message, see message_vote.h; the plain chain and dsdcc every one), the end found (the end
// pattern, not a loss of sync; dsdccx does not say), voice frames passed on within 63 +- 1
// (dsdcc: its "MBE:" lines), their mean, and WRONG headers or messages (reported with other
// content; must stay 0; a partial dsdcc message that is a prefix of the right one is not counted
// wrong). Then a clean signal at an offset of +-1.0 level, and the speed: the improved chain in
// process with both polarities, and dstar-decode against dsdccx on ten minutes of signal (user
// time of the child processes). A figure report; it never passes or fails.
// Options: --trials N (default 10), --no-dsdcc, --keep DIR (keep the scratch files there).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/impairments/impairments.h"
#include "bench/support/air_samples.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/message_vote.h"
#include "waveform/dstar/rx_chain.h"

namespace {

// Builds one clean transmission, degrades it with impair for each noise level, case and trial, and
// gives the same samples to each receiver. runChain covers the two in-process chains; runDsdccOn
// goes through files, from writeS16At48k over runDsdcc to dsdccOutcome. Both return an Outcome,
// which a Tally sums up and printRow prints. main sets scratch and haveDsdcc before anything uses
// them, prints the tables, and then times the receivers on a ten-minute signal.
constexpr double RATE = 24000.0;
constexpr size_t FRAMES = 63;
const char MYCALL[] = "N0CALL  ";
const char MESSAGE[] = "IMPAIRMENT BENCH 123";
const int SNR_DB[] = {8, 14};

// clang-format off
const ImpairmentCase CASES[] = {
    {"none",                   Impairment::None,        0,     0},
    {"offset +0.4 level",      Impairment::Offset,      0.4,   0},
    {"offset -0.4 level",      Impairment::Offset,     -0.4,   0},
    {"offset +0.6 level",      Impairment::Offset,      0.6,   0},
    {"offset -0.6 level",      Impairment::Offset,     -0.6,   0},
    {"offset +0.8 level",      Impairment::Offset,      0.8,   0},
    {"offset -0.8 level",      Impairment::Offset,     -0.8,   0},
    {"drift -0.5 to +0.5",     Impairment::Drift,       0.5,   0},
    {"drift +0.5 to -0.5",     Impairment::Drift,      -0.5,   0},
    {"high-pass 300 Hz",       Impairment::HighPass,    300,   0},
    {"high-pass 30 Hz",        Impairment::HighPass,    30,    0},
    {"low-pass 3 kHz",         Impairment::LowPass,     3000,  0},
    {"pre-emphasis 750 us",    Impairment::PreEmphasis, 0,     0},
    {"de-emphasis 750 us",     Impairment::DeEmphasis,  0,     0},
    {"dropouts 5 % of 20 ms",  Impairment::Dropouts,    0.05,  0},
    {"dropouts 20 % of 20 ms", Impairment::Dropouts,    0.20,  0},
    {"echo 0.5 at 83 us",      Impairment::Echo,        0.5,   2},
    {"echo 0.3 at 500 us",     Impairment::Echo,        0.3,   12},
    {"level x0.1",             Impairment::Level,       0.1,   0},
    {"level x10, clipped",     Impairment::Level,       10,    0},
    {"clock +2000 ppm",        Impairment::Clock,       2000,  0},
    {"clock -2000 ppm",        Impairment::Clock,      -2000,  0},
};
// clang-format on
constexpr size_t CASE_COUNT = sizeof CASES / sizeof CASES[0];

// Returns the clean samples and fills header39 with the header the receivers are expected to find;
// the buffer must hold DSTAR_HEADER_DATA_BYTES.
std::vector<float> transmission(uint8_t *header39) {
    std::vector<float> x(static_cast<size_t>(0.3 * RATE), 0.0f);
    const std::vector<float> t = airSamples_transmission({
        .mycall = "N0CALL",
        .suffix = "BNCH",
        .urcall = "CQCQCQ",
        .rpt1 = "N0RPT  B",
        .rpt2 = "N0RPT  G",
        .message = MESSAGE,
        .frames = FRAMES,
        .endPattern = true,
        .tail = static_cast<size_t>(1.0 * RATE),
        .throughRadio = true,
    });
    x.insert(x.end(), t.begin(), t.end());
    // The expected header comes from a second codec given the same station fields as the
    // transmission above. The two lists must be changed together, or correctly received headers
    // would count as wrong.
    DStarCodec codec;
    dstarCodec_init(&codec);
    dstarCodec_setStation(&codec, "N0CALL", "BNCH", "CQCQCQ", "N0RPT  B", "N0RPT  G", MESSAGE);
    DStarTxHeader tx;
    dstarCodec_buildTxHeader(&codec, &tx);
    std::memcpy(header39, tx.sealedHeader, DSTAR_HEADER_DATA_BYTES);
    return x;
}

// Result of one trial. The flags only ever go from false to true, and a right and a wrong header
// (or message) can both be set in the same trial.
struct Outcome {
    bool header = false, message = false, end = false;
    bool wrongHeader = false, wrongMessage = false;
    int frames = 0;
};

// Sums over the trials of one table cell. The flags add as 0 or 1, so the columns count trials,
// not events; a header found twice in a trial counts once.
struct Tally {
    int trials = 0, header = 0, message = 0, end = 0, framesOk = 0, wrongHeader = 0,
        wrongMessage = 0;
    long frames = 0;
    void add(const Outcome &o) {
        ++trials;
        header += o.header;
        message += o.message;
        end += o.end;
        // 62, 63 and 64 frames pass. FRAMES is unsigned, so without the cast 62 - 63 would wrap
        // round to a huge number.
        framesOk += std::abs(o.frames - static_cast<int>(FRAMES)) <= 1;
        wrongHeader += o.wrongHeader;
        wrongMessage += o.wrongMessage;
        frames += o.frames;
    }
};

Outcome runChain(const DStarRxChainConfig &config, const std::vector<float> &x,
                 const uint8_t *header39) {
    static DStarCodec codec;
    // The codec is static and shared by all calls, so it must be initialised here, or the previous
    // trial's state would leak into this one. For the same reason two calls must not overlap.
    dstarCodec_init(&codec);
    const DStarRxSyncPolicy policy{2, 3, 1, 24}; // the service's defaults
    dstarCodec_setRxSyncPolicy(&codec, &policy);
    dstarCodec_setLateEntry(&codec, true);
    // A new chain per trial, destroyed at the end, so no receiver state passes from one trial to
    // the next.
    DStarRxChain *chain = dstarRxChain_create(&config);
    dstarRxChain_prepareCodec(chain, &codec);
    // Messages as the service reports them: with bit reliabilities only confirmed ones (the
    // confirmed text), with the plain chain every one.
    const bool judged = config.front != DSTAR_RX_FRONT_PLAIN;
    DStarMessageVote vote;
    dstarMessageVote_reset(&vote);
    Outcome o;
    for (float v : x) {
        DStarRxEvents e;
        // The events are read only after a return of 1; e is not initialised here, and for other
        // samples there is nothing to look at.
        if (dstarRxChain_process(chain, &codec, v, &e) != 1)
            continue;
        // The conditional selects which of the two flags is set: a single differing byte turns the
        // header from found into wrong.
        if (e.headerValid)
            (std::memcmp(e.header, header39, DSTAR_HEADER_DATA_BYTES) == 0 ? o.header
                                                                           : o.wrongHeader) = true;
        // A header that comes together with a voice frame belongs to an over already running, so
        // the votes collected so far are kept.
        if (e.headerValid && !e.voiceValid)
            dstarMessageVote_reset(&vote); // a radio header: a new over
        if (e.messageValid) {
            const char *text = e.message;
            // Declared outside the branch because text may point into it when it is compared
            // below.
            DStarMessageDecision decision{};
            bool reported = true;
            if (judged) {
                uint32_t weakBits = 0, slowBits = 0;
                dstarRxChain_slowDataQuality(chain, &weakBits, &slowBits);
                // A message counts as strong only if slow-data bits were rated and none was weak:
                // 0 weak of 0 bits is not strong, 0 of 100 is, 3 of 100 is not.
                decision = dstarMessageVote_take(&vote, e.message, slowBits > 0 && weakBits == 0);
                reported = dstarMessageVote_confirmed(decision);
                text = decision.text;
            }
            // memcmp compares a fixed length and does not stop at a terminator, so MESSAGE has to
            // be at least DSTAR_MESSAGE_CHARS long.
            if (reported)
                (std::memcmp(text, MESSAGE, DSTAR_MESSAGE_CHARS) == 0 ? o.message
                                                                      : o.wrongMessage) = true;
        }
        const bool lost = e.syncEventValid && e.syncEvent.kind == DSTAR_SYNC_LOST;
        // Done after the message above was taken, so one that arrives with the end still counts
        // with its own over, and the next over starts without old votes.
        if (e.end || lost)
            dstarMessageVote_reset(&vote);
        if (e.end && !lost)
            o.end = true;
        o.frames += e.voiceValid;
    }
    dstarRxChain_destroy(chain);
    return o;
}

// --- dsdcc ---------------------------------------------------------------------------------

std::string scratch;
bool haveDsdcc = false;

// Doubles the rate by putting the mean of two neighbours between them; the last sample, having no
// successor, is repeated. Samples 0.5 and 0.25 give 4000, 3000, 2000 and then 2000 again.
void writeS16At48k(const std::vector<float> &x, const std::string &path) {
    std::vector<int16_t> out;
    out.reserve(2 * x.size());
    auto s16 = [](double v) {
        // The 0.9 peak of the modulator becomes 7200, which leaves headroom for noise and offsets;
        // clipping starts near 4.1.
        const double s = v * 8000.0;
        return static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
    };
    for (size_t i = 0; i < x.size(); ++i) {
        const double next = i + 1 < x.size() ? x[i + 1] : x[i];
        out.push_back(s16(x[i]));
        out.push_back(s16(0.5 * (x[i] + next)));
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before another program opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(out.data()),
               static_cast<std::streamsize>(out.size() * sizeof(int16_t)));
}

// Covers only children that have ended and been waited for. std::system waits, so the difference
// between two readings is the user time of the command between them, its shell included.
double childUserSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6;
}

// Runs dsdccx on the file in the scratch folder; its formatted messages go to msgs.txt and its
// log to log.txt.
void runDsdcc(const std::string &input) {
    // The output names are relative and land in the scratch folder because of the cd; if that
    // fails, && keeps dsdccx from starting. Standard error goes to its own file, which
    // dsdccOutcome searches for the voice frames.
    const std::string command = "cd '" + scratch + "' && dsdccx -fd -i '" + input +
                                "' -o /dev/null -M msgs.txt -m 0.02 > out.txt 2> log.txt";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "dsdccx failed on %s\n", input.c_str());
}

std::string readFile(const std::string &path) {
    // A file that cannot be opened yields an empty string, which the callers see as nothing found.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string &text, const char *what) {
    size_t n = 0;
    // The search goes on one character after each hit. \"MBE:\" cannot overlap itself, so this
    // counts its plain occurrences.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A formatted line: "...DST>MYCALL  /SUFX>URCALL  |RPT1    >RPT2    |MESSAGE ...|..."
Outcome dsdccOutcome() {
    Outcome o;
    const std::string msgs = readFile(scratch + "/msgs.txt");
    size_t start = 0;
    while (start < msgs.size()) {
        size_t end = msgs.find('\n', start);
        // A last line without a newline is still taken, up to the end of the text.
        if (end == std::string::npos)
            end = msgs.size();
        const std::string line = msgs.substr(start, end - start);
        // Moved on before the checks below, so that a skipped line cannot be read again without
        // end.
        start = end + 1;
        const size_t at = line.find("DST>");
        // Lines without the marker or too short for the fixed positions used below are passed
        // over.
        if (at == std::string::npos || line.size() < at + 4 + 45 + 21)
            continue;
        const std::string my = line.substr(at + 4, 8);
        const std::string rest = line.substr(at + 4);
        // A callsign of nothing but blanks and underscores means no header yet, which counts
        // neither as found nor as wrong.
        if (my.find_first_not_of("_ ") != std::string::npos) {
            // The 40 characters are the five padded fields with their separators: 8 + 1 + 4 + 1 +
            // 8 + 1 + 8 + 1 + 8. One wrong character in any of them makes the header wrong.
            const bool right = rest.compare(0, 40, "N0CALL  /BNCH>CQCQCQ  |N0RPT  B>N0RPT  G") == 0;
            (right ? o.header : o.wrongHeader) = true;
        }
        // The first bar is at position 22 and the second at 40, so the message takes 41 to 60.
        // Without any bar, npos + 1 wraps to 0 and the second search fails as well.
        const size_t bar = rest.find('|', rest.find('|') + 1);
        if (bar != std::string::npos && rest.size() >= bar + 21) {
            std::string text = rest.substr(bar + 1, 20);
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            // \"IMPAIRMENT BENCH 123\" is right, \"IMPAIRMENT\" is a prefix and counts as neither,
            // \"IMPAIRMENT BENCH 124\" is wrong, and an empty text is ignored.
            if (text == MESSAGE)
                o.message = true;
            else if (!text.empty() && std::strncmp(MESSAGE, text.c_str(), text.size()) != 0)
                o.wrongMessage = true;
        }
    }
    const std::string log = readFile(scratch + "/log.txt");
    o.frames = static_cast<int>(countOf(log, "MBE:"));
    return o; // dsdccx prints nothing of its own for the end pattern: column E shows "-"
}

// Each call writes the same input file again, so the runs have to follow one another.
Outcome runDsdccOn(const std::vector<float> &x) {
    const std::string input = scratch + "/in.s16";
    writeS16At48k(x, input);
    runDsdcc(input);
    return dsdccOutcome();
}

// --- tables --------------------------------------------------------------------------------

const char *const SYSTEMS[] = {"improved", "plain", "dsdcc"};

// The column widths here match the formats in printRow; change them together.
void printHeaderRow() {
    std::printf("| %-22s |", "impairment");
    for (const char *s : SYSTEMS)
        std::printf(" %-8s H  M  E  V+-1 mean WH WM |", s);
    std::printf("\n");
}

// t must have three entries, of which the first `systems` were run.
void printRow(const char *name, const Tally *t, size_t systems) {
    std::printf("| %-22s |", name);
    for (size_t s = 0; s < 3; ++s) {
        // Columns of systems that were not run get dashes, which keeps the table in shape and
        // avoids dividing by zero trials for the mean.
        if (s >= systems || t[s].trials == 0) {
            std::printf(" %-8s  -  -  -    -    -  -  - |", "");
            continue;
        }
        // Held as text so that the third column can show a dash where the others show a number.
        char end[8];
        std::snprintf(end, sizeof end, "%2d", t[s].end);
        std::printf(" %-8s %2d %2d %2s %4d %5.1f %2d %2d |", "", t[s].header, t[s].message,
                    s == 2 ? " -" : end, t[s].framesOk,
                    static_cast<double>(t[s].frames) / t[s].trials, t[s].wrongHeader,
                    t[s].wrongMessage);
    }
    std::printf("\n");
}

// User time of this process alone, for the in-process chains; childUserSeconds does the same for
// started programs.
double userSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6;
}

} // namespace

int main(int argc, char **argv) {
    int trials = 10;
    bool useDsdcc = true;
    const char *keep = nullptr;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value is matched only if one follows. Unknown options, or one
        // missing its value, are silently ignored.
        if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc)
            trials = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-dsdcc") == 0)
            useDsdcc = false;
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
    }
    // atoi returns 0 for text that is not a number; at least one trial is run.
    if (trials < 1)
        trials = 1;
    std::error_code error;
    if (keep) {
        scratch = keep;
    } else {
        // mkdtemp writes the unique name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/bench_impairments.XXXXXX";
        const char *made = mkdtemp(pattern);
        scratch = made ? made : "/tmp";
    }
    std::filesystem::create_directories(scratch, error);
    // With --no-dsdcc the shell is not asked at all; otherwise exit status 0 means the program was
    // found.
    haveDsdcc = useDsdcc && std::system("command -v dsdccx > /dev/null 2>&1") == 0;
    const size_t systems = haveDsdcc ? 3 : 2;

    uint8_t header39[DSTAR_HEADER_DATA_BYTES];
    const std::vector<float> clean = transmission(header39);
    double signalSum = 0.0;
    for (float v : clean)
        signalSum += static_cast<double>(v) * v;
    // Taken over the whole signal, the silence before and after included, so during the over
    // itself the ratio to the noise is somewhat better than the dB figure says.
    const double signalRms = std::sqrt(signalSum / static_cast<double>(clean.size()));
    std::printf("Transmission: %zu voice frames, %.2f s with 0.3 s before and 1 s after, signal "
                "RMS %.3f; %d trials a cell; dsdcc %s.\n",
                FRAMES, clean.size() / RATE, signalRms, trials,
                haveDsdcc ? "run (dsdccx)" : "not installed (or --no-dsdcc)");
    std::printf(
        "H header found, M message reported, E end found, V+-1 trials with %zu +- 1 voice "
        "frames passed on, mean voice frames, WH / WM trials with a WRONG header / message.\n",
        FRAMES);
    // Same order as the first two names in SYSTEMS, since the index also picks the table column.
    const DStarRxChainConfig configs[2] = {DSTAR_RX_CHAIN_IMPROVED, DSTAR_RX_CHAIN_PLAIN};
    for (int snr : SNR_DB) {
        std::printf("\nSNR %d dB\n", snr);
        printHeaderRow();
        // Amplitude ratio, hence 20 and not 10: 8 dB gives noise at 0.398 of the signal RMS, 14 dB
        // at 0.2.
        const double noiseRms = signalRms / std::pow(10.0, snr / 20.0);
        for (size_t c = 0; c < CASE_COUNT; ++c) {
            Tally tally[3];
            for (int t = 0; t < trials; ++t) {
                // SNR 8, case 2, trial 3 gives 108000324 + 15838 + 3 = 108016165. Cases are 7919
                // apart, so up to that many trials share no seed with the next case, and a
                // repeated run gets the same noise.
                const uint64_t seed = 1000003ULL * static_cast<uint64_t>(snr + 100) + 7919 * c + t;
                const std::vector<float> x = impair(clean, CASES[c], noiseRms, seed);
                // All systems get the very same samples, so a difference within a row comes from
                // the receiver and not from the noise.
                for (size_t s = 0; s < 2; ++s)
                    tally[s].add(runChain(configs[s], x, header39));
                if (haveDsdcc)
                    tally[2].add(runDsdccOn(x));
            }
            printRow(CASES[c].name, tally, systems);
        }
    }

    std::printf("\nClean signal (no noise) at a large offset\n");
    printHeaderRow();
    // Without noise further trials would repeat the first, so each offset is run once and the
    // counts are 0 or 1. An offset of 1.0 adds 0.9, the full peak level.
    for (double offset : {1.0, -1.0}) {
        const ImpairmentCase c{"", Impairment::Offset, offset, 0};
        const std::vector<float> x = impair(clean, c, 0.0, 1);
        Tally tally[3];
        for (size_t s = 0; s < 2; ++s)
            tally[s].add(runChain(configs[s], x, header39));
        if (haveDsdcc)
            tally[2].add(runDsdccOn(x));
        char name[32];
        std::snprintf(name, sizeof name, "offset %+.1f level", offset);
        printRow(name, tally, systems);
    }

    // Ten minutes of signal: transmissions back to back with noise at 14 dB.
    std::vector<float> long10;
    // Whole copies are appended until there are at least 14.4 million samples; the resize then
    // cuts the last one short.
    while (long10.size() < static_cast<size_t>(600 * RATE))
        long10.insert(long10.end(), clean.begin(), clean.end());
    long10.resize(static_cast<size_t>(600 * RATE));
    {
        BenchNoise noise(99);
        const double noiseRms = signalRms / std::pow(10.0, 14 / 20.0);
        for (float &v : long10)
            v = static_cast<float>(v + noiseRms * noise.gaussian());
    }
    std::printf("\nSpeed on ten minutes of signal (transmissions back to back, 14 dB)\n");
    {
        // Both polarities, as dstar-decode runs them when none is forced: one front end, the
        // inverted back end taking the other bit and the negated value.
        const DStarRxChainConfig config = DSTAR_RX_CHAIN_IMPROVED;
        // Index 0 takes the bits as received, index 1 the inverted ones. Only the first chain's
        // front end is used below; the second chain serves as back end alone.
        static DStarCodec codecs[2];
        DStarRxChain *chains[2];
        for (int i = 0; i < 2; ++i) {
            dstarCodec_init(&codecs[i]);
            const DStarRxSyncPolicy policy{2, 3, 1, 24};
            dstarCodec_setRxSyncPolicy(&codecs[i], &policy);
            dstarCodec_setLateEntry(&codecs[i], true);
            chains[i] = dstarRxChain_create(&config);
            dstarRxChain_prepareCodec(chains[i], &codecs[i]);
        }
        // The fastest of three runs: the machine may be shared.
        long frames = 0;
        // Start values far above any expected run time, so the first run replaces them.
        double user = 1e9, wall = 1e9;
        for (int run = 0; run < 3; ++run) {
            // Each run starts from the same state, and the reset happens before the clocks are
            // read, so it is not timed.
            for (int i = 0; i < 2; ++i) {
                dstarRxChain_reset(chains[i]);
                dstarCodec_rxReset(&codecs[i]);
            }
            frames = 0;
            const double before = userSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (float v : long10) {
                // True once either codec has left the header search. The bits taken below change
                // these states, so this is worked out again for each sample before the front end
                // is called.
                const bool following = codecs[0].rx.state != DSTAR_RX_HEADER_SEARCH ||
                                       codecs[1].rx.state != DSTAR_RX_HEADER_SEARCH;
                float value;
                const int bit = dstarRxChain_frontEnd(chains[0], v, following, &value);
                if (bit == GMSK_NO_BIT)
                    continue;
                DStarRxEvents e;
                // e serves both back ends in turn and is read only after a return of 1. frames
                // adds up the voice frames of both polarities.
                if (dstarRxChain_takeBit(chains[0], &codecs[0], bit, value, &e) == 1)
                    frames += e.voiceValid;
                if (dstarRxChain_takeBit(chains[1], &codecs[1], bit ^ 1, -value, &e) == 1)
                    frames += e.voiceValid;
            }
            // The smallest wall and user times are kept separately and may come from different
            // runs.
            wall = std::min(
                wall,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            user = std::min(user, userSeconds() - before);
        }
        std::printf("improved chain, automatic polarity (one front end, both back ends), in "
                    "process, fastest of 3: %.3f s user, %.0fx real time by user time, %.0fx by "
                    "wall time (%ld voice frames)\n",
                    user, 600.0 / user, 600.0 / wall, frames);
        for (DStarRxChain *chain : chains)
            dstarRxChain_destroy(chain);
    }
    const std::string f32 = scratch + "/ten_minutes.f32";
    std::ofstream(f32, std::ios::binary)
        .write(reinterpret_cast<const char *>(long10.data()),
               static_cast<std::streamsize>(long10.size() * sizeof(float)));
    char self[PATH_MAX];
    // readlink adds no terminator, so the path is built from the returned length. On failure that
    // is negative and the decoder path stays empty.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // Three steps up from the executable reach the build root: /b/bench/impairments/run gives /b,
    // and the decoder is looked for in /b/tools/dstar-decode.
    const std::string decoder =
        length > 0 ? std::filesystem::path(std::string(self, static_cast<size_t>(length)))
                             .parent_path()
                             .parent_path()
                             .parent_path()
                             .string() +
                         "/tools/dstar-decode/dstar-decode"
                   : "";
    // Stays zero if the decoder is not found, which leaves out the comparison at the end.
    double ours = 0.0;
    if (!decoder.empty() && std::filesystem::exists(decoder)) {
        for (const char *variant : {"", " --plain-chain"}) {
            double user = 1e9;
            int status = 0;
            for (int run = 0; run < 3; ++run) {
                const double before = childUserSeconds();
                // The quotes keep paths with blanks in one piece. The decoded text goes to a file,
                // so printing to a terminal does not enter the timing.
                const std::string command =
                    "'" + decoder + "'" + variant + " '" + f32 + "' > '" + scratch + "/decode.txt'";
                status = std::system(command.c_str());
                user = std::min(user, childUserSeconds() - before);
            }
            // Only the run without an extra option is the reference for the dsdccx comparison.
            if (!*variant)
                ours = user;
            std::printf("dstar-decode%s: %.3f s user for 600 s, fastest of 3 (exit %d)\n", variant,
                        user, status);
        }
    } else {
        std::printf("dstar-decode not found next to the benchmarks (%s)\n", decoder.c_str());
    }
    if (haveDsdcc) {
        const std::string s16 = scratch + "/ten_minutes.s16";
        // The same ten minutes, but as 28.8 million 16-bit samples at 48 kHz. The file is written
        // before the timing starts, so the conversion is not charged to dsdccx.
        writeS16At48k(long10, s16);
        double user = 1e9;
        for (int run = 0; run < 3; ++run) {
            const double before = childUserSeconds();
            runDsdcc(s16);
            user = std::min(user, childUserSeconds() - before);
        }
        std::printf("dsdccx: %.3f s user for 600 s, fastest of 3", user);
        // 6 s for dsdccx against 2 s for dstar-decode prints 3.0x.
        if (ours > 0.0)
            std::printf(", %.1fx the user time of dstar-decode", user / ours);
        std::printf("\n");
    }
    if (!keep)
        std::filesystem::remove_all(scratch, error);
    return 0;
}
