// The simulated gateway board spoken to byte by byte, as the host's client would.
#include "simulators/gateway/gateway_sim.h"

#include <gtest/gtest.h>

#include "oslayer/net/le_bytes.h"

using namespace std::chrono_literals;
namespace le = os::le;

namespace {

using Frame64 = std::array<uint8_t, 64>;

Frame64 Command(uint32_t code) {
    Frame64 f{};
    le::put<uint32_t>(f, 0, code);
    return f;
}

TEST(GatewaySim, AnswersCommandsAndStreamsHeartbeatEvents) {
    sim::GatewaySimOptions o;
    o.cpuVersion = 312;
    o.canVersion = 20251;
    sim::GatewaySim board(o);
    ASSERT_TRUE(board.start());
    auto command = os::net::TcpStream::connect("127.0.0.1", board.commandPort(), 2s);
    auto events = os::net::TcpStream::connect("127.0.0.1", board.eventPort(), 2s);
    ASSERT_TRUE(command.valid() && events.valid());
    ASSERT_TRUE(command.writeAll(Command(0)).ok());
    Frame64 reply{};
    ASSERT_TRUE(command.readExact(reply, os::Clock::system(), 5s).ok());
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(le::get<uint32_t>(reply, 4), 312u);
    EXPECT_EQ(le::get<uint32_t>(reply, 12), 20251u);

    // The master heartbeat gets no reply; the next command's reply follows directly.
    Frame64 beat = Command(13);
    le::put<uint32_t>(beat, 8, 33);
    ASSERT_TRUE(command.writeAll(beat).ok());
    ASSERT_TRUE(command.writeAll(Command(18)).ok());
    ASSERT_TRUE(command.readExact(reply, os::Clock::system(), 5s).ok());
    EXPECT_EQ(reply[1], 1);  // the first function block's id
    EXPECT_TRUE(board.waitUntil([&] { return board.heartbeats().size() == 1; }));
    EXPECT_FALSE(board.lastHeartbeatWasFinal());

    std::array<uint8_t, 2> length{};
    ASSERT_TRUE(events.readExact(length, os::Clock::system(), 5s).ok());
    std::vector<uint8_t> frame(le::get<uint16_t>(length, 0));
    ASSERT_GE(frame.size(), 58u);
    ASSERT_TRUE(events.readExact(frame, os::Clock::system(), 5s).ok());
    EXPECT_EQ(frame[0], 91);
    EXPECT_EQ(frame[1], 58);
    board.stop();
}

TEST(GatewaySim, FirmwareTransferChecksTheSumAndLeavesTheBootloader) {
    sim::GatewaySimOptions o;
    o.bootloader = true;
    sim::GatewaySim board(o);
    ASSERT_TRUE(board.start());
    EXPECT_FALSE(os::net::TcpStream::connect("127.0.0.1", board.commandPort(), 1s).valid());

    const auto transfer = [&](uint8_t sumOffset) {
        auto s = os::net::TcpStream::connect("127.0.0.1", board.eventPort(), 2s);
        Frame64 start = Command(14);
        le::put<uint32_t>(start, 4, 2);
        Frame64 reply{};
        EXPECT_TRUE(s.writeAll(start).ok() && s.readExact(reply, os::Clock::system(), 5s).ok());
        EXPECT_EQ(reply[0], 1);
        const std::string lines = "S1\r\nS8\r\n";
        std::vector<uint8_t> packet{2};
        packet.insert(packet.end(), lines.begin(), lines.end());
        std::vector<uint8_t> echo(packet.size());
        EXPECT_TRUE(s.writeAll(packet).ok() && s.readExact(echo, os::Clock::system(), 5s).ok());
        EXPECT_EQ(echo[0], 0xFE);
        uint8_t sum = 0;
        for (uint8_t b : packet) sum = static_cast<uint8_t>(sum + b);
        Frame64 end = Command(37);
        le::put<uint32_t>(end, 4, static_cast<uint8_t>(sum + sumOffset));
        EXPECT_TRUE(s.writeAll(end).ok() && s.readExact(reply, os::Clock::system(), 5s).ok());
        return reply[0];
    };
    EXPECT_EQ(transfer(1), 0);  // a wrong sum fails and the board stays in its bootloader
    EXPECT_EQ(transfer(0), 1);
    const auto fw = board.firmware();
    ASSERT_EQ(fw.size(), 2u);
    EXPECT_FALSE(fw[0].complete);
    EXPECT_TRUE(fw[1].complete);
    EXPECT_EQ(fw[1].lines, (std::vector<std::string>{"S1", "S8"}));
    EXPECT_TRUE(board.waitUntil(
        [&] { return os::net::TcpStream::connect("127.0.0.1", board.commandPort(), 1s).valid(); }));
    board.stop();
}

}  // namespace
