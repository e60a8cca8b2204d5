// Radio host: the radio's host text (a name or an address) resolved once at start-up, for the
// command connection and, through the address it connects to, the audio stream's source filter.
// Owns (one instance per process): the resolved address list. radioHost_resolve runs on the main
// thread before the listener and the command connection start; afterwards the list is only read.
#pragma once

#include <cstddef>

struct PlatAddressList;

#define RADIO_HOST_KEPT_CHARS 31 // the command connection keeps this much of the host text

// Resolves host for the command port 4992 (stream sockets, any family) and keeps the list. Writes
// the first IPv4 address as text into firstIPv4 (the listener's filter until the connection is
// made). Does not return when the name does not resolve ("getaddrinfo: %s", exit 1) or yields no
// IPv4 address ("CORVANE_DV_ERROR radio host '%s' has no IPv4 address", exit 2): the audio
// stream is IPv4 only.
void radioHost_resolve(const char *host, char *firstIPv4, size_t size);
// The list radioHost_resolve kept for `host` (also for its first 31 characters alone, as the
// command connection keeps it), or nullptr (none kept, or kept for another host).
const PlatAddressList *radioHost_addresses(const char *host);
