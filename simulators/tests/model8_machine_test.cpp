// The simulated model 8 machine (simulators/machines/model8/cansim.cfg in cansim), seen from the bus by a
// small CANopen client of its own: each node of the machine's tree boots when the network is reset and
// answers the identity objects that its driver checks at start-up; an opened cover's safety chain
// reaches the carriage board's ready bit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/can/hub.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/tests/cansim_process.h"
#include "simulators/tests/command_fifo.h"

using namespace std::chrono_literals;
namespace can = os::can;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr auto kAnswerWait = 5s;  // far above what a loaded machine needs for one SDO answer

// An SDO client (server SDO at 0x600 + node, answers at 0x580 + node): uploads expedited and segmented,
// expedited downloads; an abort or a malformed answer ends the transfer without a value.
class SdoClient {
  public:
    explicit SdoClient(can::Channel& bus) : bus_(bus) {}

    // Writes a value of 1 to 4 bytes.
    bool download(uint8_t node, uint16_t index, uint8_t sub, const Bytes& value) {
        if (value.empty() || value.size() > 4) return false;
        const auto unused = static_cast<uint8_t>(4 - value.size());
        can::Frame request =
            can::makeFrame(static_cast<uint16_t>(0x600 + node),
                           {static_cast<uint8_t>(0x23 | unused << 2), static_cast<uint8_t>(index),
                            static_cast<uint8_t>(index >> 8), sub, 0, 0, 0, 0});
        std::copy(value.begin(), value.end(), request.data.begin() + 4);
        const auto answer = exchange(node, request);
        return answer && answer->data[0] == 0x60 && answer->data[1] == request.data[1] &&
               answer->data[2] == request.data[2] && answer->data[3] == sub;
    }

