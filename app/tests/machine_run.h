#pragma once
// What the runs of KOAfw against a simulated machine share: the working folder with the machine's
// files, the simulator and the program, both ended at the end of the test with whatever the program
// left running (the head controllers of a program that had to be killed), and on a failure the end of
// the logs and of the program's output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/process_tree.h"
#include "app/tests/program_run.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/tests/command_fifo.h"

namespace machine_run {

using namespace program_run;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The simulator's own lines, whole.
inline std::vector<std::string> SimulatorLines() {
    std::vector<std::string> lines;
    std::ifstream in("Logs/cansim.txt", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// How many of the simulator's lines are `text`.
inline size_t SimulatorSaid(const std::string& text) {
    const std::vector<std::string> lines = SimulatorLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// One line to the simulator's command FIFO "commands" (cansim --commands commands).
inline bool SendToSimulator(const std::string& line) {
    return SendCommandLine("commands", line);
}

// The drive's position as the simulator last printed it on request, in its lines from `from` on (it
// prints other lines of its drives too).
inline std::optional<int> DrivePosition(int node, size_t from) {
    const std::vector<std::string> lines = SimulatorLines();
    std::optional<int> position;
    for (size_t k = from; k < lines.size(); ++k) {
        int printed = 0, value = 0;
        if (std::sscanf(lines[k].c_str(), "cansim: drive %d position %d", &printed, &value) == 2 &&
            printed == node)
            position = value;
    }
    return position;
}

// The simulator's report of the drive's position, asked for now through its command FIFO.
inline std::optional<int> AskPosition(int node) {
    const size_t before = SimulatorLines().size();
    if (!SendToSimulator("position " + std::to_string(node))) return std::nullopt;
    if (!Within(std::chrono::seconds(30), [&] { return DrivePosition(node, before).has_value(); }))
        return std::nullopt;
    return DrivePosition(node, before);
}

// The value of `name` in a parameter group file (lines "name=raw"), as the program last wrote it.
inline std::optional<std::string> StoredValue(const std::filesystem::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(name + "=")) value = line.substr(name.size() + 1);
    }
    return value;
}

// The working folder of a run with the machine's files (simulators/machines/NAME), the simulated
// machine and KOAfw with the machine's options, both ended at the end of the test.
class MachineRunTest : public ::testing::Test {
  protected:
    explicit MachineRunTest(const std::string& name)
        : machine_(koa_test::SourcePath("simulators/machines/") + name), folder_(name + "_run") {}
    void SetUp() override {
        // What the program starts comes to the test when the program ends before it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
        setenv("KOA_CAN_HUB", (folder_.path() / "canbus").c_str(), 1);
        setenv("LD_LIBRARY_PATH", koa_test::Built("coplib").c_str(), 1);
        fs::create_directories("Logs");
        fs::copy(machine_ + "/folder", ".", fs::copy_options::recursive);
    }
    void TearDown() override {
        if (program_ && program_->pid() > 0 && !program_->wait(0ms))
            EndProgram();  // then its log is complete
        for (auto* process : {&program_, &simulator_})
            if (*process && !(*process)->wait(0ms)) (*process)->kill();
        process_tree::KillChildren();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (HasFailure()) {  // the end of the logs tells why
            std::vector<std::string> lines = Lines();
            std::erase_if(lines, [](const std::string& l) { return l.starts_with("Network: StatusPort"); });
            const size_t from = lines.size() > 300 ? lines.size() - 300 : 0;
            for (size_t k = from; k < lines.size(); ++k) std::fprintf(stderr, "| %s\n", lines[k].c_str());
            PrintEnd(kProgramOutput, 200, "koafw>");
        }
        for (const char* name : {"KOA_LOCK_DIR", "KOA_DISPLAY", "KOA_CAN_HUB", "LD_LIBRARY_PATH"})
            unsetenv(name);
    }
    // The simulated machine, without the nodes given and with further cansim options; true once it is
    // on the bus.
    bool StartMachine(const std::vector<std::string>& silent = {},
                      const std::vector<std::string>& more = {}) {
        std::ifstream in(machine_ + "/cansim.cfg");
        std::ofstream config("machine.cfg");
        for (std::string line; std::getline(in, line);) {
            const bool dropped = std::any_of(silent.begin(), silent.end(),
                                             [&](const std::string& node) { return line.starts_with(node); });
            if (!dropped) config << line << "\n";
        }
        config.close();
        const int out = open("Logs/cansim.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::string> args = {koa_test::Built("cansim"), "--hub",
                                         (folder_.path() / "canbus").string(), "--config", "machine.cfg"};
        args.insert(args.end(), more.begin(), more.end());
        std::error_code error;
        simulator_ = os::ChildProcess::start(args, error, {}, os::ChildStdio{-1, out});
        close(out);
        EXPECT_TRUE(simulator_) << error.message();
        return simulator_ && Within(60s, [] { return Has("cansim: ready"); });
    }
    // KOAfw with the machine's options (koafw.options) and further options (by default without heads);
    // its output (a sanitizer's report too) kept in kProgramOutput.
    bool StartProgram(const std::vector<std::string>& options = {"-no_heads"}) {
        std::ifstream in(machine_ + "/koafw.options");
        std::vector<std::string> args = {koa_test::Built("KOAfw"), FrameworkPathOption()};
        for (std::string word; in >> word;) args.push_back(word);
        args.insert(args.end(), options.begin(), options.end());
        const int out = OutputFile(kProgramOutput);
        std::error_code error;
        program_ = os::ChildProcess::start(args, error, {}, os::ChildStdio{-1, out});
        if (out >= 0) close(out);
        EXPECT_TRUE(program_) << error.message();
        return program_.has_value();
    }
    // KOAfw as StartProgram starts it, with its ports moved into the range of `ports`; true once the
    // machine is ready and the status port asks for its initialisation.
    bool StartProgramOn(const ProgramPorts& ports, const std::vector<std::string>& options = {"-no_heads"}) {
        bool started = false;
        {
            const ScopedEnvironment offset("KOA_NET_PORT_OFFSET", std::to_string(ports.offset()));
            started = StartProgram(options);
        }
        return started && Within(120s, [] { return InHistory("Machine ready"); }) &&
               Within(60s, [&] { return StatusCode(ports.status()) == 1; });
    }
    // As StartProgramOn, with the simulated head controllers (the machine's files switch the head
    // boards on, "Status.BoardsPower").
    bool StartWithHeads(const ProgramPorts& ports, const std::vector<std::string>& options) {
        const ScopedEnvironment heads("KOA_HEAD_CONTROLLER_PROGRAM", koa_test::Built("zrhcsim"));
        return StartProgramOn(ports, options);
    }
    // SIGTERM to the program; its exit code.
    std::optional<int> EndProgram() {
        if (!program_ || program_->pid() <= 0) return std::nullopt;  // never kill(-1, ...)
        kill(program_->pid(), SIGTERM);
        return program_->wait(60s);
    }

    static constexpr const char* kProgramOutput = "koafw.out";
    const std::string machine_;
    WorkFolder folder_;
    std::optional<os::ChildProcess> simulator_, program_;
};

}  // namespace machine_run
