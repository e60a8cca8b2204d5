// Command line of radio-sim, parsed from one table of options.
#include "tools/radio-sim/sim_options.h"

#include "tools/radio-sim/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Apply = bool (*)(SimOptions *options, const char *value, std::string *error);

// One row per option, used both by simOptions_parse and by the usage text, so a new option needs
// only a new row. apply returns false with *error filled in when the value is bad; a switch gets
// an empty string as its value.
struct OptionEntry {
    const char *name;
    const char *value; // placeholder in the usage; nullptr: a switch without a value
    Apply apply;
    const char *help;
};

// Accepts plain digits up to `limit`, and leaves *out alone on failure. The first character is
// tested because strtoull would also take leading blanks and a sign, and would turn "-1" into a
// huge number.
bool parseDecimal(const char *text, unsigned long long limit, unsigned long long *out) {
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    // *end catches trailing text: "12x" stops at the x and is refused.
    if (errno != 0 || *end != '\0' || value > limit) {
        return false;
    }
    *out = value;
    return true;
}

// Used on each character before strtoul, which by itself would accept blanks, a sign or a second
// prefix.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hexadecimal with or without "0x", at most 8 digits.
bool parseHex32(const char *text, uint32_t *out) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    // Counted after the prefix, so "0x" alone has no digits and is refused. Eight digits are at
    // most 0xFFFFFFFF, which is why strtoul needs no overflow check here.
    size_t digits = strlen(text);
    if (digits == 0 || digits > 8) {
        return false;
    }
    for (size_t i = 0; i < digits; ++i) {
        if (!isHexDigit(text[i])) {
            return false;
        }
    }
    *out = static_cast<uint32_t>(strtoul(text, nullptr, 16));
    return true;
}

// "0x" then hexadecimal, or decimal.
bool parseId(const std::string &text, uint32_t *out) {
    // The prefix alone decides the base: "0x10" is sixteen and "10" is ten, while "1F" without a
    // prefix is refused.
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        return text.size() > 2 && parseHex32(text.c_str(), out);
    }
    unsigned long long value = 0;
    if (!parseDecimal(text.c_str(), UINT32_MAX, &value)) {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// inet_pton takes only the full form of four decimal numbers; host names and short forms such as
// "127.1" are refused.
bool parseIpv4(const char *text) {
    in_addr address{};
    return inet_pton(AF_INET, text, &address) == 1;
}

// Port 0 is refused because binding to it would let the system pick a port. The limit of 65535
// makes the cast to 16 bits lossless.
bool applyPort(const char *value, uint16_t *port, std::string *error) {
    unsigned long long number = 0;
    if (!parseDecimal(value, 65535, &number) || number == 0) {
        *error = "needs a port number from 1 to 65535";
        return false;
    }
    *port = static_cast<uint16_t>(number);
    return true;
}

// Zero passes, so --rx-delay-ms 0 is valid. The limit is UINT_MAX, so the cast loses nothing.
bool applyUnsigned(const char *value, unsigned *out, std::string *error) {
    unsigned long long number = 0;
    if (!parseDecimal(value, UINT_MAX, &number)) {
        *error = "needs a whole number";
        return false;
    }
    *out = static_cast<unsigned>(number);
    return true;
}

// Refuses an argument that is present but empty, as in --record "", and then leaves *out as it
// was.
bool applyText(const char *value, std::string *out, std::string *error) {
    if (*value == '\0') {
        *error = "needs a non-empty value";
        return false;
    }
    *out = value;
    return true;
}

// The command number K of a per-command fault.
CommandFault *faultFor(SimOptions *options, const char *value, std::string *error) {
    unsigned long long number = 0;
    if (!parseDecimal(value, UINT32_MAX, &number) || number == 0) {
        *error = "needs a command number from 1 up";
        return nullptr;
    }
    // The same K leads to the same entry, so options add up: --late-answer 3 with
    // --duplicate-answer 3 sets both flags on command 3.
    return &options->faults[static_cast<uint32_t>(number)];
}

// Splits K=HEX[,MESSAGE] at the first '=' and the first comma after it. For "3=50000016,no,
// thanks" these are at 1 and 10, so K is "3", the code is the 8 characters between them and the
// message is "no, thanks", its own comma included.
bool applyAnswerCode(SimOptions *options, const char *value, std::string *error) {
    std::string text = value;
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "needs K=HEX or K=HEX,MESSAGE";
        return false;
    }
    size_t comma = text.find(',', equals);
    std::string code = text.substr(equals + 1, comma == std::string::npos ? std::string::npos
                                                                          : comma - equals - 1);
    uint32_t parsed = 0;
    // The prefix is refused here because parseHex32 would allow it. The parsed number is only a
    // check: the code is kept as typed, so its leading zeros and letter case survive.
    if (code.rfind("0x", 0) == 0 || code.rfind("0X", 0) == 0 ||
        !parseHex32(code.c_str(), &parsed)) {
        *error = "needs a code of 1 to 8 hexadecimal digits (no 0x) after K=";
        return false;
    }
    // Looked up only after the code has passed, so a bad code changes no fault entry.
    CommandFault *fault = faultFor(options, text.substr(0, equals).c_str(), error);
    if (fault == nullptr) {
        return false;
    }
    fault->hasCode = true;
    fault->code = code;
    // No comma gives the default message, while a comma with nothing after it ("3=1,") gives an
    // empty one.
    fault->message =
        comma == std::string::npos ? std::string("rejected by radio-sim") : text.substr(comma + 1);
    return true;
}

