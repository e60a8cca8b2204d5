// Test doubles for the command link's callees and the transcript they write.
#include "tests/radio_link/fakes.h"

#include <cstring>
#include <mutex>

#include "waveform/common/log.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/net.h"
#include "waveform/service/command.h"
#include "waveform/stream/stream_listener.h"
#include "waveform/stream/vita_output.h"

// The doubles and the log sink append here under g_transcriptMutex. Tests read it directly,
// without the lock, so they should do so once nothing is logging or calling the doubles.
std::vector<std::string> g_transcript;
uint16_t g_fakeListenerPort = 0;

namespace {

std::mutex g_transcriptMutex;
std::string g_logText;

// Drops everything from an escape byte up to and including the next m, so "\x1b[31mHi" becomes
// "Hi". The loop's own increment steps over the m. An escape with no m after it removes the rest
// of the text.
std::string withoutEscapes(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm')
                i++;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The same output is kept in two forms: g_logText keeps its line feeds, so that exact messages can
// be compared, and the transcript entry loses the trailing ones.
void sink(const char *text, size_t length, void *) {
    std::lock_guard<std::mutex> guard(g_transcriptMutex);
    std::string piece = withoutEscapes(std::string(text, length));
    g_logText += piece;
    while (!piece.empty() && piece.back() == '\n')
        piece.pop_back();
    g_transcript.push_back("print: " + piece);
}

void record(const std::string &entry) {
    std::lock_guard<std::mutex> guard(g_transcriptMutex);
    g_transcript.push_back(entry);
}

} // namespace

void startTranscript() {
    {
        // The inner block releases the mutex before the sink is set. The sink takes the output
        // lock first and this mutex second, so holding them the other way round could deadlock.
        std::lock_guard<std::mutex> guard(g_transcriptMutex);
        g_transcript.clear();
        g_logText.clear();
    }
    log_setSink(sink, nullptr); // takes the output lock, which the sink runs under
}

// Only the capture ends. The transcript and the log text stay readable until the next
// startTranscript.
void stopTranscript() {
    log_setSink(nullptr, nullptr);
}

std::string transcriptText() {
    std::lock_guard<std::mutex> guard(g_transcriptMutex);
    return g_logText;
}

ServiceResult fakeDispatch(char *text) {
    record(std::string("dispatch: ") + text);
    return strcmp(text, "help") == 0 ? RESULT_OK : RESULT_UNSUPPORTED;
}

// ---- doubles of the service's own functions ----

void dstarEngine_transmitStart() {
    record("engine: transmitStart");
}
void dstarEngine_transmitUnkey() {
    record("engine: transmitUnkey");
}
void dstarEngine_transmitEnd() {
    record("engine: transmitEnd");
}
void dstarEngine_requestRxReset() {
    record("engine: requestRxReset");
}
void dstarEngine_setSlice(uint32_t slice) {
    record("engine: setSlice " + std::to_string(slice));
}

ServiceResult dispatchCommand(char *text) {
    return fakeDispatch(text);
}

uint16_t hal_listenerPort() {
    return g_fakeListenerPort;
}

void hal_listenerSetRadioAddress(uint32_t address) {
    char text[16];
    plat_formatIPv4(address, text, sizeof text);
    record(std::string("engine: listener filter ") + text);
}

// A null address is recorded as (null), because appending a null pointer to a std::string is
// undefined.
void vitaOutput_init(const char *radioAddress) {
    record(std::string("engine: vitaOutput_init ") + (radioAddress ? radioAddress : "(null)"));
}

// The tokeniser's rules: words at spaces and tabs, double quotes group, at most maxWords words.
int tokenizeCommand(char *text, char **words, int maxWords) {
    int count = 0;
    char *p = text;
    while (*p) {
        bool quoted = false;
        // A quote among the separators marks the next word as quoted. For a "b c" d the words are
        // a, b c and d. An empty pair of quotes is swallowed here and gives no word.
        while (*p == ' ' || *p == '\t' || *p == '"') {
            if (*p == '"')
                quoted = true;
            p++;
        }
        if (!*p)
            break;
        if (count == maxWords) {
            *p = '\0';
            break;
        }
        // The words point into the caller's text, which is cut up in place with NULs, so they last
        // only as long as that text.
        words[count++] = p;
        while (*p && (quoted ? *p != '"' : (*p != ' ' && *p != '\t')))
            p++;
        if (*p)
            *p++ = '\0';
    }
    return count;
}
