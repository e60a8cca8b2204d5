// Test helper: the description of a serial device's line settings.
#include "tests/vocoder/serial_line_state.h"

std::string serialLineState_describe(const SerialLineState &s) {
    // Builds the usual short form, such as "460800 baud 8N1"; the stored 15 is written as 1.5,
    // giving "8N1.5".
    std::string text = std::to_string(s.baud) + " baud " + std::to_string(s.dataBits) +
                       std::string(1, s.parity) +
                       (s.stopBits == 15 ? std::string("1.5") : std::to_string(s.stopBits));
    const struct {
        const char *name;
        bool on;
    } flags[] = {
        {"xon-xoff-out", s.xonXoffOut},
        {"xon-xoff-in", s.xonXoffIn},
        {"rts-cts", s.rtsCts},
        {"dsr-dtr-flow", s.dsrDtrFlow},
        {"drops-or-alters", s.dropsOrAlters},
        {"abort-on-error", s.abortOnError},
    };
    // Flags that are off are printed too, so two descriptions in a failure message line up field
    // by field.
    for (const auto &flag : flags) {
        text += std::string(" ") + flag.name + (flag.on ? "=on" : "=off");
    }
    return text;
}
