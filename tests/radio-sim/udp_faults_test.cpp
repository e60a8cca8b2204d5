// radio-sim's faults on the receive-input stream, seen by the service: which scheduled packets
// arrive, how often, in which order, how long, with which id and from which address. Every
// packet's place in the schedule follows from its timestamp, so the checks need no clock.
#include "tests/radio-sim/sim_harness.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own
constexpr uint64_t PS_PER_SECOND = 1000000000000ULL;
constexpr uint64_t PS_PER_PACKET = 5333333333ULL;
constexpr size_t FIRST_AFFECTED = 38; // the first packet due at or after 200 ms: 38 x 16/3 ms
constexpr size_t PACKETS = 110;       // about 590 ms of stream

struct Seen {
    size_t index; // place in the schedule
    size_t bytes;
    uint32_t id;
    std::string source;
};

// Runs one sim with the scenario line at 200 ms and returns the receive-input packets seen.
std::vector<Seen> runFault(const std::string &fault, std::string *events) {
    std::string dir = freshDir("udp");
    std::string scenario = writeFile("udp.scenario", "200 udp " + fault + "\n");
    SimProcess sim;
    std::vector<Seen> seen;
    SimClient client;
    std::string why;
    EXPECT_TRUE(simStartRegistered(
        sim, client, SIM_ADDR,
        {"--record", dir, "--foreign-addr", FOREIGN_ADDR, "--scenario", scenario}, &why))
        << why;
    uint64_t startPs = 0;
    while (seen.size() < PACKETS) {
        SimPacket packet;
        if (!client.readPacket(&packet)) {
            ADD_FAILURE() << fault << ": " << client.error();
            break;
        }
        uint64_t ps = uint64_t{packetWord(packet, 4)} * PS_PER_SECOND +
                      (uint64_t{packetWord(packet, 5)} << 32 | packetWord(packet, 6));
        if (seen.empty()) {
            startPs = ps;
        }
        EXPECT_EQ((ps - startPs) % PS_PER_PACKET, 0u) << fault << ": timestamps on the schedule";
        size_t index = static_cast<size_t>((ps - startPs) / PS_PER_PACKET);
        EXPECT_EQ((packetWord(packet, 0) >> 16) & 0xF, index % 16)
            << fault << ": the count follows the schedule";
        seen.push_back({index, packet.bytes.size(), packetWord(packet, 1), packet.source});
    }
    client.close();
    EXPECT_EQ(sim.wait(), 0) << fault;
    *events = readWholeFile(dir + "/events.tsv");
    return seen;
}

// The schedule's indices 0.. with the changes a fault makes.
std::vector<size_t> indices(size_t lastIndex, const std::vector<size_t> &missing) {
    std::vector<size_t> out;
    for (size_t i = 0; i <= lastIndex; ++i) {
        if (std::find(missing.begin(), missing.end(), i) == missing.end()) {
            out.push_back(i);
        }
    }
    return out;
}

TEST(RadioSimUdpFaults, EachFaultChangesExactlyTheNextPackets) {
    const size_t K = FIRST_AFFECTED;
    struct Case {
        const char *fault;
        std::vector<size_t> missing; // indices never seen
        std::vector<size_t> twice;   // indices seen twice in a row
        std::vector<size_t> swapped; // index seen right before its predecessor
        std::vector<size_t> changed; // indices with the change below
        size_t bytes;                // their length
        bool otherId;                // their id is not the receive-input id
        bool foreign;                // they come from FOREIGN_ADDR
        const char *event;           // in events.tsv
    };
    std::vector<size_t> stalled;
    for (size_t i = K; i <= 56; ++i) { // due in [200 ms, 300 ms)
        stalled.push_back(i);
    }
    // clang-format off
    const Case cases[] = {
        {"drop 3",      {K, K + 1, K + 2}, {}, {}, {}, 1052, false, false, "drop count=6"},
        {"duplicate 2", {}, {K, K + 1}, {}, {}, 1052, false, false, "duplicate count=7"},
        {"swap",        {}, {}, {K + 1}, {}, 1052, false, false, "swap hold count=6"},
        {"truncate 2",  {}, {}, {}, {K, K + 1}, 1048, false, false, "truncate count=6 bytes=1048"},
        {"oversize 1",  {}, {}, {}, {K}, 1056, false, false, "oversize count=6 bytes=1056"},
        {"wrong-id 2",  {}, {}, {}, {K, K + 1}, 1052, true, false, "wrong-id count=7"},
        {"foreign 2",   {}, {}, {}, {K, K + 1}, 1052, false, true, "foreign count=7"},
        {"stall 100",   stalled, {}, {}, {}, 1052, false, false, "stall count=8"},
        {"burst 100",   {}, {}, {}, {}, 1052, false, false, "burst release packets=19"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string events;
        std::vector<Seen> seen = runFault(c.fault, &events);
        if (seen.size() < PACKETS) {
            continue;
        }
        EXPECT_NE(events.find("\tudp-fault\t" + std::string(c.event)), std::string::npos)
            << c.fault << " in\n"
            << events;
        // The order of indices as they should arrive.
        std::vector<size_t> order = indices(seen.back().index + 1, c.missing);
        for (size_t i : c.twice) {
            order.insert(std::find(order.begin(), order.end(), i), i);
        }
        for (size_t i : c.swapped) {
            auto at = std::find(order.begin(), order.end(), i);
            std::iter_swap(at, at - 1);
        }
        order.resize(seen.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            const Seen &s = seen[i];
            ASSERT_EQ(s.index, order[i]) << c.fault << ": arrival " << i;
            bool changed =
                std::find(c.changed.begin(), c.changed.end(), s.index) != c.changed.end();
            EXPECT_EQ(s.bytes, changed ? c.bytes : 1052u) << c.fault << ": packet " << s.index;
            bool otherId = s.id != 0x40000001u;
            EXPECT_EQ(otherId, changed && c.otherId) << c.fault << ": packet " << s.index;
            if (otherId) {
                for (uint32_t id : {0x40000000u, 0x40000011u, 0x40000010u}) {
                    EXPECT_NE(s.id, id) << c.fault << ": the wrong id is none of the four";
                }
            }
            EXPECT_EQ(s.source, changed && c.foreign ? FOREIGN_ADDR : SIM_ADDR)
                << c.fault << ": packet " << s.index;
        }
    }
}

// "late N": the next packet goes out after N later ones, then the stream goes on in order.
TEST(RadioSimUdpFaults, LatePacketFollowsTheNextN) {
    const size_t K = FIRST_AFFECTED;
    std::string events;
    std::vector<Seen> seen = runFault("late 3", &events);
    ASSERT_EQ(seen.size(), PACKETS);
    EXPECT_NE(events.find("\tudp-fault\tlate hold count=6 packets=3"), std::string::npos) << events;
    std::vector<size_t> order = indices(PACKETS + 1, {});
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(K));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(K + 3), K);
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].index, order[i]) << "arrival " << i;
}

} // namespace
