// ThumbDV device manager ports of the service: the platform clock, the serial port and the
// connect functions of thumbdv_connect.h.
#include "waveform/vocoder/thumbdv_manager_ports.h"

#include <cstdio>
#include <string>

#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv_connect.h"
#include "waveform/vocoder/thumbdv_protocol.h"

namespace {

// Binds the manager's function pointers to the real platform, serial port and ThumbDV calls. Small
// adapters turn status codes and environment text into the plain bool results the manager expects,
// and thumbDVManagerPorts_real gathers them into one record.
bool sleepUntil(uint64_t deadlineNs) {
    uint64_t now = plat_monotonicNs();
    // Rounds up to whole milliseconds so the sleep is not asked to end early: 1500000 ns left
    // gives 2 ms. The test also keeps the unsigned subtraction from wrapping when the deadline has
    // passed.
    if (deadlineNs > now)
        plat_sleepMs(static_cast<uint32_t>((deadlineNs - now + 999999u) / 1000000u));
    return true;
}

bool failFastSet() {
    std::string value;
    // Only the exact text 0 switches it off; a value such as false still counts as set.
    return plat_envGet("CORVANE_DV_FAIL_FAST", value) && value != "0";
}

bool portAnswers(SerialPort *port, char *detail, size_t size) {
    if (serial_queueStatus(port, nullptr, nullptr, nullptr) == SERIAL_STATUS_OK)
        return true;
    std::snprintf(detail, size, "%s", serial_lastError());
    return false;
}

bool readReply(SerialPort *port) {
    return thumbDV_readPacket(port) == THUMBDV_READ_OK;
}

void closePort(SerialPort *port) {
    serial_close(port);
}

} // namespace

ThumbDVManagerPorts thumbDVManagerPorts_real() {
    ThumbDVManagerPorts ports{};
    ports.monotonicNs = plat_monotonicNs;
    ports.waitUntilNs = sleepUntil;
    ports.connectOnce = thumbDV_connectOnce;
    ports.failFastSet = failFastSet;
    ports.portAnswers = portAnswers;
    ports.readReply = readReply;
    ports.closePort = closePort;
    ports.exitProcess = plat_exitProcess;
    return ports;
}
