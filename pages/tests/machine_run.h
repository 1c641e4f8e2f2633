#pragma once
// What the runs of KOAfw against a simulated machine share: the log and history of the working folder,
// bounded polling, the status port and a viewer of the remote panel that taps the screen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "frameworklib/tests/work_folder.h"
#include "pages/tests/program_run.h"
#include "oslayer/process/spawn.h"

namespace machine_run {

using namespace program_run;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A TCP connection on loopback to `port`, or -1; each try bounded by a receive/send time-out.
inline int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool ReceiveExact(int fd, uint8_t* data, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

inline uint16_t U16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The status port's machine line code (request 1: u16 length, then the 52-byte record whose first
// byte is the code): 1 initialisation required, 2 initialising, 7 idle in local mode. -1 when the
// port did not answer.
inline int StatusCode(uint16_t port) {
    const int fd = Connect(port);
    if (fd < 0) return -1;
    const uint8_t request = 1;
    std::array<uint8_t, 2 + 52> reply{};
    const bool answered =
        send(fd, &request, 1, MSG_NOSIGNAL) == 1 && ReceiveExact(fd, reply.data(), reply.size());
    close(fd);
    return answered && U16(reply.data()) == 52 ? reply[2] : -1;
}

// A viewer of the remote panel: reads the screen record, then drains the frames on a thread of its
// own while the test presses points of the screen.
class PanelViewer {
  public:
    explicit PanelViewer(uint16_t port) {
        Within(60s, [&] { return (fd_ = Connect(port)) >= 0; });
        std::array<uint8_t, 12> screen{};
        if (fd_ < 0 || !ReceiveExact(fd_, screen.data(), screen.size()) || screen[0] != 0x01) return;
        width_ = U16(&screen[8]);
        height_ = U16(&screen[10]);
        drain_ = std::thread([fd = fd_] {
            std::array<uint8_t, 4096> sink{};
            for (int idle = 0; idle < 60;) idle = recv(fd, sink.data(), sink.size(), 0) > 0 ? 0 : idle + 1;
        });
    }
    ~PanelViewer() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (drain_.joinable()) drain_.join();
        if (fd_ >= 0) close(fd_);
    }
    PanelViewer(const PanelViewer&) = delete;
    PanelViewer& operator=(const PanelViewer&) = delete;

    bool Ready() const { return width_ > 0 && height_ > 0; }
    // A press and a release at the middle of the grid cell (column, row) of the 8 x 10 grid.
    bool Tap(double column, double row) {
        const auto x = static_cast<int16_t>((column + 0.5) * width_ / 8);
        const auto y = static_cast<int16_t>((row + 0.5) * height_ / 10);
        for (const uint16_t message : {0x201, 0x202}) {
            std::array<uint8_t, 8> event{};
            event[0] = static_cast<uint8_t>(message);
            event[1] = static_cast<uint8_t>(message >> 8);
            event[4] = static_cast<uint8_t>(x);
            event[5] = static_cast<uint8_t>(x >> 8);
            event[6] = static_cast<uint8_t>(y);
            event[7] = static_cast<uint8_t>(y >> 8);
            if (send(fd_, event.data(), event.size(), MSG_NOSIGNAL) != 8) return false;
        }
        return true;
    }

  private:
    int fd_ = -1;
    int width_ = 0, height_ = 0;
    std::thread drain_;
};

// The working folder of a run with the machine's files (simulators/machines/NAME), the simulated
// machine and KOAfw with the machine's options, both ended at the end of the test.
class MachineRunTest : public ::testing::Test {
  protected:
    explicit MachineRunTest(const std::string& name)
        : machine_(KOA_SOURCE_DIR "/simulators/machines/" + name), folder_(name + "_run") {}
    void SetUp() override {
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
        setenv("KOA_CAN_HUB", (folder_.path() / "canbus").c_str(), 1);
        setenv("LD_LIBRARY_PATH", KOA_BINARY_DIR "/lib", 1);
        fs::create_directories("Logs");
        fs::copy(machine_ + "/folder", ".", fs::copy_options::recursive);
    }
    void TearDown() override {
        if (program_ && program_->pid() > 0 && !program_->wait(0ms))
            EndProgram();  // then its log is complete
        for (auto* process : {&program_, &simulator_})
            if (*process && !(*process)->wait(0ms)) (*process)->kill();
        if (HasFailure()) {  // the end of the logs tells why
            std::vector<std::string> lines = Lines();
            std::erase_if(lines, [](const std::string& l) { return l.starts_with("Network: StatusPort"); });
            const size_t from = lines.size() > 300 ? lines.size() - 300 : 0;
            for (size_t k = from; k < lines.size(); ++k) std::fprintf(stderr, "| %s\n", lines[k].c_str());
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
        std::vector<std::string> args = {KOA_BINARY_DIR "/simulators/cansim", "--hub",
                                         (folder_.path() / "canbus").string(), "--config", "machine.cfg"};
        args.insert(args.end(), more.begin(), more.end());
        std::error_code error;
        simulator_ = os::ChildProcess::start(args, error, {}, os::ChildStdio{-1, out});
        close(out);
        EXPECT_TRUE(simulator_) << error.message();
        return simulator_ && Within(60s, [] { return Has("cansim: ready"); });
    }
    // KOAfw with the machine's options (koafw.options) and further options (by default without heads).
    bool StartProgram(const std::vector<std::string>& options = {"-no_heads"}) {
        std::ifstream in(machine_ + "/koafw.options");
        std::vector<std::string> args = {KOA_BINARY_DIR "/pages/KOAfw"};
        for (std::string word; in >> word;) args.push_back(word);
        args.insert(args.end(), options.begin(), options.end());
        std::error_code error;
        program_ = os::ChildProcess::start(args, error);
        EXPECT_TRUE(program_) << error.message();
        return program_.has_value();
    }
    // SIGTERM to the program; its exit code.
    std::optional<int> EndProgram() {
        if (!program_ || program_->pid() <= 0) return std::nullopt;  // never kill(-1, ...)
        kill(program_->pid(), SIGTERM);
        return program_->wait(60s);
    }

    const std::string machine_;
    WorkFolder folder_;
    std::optional<os::ChildProcess> simulator_, program_;
};

}  // namespace machine_run
