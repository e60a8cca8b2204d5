// Platform layer, internal to net: what the portable net_common.cpp needs from the POSIX and Win32
// sides (net_posix.cpp, net_win32.cpp), which implement the rest of net.h. Not for other modules.
#pragma once

#include <cstddef>

#include "waveform/platform/net.h"

struct addrinfo; // the resolver's own list, known only to the two sides

struct PlatAddressList {
    addrinfo *first;
    size_t count;
};

// The system's error code (errno or WSAGetLastError value) -> failure kind.
struct PlatNetFailureKind {
    int code;
    NetFailure kind;
};
// Each side's table; a code not listed is NET_FAILURE_OTHER.
extern const PlatNetFailureKind kPlatNetFailureKinds[];
extern const size_t kPlatNetFailureKindCount;

// The system's codes for the failures the portable code reports itself.
extern const int kPlatNetErrorInvalidArgument; // an empty host or a bad argument
extern const int kPlatNetErrorNotResolved;     // a host name that did not resolve
extern const int kPlatNetErrorRefused;         // no address of a list accepted

// The calling thread's last socket error code, and setting it.
int platNet_lastError();
void platNet_setLastError(int code);
// Starts the socket library (plat_netStartup); on failure fills *failure and returns false.
bool platNet_started(NetFailure *failure);

// Stores the kind of the last socket error in *failure (when wanted); returns -1 for the caller.
int platNet_fail(NetFailure *failure);
// Makes `code` the last socket error and stores `kind` in *failure (when wanted); returns -1.
int platNet_failWith(NetFailure *failure, NetFailure kind, int code);
