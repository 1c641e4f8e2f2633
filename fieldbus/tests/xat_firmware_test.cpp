// The node firmware update of the IXXAT access device, against a simulated legacy board with its
// bootloader on this process's virtual bus, with firmware files made by srec_cat.
#include "fieldbus/access/xat_firmware.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fieldbus/tests/xat_fixture.h"
#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/node_host.h"

namespace {

constexpr uint8_t kBoard = 33;
constexpr uint8_t kDrive = 34;  // a CANopen node without a bootloader

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class XatFirmware : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KOA_CAN_HUB");
        unsetenv("KOA_CAN_ADAPTERS");
        folder = std::filesystem::temp_directory_path() /
                 ("koa-xat-fw-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        IxxatOptions options;
        options.programPath = ProgramForVersion(4);
        options.showProgress = [this](const char* text) { progress.push_back(text); };
        InstallIxxatAccess(manager, options);
        device = manager.CreateDevice("Board", ("ixxat_can:" + std::to_string(kBoard)).c_str(), nullptr);
        ASSERT_NE(device, nullptr);
        sim::BootloaderOptions boot;
        boot.node = kBoard;
        bootloader = std::make_shared<sim::BootloaderNode>(boot);
        host.add(bootloader);
        host.add(MakeEchoNode(kDrive, "Drive"));
        auto station = os::can::processBus().attach();
        host.start();
        // The board answers nothing until it has booted: its boot-up message tells.
        const auto booted = [&] {
            const auto f = station->tryReceive();
            return f && f->id == 0x700u + kBoard && f->len == 1 && f->data[0] == 0;
        };
        ASSERT_TRUE(Eventually(booted));
    }
    void TearDown() override {
        host.stop();
        std::filesystem::remove_all(folder);
    }

    // A firmware file of `bytes` random bytes, made by srec_cat.
    std::string MakeFirmware(size_t bytes) {
        const std::string binary = (folder / "firmware.bin").string();
        const std::string records = (folder / "firmware.mot").string();
        std::mt19937 random(7);
        std::ofstream out(binary, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(random()));
        out.close();
        EXPECT_EQ(RunProgram({"srec_cat", binary, "-binary", "-o", records, "-motorola"}), 0);
        return records;
    }

    os::TestClock clock;  // the settle times pass at once; no answer is awaited in vain unless moved on
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    ACC_DEV* device = nullptr;
    std::shared_ptr<sim::BootloaderNode> bootloader;
    sim::NodeHost host{os::can::processBus().attach()};
    std::filesystem::path folder;
    std::vector<std::string> progress;
};

// Runs the update on a thread of its own while the manager's time moves on: for an update whose wait
// for the board has to end in a time-out.
int UpdateWhileTimePasses(ACC_DEV& device, const std::string& file, os::TestClock& clock) {
    auto result = std::async(std::launch::async, [&] { return device.UpdateFirmware(file.c_str()); });
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        clock.advance(std::chrono::milliseconds(100));
    return result.get();
}

}  // namespace

// The 8-bit sum of every byte the pipe carries: each line with its length byte and CR LF, and the
// end marker with the line count.
uint8_t PipeSum(const std::vector<std::string>& lines) {
    unsigned sum = 0x80 + static_cast<unsigned>(lines.size() & 0xFF) + ((lines.size() >> 8) & 0xFF);
    for (const auto& line : lines) {
        sum += line.size() + 2 + 128 + '\r' + '\n';
        for (unsigned char c : line) sum += c;
    }
    return static_cast<uint8_t>(sum);
}

TEST_F(XatFirmware, LoadsAnSRecordFileIntoTheBootloader) {
    const std::string file = MakeFirmware(900);
    const auto lines = Lines(file);
    ASSERT_GT(lines.size(), 20u);
    const LogWatch log;
    EXPECT_EQ(device->UpdateFirmware(file.c_str()), 0);
    char reported[96];
    std::snprintf(reported, sizeof reported, "UpdateFirmware: node %d took %zu lines, sum 0x%02X", kBoard,
                  lines.size(), PipeSum(lines));
    EXPECT_TRUE(log.Contains(reported)) << reported;
    ASSERT_EQ(bootloader->imagesAccepted(), 1);
    const auto image = bootloader->lastImage();
    EXPECT_EQ(image.form, sim::BootloaderNode::Transfer::Lines);
    EXPECT_EQ(image.lines, lines);  // every line arrived, and the line count and sums agreed
    EXPECT_TRUE(Eventually([&] { return bootloader->mode() == sim::BootloaderNode::Mode::Application; }));
    ASSERT_EQ(progress.size(), lines.size() + 1);
    EXPECT_EQ(progress.front(), "Updating Board...");
    EXPECT_EQ(progress.back(), "Updating Board... 100%");
}

TEST_F(XatFirmware, ACorruptedFileFailsAndTheBoardKeepsNoImage) {
    const std::string file = MakeFirmware(300);
    auto lines = Lines(file);
    lines[2][12] = lines[2][12] == '0' ? '1' : '0';  // a data digit: the record's checksum no longer agrees
    {
        std::ofstream out(file, std::ios::trunc);
        for (const auto& line : lines) out << line << "\n";
    }
    EXPECT_EQ(device->UpdateFirmware(file.c_str()), kFirmwareFailed);
    EXPECT_EQ(bootloader->imagesAccepted(), 0);
    EXPECT_NE(bootloader->lastError().find("bad S-record"), std::string::npos);
}

TEST_F(XatFirmware, AnswersZeroOnlyWhenAnUpdateWasDone) {
    const std::string file = MakeFirmware(100);
    std::ofstream((folder / "long.mot").string()) << std::string(126, '0') << "\n";
    std::ofstream((folder / "empty.mot").string());
    EXPECT_EQ(device->UpdateFirmware(nullptr), 1);
    EXPECT_EQ(device->UpdateFirmware((folder / "missing.mot").c_str()), kFirmwareFailed);
    EXPECT_EQ(device->UpdateFirmware((folder / "empty.mot").c_str()), kFirmwareFailed);
    EXPECT_EQ(device->UpdateFirmware((folder / "long.mot").c_str()),
              kFirmwareFailed);  // does not fit a frame
    bootloader->setCorruptEchoes(true);
    EXPECT_EQ(device->UpdateFirmware(file.c_str()), kFirmwareFailed);
    bootloader->setCorruptEchoes(false);
    bootloader->setSilent(true);
    EXPECT_EQ(UpdateWhileTimePasses(*device, file, clock), kFirmwareFailed);
    EXPECT_EQ(bootloader->imagesAccepted(), 0);
    EXPECT_TRUE(std::none_of(progress.begin(), progress.end(),
                             [](const std::string& line) { return line.ends_with("100%"); }));

    // A node without the bootloader refuses the reset request.
    NodeFirmwareUpdate update;
    update.node = kDrive;
    update.clock = &clock;
    EXPECT_EQ(UpdateNodeFirmware(file, update), kFirmwareResetRefused);
}
