// thumbdv-emu: a virtual vocoder dongle. Serves the DV3000 packet protocol on a pseudo-terminal,
// with codec2 standing in for the AMBE vocoder, and injects faults on request (see --help).
#include "tools/thumbdv-emu/faults.h"
#include "tools/thumbdv-emu/options.h"
#include "tools/thumbdv-emu/pty_port.h"
#include "tools/thumbdv-emu/responder.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/dv3000.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t GARBAGE_START = 0x62;
constexpr size_t STALL_READ_CHUNK = 64; // reads before a stall: small, so one cuts a packet
constexpr int IDLE_POLL_MS = 200;
constexpr unsigned DRAIN_BEFORE_HANGUP_MS = 1000; // the last reply reaches a reading client

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

struct Emulator {
    EmuOptions options;
    PtyPort port;
    Responder chip{nullptr};
    Faults faults{nullptr};
    std::vector<uint8_t> input;     // received bytes not yet framed
    std::deque<Outgoing> scheduled; // replies waiting for their time, in request order
    std::vector<uint8_t> output;    // reply bytes being written
    Clock::time_point lastDue;      // the device answers one request after the other
    bool hangupPending = false;     // unplug once the queued replies are out
    bool stallDone = false;         // the one stall has begun (or is over)
    Clock::time_point stallEnd;     // while now < stallEnd the device takes and sends nothing
};

bool stalled(const Emulator &emu) {
    return emu.stallDone && Clock::now() < emu.stallEnd;
}

// The stall is due once the packets are counted; it begins partway through the next packet.
bool stallDue(const Emulator &emu) {
    return emu.options.stallMs != 0 && !emu.stallDone &&
           emu.faults.packets >= emu.options.stallAfter;
}

void beginStall(Emulator &emu) {
    emu.stallDone = true;
    emu.stallEnd = Clock::now() + std::chrono::milliseconds(emu.options.stallMs);
    fprintf(stderr, "thumbdv-emu: stalling for %u ms holding %zu bytes of a packet\n",
            emu.options.stallMs, emu.input.size());
}

void handlePacket(Emulator &emu, const uint8_t *packet, size_t length) {
    if (emu.options.silent || emu.hangupPending) {
        return;
    }
    if (emu.options.baud != 0) {
        unsigned baud = ptyPort_baud(emu.port);
        if (baud != emu.options.baud) {
            fprintf(stderr, "thumbdv-emu: port at %u baud, ignoring a packet\n", baud);
            return;
        }
    }
    faults_countPacket(emu.faults);
    Reply reply = responder_answer(emu.chip, packet, length);
    if (!reply.bytes.empty()) {
        ReplyFate fate = faults_reply(emu.faults, reply.reset);
        if (fate.garbage) {
            reply.bytes[0] = GARBAGE_START;
        }
        if (fate.send) {
            Clock::time_point due = std::max(Clock::now(), emu.lastDue) +
                                    std::chrono::milliseconds(emu.options.delayMs);
            emu.lastDue = due;
            emu.scheduled.push_back({due, std::move(reply.bytes)});
        }
    }
    if (faults_takeHangup(emu.faults)) {
        emu.hangupPending = true;
    }
}

// Cuts complete packets off the front of the input; skips bytes that cannot start a packet. Like
// the chip, a packet is complete when as many bytes as its length field says have followed its
// header, whatever they are: a packet cut short is completed by the bytes of the next ones.
void framePackets(Emulator &emu) {
    std::vector<uint8_t> &in = emu.input;
    size_t at = 0;
    while (at < in.size()) {
        if (in[at] != DV3000_START_BYTE) {
            ++at;
            continue;
        }
        if (in.size() - at < DV3000_HEADER_SIZE) {
            break;
        }
        size_t payload = static_cast<size_t>(in[at + 1]) << 8 | in[at + 2];
        if (in.size() - at < DV3000_HEADER_SIZE + payload) {
            break;
        }
        handlePacket(emu, in.data() + at, DV3000_HEADER_SIZE + payload);
        at += DV3000_HEADER_SIZE + payload;
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
}

// Takes what the client sent and frames it. With a stall due, reads in small pieces and stalls as
// soon as part of a packet is held.
void readInput(Emulator &emu) {
    uint8_t buffer[4096];
    while (!stalled(emu)) {
        const size_t want = stallDue(emu) ? STALL_READ_CHUNK : sizeof buffer;
        ssize_t got = read(emu.port.master, buffer, want);
        if (got <= 0) {
            return; // EAGAIN: drained; EIO cannot happen while we hold a slave descriptor
        }
        emu.input.insert(emu.input.end(), buffer, buffer + got);
        framePackets(emu);
        if (stallDue(emu) && !emu.input.empty() && emu.input[0] == DV3000_START_BYTE) {
            beginStall(emu);
        }
    }
}

void writeOutput(Emulator &emu) {
    if (stalled(emu)) {
        return;
    }
    Clock::time_point now = Clock::now();
    while (!emu.scheduled.empty() && emu.scheduled.front().due <= now) {
        std::vector<uint8_t> &bytes = emu.scheduled.front().bytes;
        emu.output.insert(emu.output.end(), bytes.begin(), bytes.end());
        emu.scheduled.pop_front();
    }
    while (!emu.output.empty()) {
        ssize_t put = write(emu.port.master, emu.output.data(), emu.output.size());
        if (put <= 0) {
            return; // the client's input queue is full: wait for POLLOUT
        }
        emu.output.erase(emu.output.begin(), emu.output.begin() + put);
    }
}

int pollTimeoutMs(const Emulator &emu) {
    if (stalled(emu)) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(emu.stallEnd - Clock::now());
        return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, IDLE_POLL_MS));
    }
    if (emu.scheduled.empty()) {
        return IDLE_POLL_MS;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(emu.scheduled.front().due -
                                                                      Clock::now());
    return static_cast<int>(std::clamp<long long>(wait.count() + 1, 0, IDLE_POLL_MS));
}

