/*
 * Plays the host's side of a firmware update against the simulated bootloader node and checks what
 * the node answers and stores. A Rig puts the Host and the node on one bus. From the application
 * the order is boot-up, reset into the bootloader, handshake, transfer; a node started in its
 * bootloader begins at the handshake. The firmware then goes over either as binary records or as
 * text lines, and the Host keeps a running sum of what it sent to compare with the node's echoes.
 */
#include "simulators/canopen/bootloader_node.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace can = os::can;

namespace {

constexpr uint8_t kNode = 0x21;

// Skips the S and the type digit, so element 0 is the count byte and the last element is the
// checksum: "S9030000FC" gives 03 00 00 FC.
std::vector<uint8_t> hexBytes(const std::string& line) {
    std::vector<uint8_t> out;
    for (size_t i = 2; i + 1 < line.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    return out;
}

// The host side of the byte pipe, written from the bootloader's protocol.
class Host {
  public:
    explicit Host(can::Bus& bus) : ch_(bus.attach()) {}

    // Frames with another id are read and dropped while waiting, so the tests must expect frames
    // in the order in which the node sends them.
    std::optional<can::Frame> expect(uint16_t id, std::chrono::milliseconds timeout = 30s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
            if (auto f = ch_->receive(10ms); f && f->id == id) return f;
        return std::nullopt;
    }
    void send(std::vector<uint8_t> bytes) {
        ch_->send(can::makeFrame(0x640 + kNode, bytes.data(), static_cast<uint8_t>(bytes.size())));
    }
    // Only the first byte of the frame is used. A timeout reads as 0xFF, which is none of the
    // protocol's letters.
    uint8_t pipeByte(std::chrono::milliseconds timeout = 30s) {
        auto f = expect(0x5C0 + kNode, timeout);
        return f ? f->data[0] : 0xFF;
    }
    // An empty result means a timeout.
    std::vector<uint8_t> pipeFrame() {
        auto f = expect(0x5C0 + kNode);
        return f ? std::vector<uint8_t>(f->data.begin(), f->data.begin() + f->len) : std::vector<uint8_t>{};
    }

    bool resetIntoBootloader() {
        // A CANopen SDO write of one byte to object 0x4800, subindex 0. The node confirms with
        // 0x60 and repeats the index, low byte first.
        ch_->send(can::makeFrame(0x600 + kNode, {0x2F, 0x00, 0x48, 0x00, 0x28, 0, 0, 0}));
        auto answer = expect(0x580 + kNode);
        return answer && answer->data[0] == 0x60 && answer->data[1] == 0x00 && answer->data[2] == 0x48;
    }
    bool handshake() {
        if (pipeByte() != 'k') return false;
        send({'k'});
        send({'M'});
        // A timeout gives 0xFF, which ends the loop below and fails the comparison after it.
        uint8_t answer = pipeByte();
        while (answer == 'k') answer = pipeByte();  // announced again before our 'k' arrived
        return answer == 'M' && pipeByte() == 'h';
    }

    // Records form: count byte alone, then the address and data bytes in chunks of 8, with an echo
    // of the running sum after each 80 bytes. False on a missing or wrong echo.
    bool pipeSend(std::vector<uint8_t> bytes) {
        // Below 80 bytes no echo is due yet, so the bytes are only counted and added to the sum.
        if (pending_ + bytes.size() < 80) {
            for (auto b : bytes) sum_ = static_cast<uint8_t>(sum_ + b);
            pending_ += bytes.size();
            send(bytes);
            return true;
        }
        // A chunk may straddle the block's end. With 77 bytes pending and a chunk of 8, the first
        // 3 complete the block and the other 5 start the next one. Callers pass at most 8 bytes,
        // so a chunk never reaches a second block end.
        const size_t first = 80 - pending_;
        for (size_t i = 0; i < first; ++i) sum_ = static_cast<uint8_t>(sum_ + bytes[i]);
        send({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first)});
        // The echo covers exactly the 80 bytes, so it is awaited before the sum restarts and the
        // rest of the chunk goes out.
        if (pipeByte() != sum_) return false;
        sum_ = 0;
        pending_ = bytes.size() - first;
        for (size_t i = first; i < bytes.size(); ++i) sum_ = static_cast<uint8_t>(sum_ + bytes[i]);
        if (pending_ > 0) send({bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end()});
        return true;
    }
    bool sendRecords(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            const auto bytes = hexBytes(line);
            // Header, S3 and S8 records are left out. So is a record of count 4, because its count
            // byte would equal the 0x04 that ends the transfer.
            if (line[1] == '0' || line[1] == '3' || line[1] == '8' || bytes[0] == 4) continue;
            if (!pipeSend({bytes[0]})) return false;
            // The bound leaves out the checksum. A record of count 0x13 has 18 address and data
            // bytes, sent as 8, 8 and 2.
            for (size_t i = 1; i + 1 < bytes.size(); i += 8)
                if (!pipeSend(
                        {bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(std::min(i + 8, bytes.size() - 1))}))
                    return false;
        }
        // The closing 0x04 is part of the sum, and the node echoes the sum of the unfinished block
        // after it.
        return pipeSend({0x04}) && pipeByte() == sum_;
    }

