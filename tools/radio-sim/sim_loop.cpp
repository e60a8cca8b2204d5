// The loop of radio-sim: one ppoll over the listener, the connection and the audio socket, with
// the earliest timer as its time-out; SIGINT and SIGTERM are only let through inside ppoll.
#include "tools/radio-sim/sim.h"

#include "tools/radio-sim/net.h"
#include "tools/radio-sim/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

// Set by the handler and read in sim_run right after ppoll. A handler may write a volatile
// sig_atomic_t without tearing, and the loop rereads it on each pass. It is never cleared, so one
// signal is enough to end the run.
volatile sig_atomic_t signalled = 0;

void onSignal(int) {
    signalled = 1;
}

// Blocks SIGINT and SIGTERM outside ppoll; *open is the mask that lets them in.
void installSignals(sigset_t *open) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A send to a connection the peer has closed then fails with EPIPE instead of killing the
    // process, so the loop can still disconnect in order and close the recorder.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The two signals stay blocked while the loop works: one that arrives then is held pending and
    // interrupts the next ppoll at once, instead of slipping in between the test of the flag and
    // the wait. The previous mask goes into *open, and both signals are removed from it in case
    // they were already blocked at start.
    sigprocmask(SIG_BLOCK, &blocked, open);
    sigdelset(open, SIGINT);
    sigdelset(open, SIGTERM);
}

// Even a connection to be refused is accepted first: left in the queue, it would keep the listener
// readable and ppoll would return at once, again and again.
void acceptConnection(Sim *sim, uint64_t nowNs) {
    sockaddr_in peer{};
    int fd = net_accept(sim->listener, &peer);
    if (fd < 0) {
        return;
    }
    if (sim->connected) {
        close(fd); // one service at a time
        sim_event(sim, "refused", net_text(peer) + " while connected");
        return;
    }
    // Starts from an empty Connection, so with --stay no typed action or late answer queued for
    // the last service reaches the next one.
    sim->conn = Connection{};
    sim->conn.link.fd = fd;
    sim->conn.link.byteByByte = sim->options.byteByByte;
    sim->conn.link.byteGapNs = static_cast<uint64_t>(sim->options.byteGapUs) * 1000;
    sim->conn.peer = peer;
    sim->conn.connectNs = nowNs;
    // Flips bits 16 to 23 of the receive-input id: 0x40000001 gives 0x40FF0001. If that is itself
    // one of the four ids, the loop below flips further bits.
    sim->conn.udpFaults.wrongStreamId = sim->options.streamIds[STREAM_RX_IN] ^ 0x00FF0000u;
    for (uint32_t id : sim->options.streamIds) {
        if (id == sim->conn.udpFaults.wrongStreamId) {
            sim->conn.udpFaults.wrongStreamId ^= 0x0F000000u;
        }
    }
    sim->connected = true;
    // Recorded times count from here, so it must be set before the connect event is written.
    sim->timeBaseNs = nowNs;
    audioPlayer_clear(&sim->rxPlayer);
    audioPlayer_clear(&sim->micPlayer);
    sim_event(sim, "connect", net_text(peer));
    printf("radio-sim: connect from %s\n", net_text(peer).c_str());
    fflush(stdout);
    sim_greet(sim);
}

// Lines are handled before the status, so commands that came just ahead of the peer's close still
// count. Handling a line can end the connection, which is why it is tested before each line and
// again before the status. Only the last line can be the overlong one.
void readConnection(Sim *sim) {
    std::vector<std::string> lines;
    bool overlong = false;
    LinkStatus status = commandLink_read(&sim->conn.link, &lines, &overlong);
    for (size_t i = 0; i < lines.size() && sim->connected; ++i) {
        sim_takeLine(sim, lines[i], overlong && i + 1 == lines.size());
    }
    if (!sim->connected) {
        return;
    }
    if (status == LinkStatus::Closed) {
        sim_disconnect(sim, "closed by the service");
    } else if (status == LinkStatus::Failed) {
        sim_disconnect(sim, textf("receive failed: %s", strerror(errno)).c_str());
    }
}

void writeConnection(Sim *sim, uint64_t nowNs) {
    if (sim->connected && commandLink_write(&sim->conn.link, nowNs) == LinkStatus::Failed) {
        sim_disconnect(sim, textf("send failed: %s", strerror(errno)).c_str());
    }
}

// The next flush is the starting value, so there is a deadline even without a connection. A time
// already past may be returned; sim_run turns it into a wait of zero.
uint64_t nextDeadline(const Sim *sim) {
    uint64_t next = sim->nextFlushNs;
    if (sim->endNs != 0) {
        next = std::min(next, sim->endNs);
    }
    if (!sim->connected) {
        return next;
    }
    const Connection &conn = sim->conn;
    if (conn.ready) {
        next = std::min(next, packetClock_dueNs(&conn.clock));
    }
    next = std::min(next, sim_nextActionNs(sim));
    next = std::min(next, sim_trafficNextNs(sim));
    next = std::min(next, sim_nextTypedNs(sim));
    for (const LateAnswer &late : conn.late) {
        next = std::min(next, late.dueNs);
    }
    // A byte-by-byte pause ends at its time; otherwise a pending write waits for POLLOUT.
    if (commandLink_pending(&conn.link) && commandLink_nextWriteNs(&conn.link) > sim_nowNs()) {
        next = std::min(next, commandLink_nextWriteNs(&conn.link));
    }
    if (conn.closeDeadlineNs != 0) {
        next = std::min(next, conn.closeDeadlineNs);
    }
    return next;
}

