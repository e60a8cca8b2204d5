// Test helper: radio-sim as a child process, and a scripted service client.
#include "tests/radio-sim/sim_harness.h"

#include "tests/support/loopback.h"
#include "tests/support/scratch.h"
#include "tools/common/wav.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef CORVANE_RADIO_SIM
#error "CORVANE_RADIO_SIM must name the radio-sim binary"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at zero because poll() takes a negative timeout as "wait forever". A deadline already
// past, or less than 1 ms away, thus gives one immediate check.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in makeAddress(const std::string &addr, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &address.sin_addr);
    return address;
}

// Waits until fd is readable; false on time-out.
bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    // The deadline is fixed once, so retries after a signal use up the same time budget instead of
    // starting it again.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A hang-up or socket error also makes poll() return a positive count, so a closed
        // connection counts as readable and the caller's recv() tells which it was.
        return ready > 0;
    }
}

// Each byte is widened before its shift: a plain uint8_t promotes to signed int, where a top byte
// of 0x80 or more would shift into the sign bit.
uint32_t beWord(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// Inverse of beWord(): the most significant byte goes first, so 0x534C03E3 is appended as 53 4C 03
// E3.
void putWord(std::vector<uint8_t> *bytes, uint32_t value) {
    bytes->push_back(static_cast<uint8_t>(value >> 24));
    bytes->push_back(static_cast<uint8_t>(value >> 16));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
    bytes->push_back(static_cast<uint8_t>(value));
}

const TestLoopback &picked() {
    static TestLoopback address;
    // Runs on the first call only and fills address, which must therefore be declared before it.
    // Later calls return the same pick, so the whole run shares one address.
    static const bool ok = testLoopback_pick("radio_sim", 4992, 4991, &address);
    (void)ok;
    return address;
}

} // namespace

const char *simAddress() {
    // The pointer stays valid because the string lives in a function-local static. That also
    // allows calls from the initializer of a namespace-scope constant, as udp_faults_test.cpp
    // does.
    return picked().text.c_str();
}

