// Kinds of socket and wait failures, and the errno values the service prints for them.
// The platform layer classifies the operating system's error code into a kind; this table turns the
// kind into the number that appears in messages, the same on every platform.
#pragma once

enum NetFailure {
    NET_FAILURE_INTERRUPTED,
    NET_FAILURE_INVALID_ARGUMENT,
    NET_FAILURE_WOULD_BLOCK,
    NET_FAILURE_IN_PROGRESS,
    NET_FAILURE_ADDRESS_IN_USE,
    NET_FAILURE_CONNECTION_RESET,
    NET_FAILURE_TIMED_OUT,
    NET_FAILURE_CONNECTION_REFUSED,
    NET_FAILURE_OTHER,
};

// errno value for a failure kind: interrupted 4, invalid argument 22, would block 140, in progress
// 112, address in use 100, connection reset 108, timed out 138, connection refused 107, else 5.
int netFailure_errno(NetFailure kind);
