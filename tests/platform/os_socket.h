// Test helper: a TCP listener on the loopback address made with the operating system's sockets
// (the platform layer has no server side), and a way to set the system's last socket error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/common/net_errors.h"

struct TestListener;   // opaque
struct TestConnection; // opaque

// Listens on 127.0.0.1 (ipv6 false) or ::1 (ipv6 true), on an ephemeral port written to *port.
// nullptr when the system cannot.
TestListener *test_listen(bool ipv6, uint16_t *port);
// Accepts one connection (blocking); nullptr on failure.
TestConnection *test_accept(TestListener *listener);
void test_listenerClose(TestListener **listener);

bool test_send(TestConnection *connection, const void *data, size_t length);
// Receives exactly `length` bytes unless the peer closes first; returns the count received.
size_t test_recvAll(TestConnection *connection, void *buffer, size_t length);
// Closes at once with a reset (linger 0) when `reset`, else an orderly close.
void test_connectionClose(TestConnection **connection, bool reset);

// The system's own error numbers and the kind each should be classified as.
struct NativeFailureCase {
    int code;
    NetFailure kind;
    const char *name;
};
extern const NativeFailureCase kNativeFailureCases[];
extern const size_t kNativeFailureCaseCount;
// Makes `code` the calling thread's last socket error (errno or WSASetLastError).
void test_setNativeNetError(int code);

// True when a Windows build runs under Wine, whose sockets differ from Windows in two ways the
// tests meet: a UDP socket bound to 127.0.0.2 is really bound to 0.0.0.0 (so its datagrams leave
// from 127.0.0.1), and a receive after the peer's reset reports the end of the stream.
bool test_runningUnderWine();