// The ids are collected in a local array and copied only when all four are good, so a failure
// leaves the ids in options as they were.
bool applyStreamIds(SimOptions *options, const char *value, std::string *error) {
    std::string text = value;
    uint32_t ids[4] = {};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 3;
        // A comma must follow each of the first three ids and none may follow the fourth: "1,2,3"
        // fails at the third word and "1,2,3,4,5" at the fourth.
        if (last != (comma == std::string::npos)) {
            *error = "needs four ids separated by commas";
            return false;
        }
        std::string word = text.substr(start, last ? std::string::npos : comma - start);
        if (!parseId(word, &ids[i]) || ids[i] == 0) {
            *error = "ids must be non-zero numbers (0x for hexadecimal), not \"" + word + "\"";
            return false;
        }
        // Compares numbers, not text, so "0x10" and "16" count as the same id.
        for (int j = 0; j < i; ++j) {
            if (ids[j] == ids[i]) {
                *error = "the four ids must differ (use --create-response for a bad answer)";
                return false;
            }
        }
        // After the fourth id comma is npos and this wraps to 0, but the loop ends there and start
        // is not used again.
        start = comma + 1;
    }
    memcpy(options->streamIds, ids, sizeof ids);
    return true;
}

bool applyGreetingRaw(SimOptions *options, const char *value, std::string *error) {
    std::string bytes;
    if (!textEscape_decode(value, &bytes, error)) {
        return false;
    }
    // Each use of the option adds one more entry, in command-line order. The bytes are already
    // decoded, and may include a zero byte.
    options->greetingRaw.push_back(bytes);
    return true;
}

bool applyDuration(SimOptions *options, const char *value, std::string *error) {
    char *end = nullptr;
    double seconds = strtod(value, &end);
    // end == value means that no number was found. isfinite refuses "inf", "nan" and numbers too
    // large for a double, all of which strtod accepts. Zero is refused as well: sim_run takes a
    // duration of 0 as no time limit.
    if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
        *error = "needs a positive number of seconds";
        return false;
    }
    options->durationS = seconds;
    return true;
}

// There is no lower limit: a gain of 0 silences the audio and a negative one turns it over.
bool applyGain(SimOptions *options, const char *value, std::string *error) {
    char *end = nullptr;
    double gain = strtod(value, &end);
    if (end == value || *end != '\0' || !std::isfinite(gain)) {
        *error = "needs a number";
        return false;
    }
    options->rxGain = static_cast<float>(gain);
    return true;
}

