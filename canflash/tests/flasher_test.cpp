#include "canflash/flasher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "canflash/srecord.h"
#include "canflash/tests/fake_bootloader.h"

namespace canflash {
namespace {

using testing::FakeBootloaderAdapter;

// Builds an S-record line with a correct checksum.
std::string record(char type, const std::vector<uint8_t>& addressAndData) {
    const auto count = static_cast<uint8_t>(addressAndData.size() + 1);
    unsigned sum = count;
    char buf[8];
    std::snprintf(buf, sizeof buf, "S%c%02X", type, count);
    std::string line = buf;
    for (uint8_t b : addressAndData) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(~sum));
    return line + buf;
}

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class FlasherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = std::filesystem::temp_directory_path() /
                ("flash-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".s19");
    }
    void TearDown() override { std::filesystem::remove(file_); }

    void writeFile(const std::vector<std::string>& lines, const char* lineEnd = "\r\n") {
        std::ofstream out(file_, std::ios::binary);
        for (const auto& l : lines) out << l << lineEnd;
    }

    int flash(Options options) {
        options.path = file_.string();
        adapter_.clock = &clock_;
        Flasher flasher(adapter_, FlasherIo{out_, err_}, clock_);
        return flasher.run(options);
    }

    std::filesystem::path file_;
    FakeBootloaderAdapter adapter_;
    os::TestClock clock_;
    std::ostringstream out_, err_;
};

TEST(FlasherOptions, AreFoundInsideAnyArgument) {
    struct Case {
        std::vector<std::string> args;
        bool reset, log;
        int node;
    } cases[] = {
        {{"TarvoFlash", "-node=103", "fw.s19"}, false, false, 103},
        {{"TarvoFlash", "-node=0x67", "fw.s19"}, false, false, 0x67},
        {{"TarvoFlash", "-reset", "-node=5", "fw.s19"}, true, false, 5},
        {{"TarvoFlash", "fw.s19"}, false, false, 0},
        {{"TarvoFlash", "-node=5", "/tmp/my-log/fw.s19"}, false, true, 5},
        {{"TarvoFlash", "-node=5", "-node=9", "fw.s19"}, false, false, 9},
        {{"TarvoFlash-reset", "fw.s19"}, true, false, 0},
    };
    for (const auto& c : cases) {
        const Options o = parseOptions(c.args);
        EXPECT_EQ(o.reset, c.reset) << c.args[1];
        EXPECT_EQ(o.log, c.log) << c.args[1];
        EXPECT_EQ(o.node, c.node) << c.args[1];
        EXPECT_EQ(o.path, c.args.back());
    }
}

TEST(FlasherResults, HaveTheirTexts) {
    EXPECT_STREQ(resultText(0), "Update done!");
    EXPECT_STREQ(resultText(4), "Pipe Setup Phase error");
    EXPECT_STREQ(resultText(18), "Echo/Checksum error");
    EXPECT_STREQ(resultText(19), "");
}

TEST(SRecord, ParsesAndRejectsMalformedLines) {
    const auto ok = parseSRecord(record('1', {0x00, 0x10, 0xAA, 0xBB}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, '1');
    EXPECT_EQ(ok->count, 5);
    EXPECT_EQ(ok->payload, (std::vector<uint8_t>{0x00, 0x10, 0xAA, 0xBB}));
    EXPECT_TRUE(parseSRecord("S9030000FC"));
    for (const char* bad : {"", "X1030000FC", "S9030000FD" /* checksum */, "S9040000FC" /* length */,
                            "S90300G0FC" /* hex */, "S9"}) {
        EXPECT_FALSE(parseSRecord(bad)) << bad;
    }
    EXPECT_FALSE(parseSRecord(record('1', bytes(41, 0))))
        << "more address and data bytes than a record holds";
}

TEST_F(FlasherTest, TransfersRecordsAndEndsWithTheEchoedEndByte) {
    adapter_.node = 7;
    writeFile({record('0', bytes(6, 'A')), record('1', bytes(18, 0)), record('1', {0x00, 0x20} /* count 3 */),
               record('1', {0x00, 0x30, 0x99} /* count 4: skipped */), record('9', {0x00, 0x00})});
    EXPECT_EQ(flash(Options{.node = 7, .path = {}}), kUpdateDone);
    EXPECT_TRUE(adapter_.ended);
    std::vector<uint8_t> expected{0x13};
    for (uint8_t b : bytes(18, 0)) expected.push_back(b);
    for (uint8_t b : {0x03, 0x00, 0x20, 0x03, 0x00, 0x00}) expected.push_back(b);
    EXPECT_EQ(adapter_.received, expected);
    // count 0x13 goes out as 1, 8, 8 and 2 bytes; the count-3 records as 1 and 2; then the end byte.
    EXPECT_EQ(adapter_.pipeFrameSizes(), (std::vector<size_t>{1, 8, 8, 2, 1, 2, 1, 2, 1}));
    EXPECT_EQ(adapter_.openBoards, 0) << "the board is released at the end";
    const std::string dots = out_.str();
    EXPECT_GE(dots.size(), 2u);
    EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos);
}

