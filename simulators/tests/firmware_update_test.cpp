// The main program's node firmware update, as its adapter library sees it: the reset request, the
// bootloader's byte pipe and S-record lines, through the filters of that library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslayer/can/hub.h"
#include "oslayer/can/vci3.h"
#include "simulators/canopen/bootloader_node.h"

namespace {

constexpr uint8_t kNode = 0x12;

class Vci3Link {
  public:
    Vci3Link() {
        Vci3OpenDevice(0, &device_);
        Vci3OpenController(device_, 0, &controller_);
        Vci3InitController(controller_, 5, 0x00, 0x1C);
        Vci3OpenChannel(device_, 0, true, &channel_);
        Vci3InitChannel(channel_, 1000, 1, 1000, 1);
        Vci3StartController(controller_, true);
        Vci3ActivateChannel(channel_, true);
    }
    ~Vci3Link() {
        Vci3ActivateChannel(channel_, false);
        Vci3CloseChannel(channel_);
        Vci3StartController(controller_, false);
        Vci3CloseController(controller_);
        Vci3CloseDevice(device_);
    }
    // Only this identifier from now on.
    void accept(uint32_t id) {
        Vci3StartController(controller_, false);
        Vci3SetAcceptance(controller_, id << 1, 0xFFF);
        Vci3StartController(controller_, true);
    }
    void send(uint32_t id, std::vector<uint8_t> bytes) {
        Vci3Message m;
        m.id = id;
        m.info = static_cast<uint32_t>(bytes.size()) << VCI3_INFO_LENGTH_SHIFT;
        std::copy(bytes.begin(), bytes.end(), m.data);
        ASSERT_EQ(Vci3SendMessage(channel_, &m), VCI3_OK);
    }
    std::vector<uint8_t> receive(uint32_t timeoutMs = 5000) {
        Vci3Message m;
        if (Vci3ReadMessage(channel_, timeoutMs, &m) != VCI3_OK) return {};
        const uint32_t len = (m.info & VCI3_INFO_LENGTH_MASK) >> VCI3_INFO_LENGTH_SHIFT;
        return {m.data, m.data + len};
    }

  private:
    Vci3Handle device_ = 0, controller_ = 0, channel_ = 0;
};

TEST(FirmwareUpdate, MainProgramsLineTransferThroughItsAdapterLibrary) {
    unsetenv(os::can::kHubEnvironment);
    sim::NodeHost host(os::can::processBus().attach());
    auto node = std::make_shared<sim::BootloaderNode>(sim::BootloaderOptions{.node = kNode});
    host.add(node);
    host.start();
    Vci3Link link;

    link.accept(0x580 + kNode);
    std::vector<uint8_t> answer;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {  // the board may still be starting
        link.send(0x600 + kNode, {0x2F, 0x00, 0x48, 0x00, 0x28, 0x00, 0x00, 0x00});
        answer = link.receive(100);
    }
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 4),
              (std::vector<uint8_t>{0x60, 0x00, 0x48, 0x00}));

    link.accept(0x5C0 + kNode);
    ASSERT_EQ(link.receive(), std::vector<uint8_t>{'k'});
    link.send(0x640 + kNode, {'k'});
    link.send(0x640 + kNode, {'M'});
    ASSERT_EQ(link.receive(), std::vector<uint8_t>{'M'});
    ASSERT_EQ(link.receive(), std::vector<uint8_t>{'h'});

    const std::vector<std::string> lines = {"S00F000068656C6C6F202020202000003C", "S107003000144ED492",
                                            "S9030000FC"};
    uint8_t sum = 0;
    for (const auto& text : lines) {
        const std::string line = text + "\r\n";
        std::vector<uint8_t> bytes{static_cast<uint8_t>((line.size() + 128) % 256)};
        bytes.insert(bytes.end(), line.begin(), line.end());
        for (size_t i = 0; i < bytes.size(); i += 8)
            link.send(0x640 + kNode,
                      {bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(i + 8, bytes.size()))});
        for (auto b : bytes) sum = static_cast<uint8_t>(sum + b);
        ASSERT_EQ(link.receive(), (std::vector<uint8_t>{'c', sum})) << text;
    }
    const std::vector<uint8_t> end{0x80, static_cast<uint8_t>(lines.size()), 0, 0, 0};
    link.send(0x640 + kNode, end);
    for (auto b : end) sum = static_cast<uint8_t>(sum + b);
    ASSERT_EQ(link.receive(), (std::vector<uint8_t>{'o', sum}));
    link.send(0x640 + kNode, {'R'});
    ASSERT_EQ(link.receive(), std::vector<uint8_t>{'r'});
    EXPECT_EQ(node->lastImage().lines, lines);
}

}  // namespace
