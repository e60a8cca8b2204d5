// Test helper: picking a loopback address of the run's own (the random choice and the sharing
// with re-run children; the bind checks are in loopback_posix.cpp / loopback_win32.cpp).
#include "tests/support/loopback.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define testLoopbackPid() _getpid()
#else
#include <unistd.h>
#define testLoopbackPid() getpid()
#endif

namespace {

constexpr int kTries = 64;         // addresses per round
constexpr int kRounds = 5;         // rounds before giving up
constexpr int kRoundPauseMs = 500; // between rounds

std::string variableFor(const char *purpose) {
    std::string name = "CORVANE_TEST_LOOPBACK_";
    for (const char *c = purpose; *c; ++c)
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return name;
}

void setVariable(const std::string &name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::string dotted(uint32_t address) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
             (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// "127.a.b.c" of the range this helper hands out; 0 for anything else.
uint32_t parsePicked(const char *text) {
    unsigned a = 0, b = 0, c = 0;
    char extra = 0;
    if (sscanf(text, "127.%u.%u.%u%c", &a, &b, &c, &extra) != 3 || a < 1 || a > 254 || b > 255 ||
        c < 1 || c > 254)
        return 0;
    return 0x7F000000u | a << 16 | b << 8 | c;
}

// A different sequence in every process, also when two start in the same clock tick.
std::mt19937 &generator() {
    static std::mt19937 random([] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seq{device(), device(), static_cast<unsigned>(now),
                          static_cast<unsigned>(now >> 32),
                          static_cast<unsigned>(testLoopbackPid())};
        return std::mt19937(seq);
    }());
    return random;
}

} // namespace

bool testLoopback_pick(const char *purpose, uint16_t tcpPort, uint16_t udpPort, TestLoopback *out) {
    *out = TestLoopback{};
    const std::string variable = variableFor(purpose);
    if (const char *inherited = getenv(variable.c_str())) {
        out->address = parsePicked(inherited);
        if (out->address != 0) {
            out->text = dotted(out->address);
            return true;
        }
    }
    std::uniform_int_distribution<uint32_t> first(1, 254), middle(0, 255), last(1, 254);
    std::string why;
    for (int round = 1; round <= kRounds; ++round) {
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            const uint32_t address = 0x7F000000u | first(generator()) << 16 |
                                     middle(generator()) << 8 | last(generator());
            if (!testLoopback_portFree(address, 0, false, &why)) {
                out->error = "loopback addresses cannot be bound: " + why;
                printf("test loopback: %s\n", out->error.c_str());
                fflush(stdout);
                return false; // no other address will do better
            }
            if ((tcpPort && !testLoopback_portFree(address, tcpPort, true, &why)) ||
                (udpPort && !testLoopback_portFree(address, udpPort, false, &why)))
                continue;
            out->address = address;
            out->text = dotted(address);
            setVariable(variable, out->text);
            printf("test loopback for %s: %s (tcp %u, udp %u free; round %d, try %d)\n", purpose,
                   out->text.c_str(), tcpPort, udpPort, round, attempt);
            fflush(stdout);
            return true;
        }
        // Held on every address tried: a run under Wine holds the port on all loopback addresses
        // while it uses it (briefly). Wait for it to let go.
        printf("test loopback for %s: held on %d addresses (%s); again in %d ms\n", purpose, kTries,
               why.c_str(), kRoundPauseMs);
        fflush(stdout);
        if (round < kRounds)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
    }
    out->error = std::string("no free loopback address for ") + purpose + ": " + why;
    printf("test loopback: %s\n", out->error.c_str());
    fflush(stdout);
    return false;
}