// A finite number, at least `minimum`.
bool applyNumber(const char *value, double minimum, double *out, std::string *error) {
    // Callers without a lower limit pass -HUGE_VAL, which every finite number exceeds; the same
    // value selects the error text. --rx-noise passes 0.0, since a deviation cannot be negative.
    char *end = nullptr;
    double number = strtod(value, &end);
    if (end == value || *end != '\0' || !std::isfinite(number) || number < minimum) {
        *error = minimum > -HUGE_VAL ? "needs a number of 0 or more" : "needs a number";
        return false;
    }
    *out = number;
    return true;
}

// The pointer to member names the flag to set, so the rows for single-flag faults share this one
// function. A nullptr result means K was bad and *e is filled in; the rows turn that into false.
CommandFault *setFault(SimOptions *o, const char *v, std::string *e, bool CommandFault::*flag) {
    CommandFault *fault = faultFor(o, v, e);
    if (fault != nullptr) {
        fault->*flag = true;
    }
    return fault;
}

// clang-format off
const OptionEntry OPTIONS[] = {
    {"--addr", "A", [](SimOptions *o, const char *v, std::string *e) {
         // Checked here so that simOptions_parse can later convert addr again without testing the
         // result.
         if (!parseIpv4(v)) { *e = "needs an IPv4 address such as 127.0.0.61"; return false; }
         o->addr = v; return true; },
     "IPv4 address to serve on (required): TCP A:4992 and UDP A:4991"},
    {"--tcp-port", "N", [](SimOptions *o, const char *v, std::string *e) {
         return applyPort(v, &o->tcpPort, e); },
     "command API port instead of 4992"},
    {"--udp-port", "N", [](SimOptions *o, const char *v, std::string *e) {
         return applyPort(v, &o->udpPort, e); },
     "audio port instead of 4991"},
    {"--foreign-addr", "A", [](SimOptions *o, const char *v, std::string *e) {
         if (!parseIpv4(v)) { *e = "needs an IPv4 address"; return false; }
         o->foreignAddr = v; return true; },
     "source of \"udp foreign\" packets (default: --addr with 100 added to\n"
     "                          its last byte, modulo 256: 127.0.0.61 gives 127.0.0.161)"},
    {"--record", "DIR", [](SimOptions *o, const char *v, std::string *e) {
         return applyText(v, &o->recordDir, e); },
     "write the recorded files into DIR (created if missing)"},
    {"--handle", "H", [](SimOptions *o, const char *v, std::string *e) {
         // parseHex32 writes only on success, so a bad value leaves the default handle in place.
         if (!parseHex32(v, &o->handle)) { *e = "needs 1 to 8 hexadecimal digits"; return false; }
         return true; },
     "connection handle, hexadecimal (default 0x2A3B4C5D), sent as H%08X"},
    {"--version-line", "TEXT", [](SimOptions *o, const char *v, std::string *e) {
         return applyText(v, &o->versionLine, e); },
     "first line sent on connect (default V3.8.21.1)"},
    {"--stream-ids", "RXIN,TXIN,RXOUT,TXOUT", applyStreamIds,
     "stream ids given to \"waveform create\", non-zero and different\n"
     "                          (default 0x40000001,0x40000000,0x40000011,0x40000010)"},
    {"--create-response", "TEXT", [](SimOptions *o, const char *v, std::string *) {
         // An empty TEXT is allowed here, unlike with applyText, so the flag is needed to tell an
         // empty answer from an option that was not given.
         o->hasCreateResponse = true; o->createResponse = v; return true; },
     "answer \"waveform create\" with exactly R<n>|TEXT"},
    {"--rx-audio", "FILE", [](SimOptions *o, const char *v, std::string *e) {
         return applyText(v, &o->rxAudio, e); },
     "f32le 24 kHz mono played on the receive input after ready"},
    {"--rx-delay-ms", "N", [](SimOptions *o, const char *v, std::string *e) {
         return applyUnsigned(v, &o->rxDelayMs, e); },
     "start --rx-audio N ms after ready (default 500)"},
    {"--rx-negate", nullptr, [](SimOptions *o, const char *, std::string *) {
         o->rxNegate = true; return true; },
     "negate --rx-audio"},
    {"--rx-gain", "G", applyGain, "multiply --rx-audio and play-rx files by G (default 1)"},
    {"--rx-offset", "X", [](SimOptions *o, const char *v, std::string *e) {
         return applyNumber(v, -HUGE_VAL, &o->rxImpair.offset, e); },
     "add X to every sample of --rx-audio and play-rx files (full scale 1;\n"
     "                          a station off frequency)"},
    {"--rx-drift", "D", [](SimOptions *o, const char *v, std::string *e) {
         return applyNumber(v, -HUGE_VAL, &o->rxImpair.drift, e); },
     "add an offset growing linearly from 0 at each of those clips' first\n"
     "                          sample to D at its last (--rx-offset 0.2 --rx-drift -0.4 drifts\n"
     "                          from +0.2 to -0.2)"},
    {"--rx-noise", "SIGMA", [](SimOptions *o, const char *v, std::string *e) {
         return applyNumber(v, 0.0, &o->rxImpair.noise, e); },
     "add Gaussian noise of deviation SIGMA to those clips (full scale 1)"},
    {"--rx-noise-seed", "N", [](SimOptions *o, const char *v, std::string *e) {
         unsigned long long seed = 0;
         // The seed may use the whole 64-bit range; parseDecimal still refuses anything larger by
         // way of errno.
         if (!parseDecimal(v, UINT64_MAX, &seed)) { *e = "needs a whole number"; return false; }
         o->rxImpair.seed = seed; return true; },
     "seed of --rx-noise (default 1); the same seed gives the same noise.\n"
     "                          Offset, drift and noise come after --rx-gain and --rx-negate;\n"
     "                          play-rx ... negate turns the impaired clip over as a whole"},
    {"--mic-audio", "FILE", [](SimOptions *o, const char *v, std::string *e) {
         return applyText(v, &o->micAudio, e); },
     "f32le 24 kHz mono played on the transmit input from each \"mic on\""},
    {"--echo", nullptr, [](SimOptions *o, const char *, std::string *) {
         o->echo = true; return true; },
     "keep the service's transmit output and play it back negated on the\n"
     "                          receive input when the transmission is over"},
    {"--scenario", "FILE", [](SimOptions *o, const char *v, std::string *e) {
         return applyText(v, &o->scenario, e); },
     "timed actions after ready (format below)"},
    {"--no-answer", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::noAnswer) != nullptr; },
     "never answer the service's command number K"},
    {"--late-answer", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::late) != nullptr; },
     "answer command K after --late-answer-ms"},
    {"--late-answer-ms", "MS", [](SimOptions *o, const char *v, std::string *e) {
         return applyUnsigned(v, &o->lateAnswerMs, e); },
     "delay of --late-answer (default 6000)"},
    {"--answer-code", "K=HEX[,MSG]", applyAnswerCode,
     "answer command K with R<K>|HEX|MSG (MSG default \"rejected by radio-sim\")"},
    {"--malformed-answer", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::malformed) != nullptr; },
     "answer command K with R<K> and no bar"},
    {"--duplicate-answer", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::duplicate) != nullptr; },
     "answer command K twice"},
    {"--close-at", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::closeAt) != nullptr; },
     "on receiving command K close the connection (orderly), unanswered"},
    {"--reset-at", "K", [](SimOptions *o, const char *v, std::string *e) {
         return setFault(o, v, e, &CommandFault::resetAt) != nullptr; },
     "on receiving command K reset the connection, unanswered"},
    {"--greeting-raw", "TEXT", applyGreetingRaw,
     "bytes sent after the V and H lines (repeatable); escapes \\n \\r \\t \\0\n"
     "                          \\\\ \\xHH"},
    {"--flood-no-eol", "N", [](SimOptions *o, const char *v, std::string *e) {
         return applyUnsigned(v, &o->floodNoEol, e); },
     "after the greeting send N bytes 'x' without a line end"},
    {"--byte-by-byte", nullptr, [](SimOptions *o, const char *, std::string *) {
         o->byteByByte = true; return true; },
     "write everything on the command connection one byte per send"},
    {"--byte-gap-us", "US", [](SimOptions *o, const char *v, std::string *e) {
         return applyUnsigned(v, &o->byteGapUs, e); },
     "pause between those sends (default 1000)"},
    {"--exit-on-disconnect", nullptr, [](SimOptions *o, const char *, std::string *) {
         // Writes the same field as --stay, so the later of the two on the command line wins.
         o->stay = false; return true; },
     "write the files and exit 0 when the connection ends (the default)"},
    {"--stay", nullptr, [](SimOptions *o, const char *, std::string *) {
         o->stay = true; return true; },
     "keep listening for another connection after a disconnect"},
    {"--duration", "S", applyDuration, "write the files and exit 0 after S seconds"},
};
// clang-format on

