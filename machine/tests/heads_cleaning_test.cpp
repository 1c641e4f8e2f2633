// One heads-cleaning cycle against a recording machine: the commands and outputs of the recipe and the
// wiping, the pressure-restore thread and its phases, the failures that end a cycle, and the event a
// cycle records, read back from "events.log" by the independent reader.
#include "machine/control/heads_cleaning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "machine/events/event_log.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/tests/data_files_script.h"

namespace {

constexpr int64_t kStart = 1'700'000'000;

struct Command {
    int id;
    bool wait;
    std::vector<int32_t> args;
};

class FakeMachine : public CleaningMachine {
  public:
    explicit FakeMachine(EventLog& log) : log_(log) {}

    int Model() override { return model; }
    bool ControlDisabled() override { return disabled; }
    int Command(int command, const CommandArgs& args) override {
        const int id = command & kCommandIdMask;
        std::vector<int32_t> values;
        for (size_t i = 0; i < args.size(); ++i) values.push_back(args[i]);
        std::lock_guard lock(mutex_);
        commands.push_back({id, (command & kCommandWait) != 0, values});
        if (id == CMD_SET_CAPPING && values.empty()) return 0;
        // Capped again after the uncapping: the heads are parked, the wiping is over.
        if (id == CMD_SET_CAPPING && values.at(0) == 1 && uncapped_) Release();
        if (id == CMD_SET_CAPPING && values.at(0) == 0) uncapped_ = true;
        if (id == failing && (command & kCommandWait)) return 0;
        return (command & kCommandWait) ? 1 : 0;
    }
    int WaitCommand(int id, int) override { return id == failing ? 0 : 1; }
    void Release() {
        released_.store(true);
        changed_.notify_all();
    }
    void Delay(int milliseconds) override { Sleep(milliseconds); }
    // The cycle's thread moves the simulated time; the restore thread may not run ahead of it until the
    // cycle has parked the heads again (or for a bounded while, when the cycle stopped early).
    void Sleep(int milliseconds) override {
        if (std::this_thread::get_id() == cycleThread_) {
            elapsedMs += milliseconds;
            changed_.notify_all();
            return;
        }
        restoreMs_ += milliseconds;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2),
                          [this] { return released_.load() || elapsedMs.load() >= restoreMs_.load(); });
    }
    void SetOutput(int channel, int value) override {
        std::lock_guard lock(mutex_);
        outputs.emplace_back(channel, value);
    }
    int64_t Status(int id) override { return id == 67 ? mediaWasher : 0; }
    void UpdateEncoders() override {}
    int32_t XEncoder() override { return 12345; }
    int32_t ZEncoder() override { return zEncoder; }
    int32_t TankPressure() override { return 0; }
    int32_t CarriageAcceleration() override { return 1100; }
    int32_t CarriageDeceleration() override { return 2200; }
    bool ChannelEnabled(int channel) override { return channel < 8; }
    bool SingleValveSupply() override { return false; }
    bool PmuTestMode() override { return false; }
    void SetCleaningActive(bool active) override { cleaningActive = active; }
    void SetZKeepPowered(bool) override {}
    void ApplyChannelSettings() override { ++channelSettings; }
    int32_t JobState() override { return 0; }
    bool HeadsParkedByOperator() override { return false; }
    void SuspendPrinting(int) override {}
    void CountCleaning(int kind, uint8_t selected) override { counted.emplace_back(kind, selected); }
    int AppendEvent(EventLogEntry& entry) override { return log_.Append(entry, entry.time); }
    int64_t Now() override { return kStart + elapsedMs.load() / 1000; }
    void RaiseError(int32_t code) override { errors.push_back(code); }

    std::vector<struct Command> Commands() {
        std::lock_guard lock(mutex_);
        return commands;
    }
    std::vector<struct Command> CommandsOf(int id) {
        std::lock_guard lock(mutex_);
        return commandsOf(id);
    }
    bool OutputSet(int channel, int value) {
        std::lock_guard lock(mutex_);
        return std::find(outputs.begin(), outputs.end(), std::make_pair(channel, value)) != outputs.end();
    }

    int model = 0;
    bool disabled = false;
    int64_t mediaWasher = 0;
    int failing = -1;  // a command id whose waits fail
    std::atomic<int32_t> zEncoder{1 << 30};
    std::atomic<int64_t> elapsedMs{0};
    std::atomic<bool> cleaningActive{false};
    int channelSettings = 0;
    std::vector<std::pair<int, uint8_t>> counted;
    std::vector<int32_t> errors;

  private:
    std::vector<struct Command> commandsOf(int id) const {
        std::vector<struct Command> out;
        for (const auto& c : commands)
            if (c.id == id) out.push_back(c);
        return out;
    }

    EventLog& log_;
    const std::thread::id cycleThread_ = std::this_thread::get_id();
    std::atomic<int64_t> restoreMs_{0};
    std::atomic<bool> released_{false};
    bool uncapped_ = false;
    std::condition_variable changed_;
    std::mutex mutex_;
    std::vector<struct Command> commands;
    std::vector<std::pair<int, int>> outputs;
};

