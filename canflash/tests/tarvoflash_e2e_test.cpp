// TarvoFlash as a program of its own against a simulated legacy board on the shared virtual bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/can/hub.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/node_host.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with KOA_CAN_HUB set to hub (unset when hub is empty), collecting its standard
// output; killed after a bounded time.
RunResult runProgram(std::vector<std::string> args, const std::string& hub,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (!hub.empty()) env.push_back("KOA_CAN_HUB=" + hub);
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KOA_CAN_HUB=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    RunResult result;
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[256];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Waits (at most 30 s) for the board's boot-up message.
bool awaitBootUp(os::can::Channel& station, uint8_t node = 0x21) {
    for (int i = 0; i < 3000; ++i)
        if (auto f = station.receive(10ms); f && f->id == 0x700u + node && f->len == 1 && f->data[0] == 0)
            return true;
    return false;
}

// One firmware image as srec_cat writes it: S0 header, S1 or S2 data records from base, the end record.
struct Image {
    uint32_t base;
    unsigned length;
    unsigned addressBytes;  // 2: S1 and S9, 3: S2 and S8
    bool crlf;              // srec_cat writes LF; the lines are then given CR LF
};

class TarvoFlashEndToEnd : public ::testing::Test {
  protected:
    static constexpr uint8_t kNode = 0x21;

    void SetUp() override {
        char tmpl[] = "/tmp/koa-flash-XXXXXX";
        dir_ = mkdtemp(tmpl);
        hub_ = std::make_unique<os::can::Hub>((dir_ / "bus").string());
    }
    void TearDown() override {
        if (host_) host_->stop();
        host_.reset();
        hub_.reset();
        fs::remove_all(dir_);
    }

    // Powers the board on. It announces its bootloader every 2 ms, so that announcements often
    // cross the flasher's answer.
    void startBoard(unsigned addressBytes = 2) {
        sim::BootloaderOptions options;
        options.node = kNode;
        options.announcePeriod = 2ms;
        options.addressBytes = addressBytes;
        node_ = std::make_shared<sim::BootloaderNode>(options);
        host_ = std::make_unique<sim::NodeHost>(hub_->bus().attach());
        host_->add(node_);
        auto station = hub_->bus().attach();
        host_->start();
        // A board answers only once it has booted: its boot-up message tells.
        ASSERT_TRUE(awaitBootUp(*station));
    }

    fs::path makeFirmware(const Image& image) {
        const fs::path file = dir_ / "fw.srec";
        char begin[16], end[16];
        std::snprintf(begin, sizeof begin, "0x%X", image.base);
        std::snprintf(end, sizeof end, "0x%X", image.base + image.length);
        const RunResult r =
            runProgram({"/usr/bin/srec_cat", "-generate", begin, end, "-repeat-string", "KOA-firmware",
                        "-address-length=" + std::to_string(image.addressBytes),
                        "-execution-start-address=" + std::string(begin), "-o", file.string()},
                       hubPath());
        EXPECT_EQ(r.exitCode, 0);
        if (image.crlf) {
            std::string text = readAll(file), crlf;
            for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            std::ofstream(file, std::ios::binary) << crlf;
        }
        return file;
    }

    RunResult flash(const fs::path& file, bool reset = true) {
        std::vector<std::string> args{koa_test::Built("TarvoFlash")};
        if (reset) args.emplace_back("-reset");
        args.push_back("-node=" + std::to_string(kNode));
        args.push_back(file.string());
        return runProgram(args, hubPath());
    }

    static std::string readAll(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string hubPath() const { return (dir_ / "bus").string(); }

    fs::path dir_;
    std::unique_ptr<os::can::Hub> hub_;
    std::shared_ptr<sim::BootloaderNode> node_;
    std::unique_ptr<sim::NodeHost> host_;
};

// The image's bytes from its base address as srec_cat reads the file.
std::string srecCatBinary(const fs::path& file, uint32_t base) {
    const RunResult r = runProgram(
        {"/usr/bin/srec_cat", file.string(), "-offset", "-" + std::to_string(base), "-o", "-", "-binary"},
        "");
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

// The progress dots the file gives: the lines of the sent records (not S0, S3, S8, nor count 4) as
// the file holds them, line ends included, in integer percent of the file, at most 99, then one.
size_t expectedDots(const std::string& text) {
    size_t sent = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t lf = text.find('\n', at);
        const size_t next = lf == std::string::npos ? text.size() : lf + 1;
        const std::string line = text.substr(at, next - at);
        const char type = line[1];
        const int count = std::stoi(line.substr(2, 2), nullptr, 16);
        if (type != '0' && type != '3' && type != '8' && count != 4) sent += line.size();
        if (type >= '7') break;
        at = next;
    }
    return std::min<size_t>(sent * 100 / text.size(), 99) + 1;
}

TEST_F(TarvoFlashEndToEnd, FlashesSrecCatImagesIntoTheBoardsMemory) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    const Image images[] = {{0x1000, 0x1234, 2, false}, {0x12000, 0x0C35, 3, true}};
    for (const Image& image : images) {
        startBoard(image.addressBytes);
        const fs::path file = makeFirmware(image);
        const RunResult r = flash(file);
        EXPECT_EQ(r.exitCode, 0) << image.addressBytes;
        ASSERT_EQ(node_->imagesAccepted(), 1) << node_->lastError();
        const auto memory = node_->lastImage().memory;
        const std::string expected = srecCatBinary(file, image.base);
        ASSERT_EQ(expected.size(), image.length);
        ASSERT_EQ(memory.size(), expected.size()) << image.addressBytes;
        EXPECT_EQ(memory.begin()->first, image.base);
        std::string written;
        for (const auto& [address, byte] : memory) written += static_cast<char>(byte);
        EXPECT_EQ(written, expected) << image.addressBytes;
        EXPECT_EQ(r.out, std::string(expectedDots(readAll(file)), '.')) << image.addressBytes;
        host_->stop();
        host_.reset();
    }
}

TEST_F(TarvoFlashEndToEnd, CorruptedFileEndsWithFileCorruptedAndSendsNoData) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    startBoard();
    const fs::path file = makeFirmware({0, 0x400, 2, false});
    const fs::path corrupted = dir_ / "bad.s19";
    {
        std::ifstream in(file);
        std::ofstream out(corrupted);
        std::string line;
        for (int i = 0; std::getline(in, line); ++i) {
            if (i == 3) line[10] = line[10] == '0' ? '1' : '0';  // the checksum no longer matches
            out << line << "\n";
        }
    }
    EXPECT_EQ(flash(corrupted).exitCode, 3);
    EXPECT_EQ(node_->imagesAccepted(), 0);
    EXPECT_TRUE(node_->lastImage().records.empty());
}