// The connection is tested anew before each step because the step before may have ended it.
// Writing comes after the steps that can queue bytes, so these go out in the same pass. The flush
// and the duration also run with no service connected.
void runTimers(Sim *sim, uint64_t nowNs) {
    if (sim->connected) {
        sim_runActions(sim, nowNs);
    }
    if (sim->connected) {
        sim_runTyped(sim, nowNs);
    }
    if (sim->connected) {
        sim_sendLateAnswers(sim, nowNs);
    }
    if (sim->connected) {
        sim_trafficTick(sim, nowNs);
    }
    if (sim->connected && sim->conn.ready) {
        sim_sendDuePackets(sim, nowNs);
    }
    if (sim->connected && sim->conn.closeDeadlineNs != 0 && nowNs >= sim->conn.closeDeadlineNs) {
        sim_disconnect(sim, "the service kept its side open after our close");
    }
    writeConnection(sim, nowNs);
    if (nowNs >= sim->nextFlushNs) {
        recorder_flush(&sim->recorder);
        // Counted from now and not from the missed time, so a long delay is followed by one flush,
        // not a row of them.
        sim->nextFlushNs = nowNs + SIM_FLUSH_NS;
    }
    if (sim->endNs != 0 && nowNs >= sim->endNs) {
        sim_event(sim, "exit", "duration reached");
        sim->stop = true;
    }
}

} // namespace

uint64_t sim_nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// The two cases keep the unsigned subtraction from wrapping: with a base of 5000000, a time of
// 3500000 gives -1.5.
double sim_ms(const Sim *sim, uint64_t ns) {
    return ns >= sim->timeBaseNs ? static_cast<double>(ns - sim->timeBaseNs) / 1e6
                                 : -static_cast<double>(sim->timeBaseNs - ns) / 1e6;
}

void sim_event(Sim *sim, const char *event, const std::string &detail) {
    recorder_event(&sim->recorder, sim_ms(sim, sim_nowNs()), event, detail);
}

void sim_violation(Sim *sim, const char *area, const std::string &what) {
    recorder_violation(&sim->recorder, sim_ms(sim, sim_nowNs()), area, what);
}

// A second call returns at once, so a connection is recorded as ended just once, whichever path
// notices it first. Without --stay this also stops the loop.
void sim_disconnect(Sim *sim, const char *why) {
    if (!sim->connected) {
        return;
    }
    if (sim->conn.link.fd >= 0) {
        close(sim->conn.link.fd); // a reset has closed it already
    }
    sim->conn.link.fd = -1;
    sim->connected = false;
    sim_event(sim, "disconnect", why);
    printf("radio-sim: disconnect (%s)\n", why);
    fflush(stdout);
    recorder_flush(&sim->recorder);
    if (!sim->options.stay) {
        sim->stop = true;
    }
}

int sim_run(Sim *sim) {
    sigset_t open;
    installSignals(&open);
    sim->startNs = sim_nowNs();
    sim->timeBaseNs = sim->startNs;
    sim->nextFlushNs = sim->startNs + SIM_FLUSH_NS;
    // A terminal is read only by a sim in its foreground: one started in the background would be
    // stopped by the terminal at its first read.
    sim->keysOpen =
        sim->options.keys || (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp());
    if (sim->options.durationS > 0) {
        sim->endNs = sim->startNs + static_cast<uint64_t>(sim->options.durationS * 1e9);
    }
    while (!sim->stop) {
        // The places are fixed: listener, audio socket, connection, keyboard. ppoll skips a
        // negative descriptor and leaves its revents at 0.
        pollfd fds[4] = {{sim->listener, POLLIN, 0},
                         {sim->udp, POLLIN, 0},
                         {-1, 0, 0},
                         {sim->keysOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (sim->connected) {
            const CommandLink &link = sim->conn.link;
            // Asked for even when reading is stopped; otherwise the peer's close would go
            // unnoticed.
            short events = POLLRDHUP;
            if (link.reading) {
                events |= POLLIN;
            }
            // POLLOUT is asked for only when bytes are waiting and their pause is over; an idle
            // socket is nearly always writable and would keep the loop spinning.
            if (commandLink_pending(&link) && commandLink_nextWriteNs(&link) <= sim_nowNs()) {
                events |= POLLOUT;
            }
            fds[2] = {link.fd, events, 0};
        }
        uint64_t now = sim_nowNs();
        uint64_t deadline = nextDeadline(sim);
        uint64_t waitNs = deadline > now ? deadline - now : 0;
        timespec timeout{static_cast<time_t>(waitNs / 1000000000ULL),
                         static_cast<long>(waitNs % 1000000000ULL)};
        int ready = ppoll(fds, 4, &timeout, &open);
        // EINTR is no failure: the flag is tested next, and with ready at -1 the descriptor checks
        // below are skipped.
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "radio-sim: poll failed: %s\n", strerror(errno));
            break;
        }
        if (signalled) {
            sim_event(sim, "exit", "signal");
            break;
        }
        now = sim_nowNs();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            acceptConnection(sim, now);
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            sim_receivePackets(sim);
        }
        // A connection accepted just above was not part of this poll: fds[2].fd is still -1 then,
        // so the comparison leaves it for the next pass.
        if (ready > 0 && sim->connected && fds[2].fd == sim->conn.link.fd && fds[2].revents != 0) {
            short revents = fds[2].revents;
            if (revents & POLLIN) {
                readConnection(sim);
            } else if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                sim_disconnect(sim, "closed by the service (not reading)");
            }
        }
        if (ready > 0 && fds[3].fd >= 0 && fds[3].revents != 0) {
            sim_keyboardRead(sim);
        }
        runTimers(sim, sim_nowNs());
    }
    if (sim->connected) {
        sim_disconnect(sim, "radio-sim exits");
    }
    return recorder_close(&sim->recorder) ? 0 : 1;
}
