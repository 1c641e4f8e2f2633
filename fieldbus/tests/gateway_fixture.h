#pragma once
// A gateway client against the simulated gateway board on loopback, on a test clock that a ticker
// thread moves forward (1 ms of clock time per real millisecond times the speed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "fieldbus/gateway/ktb204.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/time/clock.h"
#include "simulators/canopen/canopen_node.h"
#include "simulators/gateway/gateway_sim.h"

// Log lines posted since `mark` (GetLog()->Posted() before) that begin with `prefix`.
inline int CountLog(uint32_t mark, std::string_view prefix) {
    int n = 0;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        n += GetLog()->ReadEntry(k, entry) && std::string_view(entry.text).starts_with(prefix);
    return n;
}

class Ticker {
  public:
    explicit Ticker(os::TestClock& clock) : clock_(clock), thread_([this] { run(); }) {}
    ~Ticker() {
        running_ = false;
        thread_.join();
    }
    // Once it returns, the clock moves at the new speed (0: it stands).
    void setSpeed(int speed) {
        std::lock_guard lock(mutex_);
        speed_ = speed;
    }

  private:
    void run() {
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex_);
            clock_.advance(std::chrono::milliseconds(speed_));
        }
    }
    os::TestClock& clock_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    int speed_ = 1;  // under mutex_
    std::thread thread_;
};

// A node that sends back on TxPDO 1 whatever the host writes to its RxPDO 1.
inline std::shared_ptr<sim::CanopenNode> EchoNode(uint8_t node) {
    const std::string text = "node " + std::to_string(node) +
                             "\nheartbeat 0\nobject 0x2000 1 u64 rw 0\nrpdo 1 +0x200 0x2000:1\n"
                             "tpdo 1 +0x180 0x2000:1\n";
    const auto parsed = sim::parseNodeDescription(text);
    EXPECT_TRUE(parsed.description) << parsed.error;
    return std::make_shared<sim::CanopenNode>(*parsed.description);
}

struct TestDriver : AccDriver {
    void RaiseError(int32_t code, int32_t, int32_t, int32_t, const char*) override { errors.push_back(code); }
    int StartUp() override { return startUpResult; }
    void WriteMappedOutputs() override { ++mappedOutputs; }
    int startUpResult = 0;
    int mappedOutputs = 0;
    std::vector<int32_t> errors;
};

class GatewayTest : public ::testing::Test {
  protected:
    static constexpr int kGateway = 1;

    explicit GatewayTest(sim::GatewaySimOptions options = {}) : sim_(WithClock(options)) {}

    sim::GatewaySimOptions WithClock(sim::GatewaySimOptions o) {
        o.clock = &clock_;
        return o;
    }

    // Starts the board with an echo node 9 on line 0 and installs the gateways.
    void StartBoard() {
        sim_.addNode(0, EchoNode(9));
        ASSERT_TRUE(sim_.start());
        KtbSettings s;
        s.endpoint = [this](int, uint16_t port) {
            return os::net::Endpoint{"127.0.0.1", port == 50000 ? sim_.commandPort() : sim_.eventPort()};
        };
        s.commandLineHas = [this](std::string_view option) {
            std::lock_guard lock(mutex_);
            for (const auto& o : options_)
                if (o == option) return true;
            return false;
        };
        s.findUpdate = [this](std::string_view prefix, std::string* path) -> int32_t {
            std::lock_guard lock(mutex_);
            for (const auto& [p, version, file] : updates_)
                if (p == prefix) {
                    *path = file;
                    return version;
                }
            return 0;
        };
        s.progress = [this](const char* text) {
            std::lock_guard lock(mutex_);
            progress_.push_back(text);
        };
        gateways_ = &KtbGateways::Install(manager_, s);
    }

    ACC_DEV* AddEchoDevice() {
        ACC_DEV* d = manager_.CreateDevice("Echo", "tarvo_ktb:1->can0:9", &driver_);
        EXPECT_NE(d, nullptr);
        if (d) {
            d->AddTxPDO(&out_, 0);
            d->AddRxPDO(&in_, 0, 0);
        }
        return d;
    }

    // An S-record file of `count` data lines and an S8 end record.
    std::string WriteFirmware(const std::string& name, int count, bool withEnd = true) {
        std::filesystem::create_directories(FirmwareFolder());
        const auto path = FirmwareFolder() / name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fprintf(f, "S0030000FC\n");
        for (int i = 0; i < count; ++i) std::fprintf(f, "S1130%03X00112233445566778899AABBCCDDEEFF00\r\n", i);
        if (withEnd) std::fprintf(f, "S804000000FB\n");
        std::fclose(f);
        return path.string();
    }

    // Stops the ticker and moves the clock on by the heartbeat period `periods` times. Each time, the
    // clock moves on only once the board has received a master heartbeat and has sent its own
    // heartbeat event (bounded in real time), so neither side's watchdog runs out. True when every
    // period brought a master heartbeat, and no more came than one a period besides the two that a
    // heartbeat late when the ticker stopped may send at once (the late one and the one it catches up).
    bool HeartbeatEachPeriod(int periods) {
        constexpr auto kPeriod = std::chrono::milliseconds(250);
        ticker_.setSpeed(0);
        const size_t first = sim_.heartbeats().size();
        bool each = true;
        for (int i = 0; i < periods && each; ++i) {
            const size_t beats = sim_.heartbeats().size();
            const int events = sim_.heartbeatEventsSent();
            clock_.advance(kPeriod);
            each = sim_.waitUntil(
                [&] { return sim_.heartbeats().size() > beats && sim_.heartbeatEventsSent() > events; },
                std::chrono::seconds(30));
        }
        const size_t beats = sim_.heartbeats().size() - first;
        ticker_.setSpeed(1);
        return each && beats <= static_cast<size_t>(periods) + 2;
    }

    std::vector<std::string> Progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

    static std::filesystem::path FirmwareFolder() {
        return std::filesystem::temp_directory_path() / ("ktb_fw_" + std::to_string(::getpid()));
    }

    void TearDown() override {
        manager_.Disconnect();
        manager_.DeleteDevices();
        sim_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(FirmwareFolder(), ignored);
    }

    os::TestClock clock_{false};
    Ticker ticker_{clock_};
    sim::GatewaySim sim_;
    ACC_MANAGER manager_{ACC_MANAGER::Options{&clock_}};
    KtbGateways* gateways_ = nullptr;
    TestDriver driver_;
    uint64_t out_ = 0;
    uint64_t in_ = 0;
    std::mutex mutex_;
    std::vector<std::string> options_;
    std::vector<std::tuple<std::string, int32_t, std::string>> updates_;
    std::vector<std::string> progress_;
};
