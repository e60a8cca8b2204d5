// Scenario files of radio-sim: timed actions after ready, parsed and ordered once at start.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ActionKind {
    Status,  // text: the status text
    Command, // text: the command text
    Raw,     // text: decoded bytes
    MicOn,
    MicOff,
    PlayRx, // text: file path; negate
    Echo,
    Udp, // udp, amount
    Close,
    Reset,
    StopReading,
    Quit,
};

enum class UdpFault {
    Drop,
    Duplicate,
    Swap,
    Truncate,
    Oversize,
    WrongId,
    Foreign,
    Stall,
    Burst,
    Late, // the next packet goes out after `amount` later ones
};

struct ScenarioAction {
    uint64_t atMs = 0; // after ready
    ActionKind kind = ActionKind::Quit;
    std::string text;
    bool negate = false;
    UdpFault udp = UdpFault::Drop;
    uint32_t amount = 0; // packets, or milliseconds for stall and burst
    unsigned line = 0;   // line in the file, for messages
    std::string source;  // the line after its time, for the event log
};

// Parses the whole file content. Returns false with *error ("line N: ...") at the first bad line.
// The actions come out ordered by time, equal times in file order.
bool scenario_parse(const std::string &content, std::vector<ScenarioAction> *actions,
                    std::string *error);
// Name of a UDP fault as written in a scenario ("drop", "wrong-id", ...).
const char *scenario_udpName(UdpFault fault);
