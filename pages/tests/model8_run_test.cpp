// KOAfw as model 8 against the simulated machine (simulators/machines/model8): machine control builds
// the tree on the CAN bus, starts the automation loop and the supervision threads, and the end stops
// them; with one node silent the start-up ends in the fieldbus error and the program runs on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kMachine = KOA_SOURCE_DIR "/simulators/machines/model8";

// The text of every line of the program's logs and of the simulator's output, without the time.
std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::directory_iterator it("Logs", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::erase(line, '\0');
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t text = line.find(' ', line.find(' ') + 1);
            lines.push_back(text == std::string::npos ? line : line.substr(text + 1));
        }
    }
    return lines;
}

bool Has(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool StartsWith(const std::string& prefix) {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// Whether the event history (written as each event comes, unlike the log) holds the text.
bool InHistory(const std::string& text) {
    std::ifstream in("events.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// Polls until the condition holds, for at most `limit` (far above what a loaded machine needs).
template <typename Condition>
bool Within(std::chrono::seconds limit, Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class Model8Run : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
        setenv("KOA_CAN_HUB", (folder_.path() / "canbus").c_str(), 1);
        setenv("LD_LIBRARY_PATH", KOA_BINARY_DIR "/lib", 1);
        fs::create_directories("Logs");
        fs::copy(kMachine + "/folder", ".", fs::copy_options::recursive);
    }
    void TearDown() override {
        for (auto* process : {&program_, &machine_})
            if (*process && !(*process)->wait(0ms)) (*process)->kill();
        for (const char* name : {"KOA_LOCK_DIR", "KOA_DISPLAY", "KOA_CAN_HUB", "LD_LIBRARY_PATH"})
            unsetenv(name);
    }
    // The simulated machine, without the nodes given; true once it is on the bus.
    bool StartMachine(const std::vector<std::string>& silent = {}) {
        std::ifstream in(kMachine + "/cansim.cfg");
        std::ofstream config("machine.cfg");
        for (std::string line; std::getline(in, line);) {
            const bool dropped = std::any_of(silent.begin(), silent.end(),
                                             [&](const std::string& node) { return line.starts_with(node); });
            if (!dropped) config << line << "\n";
        }
        config.close();
        const int out = open("Logs/cansim.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::error_code error;
        machine_ = os::ChildProcess::start({KOA_BINARY_DIR "/simulators/cansim", "--hub",
                                            (folder_.path() / "canbus").string(), "--config", "machine.cfg"},
                                           error, {}, os::ChildStdio{-1, out});
        close(out);
        EXPECT_TRUE(machine_) << error.message();
        return machine_ && Within(60s, [] { return Has("cansim: ready"); });
    }
    bool StartProgram() {
        std::error_code error;
        program_ = os::ChildProcess::start({KOA_BINARY_DIR "/pages/KOAfw", "-vq3", "-no_heads"}, error);
        EXPECT_TRUE(program_) << error.message();
        return program_.has_value();
    }
    // SIGTERM to the program; its exit code.
    std::optional<int> EndProgram() {
        if (!program_) return std::nullopt;
        kill(program_->pid(), SIGTERM);
        return program_->wait(60s);
    }

    WorkFolder folder_{"model8_run"};
    std::optional<os::ChildProcess> machine_, program_;
};

TEST_F(Model8Run, MachineControlRunsTheTreeOnTheBusAndTheEndStopsIt) {
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(120s, [] { return InHistory("Machine ready"); }));
    EXPECT_TRUE(InHistory("Initializing"));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: the start-up in its order, no fieldbus error, and
    // the end's stop of the loop and the supervision threads.
    EXPECT_FALSE(StartsWith("Control: SetError: #40"));
    const std::vector<std::string> lines = Lines();
    auto at = lines.begin();
    for (const char* line :
         {"Control: startup...", "A.Loop: Starting automation loop", "Control: InkSupply Hardware type: 9",
          "MainApp: Ending on signal Terminated", "A.Loop: Automation loop exit OK",
          "Control: CheckTimedEventsThread thread ended"}) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
    }
}

TEST_F(Model8Run, ASilentNodeEndsTheStartUpInTheFieldbusErrorAndTheProgramRunsOn) {
    ASSERT_TRUE(StartMachine({"drive 11"}));
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(120s, [] { return InHistory("Node not found"); }));
    EXPECT_FALSE(program_->wait(500ms)) << "the program ended";
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_TRUE(Has("Control: SetError: #407,5,11 = <FieldBus>|<Node not found>"));
    EXPECT_FALSE(InHistory("Machine ready"));
    EXPECT_FALSE(Has("A.Loop: Starting automation loop"));
    EXPECT_FALSE(Has("Control: CheckPendingCommands thread started"));
}

}  // namespace