TEST_F(TarvoFlashEndToEnd, WrongEchoEndsWithEchoChecksumError) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    startBoard();
    const fs::path file = makeFirmware({0, 0x400, 2, false});
    node_->setCorruptEchoes(true);
    EXPECT_EQ(flash(file).exitCode, 18);
    EXPECT_EQ(node_->imagesAccepted(), 0);
}

// Waits (at most 30 s) until the file holds the text.
bool waitForText(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 1500; ++i) {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(TarvoFlashProgram, FlashesABoardThatCansimRuns) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    char tmpl[] = "/tmp/koa-flash-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string hub = (dir / "bus").string();
    const fs::path log = dir / "cansim.log";
    // The hub runs here, so that a station of the test hears the board boot.
    os::can::Hub bus(hub);
    auto station = bus.bus().attach();
    std::vector<std::string> args{koa_test::Built("cansim"), "--hub", hub, "--bootloader", "0x21"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    EXPECT_TRUE(waitForText(log, "cansim: ready"));
    EXPECT_TRUE(awaitBootUp(*station));
    const fs::path file = dir / "fw.s19";
    EXPECT_EQ(runProgram({"/usr/bin/srec_cat", "-generate", "0", "0x800", "-repeat-string", "KOA",
                          "-address-length=2", "-execution-start-address=0", "-o", file.string()},
                         hub)
                  .exitCode,
              0);
    EXPECT_EQ(runProgram({koa_test::Built("TarvoFlash"), "-reset", "-node=33", file.string()}, hub).exitCode,
              0);
    EXPECT_TRUE(waitForText(log, "cansim: node 33 took image 1"));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir);
}

// No board can be on a bus that nobody else runs: no hub reachable, a hub the tool would have to start
// itself, or the tool's own in-process bus. All end at once with "Board not found".
TEST(TarvoFlashProgram, WithoutABoardEndsWithBoardNotFound) {
    char tmpl[] = "/tmp/koa-flash-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path file = dir / "fw.s19";
    std::ofstream(file) << "S1050000AABB95\nS9030000FC\n";
    for (const fs::path& hub : {dir / "missing" / "bus", dir / "bus", fs::path()}) {
        const RunResult r =
            runProgram({koa_test::Built("TarvoFlash"), "-node=5", file.string()}, hub.string());
        EXPECT_EQ(r.exitCode, 1) << hub;
        EXPECT_FALSE(fs::exists(dir / "bus")) << "no hub started by the tool";
    }
    fs::remove_all(dir);
}

}  // namespace
