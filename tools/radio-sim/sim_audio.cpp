// The audio side of radio-sim: the receive-input stream from ready on, the transmit-input stream
// while the microphone is on, and the checks and recording of every datagram from the service.
#include "tools/radio-sim/net.h"
#include "tools/radio-sim/sim.h"
#include "tools/radio-sim/text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

namespace {

// Calendar time in nanoseconds since the Unix epoch, handed to the packet clock together with the
// loop's own time when the connection becomes ready.
uint64_t wallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Turns the player's notes into events, so a log shows in which packet's turn a clip began or
// ended; echo clips get names of their own.
void reportNotes(Sim *sim, const std::vector<AudioNote> &notes) {
    for (const AudioNote &note : notes) {
        const char *event = note.echo ? (note.start ? "echo-start" : "echo-end")
                                      : (note.start ? "playback-start" : "playback-end");
        sim_event(sim, event, note.name);
    }
}

void sendDatagram(Sim *sim, const Datagram &datagram) {
    Connection &conn = sim->conn;
    // A foreign datagram leaves through another socket, so the service sees a different source
    // port while address and port of the destination stay the same.
    int fd = datagram.foreign ? sim->foreignUdp : sim->udp;
    if (!net_sendTo(fd, conn.peer.sin_addr, conn.servicePort, datagram.bytes.data(),
                    datagram.bytes.size())) {
        // Nobody listening yet or any more (ICMP port unreachable): the packet is lost.
        conn.sendFailures += 1;
        // Logs failures 1, 1001, 2001 and so on, so a service that isn't listening can't fill the
        // event log.
        if (conn.sendFailures % 1000 == 1) {
            sim_event(sim, "udp-send-failed",
                      textf("%s (failures so far: %llu)", strerror(errno),
                            static_cast<unsigned long long>(conn.sendFailures)));
        }
    }
}

// One packet of microphone audio on the transmit input, with the receive packet's timestamp.
void sendMicPacket(Sim *sim, VitaStamp stamp) {
    Connection &conn = sim->conn;
    float samples[VITA_SAMPLES];
    std::vector<AudioNote> notes;
    // Called for each microphone packet, so the stream goes on for as long as the microphone is
    // on, whatever the length of the file.
    audioPlayer_fill(&sim->micPlayer, samples, VITA_SAMPLES, &notes);
    reportNotes(sim, notes);
    Datagram datagram;
    datagram.bytes.resize(VITA_PACKET_BYTES);
    vitaPacket_build(sim->options.streamIds[STREAM_TX_IN], conn.txCount, stamp, samples,
                     datagram.bytes.data());
    // The count is four bits wide: after 15 comes 0. It runs apart from rxCount, as each stream is
    // numbered by itself.
    conn.txCount = (conn.txCount + 1) & 0xF;
    sendDatagram(sim, datagram);
}

// Checks one datagram, records it with the verdict, and only then uses its samples. Violations are
// logged but don't end the connection.
void takeDatagram(Sim *sim, const uint8_t *data, size_t length) {
    double ms = sim_ms(sim, sim_nowNs());
    VitaCheck check;
    vitaPacket_check(data, length, sim->options.streamIds, 2, &check);
    // Fixed before the count check below, which may set check.reason too: a packet that is merely
    // out of sequence still has usable samples and is recorded and echoed.
    bool payloadGood = check.reason == nullptr;
    bool tx = check.streamId == sim->options.streamIds[STREAM_TX_IN];
    std::string detail;
    // Only well-formed packets move the counter, and each stream has its own, so a malformed one
    // can't upset the expected count.
    if (payloadGood && sim->connected &&
        !vitaCounter_take(&sim->conn.serviceCounters[tx ? 1 : 0], check.count, &detail)) {
        check.reason = "count";
        check.detail = detail;
    }
    recorder_packet(&sim->recorder, ms, check, length);
    if (check.reason != nullptr) {
        // Stream and count are named only if the check could read them from the datagram.
        std::string where = check.fieldsKnown
                                ? textf("stream 0x%08X count %u: ", check.streamId, check.count)
                                : std::string();
        sim_violation(sim, "packet", where + check.detail);
    }
    if (!payloadGood) {
        return;
    }
    float left[VITA_SAMPLES];
    vitaPacket_left(data, left);
    recorder_samples(&sim->recorder, tx, left, VITA_SAMPLES);
    // Only transmit output is kept for the echo; it grows until sim_queueEcho takes it.
    if (tx && sim->keepEcho && sim->connected) {
        sim->conn.echoKept.insert(sim->conn.echoKept.end(), left, left + VITA_SAMPLES);
    }
}

} // namespace

