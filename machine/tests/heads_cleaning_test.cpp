// One heads-cleaning cycle against a recording machine: the commands and outputs of the recipe and the
// wiping, the pressure-restore thread and its phases, the failures that end a cycle, and the event a
// cycle records, read back from "events.log" by the independent reader.
#include "machine/control/heads_cleaning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    int32_t JobState() override { return jobState; }
    bool HeadsParkedByOperator() override { return false; }
    void SuspendPrinting(int flag) override { suspends.push_back(flag); }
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
    int32_t jobState = 0;
    std::vector<int> suspends;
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

// Capping type 0 caps the heads again after the wiping delay and then opens them for the wiping; type 1
// with the carriage shake moves the carriage six times through -3, 0, +3 and 0 mm around the capping.
TEST_F(HeadsCleaningTest, UncappingByCappingTypeAndCarriageShake) {
    struct Case {
        int type;
        int shake;
        std::vector<int32_t> cappingBeforeWiping;
        size_t shakeMoves;
    } cases[] = {
        {0, 0, {1, 0, 1, 0}, 0}, {1, 1, {1, 0}, 24}, {1, 0, {1, 0}, 0}};  // capped by the preparation first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.shake);
        Machine(0, 4, 1, 0b0001);
        Set("InkSupply.Cleaning.CappingType", c.type);
        Set("InkSupply.Cleaning.CarriageShake", c.shake);
        Set("Motion.Carriage.CappingPosition", 1000);
        Set("Motion.Carriage.EncoderResolution", 2540);  // 100 counts a millimetre
        HeadsCleaning cleaning(machine_);
        const size_t before = machine_.Commands().size();
        EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 1);
        const auto all = machine_.Commands();
        std::vector<int32_t> capping, moves;
        for (size_t i = before; i < all.size() && all[i].id != CMD_WIPING; ++i) {
            if (all[i].id == CMD_SET_CAPPING) capping.push_back(all[i].args.at(0));
            if (all[i].id == CMD_X_POSITION) moves.push_back(all[i].args.at(0));
        }
        EXPECT_EQ(capping, c.cappingBeforeWiping);
        // From its first move out: 700, 1000, 1300 and 1000, six times.
        const auto out = std::find(moves.begin(), moves.end(), 700);
        const std::vector<int32_t> shake(out, out + std::min<std::ptrdiff_t>(moves.end() - out, 24));
        std::vector<int32_t> expected;
        for (size_t k = 0; k < c.shakeMoves; ++k)
            expected.push_back(std::array<int32_t, 4>{700, 1000, 1300, 1000}[k % 4]);
        EXPECT_EQ(shake, expected);
        EXPECT_TRUE(machine_.OutputSet(45, 1));  // the selected channel's capping pump ran
        EXPECT_TRUE(machine_.OutputSet(45, 0));
    }
}

// During a job (the print loop's automatic cleaning) the heads stop printing, and the cycle ends with the
// carriage back at the job's height (model 3 via half a millimetre above) and where it was, uncapped.
TEST_F(HeadsCleaningTest, ACycleDuringAJobReturnsTheCarriageToTheJob) {
    Machine(3, 4, 1, 0b0001);
    machine_.jobState = 5;
    ZRFparm::ById(181).SetValue(2.0);  // head gap, mm
    Set("Motion.CarriageHeight.EncoderResolution", 2540);
    Set("Motion.CarriageHeight.Offset", 50);
    HeadsCleaning cleaning(machine_);
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kNormal), 1);
    EXPECT_EQ(machine_.suspends, (std::vector<int>{1, 0}));
    const auto all = machine_.Commands();
    size_t last = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].id == CMD_WIPING) last = i;
    std::vector<std::pair<int, int32_t>> end;
    for (size_t i = last + 1; i < all.size(); ++i)
        end.emplace_back(all[i].id, all[i].args.empty() ? -1 : all[i].args.at(0));
    // Not capped again after the wiping; the last three moves are the job's.
    for (const auto& [id, arg] : end) EXPECT_FALSE(id == CMD_SET_CAPPING && arg == 1);
    ASSERT_GE(end.size(), 3u);
    EXPECT_EQ(std::vector(end.end() - 3, end.end()),
              (std::vector<std::pair<int, int32_t>>{
                  {CMD_Z_POSITION, 300}, {CMD_Z_POSITION, 250}, {CMD_X_POSITION, 12345}}));
}

TEST(HeadsCleaningTexts, EventDescriptionAndNotes) {
    EXPECT_EQ(HeadsCleaning::EventDescription(0), "Heads cleaning (Soft)");
    EXPECT_EQ(HeadsCleaning::EventNotes(0b1000'0101), "Inks: 1, 3, 8");
}

}  // namespace
