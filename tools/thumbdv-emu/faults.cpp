// Fault injection of thumbdv-emu. A garbage fault lasts from the packet after the Nth until a
// reset request, which is answered normally: like a chip that lost its way and is reset by the
// service's reconnect. The unplug happens once.
#include "tools/thumbdv-emu/faults.h"

void faults_countPacket(Faults &faults) {
    ++faults.packets;
}

ReplyFate faults_reply(Faults &faults, bool isReset) {
    const EmuOptions &options = *faults.options;
    ReplyFate fate{true, false};
    ++faults.replies;
    if (options.dropEvery != 0 && faults.replies % options.dropEvery == 0) {
        fate.send = false;
    }
    if (options.garbageAfter != 0 && faults.packets > options.garbageAfter &&
        !faults.garbageCleared) {
        if (isReset) {
            faults.garbageCleared = true;
        } else {
            fate.garbage = true;
        }
    }
    return fate;
}

bool faults_takeHangup(Faults &faults) {
    unsigned after = faults.options->hangupAfter;
    if (after == 0 || faults.hangupDone || faults.packets < after) {
        return false;
    }
    faults.hangupDone = true;
    return true;
}
