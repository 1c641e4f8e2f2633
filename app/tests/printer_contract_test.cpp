// One contract for both printers: the fake that the page tests use and the program's own over machine
// control. The same calls give the same observable results: what is written reads back, the mode and
// the job state are the machine's, and each named machine command reaches the machine side with its
// arguments (the fake records it; the program's reaches the command executor of machine control).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/kfw_app.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "machine/model/machine_states.h"
#include "oslayer/sync/waitable.h"
#include "printer/fake/fake_printer.h"

namespace {

// A machine command as "id:arg0,arg1,arg2"; a missing argument reads as 0.
std::string CommandLine(int id, const std::vector<int32_t>& args) {
    std::ostringstream line;
    line << id << ":";
    for (size_t i = 0; i < 3; ++i) line << (i > 0 ? "," : "") << (i < args.size() ? args[i] : 0);
    return line.str();
}

class FakeSide {
  public:
    printer::Printer& Printer() { return fake_; }
    void SetMachine(int32_t state, bool remote, int32_t job) {
        fake_.Set([&](printer::FakePrinter::State& s) {
            s.machineState = state;
            s.remote = remote;
            s.jobState = job;
        });
    }
    // The recorded lines "RunCommand <id> [wait] <arguments>".
    std::vector<std::string> Received() const {
        std::vector<std::string> lines;
        for (const std::string& recorded : fake_.Commands()) {
            std::istringstream in(recorded);
            std::string word;
            int id = 0;
            if (!(in >> word >> id) || word != "RunCommand") continue;
            std::vector<int32_t> args;
            while (in >> word)
                if (word != "wait") args.push_back(std::stoi(word));
            lines.push_back(CommandLine(id, args));
        }
        return lines;
    }

  private:
    printer::FakePrinter fake_;
};

class RealSide {
  public:
    RealSide() {
        CommandExecutor& executor = app_.Control().Executor();
        executor.SetDisabled(false);
        executor.CreateOwnEvents();
        // Every command is recorded and done at once: what reaches machine control, not what it moves.
        for (int id = CMD_MEDIA_FEED; id < kCommandCount; ++id) {
            if (executor.Event(id) == nullptr)
                executor.BindEvent(id, std::make_shared<os::Event>(true, true));
            executor.SetAction(id, [this, id](CommandStart&, const CommandArgs& args) {
                std::lock_guard lock(mutex_);
                received_.push_back(CommandLine(id, {args[0], args[1], args[2]}));
            });
        }
    }
    ~RealSide() { app_.Control().Executor().SetDisabled(true); }
    RealSide(const RealSide&) = delete;
    RealSide& operator=(const RealSide&) = delete;