    // Lines form: length byte + 128, the line with CR LF, 'c' and the running sum after each line.
    std::vector<uint8_t> sendLine(std::string line) {
        line += "\r\n";
        // The length includes CR LF: "S9030000FC" gives 12 + 128 = 140. The line must stay below
        // 128 characters with them, or the byte wraps.
        std::vector<uint8_t> bytes{static_cast<uint8_t>(line.size() + 128)};
        bytes.insert(bytes.end(), line.begin(), line.end());
        // Unlike in the records form, the sum is never restarted: each reply covers everything
        // sent in this form so far, length bytes included.
        for (auto b : bytes) sum_ = static_cast<uint8_t>(sum_ + b);
        for (size_t i = 0; i < bytes.size(); i += 8)
            send({bytes.begin() + static_cast<std::ptrdiff_t>(i),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(i + 8, bytes.size()))});
        return pipeFrame();
    }
    std::vector<uint8_t> sendEnd(uint32_t lines) {
        // A length of 0 plus 128 marks the end, followed by the number of lines, least significant
        // byte first.
        std::vector<uint8_t> bytes{0x80, static_cast<uint8_t>(lines), static_cast<uint8_t>(lines >> 8),
                                   static_cast<uint8_t>(lines >> 16), static_cast<uint8_t>(lines >> 24)};
        for (auto b : bytes) sum_ = static_cast<uint8_t>(sum_ + b);
        send(bytes);
        return pipeFrame();
    }
    uint8_t sum() const { return sum_; }

  private:
    std::unique_ptr<can::Channel> ch_;
    // Bytes sent in the current block of 80. This and the sum outlive a transfer and the handshake
    // does not clear them, so each transfer here uses a new Host.
    size_t pending_ = 0;
    uint8_t sum_ = 0;
};

// S0 header, data records of several lengths (one of count 4, which is never sent), S9 end.
const std::vector<std::string> kFirmware = {
    "S00F000068656C6C6F202020202000003C",
    "S1130000285F245F2212226A000424290008237C2A",
    "S11300100002000800082629001853812341001813",
    "S1130020410080C2200800A2A2020032A020A9CE72",
    "S107003000144ED492",
    "S1040040407B",  // count 4: one data byte
    "S9030000FC",
};

// The test's station is on the bus before the node powers on, so that it sees the boot-up.
struct Rig {
    explicit Rig(sim::BootloaderOptions opts = {.node = kNode})
        : tester(bus), node(std::make_shared<sim::BootloaderNode>(opts)), host(bus.attach()) {
        host.add(node);
        host.start();
    }
    // Members are built in this order: the bus must exist before the Host and the node's host
    // attach to it, and it must outlive both.
    can::Bus bus;
    Host tester;
    std::shared_ptr<sim::BootloaderNode> node;
    sim::NodeHost host;
};

TEST(NodeSRecord, ChecksumAndShapeAreChecked) {
    EXPECT_TRUE(sim::validSRecord("S9030000FC"));
    EXPECT_TRUE(sim::validSRecord("S107003000144ED492"));
    // The checksum is the complement of the low byte of the sum: 07 + 00 + 30 + 00 + 14 + 4E + D4
    // = 16D, so 6D gives 92, not 93.
    EXPECT_FALSE(sim::validSRecord("S107003000144ED493")) << "checksum";
    // Count 8 promises eight bytes, but seven follow.
    EXPECT_FALSE(sim::validSRecord("S108003000144ED492")) << "count";
    EXPECT_FALSE(sim::validSRecord("S1070030001G4ED492")) << "hex";
    EXPECT_FALSE(sim::validSRecord("X9030000FC"));
    EXPECT_FALSE(sim::validSRecord("S"));
}

