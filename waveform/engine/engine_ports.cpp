// Engine ports: the service's own functions behind the engine's calls.
#include "waveform/engine/engine_ports.h"

#include "waveform/engine/status_reports.h"
#include "waveform/platform/thread.h"
#include "waveform/stream/vita_output.h"
#include "waveform/vocoder/thumbdv.h"

// Returns the table by value, and engine_setUp copies it into the engine record. The record starts
// with every pointer null, so a port added to EnginePorts must also be assigned here, or the first
// call through it jumps to a null address. Each function must match its field's signature exactly,
// since no adapters sit in between.
EnginePorts enginePorts_real() {
    EnginePorts ports{};
    ports.sendPacket = vitaOutput_send;
    ports.streamKindOf = streamKindOf;
    ports.streamIds = registeredStreamIds;
    ports.modeName = registeredModeName;
    ports.startVocoder = thumbDV_startDetached;
    ports.encode = thumbDV_encode;
    ports.decode = thumbDV_decode;
    ports.takeEncoded = thumbDV_takeEncoded;
    ports.takeDecoded = thumbDV_takeDecoded;
    ports.outstanding = thumbDV_outstanding;
    ports.pendingEncodes = thumbDV_pendingEncodes;
    ports.flushVocoder = thumbDV_flush;
    ports.monotonicNs = plat_monotonicNs;
    ports.reportRxHeader = statusReport_rxHeader;
    ports.reportRxMessage = statusReport_rxMessage;
    ports.reportRxEnd = statusReport_rxEnd;
    ports.forgetRxReports = statusReport_forgetRx;
    ports.reportTx = statusReport_tx;
    ports.forgetTxReport = statusReport_forgetTx;
    return ports;
}