    printer::Printer& Printer() { return app_.Printer(); }
    void SetMachine(int32_t state, bool remote, int32_t job) {
        app_.SetStatus(state);
        if (remote)
            app_.Control().EnterRemoteMode();
        else
            app_.Control().EnterLocalMode(false);
        app_.JobState() = job;
    }
    std::vector<std::string> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    WorkFolder folder_{"printer_contract"};
    KfwApp app_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};

template <class Side>
class PrinterContract : public testing::Test {
  protected:
    Side side_;
};

using Sides = testing::Types<FakeSide, RealSide>;
TYPED_TEST_SUITE(PrinterContract, Sides);

// Warnings, ignored warnings, requests and the machine's identity: what a page writes, it reads back.
TYPED_TEST(PrinterContract, WhatIsWrittenReadsBack) {
    printer::Printer& p = this->side_.Printer();
    p.SetWarning(0x5, true);
    p.SetWarning(0x1, false);
    EXPECT_EQ(p.CurrentWarnings().word, 0x4u);
    p.SetWarning(0x4, false);
    EXPECT_EQ(p.CurrentWarnings().word, 0u);
    p.IgnoreWarning(0x400, true);
    EXPECT_EQ(p.CurrentWarnings().ignored, 0x400u);
    p.IgnoreWarning(0x400, false);
    EXPECT_EQ(p.CurrentWarnings().ignored, 0u);

    p.SetRequest(printer::Request::ForceLoading, 2, true);
    EXPECT_TRUE(p.RequestSet(printer::Request::ForceLoading, 2));
    EXPECT_FALSE(p.RequestSet(printer::Request::ForceLoading, 3));
    // A channel outside the ink channels changes nothing and reads as not set.
    p.SetRequest(printer::Request::ForceLoading, printer::kInkChannels, true);
    p.SetRequest(printer::Request::ForceLoading, -1, true);
    EXPECT_FALSE(p.RequestSet(printer::Request::ForceLoading, printer::kInkChannels));
    EXPECT_FALSE(p.RequestSet(printer::Request::ForceLoading, -1));
    p.SetRequest(printer::Request::ForceLoading, 2, false);
    EXPECT_FALSE(p.RequestSet(printer::Request::ForceLoading, 2));
    p.SetRequest(printer::Request::PowerOffAllowed, 0, true);
    EXPECT_TRUE(p.RequestSet(printer::Request::PowerOffAllowed));

    ASSERT_TRUE(p.SetMachineInfo("M-9", "O-77"));
    EXPECT_EQ(p.Info().manufacturingId, "M-9");
    EXPECT_EQ(p.Info().orderNumber, "O-77");
}

// The machine status, remote mode and the job state read as the machine holds them; local mode and the
// abort change them as the machine does: an idle machine stays idle, a printing job is aborting.
TYPED_TEST(PrinterContract, ModeAndJobStateAreTheMachines) {
    printer::Printer& p = this->side_.Printer();
    this->side_.SetMachine(ST_RUNNING, true, JOB_PRINTING);
    EXPECT_EQ(p.MachineState(), ST_RUNNING);
    EXPECT_TRUE(p.RemoteMode());
    EXPECT_EQ(p.JobState(), JOB_PRINTING);
    p.EnterLocalMode(false);
    EXPECT_FALSE(p.RemoteMode());
    p.RequestAbort();
    EXPECT_EQ(p.JobState(), JOB_ABORTING);

    this->side_.SetMachine(ST_INIT_REQUIRED, false, JOB_IDLE);
    EXPECT_EQ(p.MachineState(), ST_INIT_REQUIRED);
    EXPECT_FALSE(p.RemoteMode());
    p.RequestAbort();
    EXPECT_EQ(p.JobState(), JOB_IDLE);
}

// Each named machine command reaches machine control as its command with its arguments.
TYPED_TEST(PrinterContract, NamedCommandsReachTheMachine) {
    using printer::Printer;
    struct Case {
        const char* name;
        std::function<void(Printer&)> call;
        std::string received;
    };
    const Case cases[] = {
        {"open the capping", [](Printer& p) { p.MoveCapping(printer::CappingMove::Open); },
         CommandLine(CMD_SET_CAPPING, {0})},
        {"close it unchecked", [](Printer& p) { p.MoveCapping(printer::CappingMove::CloseUnchecked); },
         CommandLine(CMD_SET_CAPPING, {2})},
        {"home the carriage", [](Printer& p) { p.HomeCarriage(); }, CommandLine(CMD_X_HOME, {1})},
        {"move the carriage", [](Printer& p) { p.MoveCarriage(1234, 100); },
         CommandLine(CMD_X_POSITION, {1234, 0, 100})},
        {"jog the carriage", [](Printer& p) { p.JogCarriage(true, 1); }, CommandLine(CMD_X_JOG, {1, 1})},
        {"stop its jog", [](Printer& p) { p.JogCarriage(false, 1); }, CommandLine(CMD_X_JOG, {0})},
        {"home the height", [](Printer& p) { p.HomeHeight(); }, CommandLine(CMD_Z_HOME, {1})},
        {"move the height", [](Printer& p) { p.MoveHeight(500); }, CommandLine(CMD_Z_POSITION, {500})},
        {"move it unchecked", [](Printer& p) { p.MoveHeight(-20, true); },
         CommandLine(CMD_Z_POSITION, {-20, 0, 1})},
        {"jog the heads down", [](Printer& p) { p.JogHeight(true, true); }, CommandLine(CMD_Z_JOG, {1, 1})},
        {"stop their jog", [](Printer& p) { p.JogHeight(false, true); }, CommandLine(CMD_Z_JOG, {0})},
        {"move the belt back", [](Printer& p) { p.MoveBelt(-580000, 1500); },
         CommandLine(CMD_Y_POSITION, {-580000, 1, 1500})},
        {"stop the media feed", [](Printer& p) { p.StopMediaFeed(); }, CommandLine(CMD_MEDIA_FEED, {0})},
        {"lower the washer", [](Printer& p) { p.LowerWasher(); }, CommandLine(CMD_WASHER, {0})},
        {"rolls to tension", [](Printer& p) { p.SetRollsMode(printer::RollsMode::Tension, true); },
         CommandLine(CMD_UW_SETOPMODE, {2})},
        {"rolls released", [](Printer& p) { p.SetRollsMode(printer::RollsMode::Release, false); },
         CommandLine(CMD_UW_SETOPMODE, {0})},
        {"find the diameters", [](Printer& p) { p.FindRollDiameters(); },
         CommandLine(CMD_UW_FIND_DIAMETERS, {1})},
        {"home the wiper", [](Printer& p) { p.HomeWiper(); }, CommandLine(CMD_WIPER_HOME, {0})},
        {"wiper to its end", [](Printer& p) { p.MoveWiper(printer::WiperPlace::End); },
         CommandLine(CMD_WIPER_MOVETO, {2})},
        {"jog the wiper", [](Printer& p) { p.JogWiperStation(true); }, CommandLine(CMD_WIPER_JOG, {1})},
        {"wipe", [](Printer& p) { p.Wipe(777); }, CommandLine(CMD_WIPING, {777})},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(this->side_.Printer());
        const std::vector<std::string> received = this->side_.Received();
        ASSERT_EQ(received.size(), seen + 1);
        EXPECT_EQ(received.back(), c.received);
        seen = received.size();
    }
}

}  // namespace
