// The gateway's wire formats: command layouts, event frames and records, PDO records and the firmware
// transfer's packets.
#include "fieldbus/gateway/ktb_protocol.h"

#include <gtest/gtest.h>

#include "oslayer/net/le_bytes.h"

namespace {

namespace le = os::le;

// Builds a zeroed record whose first two bytes are the code and the total length, header included.
// The length must be at least 2, because both header bytes are written unconditionally.
std::vector<uint8_t> Record(uint8_t code, uint8_t length) {
    std::vector<uint8_t> r(length, 0);
    r[0] = code;
    r[1] = length;
    return r;
}

// Collects records until NextRecord returns something other than Record. The starting offset is 0
// and NextRecord moves it on through the reference; the step that stopped the loop is left in
// last, so a test can tell a clean End from a broken length.
std::vector<ktb::RawRecord> Walk(const std::vector<uint8_t>& frame, ktb::RecordStep& last) {
    std::vector<ktb::RawRecord> out;
    size_t offset = 0;
    ktb::RawRecord r;
    while ((last = ktb::NextRecord(frame, offset, r)) == ktb::RecordStep::Record) out.push_back(r);
    return out;
}

TEST(KtbCommands, RequestsCarryTheirFieldsAtTheirOffsets) {
    ktb::NodeConfig c;
    c.line = 1;
    c.node = 16;
    c.kindAndPdos = {14, 0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    c.supervision = 0x81;
    c.guardTime = 500;
    c.lifeTimeFactor = 4;
    c.heartbeat1 = c.heartbeat2 = 0x03E801F4;
    c.consumerNode = 127;
    const auto n = ktb::NodeConfigRequest(c);
    EXPECT_EQ(le::get<uint32_t>(n, 0), 1u);
    EXPECT_EQ(n[4], 1);
    EXPECT_EQ(n[5], 16);
    // From here the eight kindAndPdos bytes run from offset 7 to 14, which pushes supervision to
    // 15. Checking the first two and the last catches a shift in either direction.
    EXPECT_EQ(n[6], 1);
    EXPECT_EQ(n[7], 14);
    EXPECT_EQ(n[8], 0x88);
    EXPECT_EQ(n[14], 0x80);
    EXPECT_EQ(n[15], 0x81);
    EXPECT_EQ(le::get<uint16_t>(n, 16), 500);
    EXPECT_EQ(n[20], 4);
    // The two heartbeat words sit at 22 and 26, which are not multiples of four, so this layout
    // can't be replaced by a naturally aligned struct.
    EXPECT_EQ(le::get<uint32_t>(n, 22), 0x03E801F4u);
    EXPECT_EQ(le::get<uint32_t>(n, 26), 0x03E801F4u);
    EXPECT_EQ(n[30], 127);
    // Counting 33 zeros from offset 31 pins the tail: unused bytes must go out as zero and not as
    // leftovers.
    EXPECT_EQ(std::count(n.begin() + 31, n.end(), 0), 33);

    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    const auto w = ktb::WriteSdoRequest(0, 9, 0x6040, 2, data);
    ASSERT_TRUE(w);
    EXPECT_EQ(le::get<uint16_t>(*w, 6), 0x6040);
    EXPECT_EQ((*w)[8], 2);
    EXPECT_EQ((*w)[9], 4);
    // The data bytes are copied in the caller's order. DE AD BE EF from offset 12 therefore reads
    // back as 0xEFBEADDE through a little-endian get, and byte 9 holds their count.
    EXPECT_EQ(le::get<uint32_t>(*w, 12), 0xEFBEADDEu);
    // One byte over kMaxSdoData has to yield an empty result, not a truncated request, so callers
    // must test the result before using it.
    const std::vector<uint8_t> tooLong(ktb::kMaxSdoData + 1, 1);
    EXPECT_FALSE(ktb::WriteSdoRequest(0, 9, 0x6040, 2, tooLong));

    ktb::MappedInput m{3, true, 5, 2, 15, 1, 14, 0x12345, true};
    const auto mi = ktb::MappedInputRequest(m);
    EXPECT_EQ(mi[4], 3);
    EXPECT_EQ(mi[5], 1);
    EXPECT_EQ(mi[8], 255);  // PDO 15 goes out as 255
    EXPECT_EQ(mi[10], 14);
    // Reading 32 bits rather than 16 also proves that the upper half is zero: 0x12345 loses its
    // leading 1 and leaves 0x2345.
    EXPECT_EQ(le::get<uint32_t>(mi, 12), 0x2345u);  // 16 bits for a function block

    EXPECT_EQ(le::get<int32_t>(ktb::ResetBoardRequest(), 4), -17);
    EXPECT_EQ(ktb::StopConnectionRequest()[4], 2);
    EXPECT_EQ(ktb::ReinitAllRequest()[5], 3);
    const auto map = ktb::PdoToPdoMapRequest(0xC5000001, 0xC0000002);
    EXPECT_EQ(map[4], 1);
    EXPECT_EQ(le::get<uint32_t>(map, 12), 0xC5000001u);
    EXPECT_EQ(le::get<uint32_t>(map, 16), 0xC0000002u);
}

TEST(KtbCommands, HeartbeatAndBitRates) {
    const auto beat = ktb::WatchdogRequest(false);
    EXPECT_EQ(le::get<uint32_t>(beat, 0), 13u);
    EXPECT_EQ(le::get<uint32_t>(beat, 4), 1000u);
    EXPECT_EQ(le::get<uint32_t>(beat, 8), 33u);
    EXPECT_EQ(le::get<uint32_t>(beat, 12), 250u);
    // Passing true keeps the 1000 at offset 4 but zeroes the words at 8 and 12, which otherwise
    // hold 33 and 250.
    const auto last = ktb::WatchdogRequest(true);
    EXPECT_EQ(le::get<uint32_t>(last, 4), 1000u);
    EXPECT_EQ(le::get<uint32_t>(last, 8), 0u);
    EXPECT_EQ(le::get<uint32_t>(last, 12), 0u);

    // Selectors 1 to 4 map to their own rates, while 0 and 7 stand for values outside that range
    // and must fall back to 500. The rate is written twice, at offsets 6 and 8, and both copies
    // have to agree.
    const std::pair<int32_t, uint16_t> rates[] = {{1, 125},  {2, 250}, {3, 500},
                                                  {4, 1000}, {0, 500}, {7, 500}};
    for (const auto& [selector, kbit] : rates) {
        const auto f = ktb::NetConfigRequest(true, false, ktb::BaudKbit(selector));
        EXPECT_EQ(le::get<uint16_t>(f, 6), kbit) << selector;
        EXPECT_EQ(le::get<uint16_t>(f, 8), kbit) << selector;
    }
}

TEST(KtbCommands, NamesAndReplies) {
    EXPECT_STREQ(ktb::CommandName(0), "KTB_GET_VERSION");
    EXPECT_STREQ(ktb::CommandName(2), "#KTB_WRITE_SDO");
    // A number without a name can still come back as text, as 17 does, but 31 gives a null
    // pointer, so the result needs a null check before it is printed.
    EXPECT_STREQ(ktb::CommandName(17), "17");
    EXPECT_STREQ(ktb::CommandName(30), "KTB_SET_BOARD_MODE");
    EXPECT_EQ(ktb::CommandName(31), nullptr);

    ktb::Frame64 reply{};
    reply[1] = 6;  // the gateway reports 6 bytes for a 4-byte request
    for (int i = 0; i < 6; ++i) reply[4 + i] = static_cast<uint8_t>(0x10 + i);
    // The fifth byte is a guard. Only the first four are handed over as the destination, so it
    // must still be 0 after the copy, while the return value stays at the 6 bytes reported, not
    // the 4 copied.
    std::array<uint8_t, 5> out{};
    EXPECT_EQ(ktb::CopySdoData(reply, std::span(out).first(4)), 6);
    EXPECT_EQ(out, (std::array<uint8_t, 5>{0x10, 0x11, 0x12, 0x13, 0}));
    reply[1] = 255;  // never beyond the reply
    std::array<uint8_t, 255> big{};
    EXPECT_EQ(ktb::CopySdoData(reply, big), 255);

    le::put<uint32_t>(reply, 4, 9999);
    le::put<uint32_t>(reply, 12, 12345678);
    EXPECT_EQ(ktb::ParseVersion(reply).cpu, 9999u);
    // LeadingDigits cuts from the right: 12345678 limited to four digits becomes 1234, and 205,
    // which is already shorter, passes unchanged.
    EXPECT_EQ(ktb::LeadingDigits(ktb::ParseVersion(reply).can, 4), 1234u);
    EXPECT_EQ(ktb::LeadingDigits(205, 4), 205u);
}

TEST(KtbEvents, RecordsThatFillTheFrameAreAllParsed) {
    auto frame = Record(ktb::RD_PDO_OBJECT, 16);
    frame[3] = 1;
    frame[4] = 9;
    frame[5] = 2;
    le::put<uint64_t>(frame, 8, 0x0102030405060708ull);
    auto stamped = Record(ktb::RD_PDO_OBJECT, 20);
    stamped[5] = 1;
    // Offsets count from the start of the record, not the frame. The 20-byte record has room for a
    // timestamp at 16 to 19; the 16-byte one before it ends where its value ends and so decodes
    // without one.
    le::put<uint32_t>(stamped, 16, 777);
    frame.insert(frame.end(), stamped.begin(), stamped.end());
    ktb::RecordStep last;
    const auto records = Walk(frame, last);
    // The records take 16 + 20 = 36 bytes, exactly the frame size. A bounds check that is off by
    // one would lose the second record or report Overrun here.
    EXPECT_EQ(last, ktb::RecordStep::End);
    ASSERT_EQ(records.size(), 2u);
    const auto first = ktb::DecodePdo(records[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 1);
    EXPECT_EQ(first->node, 9);
    EXPECT_EQ(first->pdo, 2);
    EXPECT_EQ(first->values[0], 0x0102030405060708ull);
    EXPECT_FALSE(first->timestamp);
    EXPECT_EQ(ktb::DecodePdo(records[1])->timestamp, 777u);
}

TEST(KtbEvents, BrokenLengthsEndTheFrame) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        size_t records;
        ktb::RecordStep last;
    };
    // Each case starts with this intact record, so the expected count of 1 shows that records
    // ahead of the damage are still delivered.
    auto good = Record(ktb::BRIDGE_STATE_CHANGED, 20);
    auto zero = good;
    // A length of 0 would never advance the offset, so the walk has to stop on it; it has its own
    // step to distinguish it from an overrun.
    zero.insert(zero.end(), {ktb::HEARTBEAT, 0, 1, 2});
    auto over = good;
    // The record claims 58 bytes, but only 4 are left in the frame.
    over.insert(over.end(), {ktb::HEARTBEAT, 58, 1, 2});
    auto one = good;
    one.push_back(ktb::HEARTBEAT);
    auto tiny = good;
    // A length of 1 fits in the remaining bytes, yet it can't cover the two-byte header, so it is
    // refused as well.
    tiny.insert(tiny.end(), {ktb::HEARTBEAT, 1});
    const Case cases[] = {
        {"length 0", zero, 1, ktb::RecordStep::ZeroLength},
        {"beyond the frame", over, 1, ktb::RecordStep::Overrun},
        {"header cut", one, 1, ktb::RecordStep::Overrun},
        {"shorter than its header", tiny, 1, ktb::RecordStep::Overrun},
    };
    for (const Case& c : cases) {
        ktb::RecordStep last;
        EXPECT_EQ(Walk(c.frame, last).size(), c.records) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

TEST(KtbEvents, DecodersRefuseRecordsTooShortForTheirFields) {
    // The smallest length each decoder accepts. It follows from the last field: an emergency's
    // five data bytes start at 13 and end at 18, a heartbeat's 16-bit counter at 56 ends at 58.
    const std::pair<uint8_t, uint8_t> minimum[] = {{ktb::HEARTBEAT, 58},
                                                   {ktb::LCAN_STATE_CHANGED, 40},
                                                   {ktb::BRIDGE_STATE_CHANGED, 20},
                                                   {ktb::EMCY_OBJECT, 18},
                                                   {ktb::RD_PDO_OBJECT, 16}};
    for (const auto& [code, length] : minimum) {
        // Tries both sides of the limit, for example 57 and 58 for a heartbeat. The cast is needed
        // because length - 1 is an int, and the braced list needs elements of one type.
        for (uint8_t l : {static_cast<uint8_t>(length - 1), length}) {
            const auto bytes = Record(code, l);
            const ktb::RawRecord r{code, l, bytes};
            const bool decoded = code == ktb::HEARTBEAT              ? ktb::DecodeHeartbeat(r).has_value()
                                 : code == ktb::LCAN_STATE_CHANGED   ? ktb::DecodeLcanState(r).has_value()
                                 : code == ktb::BRIDGE_STATE_CHANGED ? ktb::DecodeBridgeState(r).has_value()
                                 : code == ktb::EMCY_OBJECT          ? ktb::DecodeEmcy(r).has_value()
                                                                     : ktb::DecodePdo(r).has_value();
            EXPECT_EQ(decoded, l == length) << int{code} << " length " << int{l};
        }
    }
    // This marker in byte 5 raises the minimum: four 8-byte values from offset 8 need 8 + 32 = 40
    // bytes, so 39 is refused although it is well over the usual 16.
    auto all = Record(ktb::RD_PDO_OBJECT, 39);
    all[5] = ktb::kAllFunctionBlockValues;
    EXPECT_FALSE(ktb::DecodePdo({ktb::RD_PDO_OBJECT, 39, all}));
    all = Record(ktb::RD_PDO_OBJECT, 40);
    all[5] = ktb::kAllFunctionBlockValues;
    for (int i = 0; i < 4; ++i) le::put<uint64_t>(all, 8 + 8 * i, 100 + i);
    EXPECT_EQ(ktb::DecodePdo({ktb::RD_PDO_OBJECT, 40, all})->values,
              (std::array<uint64_t, 4>{100, 101, 102, 103}));
}

TEST(KtbEvents, EmergencyAndHeartbeatFields) {
    auto e = Record(ktb::EMCY_OBJECT, 18);
    e[3] = 1;
    e[4] = 16;
    le::put<uint16_t>(e, 10, 0x8130);
    e[12] = 0x11;
    for (int i = 0; i < 5; ++i) e[13 + i] = static_cast<uint8_t>(i + 1);
    const auto emcy = ktb::DecodeEmcy({ktb::EMCY_OBJECT, 18, e});
    ASSERT_TRUE(emcy);
    EXPECT_EQ(emcy->code, 0x8130);
    EXPECT_EQ(emcy->errorRegister, 0x11);
    EXPECT_EQ(emcy->data, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));

    auto h = Record(ktb::HEARTBEAT, 58);
    h[8] = 1;
    // Failure words are 32 bits wide and start at offset 8, so word 7 lies at 8 + 7 * 4 = 36.
    // Checking the first and last fixes both the base and the stride.
    le::put<uint32_t>(h, 36, 0xABCD);
    le::put<uint16_t>(h, 56, 42);
    const auto beat = ktb::DecodeHeartbeat({ktb::HEARTBEAT, 58, h});
    ASSERT_TRUE(beat);
    EXPECT_TRUE(beat->failure);
    EXPECT_EQ(beat->failureWords[0], 1u);
    EXPECT_EQ(beat->failureWords[7], 0xABCDu);
    EXPECT_EQ(beat->resetCounter, 42);
}

TEST(KtbPdoRecords, SixteenBytesBackAndForth) {
    std::array<uint8_t, ktb::kPdoRecordSize> bytes{};
    ktb::EncodePdoRecord({5, 2, 3, 0x8877665544332211ull}, bytes);
    // The value occupies the last eight bytes, lowest byte first, so 0x11 comes at offset 8 and
    // 0x88 at 15.
    EXPECT_EQ(bytes, (std::array<uint8_t, 16>{98, 14, 5, 2, 3, 8, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                              0x77, 0x88}));
    const auto back = ktb::DecodePdoRecord(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, 0x8877665544332211ull);
    // The first byte identifies the record; anything but the 98 written by the encoder, here 97,
    // must make decoding fail.
    bytes[0] = 97;
    EXPECT_FALSE(ktb::DecodePdoRecord(bytes));
}

TEST(KtbFirmware, PacketsEchoesAndSum) {
    // Ten lines per packet would divide 20 and 10 evenly, and there the answer drops to 9; 23
    // keeps 10. In all three cases the last packet is a short one.
    EXPECT_EQ(ktb::LinesPerPacket(20), 9u);   // 20 lines: 9, 9, 2
    EXPECT_EQ(ktb::LinesPerPacket(23), 10u);  // 23 lines: 10, 10, 3
    EXPECT_EQ(ktb::LinesPerPacket(10), 9u);

    const std::vector<std::string> lines = {"S1", "S9A"};
    const auto packet = ktb::BuildPacket(lines);
    // A packet opens with its line count, then holds each line followed by CR and LF.
    EXPECT_EQ(packet, (std::vector<uint8_t>{2, 'S', '1', '\r', '\n', 'S', '9', 'A', '\r', '\n'}));
    // The sum covers the count byte and the line ends too and wraps at 256: the bytes add up to
    // 385, which leaves 129.
    EXPECT_EQ(ktb::PacketSum(packet),
              static_cast<uint8_t>(2 + 'S' + '1' + 13 + 10 + 'S' + '9' + 'A' + 13 + 10));

    auto echo = packet;
    EXPECT_TRUE(ktb::EchoMatches(packet, echo, false));
    // With the flag set, the echo must begin with 0xFE in place of the line count, so an unchanged
    // copy fails. The remaining bytes are compared as sent, and a shorter echo never matches.
    EXPECT_FALSE(ktb::EchoMatches(packet, echo, true));
    echo[0] = 0xFE;
    EXPECT_TRUE(ktb::EchoMatches(packet, echo, true));
    echo[3] = 'x';
    EXPECT_FALSE(ktb::EchoMatches(packet, echo, true));
    EXPECT_FALSE(ktb::EchoMatches(packet, std::span(packet).first(4), false));

    const auto start = ktb::FirmwareStartRequest(ktb::kFirmwareNode, 22, 1, 16);
    EXPECT_EQ(le::get<uint32_t>(start, 0), 48u);
    EXPECT_EQ(le::get<uint32_t>(start, 4), 22u);
    EXPECT_EQ(le::get<uint32_t>(start, 8), 1u);
    EXPECT_EQ(le::get<uint32_t>(start, 12), 16u);
    EXPECT_EQ(le::get<uint32_t>(start, 16), 3u);
    // For the CPU target the word at offset 8 goes out as 0 even though 1 is passed in; the node
    // target above sends it.
    EXPECT_EQ(le::get<uint32_t>(ktb::FirmwareStartRequest(ktb::kFirmwareCpu, 5, 1, 16), 8), 0u);
    EXPECT_EQ(le::get<uint32_t>(ktb::FirmwareEndRequest(ktb::kFirmwareCpu, 0xAB), 0), 37u);
    EXPECT_EQ(le::get<uint32_t>(ktb::FirmwareEndRequest(ktb::kFirmwareCan, 0xAB), 0), 43u);
    EXPECT_EQ(le::get<uint32_t>(ktb::FirmwareEndRequest(ktb::kFirmwareCan, 0xAB), 4), 0xABu);

    EXPECT_EQ(ktb::SRecordType("S804000000FB"), '8');
    // A lone S has no type character and X1 has the wrong first letter; both give 0, which can't
    // be confused with the character '0'.
    EXPECT_EQ(ktb::SRecordType("S"), 0);
    EXPECT_EQ(ktb::SRecordType("X1"), 0);
    EXPECT_TRUE(ktb::IsEndRecord('7'));
    EXPECT_FALSE(ktb::IsEndRecord('9'));
}

}  // namespace
