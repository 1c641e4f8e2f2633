// What the controllers report: log lines and reports on the log connection, acknowledge bytes on the
// data connections, the status word, the drop counters as ink used, and the heater targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frameworklib/log/zrf_log.h"
#include "printing/tests/head_link_fixture.h"

namespace {

constexpr int kVirtualModel = 5;

class HeadStatusTest : public HeadLinkTest {
  protected:
    // `simulator`: the program's "-simulator" mode, in which it starts no controller programs and counts
    // no ink; without it, a program that runs until the link ends stands for the controller program (the
    // simulated controllers of the test already hold the ports; one that ended would be reported and
    // started again by the link's watch).
    HeadLink& Ready(bool simulator = true, sim::HeadControllerOptions boards = {}) {
        CreateCatalogue(kVirtualModel);
        StartControllers(2, boards);
        HeadLinkOptions o = Options(kVirtualModel);
        o.simulator = simulator;
        o.controllerProgram = StayingProgram();
        HeadLink& link = CreateLink(o);
        Initialise();
        EXPECT_EQ(link.State(), HeadLink::kReady);
        // The simulated boards take the log and data connections on their own threads.
        EXPECT_TRUE(Eventually([&] {
            return Sim(1).LogConnected() && Sim(2).LogConnected() && Sim(1).DataConnections() == 1 &&
                   Sim(2).DataConnections() == 1;
        }));
        return link;
    }

    // A program in the working folder that takes any arguments and runs until it is killed.
    static std::string StayingProgram() {
        const std::filesystem::path program = std::filesystem::current_path() / "controller.sh";
        std::ofstream(program) << "#!/bin/sh\nexec sleep 600\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program.string();
    }