class HeadsCleaningTest : public CatalogueTest {
  protected:
    // The catalogue of `model` with `colours` colours of `heads` heads and the channels of `selected`
    // chosen for cleaning.
    void Machine(int model, int colours, int heads, uint8_t selected) {
        Create(model);
        machine_.model = model;
        Set("HeadsLayout.NumberOfColors", colours);
        Set("HeadsLayout.NumberOfHeads", heads);
        Set("InkSupply.Cleaning.CappingType", 1);
        Set("InkSupply.Cleaning.CarriageShake", 0);
        Set("InkSupply.Cleaning.OpenAllVIAfterWiping", 0);
        Set("InkSupply.Cleaning.RestoreNegPresBeforeWiping", 0);
        Set("HeadsLayout.ForceMirroredWiping", 0);
        Set("InkSupply.Color1.TargetMeniscus", -30);
        for (int c = 0; c < 8; ++c) {
            ZRFparm::ById(131 + c).SetValue((selected >> c) & 1);
            Set(("InkSupply.Color" + std::to_string(c + 1) + ".DisableInkLoading").c_str(), 0);
        }
    }
    static void Set(const char* key, double value) {
        ZRFparm& p = ZRFparm::Find(key);
        ASSERT_STRNE(p.name, "") << key;
        p.SetValue(value);
    }
    // The wiping positions the carriage went to, in order.
    std::vector<int32_t> WipingPositions() {
        std::vector<int32_t> out;
        for (const auto& c : machine_.CommandsOf(CMD_WIPING)) out.push_back(c.args.at(0));
        return out;
    }

    EventLog log_{os::Clock::system()};
    FakeMachine machine_{log_};
};

TEST_F(HeadsCleaningTest, ANormalCycleRecordsItsEventReadBackByTheIndependentReader) {
    Machine(0, 4, 1, 0b0101);
    Set("Motion.Carriage.WipingPosition", 5000);
    Set("Motion.Carriage.EncoderResolution", 2540);
    Set("HeadsLayout.Color1Row1.Offset", 10);
    Set("HeadsLayout.Color3Row1.Offset", 30);
    const LogLines lines;
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 1);
    // Heads 1 and 3 (one per head board) wiped at the wiping position plus their offset from head 1.
    EXPECT_EQ(WipingPositions(), (std::vector<int32_t>{5000, 5000 + 2000}));
    EXPECT_TRUE(cleaning.ChannelDone(0) && cleaning.ChannelDone(2));
    EXPECT_EQ(machine_.counted, (std::vector<std::pair<int, uint8_t>>{{1, 0b0101}}));
    // Normal starts the restore at atmospheric pressure; the inlets of the cleaned channels reopen.
    EXPECT_TRUE(lines.Contains("RESTORE_PRESSURE_ATMOSPHERIC: OK"));
    EXPECT_TRUE(lines.Contains("RESTORE_PRESSURE_NEGATIVE: OK"));
    EXPECT_EQ(cleaning.PhaseState(), HeadsCleaning::kDone);
    EXPECT_TRUE(machine_.OutputSet(115, 1));
    EXPECT_TRUE(machine_.OutputSet(117, 1));
    EXPECT_FALSE(machine_.cleaningActive.load());
    EXPECT_EQ(machine_.channelSettings, 1);

    const auto fields = data_script::Read("events", EventLog::kHistoryFile);
    data_script::ExpectFields(fields, {{"0.Time", std::to_string(kStart)},
                                       {"0.Code", "141"},
                                       {"0.Description", "Heads cleaning (Normal)"},
                                       {"0.Notes", "Inks: 1, 3"},
                                       {"0.Metres", "0"},
                                       {"0.Tails", "zero"}});
    EXPECT_EQ(fields.at("0.Duration"), std::to_string(machine_.elapsedMs.load() / 1000));
}

