// D-STAR transmit voice frame: slow-data schedule plus frame layout, sync in frame 0.
#include <cstring>

#include "waveform/dstar/slow_data.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"

// Lays out every frame as voice plus scheduled slow data first, then overwrites the slow-data part
// when the schedule reports a sync frame; on an error *isSyncFrame stays untouched.
int dstar_buildTxFrameBits(const DStarTxHeader *header, uint64_t frameCount, const uint8_t *ambe9,
                           uint8_t *out96, bool *isSyncFrame) {
    if (!header || !ambe9 || !out96)
        return DSTAR_ERR_ARGUMENT;
    uint8_t slowData[DSTAR_SLOW_DATA_BYTES];
    bool sync = false;
    if (dstar_txSlowData(frameCount, header, slowData, &sync) != DSTAR_OK ||
        dstar_buildVoiceFrameBits(ambe9, slowData, out96) != DSTAR_OK)
        return DSTAR_ERR_ARGUMENT;
    // Must follow the layout, which fills all 96 bits and would erase the sync: 9 AMBE bytes take
    // bits 0 ... 71, the sync 72 ... 95.
    if (sync)
        std::memcpy(out96 + DSTAR_AMBE_BITS, DSTAR_VOICE_FRAME_SYNC, DSTAR_VOICE_SYNC_BITS);
    if (isSyncFrame)
        *isSyncFrame = sync;
    return DSTAR_OK;
}