void sim_makeReady(Sim *sim, uint16_t port, uint64_t nowNs) {
    Connection &conn = sim->conn;
    // A later port only redirects the packets. Clock, readyNs and scenario position go on, so
    // actions don't run a second time.
    if (conn.ready) {
        conn.servicePort = port;
        sim_event(sim, "udpport", textf("udpport=%u", port));
        return;
    }
    conn.ready = true;
    conn.servicePort = port;
    conn.readyNs = nowNs;
    packetClock_start(&conn.clock, nowNs, wallNs());
    sim_event(sim, "ready", textf("udpport=%u", port));
    printf("radio-sim: ready udpport=%u\n", port);
    // Without the flush the line could sit in the buffer when standard output is a pipe, and a
    // program waiting for it would see it late.
    fflush(stdout);
}

void sim_sendDuePackets(Sim *sim, uint64_t nowNs) {
    Connection &conn = sim->conn;
    std::vector<AudioNote> notes;
    std::vector<Datagram> datagrams;
    std::vector<std::string> faultNotes;
    // Catches up after a delay by sending each missed packet in order. The connection is tested
    // again before each one.
    while (sim->connected && conn.ready && packetClock_dueNs(&conn.clock) <= nowNs) {
        uint64_t dueNs = packetClock_dueNs(&conn.clock);
        float samples[VITA_SAMPLES];
        notes.clear();
        audioPlayer_fill(&sim->rxPlayer, samples, VITA_SAMPLES, &notes);
        reportNotes(sim, notes);
        uint8_t packet[VITA_PACKET_BYTES];
        vitaPacket_build(sim->options.streamIds[STREAM_RX_IN], conn.rxCount, conn.clock.stamp,
                         samples, packet);
        datagrams.clear();
        faultNotes.clear();
        // Comes before udpFaults_pass, so whatever it changes in the fault state already applies
        // to this packet.
        sim_trafficPacket(sim, conn.clock.ticks, dueNs);
        // The fault stage decides what leaves: the list may come back empty or hold several
        // datagrams, and datagrams it held back may be among them.
        udpFaults_pass(&conn.udpFaults, packet, sizeof packet, conn.rxCount, dueNs, &datagrams,
                       &faultNotes);
        for (const std::string &note : faultNotes) {
            sim_event(sim, "udp-fault", note);
        }
        for (const Datagram &datagram : datagrams) {
            sendDatagram(sim, datagram);
        }
        // Advances even if a fault dropped the packet, so the loss shows up at the service as a
        // gap in the count.
        conn.rxCount = (conn.rxCount + 1) & 0xF;
        // Microphone packets bypass the fault stage and follow the receive packet of the same
        // tick, whose stamp they share; the clock may therefore advance only afterwards.
        if (conn.micOn) {
            sendMicPacket(sim, conn.clock.stamp);
        }
        packetClock_advance(&conn.clock);
    }
}

void sim_receivePackets(Sim *sim) {
    uint8_t buffer[2048];
    // An empty datagram returns 0 and is checked like the others; only a negative result ends the
    // loop.
    for (;;) {
        ssize_t got = recv(sim->udp, buffer, sizeof buffer, MSG_TRUNC);
        if (got < 0) {
            return; // drained (EAGAIN), or an ICMP error of an earlier send
        }
        // A datagram larger than the buffer reports its real length, which fails the length
        // check before any byte past the header is read.
        takeDatagram(sim, buffer, static_cast<size_t>(got));
    }
}

void sim_queueEcho(Sim *sim) {
    if (!sim->connected) {
        return;
    }
    std::vector<float> &kept = sim->conn.echoKept;
    if (kept.empty()) {
        sim_event(sim, "echo", "nothing kept");
        return;
    }
    AudioClip clip;
    clip.name = "echo";
    clip.echo = true;
    clip.samples.reserve(kept.size());
    for (float sample : kept) {
        // The sign is turned so that the echo can be told from the original transmit samples.
        clip.samples.push_back(-sample);
    }
    sim_event(sim, "echo", textf("queued %zu samples", kept.size()));
    // Emptied after the copy and the event that reports its size, so the next echo holds only
    // audio received from here on.
    kept.clear();
    audioPlayer_queue(&sim->rxPlayer, std::move(clip));
}
