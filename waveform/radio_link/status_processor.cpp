// Status Processor shell: runs the state step under the status lock, then carries its effects out.
#include "waveform/radio_link/status_processor.h"

#include "waveform/common/log.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/status_processor_step.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/service/command.h"

#include <atomic>

namespace {

// Holds the command text with its NUL. Text that does not fit makes statusEffect_commandText
// return false, and the command is then not sent.
#define STATUS_COMMAND_SIZE 256

StatusState g_state = {};
PlatLock *g_stateLock = nullptr; // the status lock: g_state
PlatLock *g_orderLock = nullptr; // the effect-order lock: one step's effects at a time
// Lets whichever thread enters first create both locks, and makes the others wait until that is
// done.
PlatOnce g_locksOnce = PLAT_ONCE_INIT;
std::atomic<PlatSemaphore *> g_handleSemaphore{nullptr};

void createLocks() {
    g_stateLock = plat_lockCreate();
    g_orderLock = plat_lockCreate();
}

// A null lock is skipped instead of being passed to the platform call; unlock mirrors this so that
// the pairs stay balanced.
void lock(PlatLock *which) {
    if (which)
        plat_lockAcquire(which);
}

void unlock(PlatLock *which) {
    if (which)
        plat_lockRelease(which);
}

// Does not wait for an answer. Effects run on the thread that also routes the "R" lines, so
// waiting here would block the thread that has to deliver the answer.
ServiceResult serviceSend(const char *command) {
    return tc_sendCommand(command, false, nullptr);
}

void serviceReleaseHandle() {
    // The acquire load pairs with the release store of the setter, so a semaphore seen here is
    // fully set up.
    if (PlatSemaphore *semaphore = g_handleSemaphore.load(std::memory_order_acquire))
        plat_semaphoreRelease(semaphore);
}

// Filled by position, so the order must follow StatusActions. Five members share the type void
// (*)(), and swapping two of them would still compile.
const StatusActions kServiceActions = {
    serviceSend,
    dispatchCommand,
    tc_routeResponse,
    serviceReleaseHandle,
    dstarEngine_transmitStart,
    dstarEngine_transmitUnkey,
    dstarEngine_transmitEnd,
    dstarEngine_requestRxReset,
    dstarEngine_setSlice,
};

// Turns one effect into one call of the actions table. It runs under the effect-order lock but not
// the status lock, so it must work from the effect alone and not read g_state.
void carryOut(const StatusEffect *effect, const StatusActions *actions) {
    char command[STATUS_COMMAND_SIZE];
    switch (effect->kind) {
    case STATUS_EFFECT_MESSAGE:
        statusEffect_printMessage(effect);
        break;
    case STATUS_EFFECT_RX_SETTINGS:
    case STATUS_EFFECT_RESPOND:
        // values[1] is the response code of a STATUS_EFFECT_RESPOND; the receive settings ignore
        // it.
        if (statusEffect_commandText(effect, effect->values[1], command, sizeof command))
            actions->send(command);
        break;
    case STATUS_EFFECT_SET_SLICE:
        actions->setSlice(effect->values[0]);
        break;
    case STATUS_EFFECT_TRANSMIT_START:
        actions->transmitStart();
        break;
    case STATUS_EFFECT_TRANSMIT_UNKEY:
        actions->transmitUnkey();
        break;
    case STATUS_EFFECT_TRANSMIT_END:
        actions->transmitEnd();
        break;
    case STATUS_EFFECT_RX_RESET:
        actions->requestRxReset();
        break;
    case STATUS_EFFECT_ROUTE_RESPONSE:
        actions->routeResponse(effect->word);
        break;
    case STATUS_EFFECT_RELEASE_HANDLE:
        actions->releaseHandle();
        break;
    case STATUS_EFFECT_DISPATCH: // after the locks: see run()
        break;
    }
}

// Runs one step and its effects. A dispatch (only ever the one effect of a "C" line) runs last,
// outside both locks.
template <typename Step> void run(const StatusActions *actions, Step step) {
    plat_once(&g_locksOnce, createLocks);
    StatusEffects effects;
    // The items are left uninitialised; the count says how many are valid, and a step resets each
    // item as it adds it.
    effects.count = 0;
    // Taken before the step and held until its effects are done. If it were taken after the step,
    // a second thread could step later and still have its effects carried out first.
    lock(g_orderLock);
    lock(g_stateLock);
    step(&g_state, &effects);
    unlock(g_stateLock);
    for (size_t i = 0; i < effects.count; i++)
        carryOut(&effects.items[i], actions);
    unlock(g_orderLock);
    // Second pass for the dispatch that carryOut skipped. The command may call
    // selectControlledSlice or applyTxSelection, which enter run() again and take both locks.
    for (size_t i = 0; i < effects.count; i++) {
        const StatusEffect *effect = &effects.items[i];
        if (effect->kind != STATUS_EFFECT_DISPATCH)
            continue;
        // The cast undoes the const of the effect's word, which points into the caller's
        // modifiable line. That line must therefore stay alive until this call returns.
        ServiceResult code = actions->dispatch(const_cast<char *>(effect->word));
        char command[STATUS_COMMAND_SIZE];
        // The response pairs the frame number kept in values[0] with the code the command
        // returned.
        if (statusEffect_commandText(effect, code, command, sizeof command))
            actions->send(command);
    }
}

} // namespace

const StatusActions *statusProcessor_service() {
    return &kServiceActions;
}

void statusProcessor_setHandleSemaphore(PlatSemaphore *semaphore) {
    g_handleSemaphore.store(semaphore, std::memory_order_release);
}

void statusProcessor_processLine(char *line, const StatusActions *actions) {
    // The step is called before run() returns, so capturing the bare line pointer is enough.
    run(actions, [line](StatusState *state, StatusEffects *effects) {
        statusStep_line(state, line, effects);
    });
}

void statusProcessor_selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner,
                                           const StatusActions *actions) {
    run(actions, [=](StatusState *state, StatusEffects *effects) {
        statusStep_selectControlledSlice(state, slice, ownerPresent, owner, effects);
    });
}

void statusProcessor_applyTxSelection(bool valid, uint32_t slice, bool dstr,
                                      const StatusActions *actions) {
    run(actions, [=](StatusState *state, StatusEffects *effects) {
        statusStep_applyTxSelection(state, valid, slice, dstr, effects);
    });
}

// Puts back the state alone. The locks, the handle semaphore and anything already sent or told to
// the engine stay as they are.
void statusProcessor_reset() {
    plat_once(&g_locksOnce, createLocks);
    lock(g_stateLock);
    g_state = StatusState{};
    unlock(g_stateLock);
}

void processStatusLine(char *line) {
    statusProcessor_processLine(line, &kServiceActions);
}

void selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner) {
    statusProcessor_selectControlledSlice(slice, ownerPresent, owner, &kServiceActions);
}

void applyTxSelection(bool valid, uint32_t slice, bool dstr) {
    statusProcessor_applyTxSelection(valid, slice, dstr, &kServiceActions);
}