// The dongle is unplugged, stays away for a moment and comes back on a new pty.
bool replug(Emulator &emu) {
    fprintf(stderr, "thumbdv-emu: hanging up %s\n", emu.port.path.c_str());
    ptyPort_drain(emu.port, DRAIN_BEFORE_HANGUP_MS);
    ptyPort_close(emu.port);
    emu.input.clear();
    Clock::time_point back = Clock::now() + std::chrono::milliseconds(emu.options.hangupPauseMs);
    while (!stopRequested && Clock::now() < back) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    emu.hangupPending = false;
    return stopRequested || ptyPort_open(emu.port);
}

bool serve(Emulator &emu) {
    bool stallReported = false;
    while (!stopRequested) {
        if (stallDue(emu) && emu.options.stallAfter == 0) {
            beginStall(emu); // a device that does not answer at first
        }
        if (stalled(emu)) {
            poll(nullptr, 0, pollTimeoutMs(emu));
            continue;
        }
        if (emu.stallDone && !stallReported) {
            stallReported = true;
            fprintf(stderr, "thumbdv-emu: stall over\n");
        }
        if (emu.hangupPending && emu.scheduled.empty() && emu.output.empty()) {
            if (!replug(emu)) {
                return false;
            }
            continue;
        }
        pollfd fd{emu.port.master, static_cast<short>(POLLIN | (emu.output.empty() ? 0 : POLLOUT)),
                  0};
        int ready = poll(&fd, 1, pollTimeoutMs(emu));
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "thumbdv-emu: poll failed: %s\n", strerror(errno));
            return false;
        }
        if (ready > 0 && (fd.revents & POLLIN)) {
            readInput(emu);
        } else if (ready > 0 && (fd.revents & (POLLHUP | POLLERR))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        writeOutput(emu);
    }
    return true;
}

void installSignals(bool exitWithParent) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (exitWithParent) {
        pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            stopRequested = 1; // the parent is already gone
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    Emulator emu;
    int exitCode = 0;
    if (!emuOptions_parse(argc, argv, emu.options, &exitCode)) {
        return exitCode;
    }
    if (!emu.options.linkPath.empty() && !ptyPort_claimLink(emu.options.linkPath)) {
        return 2;
    }
    installSignals(emu.options.exitWithParent);
    // A real dongle answers on its own processor, whatever the host is doing. Without a raised
    // priority a loaded host (a test suite beside other builds, a service at real-time priority)
    // can keep the emulator off the processor past the service's read time-out.
    char granted[64];
    plat_threadRaisePriority(granted, sizeof granted);
    emu.faults.options = &emu.options;
    emu.chip.codec = speechCodec_create();
    if (emu.chip.codec == nullptr) {
        fprintf(stderr, "thumbdv-emu: codec2 could not be set up\n");
        return 1;
    }
    emu.port.linkPath = emu.options.linkPath;
    bool served = false;
    if (ptyPort_open(emu.port)) {
        // After the port's line: scripts take the first "thumbdv-emu: " line for the device.
        fprintf(stderr, "thumbdv-emu: priority granted=%s\n", granted);
        served = serve(emu);
    }
    ptyPort_close(emu.port);
    speechCodec_destroy(emu.chip.codec);
    return served ? 0 : 1;
}