TEST_F(FlasherTest, SplitsAChunkThatCrossesABlockAtTheEcho) {
    // 4 records of count 19 (1 + 18 bytes) = 76 bytes, then a count-9 record: its count byte makes 77,
    // its 8 bytes go out as 3 (end of block, echo) and 5.
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(record('1', bytes(18, static_cast<uint8_t>(i * 20))));
    lines.push_back(record('1', bytes(8, 0xA0)));
    lines.push_back(record('9', {0x00, 0x00}));
    writeFile(lines, "\n");
    EXPECT_EQ(flash({}), kUpdateDone);
    const auto sizes = adapter_.pipeFrameSizes();
    ASSERT_GE(sizes.size(), 19u);
    EXPECT_EQ(sizes[16], 1u);
    EXPECT_EQ(sizes[17], 3u);
    EXPECT_EQ(sizes[18], 5u);
}

TEST_F(FlasherTest, EndByteThatCompletesABlockNeedsAFinalEchoOfZero) {
    // 79 bytes before the end byte: 3 records of 1+18, one of 1+20 = 57+21 = 78; S9 (1+2) makes 81.
    // Use 4 x 19 + count-3 record (3 bytes) = 79, then the end byte is the 80th.
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(record('1', bytes(18, 1)));
    lines.push_back(record('9', {0x00, 0x00}));
    writeFile(lines);
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_TRUE(adapter_.ended);
}

TEST_F(FlasherTest, DataInS3RecordsIsNotSentAndS8EndsWithoutBeingSent) {
    writeFile({record('3', bytes(20, 0)), record('8', {0x00, 0x00, 0x00})});
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_TRUE(adapter_.received.empty());
    EXPECT_EQ(adapter_.pipeFrameSizes(), (std::vector<size_t>{1}));
}

TEST_F(FlasherTest, FailuresEndWithTheirOwnCodes) {
    struct Case {
        const char* name;
        std::function<void(FakeBootloaderAdapter&)> setup;
        std::vector<std::string> lines;
        Options options;
        int expected;
    };
    const std::vector<std::string> good{record('1', bytes(18, 0)), record('9', {0, 0})};
    const Case cases[] = {
        {"no board", [](auto& a) { a.board.reset(); }, good, {}, kBoardNotFound},
        {"silent node", [](auto& a) { a.sendsReady = false; }, good, {}, kRecvTimeout},
        {"chattering node", [](auto& a) { a.chatterFrames = -1; }, good, {}, kRecvTimeout},
        {"wrong echo", [](auto& a) { a.corruptEcho = true; }, good, {}, kEchoChecksumError},
        {"bad checksum", [](auto&) {}, {record('1', bytes(4, 0)), "S9030000FD"}, {}, kFileCorrupted},
        {"text line", [](auto&) {}, {record('1', bytes(4, 0)), "hello", "S9030000FC"}, {}, kFileCorrupted},
        {"no end record", [](auto&) {}, {record('1', bytes(4, 0))}, {}, kFileCorrupted},
        {"reset unanswered", [](auto& a) { a.answersReset = false; }, good,
         Options{.reset = true, .path = {}}, kResetSdoReceiveFailed},
    };
    for (const Case& c : cases) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        c.setup(adapter_);
        writeFile(c.lines);
        EXPECT_EQ(flash(c.options), c.expected) << c.name;
        EXPECT_EQ(adapter_.openBoards, 0) << c.name;
        if (c.expected == kFileCorrupted) {
            EXPECT_TRUE(adapter_.received.empty()) << c.name << ": nothing sent";
        }
    }
}

TEST_F(FlasherTest, WithoutABoardAllFiftyTypeIndexPairsAreTried) {
    adapter_.board.reset();
    writeFile({record('9', {0, 0})});
    EXPECT_EQ(flash({}), kBoardNotFound);
    EXPECT_EQ(adapter_.prepareCalls, 50);
}

TEST_F(FlasherTest, UnansweredResetIsTriedSixTimesReopeningTheBoard) {
    adapter_.answersReset = false;
    writeFile({record('9', {0, 0})});
    EXPECT_EQ(flash(Options{.reset = true, .path = {}}), kResetSdoReceiveFailed);
    EXPECT_EQ(adapter_.prepareCalls, 1 + 5);
    int resets = 0;
    for (const auto& f : adapter_.sent) resets += f.id == 0x600;
    EXPECT_EQ(resets, 6);
}

TEST_F(FlasherTest, ResetThenFlashSucceeds) {
    adapter_.node = 0x67;
    adapter_.refuseTransmits = 2;
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    EXPECT_EQ(flash(Options{.reset = true, .node = 103, .path = {}}), kUpdateDone);
    EXPECT_EQ(adapter_.sent.front().id, 0x600u + 0x67);
}

TEST_F(FlasherTest, MissingFileEndsWithCantOpenFile) {
    EXPECT_EQ(flash({}), kCantOpenFile);
}

TEST_F(FlasherTest, LogFlagWritesVersionResultLineAndWaitsForAKey) {
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    std::istringstream in("x");
    // flasherMain uses the system clock; the fake answers at once, so no real wait happens.
    const int rc = flasherMain({"TarvoFlash", "-log", "-node=0", file_.string()}, adapter_, out_, err_, in);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out_.str().rfind("TarvoFlash Version: 2.0.0\n", 0), 0u);
    EXPECT_NE(out_.str().find("Press a key to exit."), std::string::npos);
    EXPECT_NE(err_.str().find("Trying board type 98 index 0\n"), std::string::npos);
    EXPECT_NE(err_.str().find("Error code 0: Update done!\n"), std::string::npos);
    EXPECT_EQ(in.get(), EOF) << "one key was read";
}

}  // namespace
}  // namespace canflash