    static zrhc::ZRHC_LogRecord Report(int32_t kind, std::array<int32_t, 8> values) {
        zrhc::ZRHC_LogRecord r;
        r.kind = kind;
        r.values = values;
        return r;
    }
};

TEST_F(HeadStatusTest, LogLinesAndReportsArriveOnTheLogConnection) {
    HeadLink& link = Ready();
    const std::string line(120, 'L');  // a whole field without a terminator
    const uint32_t mark = GetLog()->Posted();
    ASSERT_TRUE(Sim(2).SendLogText(line));
    EXPECT_TRUE(
        Eventually([&] { return LogCount("ZRHC2", line.substr(0, ZRFlog::kMaxTextLength), mark) == 1; }));
    ASSERT_TRUE(Sim(1).SendReport(zrhc::kReportTemperatures, {3210, 3300}));
    EXPECT_TRUE(Eventually([&] { return link.Temperature(0, 1) == 3300; }));
    EXPECT_EQ(link.Temperature(0, 0), 3210);
    EXPECT_EQ(link.Temperature(1, 0), 0);
}

TEST_F(HeadStatusTest, FaultsAndErrorsWhileReadyFailTheHeads) {
    HeadLink& link = Ready();
    link.HandleLogRecord(0, Report(zrhc::kReportFaults, {}));
    EXPECT_TRUE(machine_.Errors().empty());
    EXPECT_EQ(link.State(), HeadLink::kReady);
    // With two colours, a fault on head index 3 is kept but names no colour in use.
    link.HandleLogRecord(1, Report(zrhc::kReportFaults, {0, 0, 0, 5}));
    EXPECT_EQ(link.HeadFaults(1, 3), 5);
    EXPECT_TRUE(machine_.Errors().empty());
    // Bit 0 of head index 1 on controller index 0: error 226 with sub-codes 2 and 12.
    link.HandleLogRecord(0, Report(zrhc::kReportErrors, {0, 1}));
    EXPECT_EQ(machine_.Errors(), (std::vector<FakeMachine::Raised>{{226, 2, 12}}));
    EXPECT_EQ(link.State(), HeadLink::kFailed);
    EXPECT_EQ(link.ProgressText(), "<Head failure!>");
    // Latched: an all-zero report clears nothing; reports while failed raise nothing.
    link.HandleLogRecord(0, Report(zrhc::kReportErrors, {0, 2}));
    EXPECT_EQ(link.LatchedErrors(0, 1), 3);
    link.HandleLogRecord(0, Report(zrhc::kReportErrors, {}));
    EXPECT_EQ(link.LatchedErrors(0, 1), 3);
    EXPECT_EQ(machine_.Errors().size(), 1u);
    link.HandleLogRecord(0, Report(zrhc::kReportEncoderMonitor, {7, 8}));
    EXPECT_EQ(link.EncoderMonitor(0, 1), 8);
    link.HandleLogRecord(0, Report(99, {1, 1}));  // unknown kinds are ignored
    link.HandleLogRecord(9, Report(zrhc::kReportFaults, {1}));
}

TEST_F(HeadStatusTest, AFaultOfTheFirstHeadRaisesWithSubCodeOne) {
    HeadLink& link = Ready();
    link.HandleLogRecord(1, Report(zrhc::kReportFaults, {4}));
    EXPECT_EQ(machine_.Errors(), (std::vector<FakeMachine::Raised>{{226, 1, 21}}));
    EXPECT_EQ(link.HeadFaults(1, 0), 4);
}

TEST_F(HeadStatusTest, AcknowledgeBytes) {
    HeadLink& link = Ready();
    std::vector<std::tuple<int, int, uint8_t>> counted;
    std::mutex m;
    link.SetSwatheCounter([&](int c, int h, uint8_t b) {
        std::lock_guard lock(m);
        counted.emplace_back(c, h, b);
    });
    Sim(2).SetAcknowledgeDelay(std::chrono::milliseconds(50));  // a late acknowledge still counts
    for (const uint8_t b : {0, 50, 1, 2}) ASSERT_TRUE(Sim(2).SendAcknowledge(0, b));
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(m);
        return counted.size() == 2;
    }));
    EXPECT_EQ(counted[0], std::make_tuple(1, 0, uint8_t{1}));
    EXPECT_EQ(counted[1], std::make_tuple(1, 0, uint8_t{2}));
    ASSERT_TRUE(Sim(1).SendAcknowledge(0, zrhc::kAckSectionTaken));
    EXPECT_TRUE(link.AcknowledgeEvent(0, 0).wait(kBound));
    // A head error: bit 31 latched, error 224 with controller and head numbers.
    ASSERT_TRUE(Sim(2).SendAcknowledge(0, 101));
    EXPECT_TRUE(Eventually([&] { return !machine_.Errors().empty(); }));
    EXPECT_EQ(machine_.Errors(), (std::vector<FakeMachine::Raised>{{224, 2, 1}}));
    EXPECT_EQ(static_cast<uint32_t>(link.LatchedErrors(1, 0)), 0x80000000u);
    // Nothing while the job aborts.
    machine_.jobState.store(6);
    link.HandleAcknowledge(0, 0, 3);
    link.HandleAcknowledge(0, 0, 200);
    EXPECT_EQ(machine_.Errors().size(), 1u);
    machine_.jobState.store(0);
    link.HandleAcknowledge(0, 0, 3);
    EXPECT_EQ(machine_.Errors().back(), (FakeMachine::Raised{224, 0, 0}));
}

TEST_F(HeadStatusTest, StatusWordIsTheOrOfTheControllers) {
    HeadLink& link = Ready();
    Sim(1).SetStatus(4);
    Sim(2).SetStatus(1);
    const auto before = clock_.now();
    EXPECT_EQ(link.HEAD_GetAllStatus(), 5);
    EXPECT_GE(clock_.now() - before, std::chrono::milliseconds(500));  // 250 ms after each
    machine_.halted.store(true);
    EXPECT_EQ(link.HEAD_GetAllStatus(), 0);
}

TEST_F(HeadStatusTest, DropCountersBecomeMillilitresPerRow) {
    HeadLink& link = Ready(false);
    link.SetJobHeads(0, 0, 0, 0);
    link.SetJobHeads(1, 0, 1, 0);
    Sim(1).SetDropCount(0, 4, 1000000);
    Sim(2).SetDropCount(0, 1, 250000);
    Sim(2).SetDropCount(0, 2, 1);
    Sim(2).SetDropCount(1, 4, 5000000);  // head 2 is not in the job
    std::array<HeadLink::RowInkUse, 8> rows{};
    rows[1].cleanings[0] = 2;  // two soft cleans of 1 ml
    rows[1].cleanings[2] = 1;  // a strong purge of 5 ml
    link.HEAD_UpdateInkConsumption(rows);
    EXPECT_FLOAT_EQ(rows[0].printed, 0.018f);
    EXPECT_FLOAT_EQ(rows[1].printed, 0.001000007f);
    EXPECT_FLOAT_EQ(rows[1].cleaning, 7.0f);
    EXPECT_FLOAT_EQ(rows[0].cleaning, 0.0f);
    // A failed read leaves the values as they were.
    Sim(1).SetSilent(true);
    rows[0].printed = 9;
    link.HEAD_UpdateInkConsumption(rows);
    EXPECT_FLOAT_EQ(rows[0].printed, 9.0f);
}