bool SimProcess::spawn(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {CORVANE_RADIO_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.collectErrors = true;
    options.dieWithParent = true;
    options.inputPipe = true;
    if (!child_.launch(argv, options)) {
        error_ = child_.error();
        return false;
    }
    return true;
}

bool SimProcess::start(const std::vector<std::string> &args) {
    // Tested before the launch, so a run without a usable loopback address fails with that reason
    // and starts no child. It applies whatever --addr the arguments hold.
    if (picked().text.empty()) {
        error_ = "set-up: " + picked().error;
        return false;
    }
    if (!spawn(args)) {
        return false;
    }
    // Clients connect right after start() returns, and before this line the port may still refuse
    // them. On failure the child's own error output goes into the message.
    if (!waitForLine("radio-sim: listening", nullptr)) {
        error_ = "radio-sim did not start listening: " + errors();
        return false;
    }
    return true;
}

SimClient::~SimClient() {
    close();
}

// Expects both descriptors to be closed. On failure, whatever was opened stays in tcp_ and udp_
// for close() or the destructor to release.
bool SimClient::connect(const std::string &simAddr, const std::string &localAddr) {
    simAddr_ = simAddr;
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = makeAddress(localAddr, 0);
    if (udp_ < 0 || bind(udp_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        error_ = std::string("udp bind: ") + strerror(errno);
        return false;
    }
    // The bind asked for port 0, so only getsockname() can tell which port the system chose.
    // Registration later announces it to the sim.
    socklen_t size = sizeof local;
    getsockname(udp_, reinterpret_cast<sockaddr *>(&local), &size);
    udpPort_ = ntohs(local.sin_port);
    int receive = 1 << 20; // room for a burst of packets while a test looks elsewhere
    setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);

    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = makeAddress(localAddr, 0);
    sockaddr_in to = makeAddress(simAddr, 4992);
    // Binding before connecting makes the sim see localAddr as the peer, the same address the UDP
    // socket uses. The leading :: is needed because the member connect() hides the system call.
    if (tcp_ < 0 || bind(tcp_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(tcp_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        error_ = std::string("tcp connect: ") + strerror(errno);
        return false;
    }
    return true;
}

// One recv() may bring several lines or part of one, so bytes collect in pending_ and one line is
// cut off per call. With "V1\nH2\nS" pending, two calls return "V1" and "H2" without touching the
// socket, and "S" waits for its rest.
bool SimClient::readLine(std::string *line, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (!waitReadable(tcp_, remainingMs(deadline))) {
            // The partial line stays in pending_, so a later call can still complete it.
            error_ = "no line in time; pending \"" + pending_ + "\"";
            return false;
        }
        char buffer[4096];
        ssize_t got = recv(tcp_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            error_ = got == 0 ? "end of stream" : std::string("recv: ") + strerror(errno);
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

// Bytes that an earlier readLine() left over count as traffic, and so does the end of the
// connection, which makes the socket readable.
bool SimClient::staysQuiet(int quietMs) {
    if (!pending_.empty()) {
        return false;
    }
    return !waitReadable(tcp_, quietMs);
}

bool SimClient::sendLine(const std::string &line) {
    std::string bytes = line + "\n";
    // MSG_NOSIGNAL turns a write to a closed connection into a false result; otherwise SIGPIPE
    // would end the whole test program.
    return send(tcp_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool SimClient::readPacket(SimPacket *packet, int timeoutMs) {
    if (!waitReadable(udp_, timeoutMs)) {
        error_ = "no packet in time";
        return false;
    }
    // Must exceed the longest datagram a test expects, such as the 1056-byte oversize packets,
    // because recvfrom() cuts off what does not fit.
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t got =
        recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
    if (got < 0) {
        error_ = std::string("recvfrom: ") + strerror(errno);
        return false;
    }
    // Zero bytes is a valid empty datagram here, not an end of stream as on the TCP side.
    packet->bytes.assign(buffer, buffer + got);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    packet->source = text;
    return true;
}

bool SimClient::sendPacket(const std::vector<uint8_t> &bytes) {
    sockaddr_in to = makeAddress(simAddr_, 4991);
    return sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

// Data sent before the end has to be read first, since recv() reports the end only after it. Those
// bytes go to pending_, where readLine() can still find them, and the one deadline covers the
// whole drain.
int SimClient::endOfConnection(int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!waitReadable(tcp_, remainingMs(deadline))) {
            return -1;
        }
        char buffer[4096];
        ssize_t got = recv(tcp_, buffer, sizeof buffer, 0);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            return errno;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

void SimClient::close() {
    if (tcp_ >= 0) {
        ::close(tcp_);
    }
    if (udp_ >= 0) {
        ::close(udp_);
    }
    // Resetting to -1 makes a second call harmless, so the destructor can follow an explicit
    // close(). Lines already in pending_ remain readable.
    tcp_ = udp_ = -1;
}

bool simConnectRegistered(SimClient &client, const std::string &simAddr, std::string *why) {
    if (!client.connect(simAddr, CLIENT_ADDR)) {
        *why = client.error();
        return false;
    }
    std::string line;
    // The greeting must arrive in this order; rfind(kind, 0) matches only at the start of the
    // line.
    for (const char *kind : {"V", "H"}) {
        if (!client.readLine(&line) || line.rfind(kind, 0) != 0) {
            *why = std::string("no ") + kind + " line: \"" + line + "\" " + client.error();
            return false;
        }
    }
    client.sendLine("C1|waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM "
                    "version=1.2.0");
    // Only the arrival of this answer matters here, but it must be consumed, or the next
    // readLine() would return it in place of the R2 line.
    if (!client.readLine(&line)) {
        *why = "no create answer: " + client.error();
        return false;
    }
    client.sendLine("C2|waveform set CorvaneDStar udpport=" + std::to_string(client.udpPort()));
    if (!client.readLine(&line) || line != "R2|0") {
        *why = "udpport answer \"" + line + "\" " + client.error();
        return false;
    }
    return true;
}

bool simStartRegistered(SimProcess &sim, SimClient &client, const std::string &simAddr,
                        const std::vector<std::string> &args, std::string *why) {
    std::vector<std::string> all = {"--addr", simAddr};
    all.insert(all.end(), args.begin(), args.end());
    if (!sim.start(all)) {
        *why = sim.error();
        return false;
    }
    return simConnectRegistered(client, simAddr, why);
}

std::string writeFile(const std::string &name, const std::string &content) {
    std::string path = testScratch_folder() + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        // ADD_FAILURE() marks the test failed without stopping it, so the path is still returned
        // and the caller carries on.
        ADD_FAILURE() << "set-up: cannot write " << path << ": " << strerror(errno) << " "
                      << testScratch_error();
        return path;
    }
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return path;
}

std::string readWholeFile(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    std::string content;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Appending by length keeps zero bytes, which readF32() and readRecordedWav() rely on for
        // binary data.
        content.append(chunk, got);
    }
    fclose(file);
    return content;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t end = 0;
    // Only text ended by a line feed becomes a line: "a\n\nb" gives "a" and "", and the unfinished
    // "b" is left out.
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string freshDir(const std::string &name) {
    std::string dir = testScratch_folder() + "/" + name;
    std::error_code ignored;
    // The folder is removed but not created again, so callers receive a path and not an existing
    // folder. The error_code form keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ignored);
    return dir;
}

bool writeF32(const std::string &path, const std::vector<float> &samples) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    size_t put = fwrite(samples.data(), sizeof(float), samples.size(), file);
    // fclose() comes first so that the file is closed even after a short write, and because
    // buffered data may fail only when it is flushed there.
    return fclose(file) == 0 && put == samples.size();
}

std::vector<float> readF32(const std::string &path) {
    std::string bytes = readWholeFile(path);
    // The division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(bytes.size() / 4);
    memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

std::vector<float> readRecordedWav(const std::string &path) {
    std::string bytes = readWholeFile(path);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes.data());
    if (!wav_isRiffWave(b, bytes.size())) {
        ADD_FAILURE() << path << " is not a RIFF WAVE file";
        return {};
    }
    FILE *file = fopen(path.c_str(), "rb");
    uint8_t magic[WAV_MAGIC_BYTES];
    WavFormat format;
    uint64_t dataBytes = 0;
    char why[200] = "";
    // The order matters: the magic bytes are consumed first, wav_readHeader() continues from
    // there, and ftell() then gives the offset where the samples begin.
    const bool read = file != nullptr && fread(magic, 1, sizeof magic, file) == sizeof magic &&
                      wav_readHeader(file, &format, &dataBytes, why, sizeof why) == WAV_OK;
    const long start = read ? ftell(file) : 0;
    if (file != nullptr) {
        fclose(file);
    }
    // The data size must equal everything after the header, so a truncated file or one with extra
    // bytes at the end fails. The sign of start is tested before its cast to size_t.
    if (!read || format.encoding != WavEncoding::Float || format.channels != 1 ||
        format.rate != 24000 || start < 0 || dataBytes != bytes.size() - size_t(start)) {
        ADD_FAILURE() << path << ": not a complete 24 kHz mono float WAV file " << why;
        return {};
    }
    std::vector<float> samples(dataBytes / 4);
    wav_leftSamples(format, b + start, samples.size(), samples.data());
    return samples;
}

// The packet must hold at least (index + 1) * 4 bytes; the length is the caller's to check.
uint32_t packetWord(const SimPacket &packet, size_t index) {
    return beWord(packet.bytes.data() + index * 4);
}

float packetLeft(const SimPacket &packet, size_t pair) {
    // Seven header words come first, then left and right alternate: pair 0 is words 7 and 8, pair
    // 127 is words 261 and 262. The memcpy keeps the bit pattern, where a cast would convert the
    // number.
    uint32_t bits = packetWord(packet, 7 + pair * 2);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

float packetRight(const SimPacket &packet, size_t pair) {
    uint32_t bits = packetWord(packet, 8 + pair * 2);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<uint8_t> servicePacket(uint32_t streamId, unsigned count, const float *samples) {
    std::vector<uint8_t> bytes;
    // 263 is the packet's length in words: 7 of header plus 128 pairs, 1052 bytes. The count wraps
    // at 16, so 17 is sent as 1 and the word becomes 0x18610107.
    putWord(&bytes, (0x1860u | (count & 0xF)) << 16 | 263);
    putWord(&bytes, streamId);
    putWord(&bytes, 0x00001C2D);
    putWord(&bytes, 0x534C03E3);
    putWord(&bytes, 1700000000);
    putWord(&bytes, 0);
    putWord(&bytes, 250000);
    // samples must point to at least 128 floats.
    for (size_t i = 0; i < 128; ++i) {
        uint32_t bits;
        memcpy(&bits, &samples[i], sizeof bits);
        putWord(&bytes, bits);
        putWord(&bytes, bits);
    }
    return bytes;
}
