#pragma once
// The IXXAT access device's test bench: the real CANopen master library of a version (built from our
// stand-in, loaded by file name as the program loads it), simulated nodes on the same virtual bus and
// a manager with the IXXAT side installed.
//
// Time: the library and the simulated nodes run on one TestClock (BusTime) that moves only when a test
// moves it, so no SDO time-out and no node supervision passes unless the test asks for it, however
// loaded the machine is. The manager has a TestClock of its own whose waits (board tries, boot-up
// wait, reconnect delay, firmware settle times) pass at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/coplib/cop_variants.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/can/coplib/cop_api.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "simulators/canopen/canopen_node.h"
#include "simulators/canopen/node_host.h"

// Runs a program from the search path (srec_cat for firmware files) with its arguments; its exit code,
// or -1.
inline int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A driver whose start-up answers a given result and which records the errors raised on it.
struct XatDriver : AccDriver {
    void RaiseError(int32_t code, int32_t, int32_t, int32_t, const char*) override { errors.push_back(code); }
    int StartUp() override {
        ++startUps;
        return startUpResult;
    }
    void WriteMappedOutputs() override {}
    int startUpResult = 0;
    int startUps = 0;
    std::vector<int32_t> errors;
};

// The program names that select each library version.
inline const char* ProgramForVersion(int version) {
    return version == 6 ? "/opt/koa/KOAfw_cop6" : version == 5 ? "/opt/koa/KOAfw64.exe" : "/opt/koa/KOAfw";
}

// Keeps the built library of a version loaded by its full path, so that the binding's load by file
// name finds it.
class CopLibraryFile {
  public:
    explicit CopLibraryFile(int version, const std::string& folder = koa_test::Built("coplib"))
        : handle_(dlopen((folder + "/" + CopLibraryFileName(version)).c_str(),
                         RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
    ~CopLibraryFile() {
        if (handle_) dlclose(handle_);
    }
    CopLibraryFile(const CopLibraryFile&) = delete;
    CopLibraryFile& operator=(const CopLibraryFile&) = delete;

  private:
    void* handle_;
};

// Lines of the application log posted since the mark was taken.
class LogWatch {
  public:
    LogWatch() : mark_(GetLog()->Posted()) {}
    bool Contains(const std::string& text) const {
        ZRFlog::LogEntry entry;
        for (uint32_t k = mark_; k < GetLog()->Posted(); ++k) {
            if (GetLog()->ReadEntry(k, entry) && text == entry.text) return true;
        }
        return false;
    }
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> lines;
        ZRFlog::LogEntry entry;
        for (uint32_t k = mark_; k < GetLog()->Posted(); ++k) {
            if (GetLog()->ReadEntry(k, entry) && std::strncmp(entry.text, prefix.c_str(), prefix.size()) == 0)
                lines.push_back(entry.text);
        }
        return lines;
    }

  private:
    uint32_t mark_;
};

// A simulated node whose PDO 1 echoes the 8 bytes it receives: object 0x2000 is mapped into its
// receive PDO (0x200 + node) and its transmit PDO (0x180 + node).
inline std::string EchoNodeDescription(int node, const char* name) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "node %d\nname %s\nobject 0x2000 0 u64 rw 0\nobject 0x2001 0 u32 ro 7\n"
                  "rpdo 1 +0x200 0x2000:0\ntpdo 1 0x%X 0x2000:0\n",
                  node, name, 0x180 + node);
    return text;
}

inline std::shared_ptr<sim::CanopenNode> MakeEchoNode(int node, const char* name) {
    auto parsed = sim::parseNodeDescription(EchoNodeDescription(node, name));
    EXPECT_TRUE(parsed.description) << parsed.error;
    return std::make_shared<sim::CanopenNode>(*parsed.description);
}

// One device with an RxPDO and a TxPDO on 0x180/0x200 + node, its variables and its driver.
struct EchoDevice {
    ACC_DEV* device = nullptr;
    XatDriver driver;
    uint64_t in = 0;
    uint64_t out = 0;

    void Create(ACC_MANAGER& manager, const char* name, int node, uint8_t flags) {
        const std::string specString = "ixxat_can:" + std::to_string(node);
        device = manager.CreateDevice(name, specString.c_str(), &driver);
        ASSERT_NE(device, nullptr);
        device->nodeFlags = flags;
        device->AddRxPDO(&in, 0, 0);
        device->AddTxPDO(&out, 0);
    }
};

// Real-time bound of the tests' waits for an event: far above what a loaded machine needs, so that
// only a real failure reaches it.
inline constexpr std::chrono::seconds kEventWait{30};

// Waits (bounded) until every device's received value equals what it sent, running receive cycles.
inline bool WaitForEchoes(ACC_MANAGER& manager, std::vector<EchoDevice*> devices) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    do {
        manager.ReceivePDOs();
        bool all = true;
        for (const EchoDevice* d : devices) all = all && d->in == d->out;
        if (all) return true;
        manager.receiveEvent.wait(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Polls a condition for at most kEventWait of real time.
template <typename Condition>
bool Eventually(Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Puts the library's time-outs and supervision on a clock while it lives (koa_cop_set_clock); the
// boards opened meanwhile keep it, so it must outlive them.
class LibraryClock {
  public:
    LibraryClock(const CopLibraryFile& library, os::Clock& clock)
        : set_(reinterpret_cast<koa_cop_set_clock_fn>(library.Symbol("koa_cop_set_clock"))) {
        EXPECT_NE(set_, nullptr);
        if (set_) set_(&clock);
    }
    ~LibraryClock() {
        if (set_) set_(nullptr);
    }
    LibraryClock(const LibraryClock&) = delete;
    LibraryClock& operator=(const LibraryClock&) = delete;

  private:
    koa_cop_set_clock_fn set_;
};

// The time of the library and the simulated nodes. It moves in steps: a step ends once every node
// host has run its nodes' timers at the new time, so that what fell due (heartbeats, error frames) is
// on the bus before the next step. Nodes in other processes are not waited for: a short real pause
// ends their steps.
struct BusTime {
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kStep{100};

    os::TestClock clock{false};
    std::vector<sim::NodeHost*> hosts;

    bool Step(Duration d) {
        clock.advance(d);
        const auto now = clock.now();
        for (sim::NodeHost* host : hosts)
            if (!host->waitTicked(now, kEventWait)) return false;
        if (hosts.empty()) std::this_thread::sleep_for(Duration(5));
        return true;
    }
    // Moves time on by total.
    bool Pass(Duration total, Duration step = kStep) {
        for (Duration passed{0}; passed < total; passed += step)
            if (!Step(std::min(step, total - passed))) return false;
        return true;
    }
    // Moves time on until the condition holds; false when limit passed first.
    template <typename Condition>
    bool PassUntil(Condition&& condition, Duration limit, Duration step = kStep) {
        for (Duration passed{0}; !condition(); passed += step)
            if (passed >= limit || !Step(step)) return false;
        return true;
    }
    // Runs work on a thread of its own while time passes in steps, until it returns (a wait for a
    // time-out in the library).
    template <typename Work>
    auto PassWhile(Work&& work, Duration limit = Duration(60'000)) {
        auto result = std::async(std::launch::async, std::forward<Work>(work));
        PassUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  limit);
        return result.get();
    }
};