TEST(BootloaderNode, AcceptsAFileAsRecordsAndRestartsIntoItsApplication) {
    Rig rig;
    Host& host = rig.tester;
    ASSERT_TRUE(host.expect(0x700 + kNode)) << "boot-up of the application";
    ASSERT_TRUE(host.resetIntoBootloader());
    ASSERT_TRUE(host.handshake());
    ASSERT_TRUE(host.sendRecords(kFirmware));
    // In this form the node restarts without a further command. The file is only 68 bytes with the
    // closing 0x04, so the one echo is the final one.
    ASSERT_TRUE(host.expect(0x700 + kNode)) << "boot-up after the update";

    EXPECT_EQ(rig.node->imagesAccepted(), 1);
    EXPECT_EQ(rig.node->mode(), sim::BootloaderNode::Mode::Application);
    const auto image = rig.node->lastImage();
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& line : kFirmware) {
        auto bytes = hexBytes(line);
        // Mirrors what sendRecords leaves out; this file has no S3 or S8 records.
        if (line[1] == '0' || bytes[0] == 4) continue;
        bytes.pop_back();  // the checksum is not sent
        expected.push_back(bytes);
    }
    EXPECT_EQ(image.form, sim::BootloaderNode::Transfer::Records);
    EXPECT_EQ(image.records, expected);
    // Memory: the data of each sent S1 record from its 2-byte address; the S9 writes nothing.
    std::map<uint32_t, uint8_t> memory;
    // Data starts at element 3, after the count and the two address bytes. The S9 record has only
    // those three, so the loop does not run for it.
    for (const auto& bytes : expected)
        for (size_t i = 3; i < bytes.size(); ++i) memory[(bytes[1] << 8 | bytes[2]) + i - 3u] = bytes[i];
    // Three records of 16 bytes and one of 4 make 52 bytes, 0x34, without a gap.
    EXPECT_EQ(memory.size(), 0x34u);
    EXPECT_EQ(image.memory, memory);
}

TEST(BootloaderNode, BlockEchoesFollowEvery80BytesAcrossRecords) {
    Rig rig({.node = kNode, .startInBootloader = true});
    Host& host = rig.tester;
    ASSERT_TRUE(host.handshake());
    std::vector<std::string> lines;
    // Each record sends 19 bytes, so blocks end inside records: the first ends 4 bytes into the
    // fifth. With the S9 record and the closing 0x04 it is 574 bytes, seven full blocks and 14
    // bytes.
    for (int i = 0; i < 30; ++i) lines.push_back("S1130000285F245F2212226A000424290008237C2A");
    lines.push_back("S9030000FC");
    EXPECT_TRUE(host.sendRecords(lines));
    EXPECT_EQ(rig.node->lastImage().records.size(), 31u);
}

TEST(BootloaderNode, WrongEchoIsSeenByTheHost) {
    Rig rig({.node = kNode, .startInBootloader = true});
    rig.node->setCorruptEchoes(true);
    Host& host = rig.tester;
    ASSERT_TRUE(host.handshake());
    // Ten records are 190 bytes, enough to reach a block echo, where the transfer stops.
    std::vector<std::string> lines(10, "S1130000285F245F2212226A000424290008237C2A");
    EXPECT_FALSE(host.sendRecords(lines));
}

TEST(BootloaderNode, AcceptsAFileAsLines) {
    Rig rig({.node = kNode, .startInBootloader = true});
    Host& host = rig.tester;
    ASSERT_TRUE(host.handshake());
    for (const auto& line : kFirmware) {
        const auto reply = host.sendLine(line);
        // The sum is read after sendLine returns, so it already includes this line.
        ASSERT_EQ(reply, (std::vector<uint8_t>{'c', host.sum()})) << line;
    }
    const auto end = host.sendEnd(static_cast<uint32_t>(kFirmware.size()));
    ASSERT_EQ(end, (std::vector<uint8_t>{'o', host.sum()}));
    // Here the restart has to be asked for, and the node answers before it boots.
    host.send({'R'});
    EXPECT_EQ(host.pipeByte(), 'r');
    ASSERT_TRUE(host.expect(0x700 + kNode));
    // This form sends the file whole, so the header and the record of count 4 are kept too.
    EXPECT_EQ(rig.node->lastImage().lines, kFirmware);
    EXPECT_EQ(rig.node->imagesAccepted(), 1);
}

TEST(BootloaderNode, RejectsACorruptedChecksumOrLineCountAndKeepsItsOldImage) {
    struct Case {
        std::vector<std::string> lines;
        uint32_t announcedCount;
    };
    const std::vector<Case> cases = {
        {{"S00F000068656C6C6F202020202000003C", "S107003000144ED493"}, 2},  // last checksum byte off by one
        {{"S00F000068656C6C6F202020202000003C", "S9030000FC"}, 3},          // count does not match
    };
    for (const auto& c : cases) {
        Rig rig({.node = kNode, .startInBootloader = true});
        Host& host = rig.tester;
        ASSERT_TRUE(host.handshake());
        std::vector<uint8_t> reply;
        for (const auto& line : c.lines) {
            reply = host.sendLine(line);
            // The node may refuse at a line or only at the end; the test accepts either, and sends
            // the end only if every line was acknowledged.
            if (reply.empty() || reply[0] != 'c') break;
        }
        if (!reply.empty() && reply[0] == 'c') reply = host.sendEnd(c.announcedCount);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply[0], 'e');
        EXPECT_EQ(rig.node->imagesAccepted(), 0);
        EXPECT_FALSE(rig.node->lastError().empty());
        EXPECT_EQ(rig.node->mode(), sim::BootloaderNode::Mode::Bootloader);
        // Passes only if the node announces itself with 'k' again after the refusal.
        EXPECT_TRUE(host.handshake()) << "the bootloader takes a new attempt";
    }
}

}  // namespace
