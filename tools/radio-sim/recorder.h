// The recorded files of radio-sim (commands.tsv, packets.tsv, rx_out.f32, tx_out.f32, the same
// samples as rx_out.wav and tx_out.wav, violations.txt, events.tsv). Single-threaded (the sim's
// loop). Without a folder nothing is written, except that violations always go to standard error.
#pragma once

#include "tools/common/wav.h"
#include "tools/radio-sim/vita_packet.h"

#include <cstdio>
#include <string>

struct Recorder {
    FILE *commands = nullptr;
    FILE *packets = nullptr;
    FILE *rxOut = nullptr;
    FILE *txOut = nullptr;
    FILE *violations = nullptr;
    FILE *events = nullptr;
    FILE *rxWavFile = nullptr;
    FILE *txWavFile = nullptr;
    WavWriter rxWav; // 24 kHz mono float; its header is brought up to date on every flush
    WavWriter txWav;
    bool writeFailed = false; // a write or flush failed
};

// Creates the folder if missing and opens (truncates) the eight files. Returns false with *error.
bool recorder_open(Recorder *recorder, const std::string &dir, std::string *error);
// One received command line: number ("0" for a malformed line) and text.
void recorder_command(Recorder *recorder, double ms, const std::string &number,
                      const std::string &text);
// One datagram from the service, as checked.
void recorder_packet(Recorder *recorder, double ms, const VitaCheck &check, size_t length);
// Left samples of an acceptable packet on the receive-input (tx false) or transmit-input stream.
void recorder_samples(Recorder *recorder, bool tx, const float *samples, size_t count);
// One protocol violation (area: "command", "packet", "response"); also printed on stderr.
void recorder_violation(Recorder *recorder, double ms, const char *area, const std::string &what);
void recorder_event(Recorder *recorder, double ms, const char *event, const std::string &detail);
// Flushes every file; false when a write failed since the files were opened.
bool recorder_flush(Recorder *recorder);
// Flushes and closes; false when a write failed.
bool recorder_close(Recorder *recorder);
