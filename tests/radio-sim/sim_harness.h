// Test helper (native only): runs radio-sim as a child process and talks to it as a waveform
// service would, over a TCP command connection and a UDP audio socket bound to a client address.
//
//   SimProcess sim;
//   ASSERT_TRUE(sim.start({"--addr", simAddress(), "--record", dir})) << sim.error();
//   SimClient client;
//   ASSERT_TRUE(client.connect(simAddress(), CLIENT_ADDR)) << client.error();
//   std::string line;
//   ASSERT_TRUE(client.readLine(&line));                 // "V3.8.21.1"
//   client.sendLine("C1|waveform set CorvaneDStar udpport=" + std::to_string(client.udpPort()));
//   ASSERT_TRUE(sim.waitForLine("radio-sim: ready", nullptr));
//   SimPacket packet;
//   ASSERT_TRUE(client.readPacket(&packet));
//   client.close();
//   EXPECT_EQ(sim.wait(), 0);                             // exits after the disconnect
//
// Most tests start, connect and register in one step:
//   std::string why;
//   ASSERT_TRUE(simStartRegistered(sim, client, simAddress(), {"--record", dir}, &why)) << why;
#pragma once

#include "tests/support/child_process.h"

#include <cstdint>
#include <string>
#include <vector>

// The sim's address in this run: a loopback address of the run's own with TCP 4992 and UDP 4991
// free (tests/support/loopback.h), picked on the first call and printed. Where none can be had,
// the reason is printed and SimProcess::start fails with it.
const char *simAddress();
// The client's sockets use ports the system hands out, so these may be fixed.
constexpr const char *CLIENT_ADDR = "127.0.0.67";  // the scripted service's address
constexpr const char *FOREIGN_ADDR = "127.0.0.69"; // "udp foreign" source in these tests
constexpr int WAIT_MS = 5000;                      // generous: the machine is shared

class SimProcess {
  public:
    // Starts radio-sim with these arguments and waits for its "listening" line.
    bool start(const std::vector<std::string> &args);
    // Starts it without waiting for anything (for command-line errors).
    bool spawn(const std::vector<std::string> &args);
    // Waits for a standard output line that starts with prefix; *line gets it.
    bool waitForLine(const std::string &prefix, std::string *line, int timeoutMs = WAIT_MS) {
        return child_.waitForLine(prefix, line, timeoutMs);
    }
    // Waits for the exit (SIGKILL after timeoutMs); the exit code, or -1 after a signal.
    int wait(int timeoutMs = WAIT_MS) { return child_.wait(timeoutMs); }
    // SIGTERM, then wait.
    int stop() { return child_.stop(WAIT_MS); }
    // Types text on the sim's standard input (a pipe; the sim reads it with --keys).
    bool type(const std::string &text) { return child_.writeInput(text); }
    // Everything written to standard error so far (after wait: all of it).
    const std::string &errors() { return child_.errors(); }
    const std::string &error() const { return error_; }

  private:
    ChildProcess child_; // stopped by its destructor
    std::string error_;
};

struct SimPacket {
    std::vector<uint8_t> bytes;
    std::string source; // "a.b.c.d"
};

class SimClient {
  public:
    SimClient() = default;
    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;
    ~SimClient();

    // Binds the UDP socket on localAddr and connects from localAddr to simAddr:4992.
    bool connect(const std::string &simAddr, const std::string &localAddr);
    uint16_t udpPort() const { return udpPort_; }
    // Next line from the sim without its line feed; false on time-out or end of stream.
    bool readLine(std::string *line, int timeoutMs = WAIT_MS);
    // True when nothing arrives on the connection for quietMs.
    bool staysQuiet(int quietMs);
    bool sendLine(const std::string &line);
    // Next datagram on the UDP socket.
    bool readPacket(SimPacket *packet, int timeoutMs = WAIT_MS);
    // One datagram to the sim's audio port.
    bool sendPacket(const std::vector<uint8_t> &bytes);
    // Whether the sim ended the connection: 0 end of stream, ECONNRESET, or -1 still open.
    int endOfConnection(int timeoutMs = WAIT_MS);
    void close();
    const std::string &error() const { return error_; }

  private:
    int tcp_ = -1;
    int udp_ = -1;
    uint16_t udpPort_ = 0;
    std::string simAddr_;
    std::string pending_;
    std::string error_;
};

// Connects client from CLIENT_ADDR to the sim at simAddr and registers the way the service does
// up to the ready line: reads the V and H lines, sends "C1|waveform create ...", reads its answer,
// then "C2|waveform set ... udpport=" and reads "R2|0". False with a message in *why.
bool simConnectRegistered(SimClient &client, const std::string &simAddr, std::string *why);
// Starts sim with "--addr" simAddr followed by args, then simConnectRegistered.
bool simStartRegistered(SimProcess &sim, SimClient &client, const std::string &simAddr,
                        const std::vector<std::string> &args, std::string *why);

// Writes content to name in the run's scratch folder (tests/support/scratch.h); returns the path.
std::string writeFile(const std::string &name, const std::string &content);
// A file of the record folder, whole; "" when missing.
std::string readWholeFile(const std::string &path);
std::vector<std::string> splitLines(const std::string &text);
// A fresh, empty folder under the run's scratch folder.
std::string freshDir(const std::string &name);
// Writes samples as f32le.
bool writeF32(const std::string &path, const std::vector<float> &samples);
std::vector<float> readF32(const std::string &path);
// The samples of a recorded WAV file, read with the tools' WAV reader; empty (and a test failure)
// unless it is a complete 24 kHz mono float file whose header sizes match its length.
std::vector<float> readRecordedWav(const std::string &path);

// Fields of one audio packet (big-endian words).
uint32_t packetWord(const SimPacket &packet, size_t index);
float packetLeft(const SimPacket &packet, size_t pair);
float packetRight(const SimPacket &packet, size_t pair);
// A well-formed 1052-byte packet from the service: left = right = samples[i].
std::vector<uint8_t> servicePacket(uint32_t streamId, unsigned count, const float *samples);
