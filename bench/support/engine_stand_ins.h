// The engine with stand-in ports, for the scheduler benchmark and the engine fuzzer: one station
// configuration, two registered streams, a vocoder behind a dummy handle that accepts every request
// and answers none, no status reports. The caller replaces the ports it watches (output, vocoder
// traffic) and always supplies the clock. Everything runs on the caller's thread.
#pragma once

#include <cstdint>

#include "waveform/engine/engine_config.h"
#include "waveform/engine/engine_ports.h"
#include "waveform/engine/engine_state.h"

constexpr uint32_t STAND_IN_RX_STREAM = 0x100;
constexpr uint32_t STAND_IN_TX_STREAM = 0x200;

// Station N0CALL, sync within 2 errors and lost after 3 misses, transmit inverted at gain 1 with a
// 250 ms preamble of 1200 bits. Options: bit 0 gap fill, bit 1 late entry, bit 2 realignment by up
// to 24 bits.
EngineConfig standInEngine_config(uint8_t options);

// Output accepted; the two streams registered in mode "DSTR"; vocoder start does nothing, encode
// and decode accepted, nothing ever taken, outstanding or pending, flush does nothing; reports go
// nowhere. monotonicNs is null: the caller sets it.
EnginePorts standInEngine_ports();

// Tears down the previous set-up (if any), sets the engine up and attaches the dummy vocoder
// handle. Returns engine_setUp's result.
EngineSetUpResult standInEngine_setUp(const EngineConfig *config, const EnginePorts *ports);
