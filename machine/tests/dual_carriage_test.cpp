// The dual carriage board unit: the channel-order tables of the mirrored board, the cycle copy between
// the unit's mapped points and the two boards' words, the averaged environment, the trap bindings and
// the valves override.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/ktb/ktb183.h"
#include "devices/tests/device_fixture.h"
#include "machine/model/plotter.h"
#include "machine/units/dual_carriage.h"

namespace {

struct DualCarriageTest : ::testing::Test {
    DualCarriageBoard::Options Traps(bool debugAuto) {
        DualCarriageBoard::Options o;
        o.manager = &bench.manager;
        o.vacuumTraps = {&vacuum[0], &vacuum[1]};
        o.degasserTraps = {&degasser[0], &degasser[1]};
        o.debugAuto = debugAuto;
        return o;
    }
    uint8_t* Word(int board, const char* key) {
        return static_cast<uint8_t*>(unit.Board(board).QueryAddress(key));
    }
    void SetInputs(int board, uint16_t value) {
        uint8_t* word = Word(board, "D.IN PDO Address");
        word[0] = static_cast<uint8_t>(value);
        word[1] = static_cast<uint8_t>(value >> 8);
    }
    uint16_t Outputs(int board) {
        const uint8_t* word = Word(board, "D.OUT PDO Address");
        return static_cast<uint16_t>(word[0] | (word[1] << 8));
    }
    void SetEnvironment(int board, uint16_t temperature, uint16_t humidity) {
        auto* env = static_cast<uint16_t*>(unit.Board(board).QueryAddress("ENV Status Address"));
        env[0] = temperature;
        env[1] = humidity;
    }
    // The loop's order: mapped inputs, the unit's step, mapped outputs; a second pass lets the
    // one-cycle delay of each direction go by.
    void Cycle() {
        for (int pass = 0; pass < 2; ++pass) {
            unit.ReadMappedInputs();
            unit.Execute();
            unit.WriteMappedOutputs();
        }
    }

    DeviceBench bench;
    ZRFauto automation{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    std::array<std::atomic<uint8_t>, 2> vacuum{}, degasser{};
    DualCarriageBoard unit{"DualCarriage", 120105, automation, Traps(false)};
};

// Values of the design for single bits and pairs, plus a whole-word round trip of the mirror.
TEST_F(DualCarriageTest, MirrorTablesReverseTheChannelOrder) {
    const struct {
        uint16_t in, out;
    } inputs[] = {{0x0001, 0x4000}, {0x0003, 0xC000}, {0x0002, 0x8000}, {0xC000, 0x0003},
                  {0x0000, 0x0000}, {0xFFFF, 0xFFFF}, {0x0004, 0x1000}, {0x1234, 0x1C84}};
    for (const auto& c : inputs) EXPECT_EQ(DualCarriageBoard::MirrorInputs(c.in), c.out) << std::hex << c.in;
    const struct {
        uint16_t in, out;
    } outputs[] = {{0x0001, 0x0800}, {0x0010, 0x8000}, {0x0100, 0x0008}, {0x1000, 0x0080},
                   {0x0008, 0x0100}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}};
    for (const auto& c : outputs)
        EXPECT_EQ(DualCarriageBoard::MirrorOutputs(c.in), c.out) << std::hex << c.in;
    for (uint32_t i = 0; i < 0x10000; i += 0x0101) {
        const auto word = static_cast<uint16_t>(i);
        EXPECT_EQ(DualCarriageBoard::MirrorInputs(DualCarriageBoard::MirrorInputs(word)), word);
        EXPECT_EQ(DualCarriageBoard::MirrorOutputs(DualCarriageBoard::MirrorOutputs(word)), word);
    }
}

// Channel 1's low sensor on the mirrored board shows as channel 8's low sensor of module 2; the valve
// of channel 1 drives the mirrored board's channel 8 valve; module 1 and board 1 pass unchanged.
TEST_F(DualCarriageTest, CycleCopiesSensorsValvesAndAveragedEnvironment) {
    std::array<std::atomic<uint8_t>, 16> module1{}, module2{};
    for (int k = 0; k < 16; ++k) {
        unit.MapDigitalInput(1, k + 1, &module1[k]);
        unit.MapDigitalInput(2, k + 1, &module2[k]);
    }
    std::atomic<uint8_t> valve1{0}, valve9{0}, ignored{0};
    unit.MapDigitalOutput(0, 1, &valve1);
    unit.MapDigitalOutput(0, 9, &valve9);
    unit.MapDigitalOutput(0, 17, &ignored);  // outside the word: not mapped
    unit.MapDigitalInput(3, 1, &ignored);
    std::atomic<uint16_t> temperature{0}, humidity{0};
    unit.MapAnalogInput(0, 1, &temperature);
    unit.MapAnalogInput(0, 2, &humidity);

    SetInputs(1, 0x0201);  // channel 1 low, channel 5 max
    SetInputs(2, 0x0001);  // mirrored channel 1 low = channel 8 low (bit 14)
    SetEnvironment(1, 30, 400);
    SetEnvironment(2, 31, 65535);
    valve1 = 1;
    valve9 = 1;
    Cycle();

    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(module1[k].load(), (k == 0 || k == 9) ? 1 : 0) << "module 1 input " << k + 1;
        EXPECT_EQ(module2[k].load(), k == 14 ? 1 : 0) << "module 2 input " << k + 1;
    }
    EXPECT_EQ(Outputs(1), 0x0101);
    EXPECT_EQ(Outputs(2), 0x0808);  // T2[0x0101] = T2[0x0001] | T2[0x0100]
    EXPECT_EQ(temperature.load(), 30);
    EXPECT_EQ(humidity.load(), (400 + 65535) >> 1);  // no 16-bit overflow of the sum
}

