// The running radio-sim: one record for the whole process and one for the current connection,
// shared by the loop (sim_loop.cpp), the command side (sim_commands.cpp), the audio side
// (sim_audio.cpp) and the scenario (sim_actions.cpp). Single-threaded: everything runs on the
// loop of sim_run, so nothing here is locked.
#pragma once

#include "tools/radio-sim/audio_player.h"
#include "tools/radio-sim/command_check.h"
#include "tools/radio-sim/command_link.h"
#include "tools/radio-sim/keyboard.h"
#include "tools/radio-sim/packet_clock.h"
#include "tools/radio-sim/recorder.h"
#include "tools/radio-sim/scenario.h"
#include "tools/radio-sim/sim_options.h"
#include "tools/radio-sim/udp_faults.h"
#include "tools/radio-sim/vita_packet.h"

#include <cstdint>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

constexpr uint64_t SIM_NS_PER_MS = 1000000ULL;
constexpr uint64_t SIM_FLUSH_NS = 1000 * SIM_NS_PER_MS;       // files flushed this often
constexpr uint64_t SIM_CLOSE_WAIT_NS = 10000 * SIM_NS_PER_MS; // after our orderly close

// An action typed on standard input, due at an absolute time.
struct TypedAction {
    uint64_t dueNs;
    ScenarioAction action;
};

struct LateAnswer {
    uint64_t dueNs;
    std::string line;
};

// State of one command connection, reset at every accept.
struct Connection {
    CommandLink link;
    sockaddr_in peer{};
    uint64_t connectNs = 0;
    CommandNumbering numbering;
    uint32_t nextOwnCommand = 1;      // k of the next scenario "command"
    std::set<uint32_t> ownUnanswered; // scenario commands without a waveform response yet
    bool ready = false;               // the service named its audio port
    uint16_t servicePort = 0;
    uint64_t readyNs = 0;
    size_t nextAction = 0; // index into Sim::actions
    bool rxAudioQueued = false;
    PacketClock clock;
    unsigned rxCount = 0; // next receive-input packet count
    unsigned txCount = 0; // next transmit-input packet count
    bool micOn = false;
    UdpFaults udpFaults;
    VitaCounter serviceCounters[2]; // service packets on STREAM_RX_IN, STREAM_TX_IN
    std::vector<float> echoKept;    // the service's transmit output since the last echo
    std::vector<LateAnswer> late;
    uint64_t closeDeadlineNs = 0; // after our orderly close: give up waiting then
    uint64_t sendFailures = 0;    // audio datagrams the socket refused
    bool subscribed = false;      // "sub slice all" came: change lines follow
    uint64_t nextChangeNs = 0;    // next round of short slice change lines
    unsigned changeSequence = 0;
    uint64_t chatterStep = 0; // next 100 ms chatter step since ready
    unsigned chatterSequence = 0;
    KeyState keys;                  // push-to-talk typed on standard input
    std::vector<TypedAction> typed; // typed actions not yet run, in due order
};

struct Sim {
    SimOptions options;
    std::vector<ScenarioAction> actions;
    std::map<std::string, std::vector<float>> playFiles; // play-rx files, loaded at start
    std::vector<float> rxAudio;                          // --rx-audio, gain and sign applied
    std::vector<float> micAudio;
    bool keepEcho = false; // --echo or an echo action: keep the transmit output
    int listener = -1;     // TCP
    int udp = -1;          // audio in from the service, receive and transmit input out
    int foreignUdp = -1;   // source of "udp foreign"
    Recorder recorder;
    uint64_t startNs = 0;
    uint64_t timeBaseNs = 0; // the ms of every record count from here (the last accept)
    uint64_t nextFlushNs = 0;
    uint64_t endNs = 0; // --duration; 0: none
    bool connected = false;
    Connection conn;
    AudioPlayer rxPlayer;
    AudioPlayer micPlayer;
    bool stop = false;
    bool keysOpen = false;    // standard input is read for typed commands (--keys or a terminal)
    std::string keyBuffer;    // typed bytes after the last line end
    bool keyOverlong = false; // the typed line in progress is too long: dropped up to its end
};

// The loop: accepts, reads, writes, runs timers until a stop. Returns the exit code.
int sim_run(Sim *sim);
uint64_t sim_nowNs();
double sim_ms(const Sim *sim, uint64_t ns);
void sim_event(Sim *sim, const char *event, const std::string &detail);
void sim_violation(Sim *sim, const char *area, const std::string &what);
// Ends the connection (closing the socket); without --stay the sim stops.
void sim_disconnect(Sim *sim, const char *why);

// Command side.
void sim_greet(Sim *sim);
void sim_takeLine(Sim *sim, const std::string &line, bool overlong);
void sim_send(Sim *sim, const std::string &bytes);
void sim_closeOrderly(Sim *sim, const char *why);
void sim_reset(Sim *sim, const char *why);
void sim_sendLateAnswers(Sim *sim, uint64_t nowNs);

// Audio side.
void sim_makeReady(Sim *sim, uint16_t port, uint64_t nowNs);
// Sends every packet that is due at nowNs.
void sim_sendDuePackets(Sim *sim, uint64_t nowNs);
// Reads every waiting datagram from the service.
void sim_receivePackets(Sim *sim);
// Queues the kept transmit output, negated, on the receive input.
void sim_queueEcho(Sim *sim);

// Radio traffic (radio_traffic.h): the slices' full status at "sub slice all", change lines and
// chatter on their timers, and the periodic impairments of receive-input packet `index`.
void sim_trafficCommand(Sim *sim, const std::string &text, uint64_t nowNs);
void sim_trafficTick(Sim *sim, uint64_t nowNs);
uint64_t sim_trafficNextNs(const Sim *sim);
void sim_trafficPacket(Sim *sim, uint64_t index, uint64_t dueNs);
void sim_keyboardRead(Sim *sim);
void sim_runTyped(Sim *sim, uint64_t nowNs);
uint64_t sim_nextTypedNs(const Sim *sim);
void sim_runAction(Sim *sim, const ScenarioAction &action, uint64_t atNs);

// Scenario: runs every action due at nowNs.
void sim_runActions(Sim *sim, uint64_t nowNs);
// The earliest time any scenario action or ready-relative start is due; UINT64_MAX: none.
uint64_t sim_nextActionNs(const Sim *sim);
