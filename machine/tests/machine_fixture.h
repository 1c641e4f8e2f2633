#pragma once
// Test bench of machine control: the parameter catalogue of a model, a machine object on simulated time
// whose automation the test steps, the command executor on a test clock, and an application whose error
// sink is the machine's reaction, as the printer's is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/control/machine_control.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "oslayer/ui/message_queue.h"

// The commands posted to the main panel since the last call (the test opens the panel's queue).
inline std::vector<std::pair<uint64_t, int64_t>> PanelCommands() {
    std::vector<std::pair<uint64_t, int64_t>> commands;
    while (auto m = os::ui::mainPanelQueue().get(std::chrono::milliseconds(0)))
        if (m->id == os::ui::UiCommandMessage) commands.emplace_back(m->wParam, m->lParam);
    return commands;
}

// Keeps every record and hands it to machine control's reaction; nothing goes on to a panel.
class MachineSinkApp : public ZRFapp {
  public:
    bool SetError(ErrorRecord* record) override {
        {
            std::lock_guard lock(mutex_);
            codes_.push_back(record->code);
        }
        if (MachineControl* reaction = control.load()) reaction->HandleError(record);
        return false;
    }
    std::vector<int32_t> Codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }

    // Threads of the machine (links, units) raise errors while the test sets and clears it.
    std::atomic<MachineControl*> control{nullptr};

  private:
    std::mutex mutex_;
    std::vector<int32_t> codes_;
};

// A drive whose axes the test completes, counting the operations that wait for the automation cycle.
class SimDrive : public ZRFdrv {
  public:
    bool Synchronize() override {
        ++synchronizes;
        if (onSynchronize) onSynchronize();
        return synchronizeResult;
    }
    bool SendParameters() override {
        ++parameterSends;
        return true;
    }
    bool ReadStatus() override {
        ++statusReads;
        return true;
    }
    int SetConfig(const char* key, int32_t value1, int32_t value2) override {
        std::lock_guard lock(mutex_);
        configs.push_back({key, value1, value2});
        return 0;
    }
    int SetConfigValues(const char* key, std::span<const int32_t> values) override {
        std::lock_guard lock(mutex_);
        valueConfigs.push_back({key, std::vector<int32_t>(values.begin(), values.end())});
        return 1;
    }
    bool ResetFault(int axis) override {
        faultResets.push_back(axis);
        return true;
    }
    bool QueryText(const char* key, std::string& text, int) override {
        const auto found = texts.find(key);
        if (found == texts.end()) return false;
        text = found->second;
        return true;
    }
    void Execute() override {
        if (onExecute) onExecute();
    }

    struct Config {
        std::string key;
        int32_t value1, value2;
        bool operator==(const Config&) const = default;
    };
    std::atomic<int> synchronizes{0}, parameterSends{0}, statusReads{0};
    bool synchronizeResult = true;
    std::vector<Config> configs;
    std::vector<std::pair<std::string, std::vector<int32_t>>> valueConfigs;
    std::vector<int> faultResets;
    std::map<std::string, std::string> texts;  // the answers of QueryText
    std::function<void()> onExecute;
    std::function<void()> onSynchronize;

  private:
    std::mutex mutex_;
};

class MachineTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        UseModel(10);
        executor.CreateOwnEvents();
        app.control = &control;
        control.MachineControlReady = true;
    }
    void TearDown() override {
        app.control = nullptr;
        CatalogueTest::TearDown();
    }
    void UseModel(int model) {
        Create(model);
        plotter.modelId = static_cast<int8_t>(model);
        SetParm(parm::kColour9LoadingDisabled, 0);
    }
    // A new drive in a handle of the machine object, released with it.
    SimDrive* Add(ZRFdrv*& handle) {
        auto* drive = new SimDrive;
        handle = drive;
        return drive;
    }
    SimDrive* Add(std::atomic<ZRFdrv*>& handle) {
        auto* drive = new SimDrive;
        handle = drive;
        return drive;
    }
    static void SetParm(int32_t id, double value) { ZRFparm::ById(id).SetValue(value, false); }
    static void SetParm(const char* name, double value) { ZRFparm::Find(name).SetValue(value, false); }

    // A dryer's power shares and the seconds its heater is on in the minute after its first period.
    struct DryerShare {
        int power, onSeconds;
    };
    static constexpr DryerShare kDryerShares[] = {{0, 0}, {50, 30}, {100, 60}};
    // The seconds the heater is on at `power`, `second` running the dryer's cycle a second on: 31 seconds
    // for the first period, then the minute counted; `heaterOn` reads the heater after each second.
    int DryerSecondsOn(int power, const std::function<void()>& second,
                       const std::function<bool()>& heaterOn) {
        plotter.unitSettings.dryerPower = power;
        for (int s = 0; s < 31; ++s) second();
        int on = 0;
        for (int s = 0; s < 60; ++s) {
            second();
            on += heaterOn() ? 1 : 0;
        }
        return on;
    }

    DeviceBench bench;
    os::TestClock clock;
    CommandExecutor executor{clock};
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    std::atomic<int32_t> jobState{JOB_IDLE};
    MachineControl control{executor, plotter, jobState};
    MachineSinkApp app;
    LogLines log;
};