TEST_F(DualCarriageTest, BoardsAreNamedAddressedAndBindTheirTraps) {
    EXPECT_EQ(unit.Board(1).name, "Carriage1");
    EXPECT_EQ(unit.Board(2).name, "Carriage2");
    EXPECT_EQ(unit.Board(1).unitId, 110);
    EXPECT_EQ(unit.Board(2).unitId, 210);
    EXPECT_EQ(automation.DriverCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        EXPECT_NE(unit.Board(n).FindIOAddress("Vacuum trap", kIOInput), 0u);
        EXPECT_NE(unit.Board(n).FindIOAddress("Degasser trap", kIOInput), 0u);
        EXPECT_EQ(unit.Board(n).FindIOAddress("Aux In", kIOInput), 0u);
    }
    // Board 2's "Aux In" (bit 16 of its input PDO) reaches carriage 2's vacuum-trap bit.
    Word(2, "D.IN PDO Address")[2] = 0x01;
    unit.Board(2).ReadMappedInputs();
    EXPECT_EQ(vacuum[1].load(), 1);
    EXPECT_EQ(vacuum[0].load(), 0);
}

TEST_F(DualCarriageTest, DebugAutoHoldsTheTrapBitsSet) {
    std::array<std::atomic<uint8_t>, 2> v{}, d{};
    DualCarriageBoard::Options o;
    o.manager = &bench.manager;
    o.vacuumTraps = {&v[0], &v[1]};
    o.degasserTraps = {&d[0], &d[1]};
    o.debugAuto = true;
    ZRFauto other{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    DualCarriageBoard debug{"DualCarriage", 120105, other, o};
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(v[n].load(), 1);
        EXPECT_EQ(d[n].load(), 1);
    }
}

TEST_F(DualCarriageTest, ValvesOverrideTakesAnyNonZeroValueAndEveryKeyAnswersOne) {
    EXPECT_EQ(unit.SetConfig("EnableValvesOverride", 2, 0), 1);
    EXPECT_TRUE(unit.ValvesOverride());
    EXPECT_EQ(unit.SetConfig("EnableValvesOverride", 0, 0), 1);
    EXPECT_FALSE(unit.ValvesOverride());
    EXPECT_EQ(unit.SetConfig("Unknown", 5, 0), 1);
}

// The machine's carriage points: module 2's sensors are channels 9-16 of the machine, in board 1's
// order; channel 5's first valve is output 9 of both valve words.
TEST(DualCarriageSetup, MapsBothCarriagesToTheMachinesChannelsAndValves) {
    DeviceBench bench;
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    DualCarriageBoard* unit = SetupDualCarriage(plotter, {});
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(plotter.carriageDrv, unit);
    EXPECT_EQ(unit->name, "DualCarriage");
    EXPECT_EQ(unit->unitId, 120105);
    auto word = [&](int board, const char* key) {
        return static_cast<uint8_t*>(unit->Board(board).QueryAddress(key));
    };
    word(1, "D.IN PDO Address")[0] = 0x02;  // channel 1 high
    word(2, "D.IN PDO Address")[0] = 0x01;  // mirrored channel 1 low: the machine's channel 16
    plotter.inkSupply.channelValve[4] = 1;
    for (int pass = 0; pass < 2; ++pass) {
        unit->ReadMappedInputs();
        unit->Execute();
        unit->WriteMappedOutputs();
    }
    InkSupplyRecord& ink = plotter.inkSupply;
    for (size_t c = 0; c < 16; ++c) {
        EXPECT_EQ(ink.secondaryTankMax[c].load(), c == 0 ? 1 : 0) << c;
        EXPECT_EQ(ink.secondaryTankLow[c].load(), c == 15 ? 1 : 0) << c;
    }
    EXPECT_EQ(word(1, "D.OUT PDO Address")[0], 0x00);
    EXPECT_EQ(word(1, "D.OUT PDO Address")[1], 0x01);
    EXPECT_EQ(word(2, "D.OUT PDO Address")[0], 0x08);
    EXPECT_EQ(word(2, "D.OUT PDO Address")[1], 0x00);
}

}  // namespace