TEST_F(HeadsCleaningTest, WithMachineControlOffTheCycleWaitsFiveSecondsAndStillRecordsIt) {
    Machine(0, 4, 1, 0b0010);
    machine_.disabled = true;
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kStrong), 1);
    EXPECT_TRUE(machine_.Commands().empty());
    EXPECT_EQ(machine_.elapsedMs.load(), 5000);
    data_script::ExpectFields(data_script::Read("events", EventLog::kHistoryFile),
                              {{"0.Code", "142"},
                               {"0.Duration", "5"},
                               {"0.Description", "Heads cleaning (Strong)"},
                               {"0.Notes", "Inks: 2"}});
}

TEST_F(HeadsCleaningTest, ASoftCycleOfTheIdleCleaningsChannelsRestoresFromNegativePressure) {
    Machine(0, 4, 1, 0);  // no channel chosen by the operator: the idle cleaning names its own
    const LogLines lines;
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kSoft, 0b0001), 1);
    EXPECT_FALSE(lines.Contains("RESTORE_PRESSURE_ATMOSPHERIC: OK"));
    EXPECT_TRUE(lines.Contains("RESTORE_PRESSURE_NEGATIVE: OK"));
    EXPECT_EQ(WipingPositions().size(), 1u);
    data_script::ExpectFields(
        data_script::Read("events", EventLog::kHistoryFile),
        {{"0.Code", "140"}, {"0.Description", "Heads cleaning (Soft)"}, {"0.Notes", "Inks: 1"}});
}

TEST_F(HeadsCleaningTest, MirroredWipingOnModelEightWithTwoHeadsPerColour) {
    // Heads per board 4 on model 8: channel 0 selected wipes the group of heads 1-4 and, mirrored,
    // channel 7's group too; the scan stays within the eight channel entries (16 heads).
    Machine(8, 8, 2, 0b0001);
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 1);
    EXPECT_EQ(WipingPositions().size(), 2u);
    for (int c = 0; c < 8; ++c) EXPECT_TRUE(cleaning.ChannelDone(c)) << c;
}

TEST_F(HeadsCleaningTest, FailuresEndTheCycleWithoutAnEventAndTheNextCycleRuns) {
    struct Case {
        const char* name;
        int model;
        int failing;
        int32_t z;
    };
    const Case cases[] = {
        {"capping does not open", 0, CMD_SET_CAPPING, 1 << 30},
        {"wiping move fails", 0, CMD_WIPING, 1 << 30},
        // The wiper-axis models wait for Z to rise between groups: 30 s at most.
        {"Z never rises", 10, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.model, 4, 1, 0b0011);
        machine_.failing = c.failing;
        machine_.zEncoder = c.z;
        const LogLines lines;
        HeadsCleaning cleaning(machine_);
        EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 0);
        EXPECT_FALSE(machine_.cleaningActive.load());
        EXPECT_TRUE(machine_.OutputSet(43, 0));
        if (c.z == 0) {
            EXPECT_FALSE(lines.From("Control").empty());
        }
        // The restore thread was told to stop; the next cycle joins it and runs.
        machine_.failing = -1;
        machine_.zEncoder = 1 << 30;
        EXPECT_EQ(cleaning.Execute(HeadsCleaning::kSoft), 1);
    }
    const auto events = log_.Read();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.code, 140);
}

TEST_F(HeadsCleaningTest, AChannelNeverWipedTimesOutTheRestoreWithError78) {
    // Channel 8 alone selected on model 8 with two heads per colour: the mirrored selection replaces it
    // with channel 1's, so no group is wiped and its inlet phase gives up after 180 polls.
    Machine(8, 8, 2, 0b1000'0000);
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 1);
    EXPECT_EQ(machine_.errors, (std::vector<int32_t>{78}));
    EXPECT_EQ(cleaning.PhaseState(), HeadsCleaning::kOpenInlet);
}

TEST(HeadsCleaningTexts, EventDescriptionAndNotes) {
    EXPECT_EQ(HeadsCleaning::EventDescription(0), "Heads cleaning (Soft)");
    EXPECT_EQ(HeadsCleaning::EventNotes(0b1000'0101), "Inks: 1, 3, 8");
}

}  // namespace
