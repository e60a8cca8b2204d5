// Test helper (both builds): a loopback address of this test run's own, for a test radio, a
// simulator or a listener whose port the protocol fixes (4992, 4991), so two runs on one machine
// (another checkout, the same test twice) never meet on one address.
//
//   TestLoopback radio;
//   ASSERT_TRUE(testLoopback_pick("radio", 4992, 0, &radio)) << radio.error;
//   ScriptServer *server = scriptServer_listen(radio.text.c_str(), 4992, 4);
//
// Picks a random 127.a.b.c (a and c from 1 to 254, b from 0 to 255: 16 million addresses, none
// of them 127.0.0.x where fixed addresses live) on which the named ports are free, checked by
// binding them for a moment, and prints the one it took. Where a port may be anything, let the
// system hand one out (bind port 0) instead.
// A child process that re-runs the test (a death test in the "threadsafe" style) gets the same
// address: the first pick of each purpose is put into the environment as
// CORVANE_TEST_LOOPBACK_<PURPOSE>, and a later pick of that purpose returns it.
// Any thread may call it; not safe to call from two threads at once (it sets the environment).
#pragma once

#include <cstdint>
#include <string>

struct TestLoopback {
    std::string text;     // dotted address, "127.a.b.c"
    uint32_t address = 0; // the same, host byte order (0x7Faabbcc)
    std::string error;    // why no address could be had (the system's text), when false
};

// A free loopback address for `purpose` (letters, digits, '_'): TCP tcpPort and UDP udpPort free
// on it (0: not checked). When 64 addresses in a row have the port held (under Wine another run
// holds a UDP port on all of them), waits 500 ms and tries again, 5 rounds at most. False with
// out->error when none was found or sockets fail.
bool testLoopback_pick(const char *purpose, uint16_t tcpPort, uint16_t udpPort, TestLoopback *out);

// True where a UDP bind to a loopback address takes the port on every loopback address (Wine,
// which binds such a socket to 0.0.0.0 on the loopback device): there a fixed UDP port can be
// held by any other run, whatever address it picked, and no pick can avoid that.
bool testLoopback_udpBindTakesAllAddresses();

// Whether TCP (tcp true) or UDP `port` can be bound on `address` (host byte order) right now;
// false with the system's text in *why. Port 0 asks whether the address can be bound at all.
bool testLoopback_portFree(uint32_t address, uint16_t port, bool tcp, std::string *why);