const char USAGE_HEAD[] =
    "usage: radio-sim --addr A [options]\n"
    "A stand-in for the networked radio: serves the text command API on TCP A:4992 and the\n"
    "VITA-49 audio streams on UDP A:4991 to one waveform service at a time, checks what the\n"
    "service sends, and records it. Prints \"radio-sim: listening tcp=A:P udp=A:P\" once bound\n"
    "and \"radio-sim: ready udpport=<port>\" when the service names its audio port.\n"
    "Exit: 0 after a disconnect, --duration, quit, SIGINT or SIGTERM; 1 when a socket cannot be\n"
    "bound or a file cannot be written; 2 for a bad command line or an unreadable input file.\n"
    "\n"
    "options:\n";

// Written by hand, unlike the option list, so a change to the scenario actions or the recorded
// files has to be repeated here. Backslashes are doubled so that \\t prints as a backslash and a
// t, not as a tab.
const char USAGE_TAIL[] =
    "\n"
    "answers: \"waveform create ...\" gets R<n>|0|rx_stream_in_id=0x.. tx_stream_in_id=0x..\n"
    "  rx_stream_out_id=0x.. tx_stream_out_id=0x..; every other command R<n>|0. The command\n"
    "  \"waveform set <name> udpport=<port>\" makes the sim ready: from then on it sends\n"
    "  receive-input packets to the command peer's address and that port, 187.5 per second\n"
    "  on a fixed schedule, silence unless audio plays.\n"
    "\n"
    "scenario file: one action per line, \"<ms> <action> [args]\", ms after ready; '#' starts a\n"
    "comment line, blank lines are ignored; actions run in time order, equal times in file order.\n"
    "  status TEXT        send S<handle>|TEXT\n"
    "  command TEXT       send C<k>|TEXT, k counting from 1; the service's \"waveform response\"\n"
    "                     to it is recorded like every command\n"
    "  raw TEXT           send the bytes of TEXT (escapes as --greeting-raw), nothing added\n"
    "  mic on | mic off   start/stop the transmit-input stream (--mic-audio from its start,\n"
    "                     then silence)\n"
    "  play-rx FILE [negate]  queue an f32le file on the receive input\n"
    "  echo               queue the kept transmit output, negated, on the receive input\n"
    "                     (with --echo this also happens on a status \"interlock ... "
    "state=READY\"\n"
    "                     once transmit output was kept)\n"
    "  udp drop N | duplicate N | truncate N | oversize N | wrong-id N | foreign N\n"
    "                     the next N receive-input packets are lost, sent twice, cut to 1048\n"
    "                     bytes, sent with 4 extra bytes, sent with another stream id, or sent\n"
    "                     from --foreign-addr; counts and timestamps go on as if sent normally\n"
    "  udp swap           the next two receive-input packets go out in swapped order\n"
    "  udp stall MS       send no receive-input packet for MS (those packets are lost)\n"
    "  udp burst MS       hold receive-input packets for MS, then send them all at once\n"
    "  close              orderly close (shutdown for writing; the connection ends when the\n"
    "                     service closes its side)\n"
    "  reset              reset the connection (RST)\n"
    "  stop-reading       stop reading the command connection\n"
    "  quit               write the files and exit 0\n"
    "Queued receive audio plays in order: --rx-audio, play-rx files and echoes.\n"
    "\n"
    "files written with --record DIR (flushed every second and at exit; ms = milliseconds since\n"
    "the connection was accepted, 3 decimals; text fields escape tab, backslash, bytes below\n"
    "0x20 and from 0x7F as \\t \\\\ \\xHH):\n"
    "  commands.tsv    <number>\\t<ms>\\t<command text>, one line per line received; number 0\n"
    "                  and the whole line for a malformed one\n"
    "  packets.tsv     <ms>\\t<stream id>\\t<count>\\t<bytes>\\t<header word>\\t<int ts>\\t<frac "
    "ts>\n"
    "                  \\t<ok|bad:reason>, one line per datagram from the service\n"
    "  rx_out.f32      left samples of the service's acceptable receive-input packets\n"
    "  tx_out.f32      left samples of the service's acceptable transmit-input packets\n"
    "  violations.txt  <ms>\\t<command|packet|response>\\t<what>; also on standard error\n"
    "  events.tsv      <ms>\\t<event>\\t<detail>: connect, ready, status, command, raw, mic,\n"
    "                  playback-start/end, echo-start/end, fault, udp-fault, answer-fault,\n"
    "                  response, disconnect, exit\n";

