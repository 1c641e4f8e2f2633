// The head controllers' records byte by byte, the port map's digits, the waveform scrambling and the
// active-rows list.
#include <gtest/gtest.h>

#include <numeric>

#include "printing/heads/head_link.h"
#include "printing/heads/zrhc_wire.h"

namespace {

TEST(ZrhcWire, RequestFrameIsCodeAndSevenLittleEndianWords) {
    // The arguments fill the words after the code, so the 0 in second place only reserves bytes 8
    // to 11, which SetBytes then overwrites; its offset counts from the start of the frame, not
    // from the first argument. 448 is 0x1C0, hence the bytes C0 01.
    zrhc::ZRHC_Request r(44, {3, 0, 40, 448, 1});
    const uint8_t pattern[] = {'4', '4', '4', '4'};
    r.SetBytes(8, pattern);
    const uint8_t expected[32] = {44,   0, 0, 0, 3, 0, 0, 0, '4', '4', '4', '4', 40, 0, 0, 0,
                                  0xC0, 1, 0, 0, 1, 0, 0, 0, 0,   0,   0,   0,   0,  0, 0, 0};
    EXPECT_TRUE(std::equal(r.Bytes().begin(), r.Bytes().end(), std::begin(expected)));
    const auto back = zrhc::ZRHC_Request::Parse(r.Bytes());
    EXPECT_EQ(back.Code(), 44);
    // Argument counts from 1, because word 0 of the frame is the code: word 4 is the fourth
    // argument.
    EXPECT_EQ(back.Argument(4), 448);
    // Negative words and bytes past the frame.
    zrhc::ZRHC_Request e(4, {-1, 0x0102});
    EXPECT_EQ(e.Bytes()[4], 0xFF);
    EXPECT_EQ(e.Bytes()[7], 0xFF);
    std::array<uint8_t, 40> many{};
    many.fill(7);
    // From offset 20 only 12 of the 40 bytes fit; the rest must be dropped, and the words before
    // the offset stay as they were.
    e.SetBytes(20, many);
    EXPECT_EQ(e.Bytes()[31], 7);
    EXPECT_EQ(e.Argument(1), -1);
}

TEST(ZrhcWire, LogRecordTextStopsAtItsFieldOrFirstZero) {
    std::array<uint8_t, 128> bytes{};
    // A nonzero first byte makes the record a text, whose field runs from byte 8 to the end of the
    // record, 128 - 8 = 120 characters.
    bytes[0] = 1;
    std::fill(bytes.begin() + 8, bytes.end(), 'x');  // 120 characters without a terminator
    const auto full = zrhc::ZRHC_LogRecord::Parse(bytes);
    EXPECT_TRUE(full.isText);
    EXPECT_EQ(full.text, std::string(120, 'x'));
    // Byte 13 is the sixth character of the text, so five remain.
    bytes[13] = 0;
    EXPECT_EQ(zrhc::ZRHC_LogRecord::Parse(bytes).text, "xxxxx");
}

TEST(ZrhcWire, LogReportCarriesKindValuesAndBoardBytes) {
    std::array<uint8_t, 128> bytes{};
    // Byte 0 stays zero, which makes this a report instead of a text.
    bytes[12] = 5;
    for (int h = 0; h < 8; ++h) bytes[16 + 4 * h] = static_cast<uint8_t>(h + 1);
    bytes[16 + 4 * 7 + 3] = 0x80;  // the last value negative
    for (int i = 0; i < 8; ++i) bytes[48 + i] = static_cast<uint8_t>(0xA0 + i);
    bytes[100] = 0xEE;  // unused bytes are no part of it
    const auto r = zrhc::ZRHC_LogRecord::Parse(bytes);
    EXPECT_FALSE(r.isText);
    EXPECT_EQ(r.kind, 5);
    EXPECT_EQ(r.values[0], 1);
    EXPECT_EQ(r.values[7], static_cast<int32_t>(0x80000008u));
    EXPECT_EQ(r.boardBytes[7], 0xA7);
}

TEST(ZrhcWire, DropCountersAreWordsOneToFourOfEachHead) {
    // Eight heads of 48 bytes, each six little-endian 64-bit words. Byte 32 of a head starts word
    // 4, its fourth count, and byte 39 is the top byte of that word, worth 1 << 56.
    std::array<uint8_t, 384> bytes{};
    bytes[0] = 9;            // head 0 word 0: not a count
    bytes[8] = 1;            // head 0 drop size 1
    bytes[3 * 48 + 32] = 2;  // head 3 drop size 4
    bytes[3 * 48 + 39] = 1;  // ... high byte
    bytes[7 * 48 + 40] = 5;  // head 7 word 5: not a count
    const auto d = zrhc::DropCounters::Parse(bytes);
    EXPECT_EQ(d.drops[0][0], 1);
    EXPECT_EQ(d.drops[3][3], 2 + (int64_t{1} << 56));
    EXPECT_EQ(d.drops[7], (std::array<int64_t, 4>{}));
}

TEST(ZrhcWire, VoltagesAreFloats) {
    // 1.5f = 0x3FC00000, 21.0f = 0x41A80000
    const std::array<uint8_t, 4> first{0x00, 0x00, 0xC0, 0x3F};
    // Four floats follow the offset; bytes 12 to 15 are the last, and its two low bytes are zero.
    std::array<uint8_t, 16> rest{};
    rest[14] = 0xA8;
    rest[15] = 0x41;
    const auto v = zrhc::VoltageAnswer::Parse(first, rest);
    EXPECT_FLOAT_EQ(v.offset, 1.5f);
    EXPECT_FLOAT_EQ(v.sub[3], 21.0f);
    EXPECT_FLOAT_EQ(v.sub[0], 0.0f);
}

TEST(ZrhcWire, FieldTextNeverReadsPastItsField) {
    const uint8_t full[] = {'K', 'M', '1', '8', '0', '0', 'i', '-', '0', '7'};
    EXPECT_EQ(zrhc::FieldText(full), "KM1800i-07");
    const uint8_t cut[] = {'A', 0, 'B'};
    EXPECT_EQ(zrhc::FieldText(cut), "A");
}

TEST(PortMap, DigitsOneToEightNameControllerAndHead) {
    struct Case {
        uint8_t port;
        int controller, head;
    };
    // The tens digit less one is the controller, the ones digit less one the head: 32 gives 2 and
    // 1. A digit 0 or 9 in either place, or a number above 88 such as 181, gives -1 for both.
    const Case cases[] = {{11, 0, 0},   {88, 7, 7},   {32, 2, 1},   {0, -1, -1},   {10, -1, -1}, {8, -1, -1},
                          {19, -1, -1}, {91, -1, -1}, {99, -1, -1}, {255, -1, -1}, {181, -1, -1}};
    for (const Case& c : cases) {
        const auto a = HeadLink::DecodePort(c.port);
        EXPECT_EQ(a.controller, c.controller) << int(c.port);
        EXPECT_EQ(a.head, c.head) << int(c.port);
    }
}

TEST(Waveform, ScramblingTwiceRestoresAndChangesTheData) {
    std::array<uint8_t, 224> plain{};
    std::iota(plain.begin(), plain.end(), uint8_t{0});
    std::array<uint8_t, 224> scrambled{}, back{};
    ScrambleWaveform(plain, scrambled);
    ScrambleWaveform(scrambled, back);
    EXPECT_EQ(back, plain);
    EXPECT_NE(scrambled, plain);
    // A shorter block is scrambled with the same table as far as it goes.
    std::array<uint8_t, 10> zeros{}, small{};
    // Scrambling zeros yields the table's own bytes, which must equal scrambled XOR plain at the
    // same index.
    ScrambleWaveform(zeros, small);
    for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i], scrambled[i] ^ plain[i]) << i;
}

TEST(ActiveRows, EntriesFromMostBanksDown) {
    // Three heads per colour: "3: 1..3", "2: 1..2", "2: 2..3", "1: 1..1", "1: 2..2", "1: 3..3".
    const auto t = ActiveRowsTable(3);
    // The loop below indexes expected by the size of t, so a wrong size has to end the test here.
    ASSERT_EQ(t.size(), 6u);
    const std::pair<int, int> expected[] = {{3, 0}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {1, 2}};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].banks, expected[i].first) << i;
        EXPECT_EQ(t[i].first, expected[i].second) << i;
    }
    EXPECT_EQ(ActiveRowsTable(1).size(), 1u);
}

}  // namespace
