// Test helper (native only): runs radio-sim as a child process and talks to it as a waveform
// service would, over a TCP command connection and a UDP audio socket bound to a client address.
//
//   SimProcess sim;
//   ASSERT_TRUE(sim.start({"--addr", "127.0.0.62", "--record", dir})) << sim.error();
//   SimClient client;
//   ASSERT_TRUE(client.connect("127.0.0.62", CLIENT_ADDR)) << client.error();
//   std::string line;
//   ASSERT_TRUE(client.readLine(&line));                 // "V3.8.21.1"
//   client.sendLine("C1|waveform set CorvaneDStar udpport=" + std::to_string(client.udpPort()));
//   ASSERT_TRUE(sim.waitForLine("radio-sim: ready", nullptr));
//   SimPacket packet;
//   ASSERT_TRUE(client.readPacket(&packet));
//   client.close();
//   EXPECT_EQ(sim.wait(), 0);                             // exits after the disconnect
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr const char *CLIENT_ADDR = "127.0.0.67";  // the scripted service's address
constexpr const char *FOREIGN_ADDR = "127.0.0.69"; // "udp foreign" source in these tests
constexpr int WAIT_MS = 5000;                      // generous: the machine is shared

class SimProcess {
  public:
    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess();

    // Starts radio-sim with these arguments and waits for its "listening" line.
    bool start(const std::vector<std::string> &args);
    // Starts it without waiting for anything (for command-line errors).
    bool spawn(const std::vector<std::string> &args);
    // Waits for a standard output line that starts with prefix; *line gets it.
    bool waitForLine(const std::string &prefix, std::string *line, int timeoutMs = WAIT_MS);
    // Waits for the exit (SIGKILL after timeoutMs); the exit code, or -1 after a signal.
    int wait(int timeoutMs = WAIT_MS);
    // SIGTERM, then wait.
    int stop();
    // Everything written to standard error so far (after wait: all of it).
    const std::string &errors();
    const std::string &error() const { return error_; }

  private:
    void drainStderr();

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string pendingOut_;
    std::string errors_;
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

// Registers the way the service does up to the ready line: reads the V and H lines, sends
// "waveform create", reads its answer into *createAnswer, then "waveform set ... udpport=".
// Commands are numbered from *next on. Returns false with a message in *why.
bool simRegister(SimClient &client, uint32_t *next, std::string *createAnswer, std::string *why);

// A file of the record folder, whole; "" when missing.
std::string readWholeFile(const std::string &path);
std::vector<std::string> splitLines(const std::string &text);
// A fresh, empty folder under the test's scratch folder.
std::string freshDir(const std::string &name);
// Writes samples as f32le.
bool writeF32(const std::string &path, const std::vector<float> &samples);
std::vector<float> readF32(const std::string &path);

// Fields of one audio packet (big-endian words).
uint32_t packetWord(const SimPacket &packet, size_t index);
float packetLeft(const SimPacket &packet, size_t pair);
float packetRight(const SimPacket &packet, size_t pair);
// A well-formed 1052-byte packet from the service: left = right = samples[i].
std::vector<uint8_t> servicePacket(uint32_t streamId, unsigned count, const float *samples);