const OptionEntry *findOption(const char *name) {
    for (const OptionEntry &entry : OPTIONS) {
        if (strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

void simOptions_usage(FILE *to) {
    fputs(USAGE_HEAD, to);
    for (const OptionEntry &entry : OPTIONS) {
        std::string left = entry.name;
        if (entry.value != nullptr) {
            left = left + " " + entry.value;
        }
        // Help text starts at column 26: two blanks and a field of 24. A longer left side, such as
        // --stream-ids with its 34 characters, gets a line of its own, with the help below it.
        // Continuation lines inside the help strings carry their own padding, so a new width means
        // changing those too.
        if (left.size() > 24) {
            fprintf(to, "  %s\n  %-24s%s\n", left.c_str(), "", entry.help);
        } else {
            // The help text is passed as an argument and not as the format, so the "H%08X" in one
            // of them prints as written.
            fprintf(to, "  %-24s%s\n", left.c_str(), entry.help);
        }
    }
    // --help is handled in simOptions_parse and has no row in the table, so its line is added
    // here, padded by hand to the same column.
    fputs("  --help                  this text\n", to);
    fputs(USAGE_TAIL, to);
}

// On false the caller is to exit with *exitCode: 0 after --help, 2 for a bad command line. On true
// *exitCode still holds 2 and means nothing. Options are applied as they are read, so after a
// failure *options may be partly filled in.
bool simOptions_parse(int argc, char **argv, SimOptions *options, int *exitCode) {
    *exitCode = 2;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Arguments are taken in order, so a bad option before --help is reported first and ends
        // the parse with 2.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            simOptions_usage(stdout);
            *exitCode = 0;
            return false;
        }
        const OptionEntry *entry = findOption(arg);
        if (entry == nullptr) {
            fprintf(stderr, "radio-sim: unknown option \"%s\" (see radio-sim --help)\n", arg);
            return false;
        }
        const char *value = "";
        if (entry->value != nullptr) {
            if (i + 1 >= argc) {
                fprintf(stderr, "radio-sim: %s needs a value %s\n", arg, entry->value);
                return false;
            }
            // The next argument is the value whatever it looks like. This lets "--rx-drift -0.4"
            // work, but also makes "--record --echo" record into a directory named "--echo".
            value = argv[++i];
        }
        std::string error;
        if (!entry->apply(options, value, &error)) {
            fprintf(stderr, "radio-sim: %s %s: %s\n", arg, value, error.c_str());
            return false;
        }
    }
    // Tested after the loop because --addr may stand anywhere on the command line.
    if (options->addr.empty()) {
        fprintf(stderr, "radio-sim: --addr is required (see radio-sim --help)\n");
        return false;
    }
    // The default depends on the final --addr, so it can be worked out only once all arguments are
    // read; an explicit --foreign-addr is kept.
    if (options->foreignAddr.empty()) {
        in_addr address{};
        inet_pton(AF_INET, options->addr.c_str(), &address);
        uint32_t host = ntohl(address.s_addr);
        host = (host & 0xFFFFFF00u) | (((host & 0xFF) + 100) & 0xFF);
        address.s_addr = htonl(host);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, text, sizeof text);
        options->foreignAddr = text;
    }
    return true;
}