TEST_F(HeadStatusTest, NoInkIsCountedInSimulatorMode) {
    HeadLink& link = Ready(true);
    link.SetJobHeads(0, 0, 0, 0);
    Sim(1).SetDropCount(0, 4, 1000000);
    std::array<HeadLink::RowInkUse, 8> rows{};
    link.HEAD_UpdateInkConsumption(rows);
    EXPECT_FLOAT_EQ(rows[0].printed, 0.0f);
    const auto codes = Sim(1).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kDropCounters), 0);
}

TEST_F(HeadStatusTest, HeaterTargetsOfTheActiveHeads) {
    HeadLink& link = Ready();
    Set("InkSupply.Color2.TargetTemperature", 40.5);
    link.HEAD_SetHeaterTargets(true);
    link.HEAD_SetHeaterTargets(false);
    const auto first = Sim(1).Commands();
    const auto second = Sim(2).Commands();
    ASSERT_GE(second.size(), 2u);
    const auto& on = second[second.size() - 2];
    EXPECT_EQ(on.code, zrhc::kHeaterTarget);
    EXPECT_EQ(on.arguments[0], 0);
    EXPECT_EQ(on.arguments[1], 4050);
    EXPECT_EQ(first[first.size() - 2].arguments[1], 3200);  // the default 32 degrees
    EXPECT_EQ(second.back().arguments[1], 0);
    EXPECT_EQ(link.HEAD_SetHeaterTarget(5, 5, 30), 0);  // no head there
}

// Boards that report their heads' temperatures on their own: the heads heat to the targets the printer
// sets, which is what the start of printing waits for, and cool to the room's once switched off. A
// target no heater reaches is refused.
TEST_F(HeadStatusTest, ReportedTemperaturesFollowTheHeaterTargets) {
    sim::HeadControllerOptions boards;
    boards.temperatureReports = std::chrono::milliseconds(20);
    HeadLink& link = Ready(true, boards);
    Set("InkSupply.Color2.TargetTemperature", 40.5);
    link.HEAD_SetHeaterTargets(true);
    EXPECT_TRUE(Eventually([&] { return link.Temperature(1, 0) == 4050 && link.Temperature(0, 0) == 3200; }));
    EXPECT_EQ(Sim(2).Temperatures()[1], 2500) << "a head without a target stays at the room's";
    link.HEAD_SetHeaterTargets(false);
    EXPECT_TRUE(Eventually([&] { return link.Temperature(1, 0) == 2500 && link.Temperature(0, 0) == 2500; }));
    EXPECT_EQ(link.HEAD_SetHeaterTarget(1, 0, 150), 0);
    EXPECT_EQ(link.HEAD_SetHeaterTarget(1, 0, -5), 0);
    EXPECT_EQ(link.HEAD_SetHeaterTarget(1, 0, 45), 1);
}

TEST_F(HeadStatusTest, VoltageOffsetsGoToTheNamedHead) {
    HeadLink& link = Ready();
    EXPECT_EQ(link.HEAD_SetVoltageOffset(1, 0, 1.5f), 1);
    const auto c = Sim(2).Commands().back();
    EXPECT_EQ(c.code, zrhc::kVoltageOffset);
    EXPECT_EQ(static_cast<uint32_t>(c.arguments[1]), 0x3FC00000u);
    std::array<uint8_t, 16> subs{};
    subs[15] = 0x41;
    EXPECT_EQ(link.HEAD_SetSubVoltageOffsets(0, 0, subs), 1);
    EXPECT_EQ(Sim(1).Commands().back().frame[23], 0x41);
    EXPECT_EQ(link.HEAD_SetVoltageOffset(3, 3, 1.0f), 0);
}

}  // namespace