    std::optional<Bytes> upload(uint8_t node, uint16_t index, uint8_t sub) {
        const auto idx = [&](can::Frame& f) {
            f.data[1] = static_cast<uint8_t>(index);
            f.data[2] = static_cast<uint8_t>(index >> 8);
            f.data[3] = sub;
        };
        can::Frame request = can::makeFrame(static_cast<uint16_t>(0x600 + node), {0x40, 0, 0, 0, 0, 0, 0, 0});
        idx(request);
        auto answer = exchange(node, request);
        if (!answer || (answer->data[0] & 0xE0) != 0x40) return std::nullopt;  // not "initiate upload"
        if (answer->data[1] != request.data[1] || answer->data[2] != request.data[2] ||
            answer->data[3] != sub)
            return std::nullopt;
        const uint8_t command = answer->data[0];
        if (command & 0x02) {  // expedited: the size tells the unused bytes when it is indicated
            const size_t unused = (command & 0x01) ? (command >> 2) & 0x03 : 0;
            return Bytes(answer->data.begin() + 4, answer->data.begin() + 8 - static_cast<long>(unused));
        }
        const uint32_t size = (command & 0x01)
                                  ? static_cast<uint32_t>(answer->data[4] | answer->data[5] << 8 |
                                                          answer->data[6] << 16 | answer->data[7] << 24)
                                  : 0;
        Bytes value;
        for (uint8_t toggle = 0; value.size() <= 4096; toggle ^= 0x10) {
            can::Frame segment = can::makeFrame(static_cast<uint16_t>(0x600 + node),
                                                {static_cast<uint8_t>(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
            answer = exchange(node, segment);
            if (!answer || (answer->data[0] & 0xE0) != 0x00 || (answer->data[0] & 0x10) != toggle)
                return std::nullopt;
            const size_t unused = (answer->data[0] >> 1) & 0x07;
            value.insert(value.end(), answer->data.begin() + 1,
                         answer->data.begin() + 8 - static_cast<long>(unused));
            if (answer->data[0] & 0x01) break;  // the last segment
        }
        if ((command & 0x01) && value.size() != size) return std::nullopt;
        return value;
    }

  private:
    std::optional<can::Frame> exchange(uint8_t node, const can::Frame& request) {
        if (!bus_.send(request)) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto f = bus_.receive(10ms);
            if (!f || f->id != 0x580 + node || f->len != 8) continue;
            if (f->data[0] == 0x80) return std::nullopt;  // abort
            return f;
        }
        return std::nullopt;
    }

    can::Channel& bus_;
};

std::string Text(const Bytes& b) {
    std::string s(b.begin(), b.end());
    return s.substr(0, s.find('\0'));
}

bool FourDigits(const std::string& s) {
    return s.size() == 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The devices of model 8's tree with the objects their drivers read first.
enum class Kind { InkSupplyBoard, CarriageBoard, ServoDrive, Inverter };
struct Device {
    uint8_t node;
    const char* name;
    Kind kind;
};
constexpr Device kTree[] = {
    {9, "PMU+ISS", Kind::InkSupplyBoard}, {10, "Carriage", Kind::CarriageBoard},
    {11, "Xaxis", Kind::ServoDrive},      {12, "Yaxis", Kind::ServoDrive},
    {14, "Unwinder", Kind::Inverter},     {15, "Winder+Wiper", Kind::Inverter},
};

struct Model8Machine : ::testing::Test {
    Model8Machine() {
        char tmpl[] = "/tmp/koa-model8-XXXXXX";
        dir = mkdtemp(tmpl);
        EXPECT_EQ(mkfifo((dir + "/commands").c_str(), 0600), 0);
        sim.emplace(std::vector<std::string>{"--hub", dir + "/bus", "--config",
                                             koa_test::SourcePath("simulators/machines/model8/cansim.cfg"),
                                             "--commands", dir + "/commands"});
    }
    ~Model8Machine() override {
        bus.reset();
        sim.reset();
        std::filesystem::remove_all(dir);
    }
    // Each test talks to the machine over the hub once the program is ready.
    void SetUp() override {
        ASSERT_TRUE(sim->waitLine("cansim: ready"));
        bus = can::connectHub(dir + "/bus");
        ASSERT_TRUE(bus);
    }
    bool Send(const std::string& line) const { return SendCommandLine(dir + "/commands", line); }
    // Each command line is answered "cannot run".
    void ExpectRefused(std::initializer_list<const char*> lines) {
        for (const char* refused : lines) {
            ASSERT_TRUE(Send(refused));
            EXPECT_TRUE(sim->waitLine("cansim: cannot run '" + std::string(refused) + "'")) << refused;
        }
    }
    // Whether a frame for which `wanted` holds comes from the machine within the wait.
    template <typename Wanted>
    bool WaitForFrame(Wanted wanted) {
        return WaitUntil([&] {
            const auto f = bus->receive(10ms);
            return f && wanted(*f);
        });
    }
    // Polls `condition` until it holds, at most 30 s (far above what a loaded machine needs).
    template <typename Condition>
    static bool WaitUntil(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline)
            if (condition()) return true;
        return false;
    }

    std::string dir;
    std::optional<Cansim> sim;
    std::unique_ptr<can::Channel> bus;
};

TEST_F(Model8Machine, EveryNodeOfTheTreeBootsOnANetworkReset) {
    ASSERT_TRUE(bus->send(can::makeFrame(0x000, {0x81, 0x00})));  // reset every node
    std::set<uint8_t> booted;
    WaitForFrame([&](const can::Frame& f) {
        if (f.id > 0x700 && f.id <= 0x77F && f.len == 1 && f.data[0] == 0x00)
            booted.insert(static_cast<uint8_t>(f.id - 0x700));
        return booted.size() == std::size(kTree);
    });
    for (const Device& d : kTree) EXPECT_TRUE(booted.count(d.node)) << d.name;
    for (uint8_t node : booted)
        EXPECT_TRUE(
            std::any_of(std::begin(kTree), std::end(kTree), [&](const Device& d) { return d.node == node; }))
            << "node " << int(node) << " is not part of the machine";
    EXPECT_EQ(sim->stop(), 0);
}

TEST_F(Model8Machine, EveryNodeAnswersItsIdentity) {
    SdoClient sdo(*bus);
    for (const Device& d : kTree) {
        SCOPED_TRACE(d.name);
        // The communication profile's mandatory objects: device type and the identity's vendor.
        auto type = sdo.upload(d.node, 0x1000, 0);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->size(), 4u);
        auto entries = sdo.upload(d.node, 0x1018, 0);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_GE((*entries)[0], 1);
        auto vendor = sdo.upload(d.node, 0x1018, 1);
        ASSERT_TRUE(vendor);
        EXPECT_EQ(vendor->size(), 4u);

        switch (d.kind) {
            case Kind::InkSupplyBoard:
            case Kind::CarriageBoard: {
                // Device name, software version of four digits; the ink supply board's hardware version.
                auto name = sdo.upload(d.node, 0x1008, 0);
                ASSERT_TRUE(name);
                EXPECT_EQ(Text(*name).substr(0, 5), d.kind == Kind::CarriageBoard ? "KT183" : "KT184");
                auto software = sdo.upload(d.node, 0x100A, 0);
                ASSERT_TRUE(software);
                EXPECT_TRUE(FourDigits(Text(*software))) << Text(*software);
                if (d.kind == Kind::InkSupplyBoard) {
                    auto hardware = sdo.upload(d.node, 0x1009, 0);
                    ASSERT_TRUE(hardware);
                    EXPECT_TRUE(Text(*hardware) == "01" || Text(*hardware) == "02") << Text(*hardware);
                }
                break;
            }
            case Kind::ServoDrive:
            case Kind::Inverter: {
                // Drive profile: after power-on the device control is "switch on disabled".
                auto status = sdo.upload(d.node, 0x6041, 0);
                ASSERT_TRUE(status);
                ASSERT_EQ(status->size(), 2u);
                EXPECT_EQ((*status)[0] & 0x4F, 0x40);
                // The drive's program number, version and revision; the inverter's version word.
                using Object = std::pair<uint16_t, uint8_t>;
                const std::vector<std::pair<Object, size_t>> identity =
                    d.kind == Kind::ServoDrive ? std::vector<std::pair<Object, size_t>>{{{0x3001, 1}, 4},
                                                                                        {{0x3001, 2}, 2},
                                                                                        {{0x3001, 4}, 2}}
                                               : std::vector<std::pair<Object, size_t>>{{{0x2003, 3}, 2}};
                for (const auto& [object, size] : identity) {
                    auto value = sdo.upload(d.node, object.first, object.second);
                    ASSERT_TRUE(value) << std::hex << object.first << ":" << int(object.second);
                    EXPECT_EQ(value->size(), size);
                }
                break;
            }
        }
    }
    EXPECT_EQ(sim->stop(), 0);
}

// The wiper of the winder inverter: its relay 1 turns the wiper, which leaves its home switch (logic input
// 4, "Wiper down") and comes back to it; switched off at home, it stays there.
TEST_F(Model8Machine, TheWinderInverterTurnsTheWiperRoundToItsHomeSwitch) {
    SdoClient sdo(*bus);
    constexpr uint8_t kWinder = 15;
    // The logic inputs in bits 0-5 of the word 0x2016:41; relays in bits 8-10 when it is written.
    const auto home = [&]() -> std::optional<bool> {
        auto word = sdo.upload(kWinder, 0x2016, 41);
        if (!word || word->size() != 2) return std::nullopt;
        return ((*word)[0] & 0x08) != 0;
    };
    const auto waitHome = [&](bool wanted) { return WaitUntil([&] { return home() == wanted; }); };
    ASSERT_EQ(home(), true);
    ASSERT_TRUE(sdo.download(kWinder, 0x2016, 41, {0x00, 0x01}));  // relay 1 on
    EXPECT_TRUE(waitHome(false));
    EXPECT_TRUE(waitHome(true));
    ASSERT_TRUE(sdo.download(kWinder, 0x2016, 41, {0x00, 0x00}));
    EXPECT_EQ(home(), true);
    // The other inverter has no wiper: its inputs stay as they are, only its dancer switch (input 1) on
    // while the dancer holds slack.
    auto unwinder = sdo.upload(14, 0x2016, 41);
    ASSERT_TRUE(unwinder);
    EXPECT_EQ((*unwinder)[0] & 0x3F, 0x01);
    EXPECT_EQ(sim->stop(), 0);
}

// The ink plant behind the ink-supply board (node 9) and the carriage board (node 10), seen through their
// process data: the ink-supply board takes its outputs in the PDO at 0x200 + node (the regulator's set
// point in bits 0-15, the valves from bit 24) and its pump PWM bytes at 0x300 + node, and sends the
// meniscus sensor in bytes 2-3 of 0x280 + node and the tank pressures in 0x380 + node (positive tank bytes
// 2-3, vacuum tank bytes 4-5); the carriage board takes its channel valves at 0x300 + node and sends its
// level sensors ("Min Level n", "Max Level n") in bits 0-15 of 0x280 + node.
TEST_F(Model8Machine, TheInkPlantAnswersTheBoardsOutputs) {
    constexpr uint8_t kInk = 9, kCarriage = 10;
    constexpr uint8_t kPressureValve = 0x02, kVentValve = 0x04, kVacuumLoad = 0x20;  // byte 3 of the outputs
    const auto word = [](const can::Frame& f, size_t at) { return f.data[at] | f.data[at + 1] << 8; };
    // Waits (bounded) for a PDO of the board with `cobId` for which `wanted` holds.
    const auto waitFor = [&](uint16_t cobId, auto wanted) {
        return WaitForFrame([&](const can::Frame& f) { return f.id == cobId && f.len == 8 && wanted(f); });
    };
    const auto send = [&](uint16_t cobId, std::initializer_list<uint8_t> bytes) {
        ASSERT_TRUE(bus->send(can::makeFrame(cobId, bytes)));
    };
    int vacuum = -1;
    send(0x000, {0x01, kInk});  // operational: each PDO goes out once, then on every change
    send(0x000, {0x01, kCarriage});
    ASSERT_TRUE(waitFor(0x380 + kInk, [&](const can::Frame& f) { return (vacuum = word(f, 4)) > 0; }));

    // Loading the vacuum tank raises its pressure.
    send(0x200 + kInk, {0, 0, 0, kVacuumLoad, 0, 0, 0, 0});
    EXPECT_TRUE(waitFor(0x380 + kInk, [&](const can::Frame& f) { return word(f, 4) > vacuum + 5; }));
    // The pressure valve puts the positive tank on the meniscus, far above the sensor's zero band
    // (900-1100); vented, it comes back into the band.
    send(0x200 + kInk, {0, 0, 0, kPressureValve, 0, 0, 0, 0});
    EXPECT_TRUE(waitFor(0x280 + kInk, [&](const can::Frame& f) { return word(f, 2) > 1100; }));
    send(0x200 + kInk, {0, 0, 0, kVentValve, 0, 0, 0, 0});
    EXPECT_TRUE(
        waitFor(0x280 + kInk, [&](const can::Frame& f) { return word(f, 2) >= 900 && word(f, 2) <= 1100; }));

    // Pump 1 fills the first secondary tank up to its maximum level sensor; purging through the channel's
    // valve with the pressure valve open empties it below its minimum level sensor.
    send(0x300 + kInk, {200, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(waitFor(0x280 + kCarriage, [](const can::Frame& f) { return (f.data[0] & 0x03) == 0x02; }));
    send(0x300 + kInk, {0, 0, 0, 0, 0, 0, 0, 0});
    send(0x300 + kCarriage, {0x01, 0, 0, 0, 0, 0, 0, 0});
    send(0x200 + kInk, {0, 0, 0, kPressureValve, 0, 0, 0, 0});
    EXPECT_TRUE(waitFor(0x280 + kCarriage, [](const can::Frame& f) { return (f.data[0] & 0x03) == 0x01; }));
    EXPECT_EQ(sim->stop(), 0);
}

// "meniscus NODE HUNDREDTHS" holds the plant's meniscus whatever the valves do: the sensor's word (raw 1000
// at 0 and 408 more per 10000 hundredths) reads 1204 at 5000 with the vent open; "free" gives the meniscus
// back to the vent, which brings it into the zero band. A node without an ink plant, a pressure that is
// no number and a line without one are refused.
TEST_F(Model8Machine, AnOutsideSourceHoldsTheInkPlantsMeniscus) {
    constexpr uint8_t kInk = 9, kVentValve = 0x04;
    const auto sensor = [](const can::Frame& f) { return f.data[2] | f.data[3] << 8; };
    const auto waitFor = [&](auto wanted) {
        return WaitForFrame(
            [&](const can::Frame& f) { return f.id == 0x280 + kInk && f.len == 8 && wanted(sensor(f)); });
    };
    ASSERT_TRUE(bus->send(can::makeFrame(0x000, {0x01, kInk})));
    ASSERT_TRUE(bus->send(can::makeFrame(0x200 + kInk, {0, 0, 0, kVentValve, 0, 0, 0, 0})));
    ASSERT_TRUE(Send("meniscus 9 5000"));
    ASSERT_TRUE(sim->waitLine("cansim: ink plant 9 meniscus held at 5000"));
    EXPECT_TRUE(waitFor([](int raw) { return raw == 1204; }));
    ASSERT_TRUE(Send("meniscus 9 free"));
    ASSERT_TRUE(sim->waitLine("cansim: ink plant 9 meniscus free"));
    EXPECT_TRUE(waitFor([](int raw) { return raw >= 900 && raw <= 1100; }));
    ExpectRefused({"meniscus 10 5000", "meniscus 9 high", "meniscus 9"});
    EXPECT_EQ(sim->stop(), 0);
}

// An opened cover cuts the safety chain that enables the carriage board's motor driver: the board reports
// its driver not ready ("Ready", bit 21 of its second PDO, read here as the object the board sends it
// from) until the chain is closed. The emergency stop takes the driver's power: the board reports the
// power missing ("STO", bit 13 of its first PDO) and its driver not ready until the power is back. A node
// without a motor board takes no such command. Each drive's halt bit (control word bit 8) is printed as it
// changes.
TEST_F(Model8Machine, TheSafetyChainAndTheEmergencyReachTheCarriageBoardAndDriveHaltsArePrinted) {
    SdoClient sdo(*bus);
    const auto sentBit = [&](uint16_t object, int bit) -> std::optional<bool> {
        const std::optional<Bytes> pdo = sdo.upload(10, object, 0);
        if (!pdo || pdo->size() != 8) return std::nullopt;
        return (((*pdo)[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1) != 0;
    };
    using State = std::pair<std::optional<bool>, std::optional<bool>>;  // ready, power missing
    const auto state = [&] { return State{sentBit(0x2102, 21), sentBit(0x2101, 13)}; };
    EXPECT_EQ(state(), State(true, false));
    const struct {
        const char* command;
        const char* answer;
        State after;
    } steps[] = {{"ready 10 0", "cansim: board 10 ready = 0", {false, false}},
                 {"ready 10 1", "cansim: board 10 ready = 1", {true, false}},
                 {"power 10 0", "cansim: board 10 power = 0", {false, true}},
                 {"power 10 1", "cansim: board 10 power = 1", {true, false}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(Send(step.command));
        ASSERT_TRUE(sim->waitLine(step.answer));
        EXPECT_EQ(state(), step.after);
    }
    ExpectRefused({"ready 12 0", "ready 10 2", "ready 10 0 0", "power 12 0", "power 10 2"});

    ASSERT_TRUE(sdo.download(12, 0x6040, 0, {0x0F, 0x01}));
    EXPECT_TRUE(sim->waitLine("cansim: drive 12 halt 1"));
    ASSERT_TRUE(sdo.download(12, 0x6040, 0, {0x0F, 0x00}));
    EXPECT_TRUE(sim->waitLine("cansim: drive 12 halt 0"));
    EXPECT_EQ(sim->stop(), 0);
}

// "position NODE" prints a drive's position as the drive's own position object reads it; a node that is
// no drive and a line with more words are refused.
TEST_F(Model8Machine, ADrivesPositionIsPrintedOnRequest) {
    SdoClient sdo(*bus);
    const std::optional<Bytes> actual = sdo.upload(11, 0x6064, 0);
    ASSERT_TRUE(actual);
    ASSERT_EQ(actual->size(), 4u);
    const auto position = static_cast<int32_t>(uint32_t((*actual)[0]) | uint32_t((*actual)[1]) << 8 |
                                               uint32_t((*actual)[2]) << 16 | uint32_t((*actual)[3]) << 24);
    ASSERT_TRUE(Send("position 11"));
    EXPECT_TRUE(sim->waitLine("cansim: drive 11 position " + std::to_string(position)));
    ExpectRefused({"position 10", "position 11 0", "position"});
    EXPECT_EQ(sim->stop(), 0);
}

}  // namespace
