#pragma once
// Shared fixture of the head link tests: the parameter catalogue of a model in a fresh working folder,
// a machine that answers as the tests set it, simulated head controllers on loopback and the link.
//
// The controllers' ports are the designed ones moved by KOA_NET_PORT_OFFSET into a port range that the
// test process leases, so that tests running side by side do not meet (also not at the ports of a
// controller that a test leaves missing, nor at those of a program that starts later). The command
// connections' time-out is short (the designed 10 s would make the tests of a silent controller slow) but far
// above an answer's time on a loaded machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/data/machine_data.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "printing/heads/head_link.h"
#include "printing/tests/parameter_setting.h"
#include "simulators/headctl/head_controller_sim.h"

class FakeMachine : public HeadLinkHost {
  public:
    struct Raised {
        int32_t code, sub1, sub2;
        bool operator==(const Raised&) const = default;
    };

    explicit FakeMachine(os::Clock& clock) : heads(clock) { heads.LoadHeadsData(); }

    bool MachineControlStarted() override { return true; }
    bool MachineHalted() override { return halted.load(); }
    bool HeadPowerOn() override { return headPower.load(); }
    bool XAxisHomed() override { return true; }
    int32_t XEncoderPosition() override { return encoder.load(); }
    void SetOutput(int channel, int value) override {
        std::lock_guard lock(mutex);
        outputs.emplace_back(channel, value);
    }
    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override {
        std::lock_guard lock(mutex);
        errors.push_back({code, sub1, sub2});
    }
    void AddVersion(const std::string& name, const std::string& version) override {
        std::lock_guard lock(mutex);
        versions.emplace_back(name, version);
    }
    int32_t JobState() override { return jobState.load(); }
    RowInk InkOfRow(int row) override {
        if (row >= static_cast<int>(inks.size())) return {};
        return inks[static_cast<size_t>(row)];
    }
    MachineData* InstalledHeads() override { return &heads; }
    bool PackagedInstallation() override { return packaged.load(); }

    std::vector<Raised> Errors() {
        std::lock_guard lock(mutex);
        return errors;
    }
    std::vector<std::pair<std::string, std::string>> Versions() {
        std::lock_guard lock(mutex);
        return versions;
    }

    std::atomic<bool> halted{false};
    std::atomic<bool> headPower{true};
    std::atomic<int32_t> encoder{1000};
    std::atomic<int32_t> jobState{0};
    std::atomic<bool> packaged{false};
    std::vector<RowInk> inks;
    MachineData heads;
    std::mutex mutex;
    std::vector<std::pair<int, int>> outputs;
    std::vector<Raised> errors;
    std::vector<std::pair<std::string, std::string>> versions;
};

class HeadLinkTest : public ::testing::Test, protected ParameterSetting {
  protected:
    static constexpr auto kBound = std::chrono::seconds(30);  // far above what a loaded machine needs
    static constexpr auto kSocketTimeout = std::chrono::milliseconds(2000);

    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(saveClock_);
    }
    void TearDown() override {
        link_.reset();
        for (auto& s : sims_) s->Stop();
        sims_.clear();
        ports_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
        unsetenv("KOA_NET_PORT_OFFSET");
        unsetenv("KOA_NET_LOOPBACK");
    }

    // The catalogue of `model` with two colours of one head: colour 1 on controller 1 head 1, colour 2 on
    // controller 2 head 1; head power on.
    void CreateCatalogue(int model) {
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        Set("HeadsLayout.NumberOfColors", 2);
        Set("HeadsLayout.NumberOfHeads", 1);
        Set("HeadsLayout.HeadsPerColor", 1);
        for (int c = 1; c <= 8; ++c)
            for (int r = 1; r <= 8; ++r)
                Set(("HeadsLayout.Color" + std::to_string(c) + "Row" + std::to_string(r) + ".Port").c_str(),
                    0);
        Set("HeadsLayout.Color1Row1.Port", 11);
        Set("HeadsLayout.Color2Row1.Port", 21);
        Set("Status.BoardsPower", 1);
        machine_.inks = {{true, "Ink", 1, "Black"}, {true, "Ink", 8, "Cyan"}};
    }

    // Simulated controllers 1 .. count on ports that no other test process uses meanwhile: the designed
    // ports (from 50000; controllers 1 and 2 use 1100 of them) moved into a leased range. A test that
    // starts controllers again keeps its range.
    void StartControllers(int count, sim::HeadControllerOptions base = {}) {
        const auto start = [&](int first) {
            setenv("KOA_NET_PORT_OFFSET", std::to_string(first - HeadLink::kCommandPort).c_str(), 1);
            sims_.clear();
            for (int n = 1; n <= count; ++n) {
                sim::HeadControllerOptions o = base;
                o.number = n;
                auto s = std::make_unique<sim::HeadControllerSim>(o);
                std::string error;
                if (!s->Start(error)) return false;
                sims_.push_back(std::move(s));
            }
            return true;
        };
        if (ports_ && start(ports_->base())) return;
        ports_.reset();
        ports_ = net_test::PortRangeLease::Claim(start);
        if (!ports_) FAIL() << "no free ports for the simulated controllers";
    }

    HeadLinkOptions Options(int model) {
        HeadLinkOptions o;
        o.clock = &clock_;
        o.model = model;
        o.noControl = true;
        o.simulator = true;  // the tests start the controllers themselves
        o.socketTimeout = kSocketTimeout;
        o.restartWait = std::chrono::milliseconds(0);
        return o;
    }

    HeadLink& CreateLink(HeadLinkOptions options) {
        link_ = std::make_unique<HeadLink>(machine_, options);
        link_->HEAD_Lifecycle(6);
        return *link_;
    }

    // Starts the initialisation and waits for its end.
    void Initialise() {
        link_->HEAD_Lifecycle(1);
        ASSERT_TRUE(link_->WaitInitialised(kBound));
    }

    // Waits (bounded) until `done` holds.
    template <typename Done>
    static bool Eventually(Done done, std::chrono::seconds bound = kBound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // How often the log holds `text` under the source `source` (of its last 4000 lines, from message
    // number `since` on: earlier tests of the process wrote lines of their own).
    static int LogCount(const std::string& source, const std::string& text, uint32_t since = 0) {
        ZRFlog* const log = GetLog();
        const uint32_t posted = log->Posted();
        int count = 0;
        for (uint32_t k = std::max(since, posted > 4000 ? posted - 4000 : 0); k < posted; ++k) {
            ZRFlog::LogEntry e;
            if (log->ReadEntry(k, e) && text == e.text && log->SourceName(e.source) == source) ++count;
        }
        return count;
    }

    sim::HeadControllerSim& Sim(int n) { return *sims_.at(static_cast<size_t>(n - 1)); }

    os::TestClock saveClock_{false};
    os::TestClock clock_{true};
    WorkFolder folder_{"head_link"};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    FakeMachine machine_{clock_};
    std::optional<net_test::PortRangeLease> ports_;  // held until the controllers and the link end
    std::vector<std::unique_ptr<sim::HeadControllerSim>> sims_;
    std::unique_ptr<HeadLink> link_;
};
