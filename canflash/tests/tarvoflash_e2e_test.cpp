// TarvoFlash as a program of its own against a simulated legacy board on the shared virtual bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canflash/srecord.h"
#include "oslayer/can/hub.h"
#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/node_host.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with KOA_CAN_HUB set, collecting its standard output; killed after a bounded time.
RunResult runProgram(std::vector<std::string> args, const std::string& hub,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"KOA_CAN_HUB=" + hub};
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

class TarvoFlashEndToEnd : public ::testing::Test {
  protected:
    static constexpr uint8_t kNode = 0x21;

    void SetUp() override {
        char tmpl[] = "/tmp/koa-flash-XXXXXX";
        dir_ = mkdtemp(tmpl);
        hub_ = std::make_unique<os::can::Hub>((dir_ / "bus").string());
        sim::BootloaderOptions options;
        options.node = kNode;
        options.announcePeriod = 50ms;
        node_ = std::make_shared<sim::BootloaderNode>(options);
        host_ = std::make_unique<sim::NodeHost>(hub_->bus().attach());
        host_->add(node_);
        host_->start();
        // A board answers only once it has booted (restartTime after power-on).
        std::this_thread::sleep_for(options.restartTime * 3);
    }
    void TearDown() override {
        host_->stop();
        host_.reset();
        hub_.reset();
        fs::remove_all(dir_);
    }

    // A firmware image made by srec_cat: S0 header, S1 data records, S9 end record.
    fs::path makeFirmware(unsigned bytes) {
        const fs::path file = dir_ / "fw.s19";
        char end[16];
        std::snprintf(end, sizeof end, "0x%X", bytes);
        const RunResult r =
            runProgram({"/usr/bin/srec_cat", "-generate", "0", end, "-repeat-string", "KOA-firmware",
                        "-address-length=2", "-execution-start-address=0", "-o", file.string()},
                       hubPath());
        EXPECT_EQ(r.exitCode, 0);
        return file;
    }

    RunResult flash(const fs::path& file, bool reset = true) {
        std::vector<std::string> args{KOA_TARVOFLASH};
        if (reset) args.emplace_back("-reset");
        args.push_back("-node=" + std::to_string(kNode));
        args.push_back(file.string());
        return runProgram(args, hubPath());
    }

    std::string hubPath() const { return (dir_ / "bus").string(); }

    fs::path dir_;
    std::unique_ptr<os::can::Hub> hub_;
    std::shared_ptr<sim::BootloaderNode> node_;
    std::unique_ptr<sim::NodeHost> host_;
};

// The records of a file as the board takes them: count byte, address and data, for every sent record.
std::vector<std::vector<uint8_t>> sentRecords(const fs::path& file) {
    std::vector<std::vector<uint8_t>> records;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto r = canflash::parseSRecord(line);
        if (!r || !r->isSent()) continue;
        std::vector<uint8_t> bytes{r->count};
        bytes.insert(bytes.end(), r->payload.begin(), r->payload.end());
        records.push_back(bytes);
    }
    return records;
}

TEST_F(TarvoFlashEndToEnd, FlashesAnSrecCatImageIntoTheBoard) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    const fs::path file = makeFirmware(0x1000);
    const RunResult r = flash(file);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(node_->imagesAccepted(), 1) << node_->lastError();
    const auto image = node_->lastImage();
    EXPECT_EQ(image.form, sim::BootloaderNode::Transfer::Records);
    EXPECT_EQ(image.records, sentRecords(file));
    // One dot per percent of the file, plus the final one.
    EXPECT_GE(r.out.size(), 90u);
    EXPECT_LE(r.out.size(), 101u);
    EXPECT_EQ(r.out.find_first_not_of('.'), std::string::npos) << r.out;
}

TEST_F(TarvoFlashEndToEnd, CorruptedFileEndsWithFileCorruptedAndSendsNoData) {
    if (!fs::exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    const fs::path file = makeFirmware(0x400);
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
    const fs::path file = makeFirmware(0x400);
    node_->setCorruptEchoes(true);
    EXPECT_EQ(flash(file).exitCode, 18);
    EXPECT_EQ(node_->imagesAccepted(), 0);
}

// Waits (bounded) until the file holds the text.
bool waitForText(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 300; ++i) {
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
    std::vector<std::string> args{KOA_CANSIM, "--hub", hub, "--bootloader", "0x21"};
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
    std::this_thread::sleep_for(100ms);  // the board boots
    const fs::path file = dir / "fw.s19";
    EXPECT_EQ(runProgram({"/usr/bin/srec_cat", "-generate", "0", "0x800", "-repeat-string", "KOA",
                          "-address-length=2", "-execution-start-address=0", "-o", file.string()},
                         hub)
                  .exitCode,
              0);
    EXPECT_EQ(runProgram({KOA_TARVOFLASH, "-reset", "-node=33", file.string()}, hub).exitCode, 0);
    EXPECT_TRUE(waitForText(log, "cansim: node 33 took image 1"));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir);
}

TEST(TarvoFlashProgram, WithoutABoardEndsWithBoardNotFound) {
    char tmpl[] = "/tmp/koa-flash-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    // A hub path where nothing listens and no hub can be started: no board can be opened.
    const RunResult r = runProgram({KOA_TARVOFLASH, "-node=5", "fw.s19"}, (dir / "missing" / "bus").string());
    EXPECT_EQ(r.exitCode, 1);
    fs::remove_all(dir);
}

}  // namespace
