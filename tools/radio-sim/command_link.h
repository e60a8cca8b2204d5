// The command connection of radio-sim as bytes: lines in (cut at line feeds), bytes out through a
// queue that is written whole or, in byte-by-byte mode, one byte per send with a pause between.
// Single-threaded (the sim's loop); the socket is non-blocking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t LINK_MAX_PENDING = 65536; // bytes without a line feed before they are given up

struct CommandLink {
    int fd = -1;
    std::string input;  // received bytes after the last line feed
    std::string output; // bytes still to write
    bool byteByByte = false;
    uint64_t byteGapNs = 0;
    uint64_t nextByteNs = 0; // byte-by-byte: the next byte may go at this time
    bool reading = true;     // false after stop-reading
    bool writeShut = false;  // orderly close sent: nothing more is written
};

enum class LinkStatus { Open, Closed, Failed };

// Reads what is there and appends complete lines (without the line feed) to *lines. A run of
// LINK_MAX_PENDING bytes without a line feed is handed over as one line and flagged in *overlong.
LinkStatus commandLink_read(CommandLink *link, std::vector<std::string> *lines, bool *overlong);
// Queues bytes; nothing is queued after an orderly close.
void commandLink_queue(CommandLink *link, const std::string &bytes);
// Writes what may be written at nowNs. Failed when the peer is gone.
LinkStatus commandLink_write(CommandLink *link, uint64_t nowNs);
// Whether bytes wait, and when the next may go (0: as soon as the socket takes it).
bool commandLink_pending(const CommandLink *link);
uint64_t commandLink_nextWriteNs(const CommandLink *link);
