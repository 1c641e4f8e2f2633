/*
 * Runs the flasher against a fake CAN adapter, from option parsing and S-record reading up to
 * flasherMain, so no hardware is needed. Tests build record lines, write them to a temporary file
 * and let the fixture's flash() run a Flasher over it; they then compare the result code with what
 * the fake adapter received, sent and counted. File, adapter, clock and output streams are shared
 * by the runs within one test. A test that flashes repeatedly therefore swaps in a fresh adapter
 * between runs, and must set the adapter's faults after that swap and before the run.
 */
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
    // The count covers the checksum byte too, hence the + 1: two address bytes give count 3. It is
    // one byte wide, so addressAndData must stay below 255 bytes.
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
    // The checksum is the low byte of the inverted sum of count, address and data. For S9 with
    // address 0000 the sum is 3, ~3 ends in FC, and the line becomes S9030000FC.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(~sum));
    return line + buf;
}

// Gives n consecutive values from first, wrapping from 0xFF to 0x00. When the result is passed to
// record(), its leading bytes serve as the address: bytes(18, 0) in an S1 record is address 0x0001
// and 16 data bytes.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// GoogleTest builds a new fixture for each TEST_F, so state carries over between runs inside one
// test but not from one test to the next.
class FlasherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep test processes running side by side from using the same
        // file. Only the path is made here; a test that never calls writeFile() runs with a file
        // that does not exist.
        file_ = std::filesystem::temp_directory_path() /
                ("flash-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".s19");
    }
    // remove() also deletes an empty directory, which one test puts at this path, and does not
    // fail when nothing is there.
    void TearDown() override { std::filesystem::remove(file_); }

    // Replaces the file's previous content. Binary mode writes lineEnd unchanged, which matters
    // because the progress dots are computed from the exact number of bytes in the file.
    void writeFile(const std::vector<std::string>& lines, const char* lineEnd = "\r\n") {
        std::ofstream out(file_, std::ios::binary);
        for (const auto& l : lines) out << l << lineEnd;
    }

    // Runs one complete update and returns its result code. The path in options is always
    // overwritten, so callers can leave it empty.
    int flash(Options options) {
        options.path = file_.string();
        // Set before each run because assigning a fresh adapter replaces the adapter's state.
        // Adapter and Flasher must share one clock for time limits to be measured consistently.
        adapter_.clock = &clock_;
        Flasher flasher(adapter_, FlasherIo{out_, err_}, clock_);
        return flasher.run(options);
    }

    std::filesystem::path file_;
    FakeBootloaderAdapter adapter_;
    os::TestClock clock_;
    std::ostringstream out_, err_;
};

// Options are searched for as text within each argument, the program name included:
// "TarvoFlash-reset" turns on reset, and a path containing "-log" turns on logging. The last
// -node= wins, text that is no number gives 0, and the last argument is the path. Numbers outside
// the node range pass through here unchanged; they are refused later, in flasherMain.
TEST(FlasherOptions, AreFoundInsideAnyArgument) {
    struct Case {
        std::vector<std::string> args;
        bool reset, log;
        int64_t node;
    } cases[] = {
        {{"TarvoFlash", "-node=103", "fw.s19"}, false, false, 103},
        {{"TarvoFlash", "-node=0x67", "fw.s19"}, false, false, 0x67},
        {{"TarvoFlash", "-reset", "-node=5", "fw.s19"}, true, false, 5},
        {{"TarvoFlash", "fw.s19"}, false, false, 0},
        {{"TarvoFlash", "-node=5", "/tmp/my-log/fw.s19"}, false, true, 5},
        {{"TarvoFlash", "-node=5", "-node=9", "fw.s19"}, false, false, 9},
        {{"TarvoFlash-reset", "fw.s19"}, true, false, 0},
        {{"TarvoFlash", "-node=2048", "fw.s19"}, false, false, 2048},
        {{"TarvoFlash", "-node=-1", "fw.s19"}, false, false, -1},
        {{"TarvoFlash", "-node=0x80", "fw.s19"}, false, false, 128},
        {{"TarvoFlash", "-node=abc", "fw.s19"}, false, false, 0},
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
    // The codes are written as plain numbers, so renumbering the results breaks this test. 19 is
    // one past the last code and gives an empty text, not a null pointer.
    EXPECT_STREQ(resultText(0), "Update done!");
    EXPECT_STREQ(resultText(4), "Pipe Setup Phase error");
    EXPECT_STREQ(resultText(18), "Echo/Checksum error");
    EXPECT_STREQ(resultText(19), "");
}

TEST(SRecord, ParsesAndRejectsMalformedLines) {
    const auto ok = parseSRecord(record('1', {0x00, 0x10, 0xAA, 0xBB}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, '1');
    // Four address and data bytes plus the checksum make 5. The payload below keeps the address in
    // front of the data and leaves out count and checksum.
    EXPECT_EQ(ok->count, 5);
    EXPECT_EQ(ok->payload, (std::vector<uint8_t>{0x00, 0x10, 0xAA, 0xBB}));
    EXPECT_TRUE(parseSRecord("S9030000FC"));
    // The later entries each break one thing in the valid S9030000FC. Count 04, for example, calls
    // for four bytes after it where the line has three, and the bare "S9" ends before its count.
    for (const char* bad : {"", "X1030000FC", "S9030000FD" /* checksum */, "S9040000FC" /* length */,
                            "S90300G0FC" /* hex */, "S9"}) {
        EXPECT_FALSE(parseSRecord(bad)) << bad;
    }
    // record() gives this line a correct checksum and count, and at 4 + 2 * 42 = 88 characters it
    // is not overlong, so only the number of bytes can be the reason for refusing it.
    EXPECT_FALSE(parseSRecord(record('1', bytes(41, 0))))
        << "more address and data bytes than a record holds";
}

TEST(SRecord, ACountTooSmallForTheTypesAddressIsCorrupted) {
    struct Case {
        char type;
        size_t addressBytes;
    } cases[] = {{'0', 2}, {'1', 2}, {'2', 3}, {'3', 4}, {'5', 2}, {'7', 4}, {'8', 3}, {'9', 2}};
    // The smallest valid record holds just its address, and one byte less must fail although count
    // and checksum agree. For S2, three bytes (count 4) pass and two (count 3) do not.
    for (const Case& c : cases) {
        EXPECT_TRUE(parseSRecord(record(c.type, bytes(c.addressBytes, 0)))) << c.type;
        EXPECT_FALSE(parseSRecord(record(c.type, bytes(c.addressBytes - 1, 0)))) << c.type;
    }
}

TEST(SRecordReader, TakesLfAndCrLfLinesAndStopsAtAnOverlongOne) {
    std::istringstream in("S9030000FC\nS9030000FC\r\nS9030000FC");
    SRecordReader reader(in);
    // lineBytes() includes the line end: 10 characters plus LF, plus CR LF, and then the last line
    // with no line end at all.
    for (size_t bytes : {11u, 12u, 10u}) {
        ASSERT_TRUE(reader.next());
        EXPECT_EQ(reader.lineBytes(), bytes);
    }
    EXPECT_FALSE(reader.next()) << "end of the file";

    // A line of exactly the maximum length is still consumed to its end, so its size includes CR
    // LF even though its content is no record.
    const std::string longest(kMaxLineLength, 'S');
    std::istringstream fits(longest + "\r\n");
    SRecordReader fitting(fits);
    EXPECT_FALSE(fitting.next()) << "no record, but read whole";
    EXPECT_EQ(fitting.lineBytes(), kMaxLineLength + 2);

    // One MiB without a line end. The reader must give up after the maximum length and a line
    // end's two bytes instead of collecting the whole stream in memory.
    std::istringstream endless(std::string(1 << 20, 'S'));
    SRecordReader overlong(endless);
    EXPECT_FALSE(overlong.next());
    EXPECT_LE(endless.tellg(), static_cast<std::streamoff>(kMaxLineLength + 2)) << "read with a bound";
}

TEST_F(FlasherTest, TransfersRecordsAndEndsWithTheEchoedEndByte) {
    adapter_.node = 7;
    writeFile({record('0', bytes(6, 'A')), record('1', bytes(18, 0)), record('1', {0x00, 0x20} /* count 3 */),
               record('1', {0x00, 0x30, 0x99} /* count 4: skipped */), record('9', {0x00, 0x00})});
    EXPECT_EQ(flash(Options{.node = 7, .path = {}}), kUpdateDone);
    EXPECT_TRUE(adapter_.ended);
    // A sent record is its count byte followed by address and data, without the checksum: 0x13 is
    // 19, yet 18 bytes follow. The S9 record is sent the same way, as 03 00 00. The closing end
    // byte is not part of received, though it does appear among the frame sizes.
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
    // A count-19 record takes four frames (1, 8, 8, 2), so the first four records fill indexes 0
    // to 15. Index 16 is the last record's count byte, the 77th byte; three more bytes complete
    // the 80-byte block, and the other five wait for the echo.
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
    // This is the count-3 record of the sum above: S9 is itself sent, as 03 00 00, and brings the
    // 76 bytes to 79.
    lines.push_back(record('9', {0x00, 0x00}));
    writeFile(lines);
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_TRUE(adapter_.ended);
}

TEST_F(FlasherTest, DataInS3RecordsIsNotSentAndS8EndsWithoutBeingSent) {
    writeFile({record('3', bytes(20, 0)), record('8', {0x00, 0x00, 0x00})});
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_TRUE(adapter_.received.empty());
    // The only frame is the end byte. An S9 in place of the S8 would add frames of 1 and 2 bytes
    // before it.
    EXPECT_EQ(adapter_.pipeFrameSizes(), (std::vector<size_t>{1}));
}

// Each case disturbs a run that would otherwise succeed, in the adapter or in the file, and
// expects the code belonging to that step.
TEST_F(FlasherTest, FailuresEndWithTheirOwnCodes) {
    struct Case {
        const char* name;
        // Called on the fresh adapter just before the run. In these setups -1 as chatterFrames or
        // refuseCalls means without end, while opensLeft = 1 lets the first open succeed and the
        // reopening fail.
        std::function<void(FakeBootloaderAdapter&)> setup;
        std::vector<std::string> lines;
        Options options;
        int expected;
    };
    // The second entry is the end record, which the overlong-line case reuses as good[1].
    const std::vector<std::string> good{record('1', bytes(18, 0)), record('9', {0, 0})};
    const Options reset{.reset = true, .path = {}};
    const Case cases[] = {
        {"no board", [](auto& a) { a.board.reset(); }, good, {}, kBoardNotFound},
        {"reopening after a failed reset", [](auto& a) { a.answersReset = false, a.opensLeft = 1; }, good,
         reset, kPrepareBoardFailed},
        {"controller refused", [](auto& a) { a.initCanResult = 0; }, good, {}, kInitCanFailed},
        {"transmit queue refused", [](auto& a) { a.txQueueResult = -1; }, good, {}, kConfigQueueTxFailed},
        {"receive queue refused", [](auto& a) { a.rxQueueResult = 0; }, good, {}, kConfigQueueRxFailed},
        {"start refused", [](auto& a) { a.startCanResult = 0; }, good, {}, kStartCanFailed},
        {"queue unreadable", [](auto& a) { a.readResult = -2; }, good, {}, kReadQueObjFailed},
        {"reset request not sent", [](auto& a) { a.failingTransmitId = 0x600; }, good, reset,
         kResetSdoSendFailed},
        {"reset unanswered", [](auto& a) { a.answersReset = false; }, good, reset, kResetSdoReceiveFailed},
        {"reset refused by an SDO abort",
         [](auto& a) { a.resetAnswer = {0x80, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x06}; }, good, reset,
         kResetSdoCheckFailed},
        {"silent node", [](auto& a) { a.sendsReady = false; }, good, {}, kRecvTimeout},
        {"chattering node", [](auto& a) { a.chatterFrames = -1; }, good, {}, kRecvTimeout},
        {"another node's frame while waiting", [](auto& a) { a.strayFrame = true; }, good, {}, kRecvError},
        {"pipe frame not sent", [](auto& a) { a.failingTransmitId = 0x640; }, good, {}, kSendError},
        {"transmits refused without end", [](auto& a) { a.refuseCalls = -1; }, good, {}, kSendError},
        {"handshake never answered", [](auto& a) { a.deafToHandshake = true; }, good, {}, kBoardNotFound},
        {"wrong echo", [](auto& a) { a.corruptEcho = true; }, good, {}, kEchoChecksumError},
        {"bad checksum", [](auto&) {}, {record('1', bytes(4, 0)), "S9030000FD"}, {}, kFileCorrupted},
        {"text line", [](auto&) {}, {record('1', bytes(4, 0)), "hello", "S9030000FC"}, {}, kFileCorrupted},
        {"no end record", [](auto&) {}, {record('1', bytes(4, 0))}, {}, kFileCorrupted},
        {"S1 without room for its address",
         [](auto&) {},
         {record('1', {0x00}), record('9', {0, 0})},
         {},
         kFileCorrupted},
        {"S9 without room for its address",
         [](auto&) {},
         {record('1', bytes(4, 0)), record('9', {0})},
         {},
         kFileCorrupted},
        {"line over 127 characters",
         [](auto&) {},
         {record('1', bytes(4, 0)), std::string(200, 'S'), good[1]},
         {},
         kFileCorrupted},
    };
    for (const Case& c : cases) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        c.setup(adapter_);
        writeFile(c.lines);
        EXPECT_EQ(flash(c.options), c.expected) << c.name;
        // The board must be released on the failure paths too, whichever step the run stopped at.
        EXPECT_EQ(adapter_.openBoards, 0) << c.name;
        // In several of these cases the faulty line comes after a valid S1 record. That nothing
        // was received shows that the file is checked to its end before the transfer starts.
        if (c.expected == kFileCorrupted) {
            EXPECT_TRUE(adapter_.received.empty()) << c.name << ": nothing sent";
        }
    }
}

TEST_F(FlasherTest, WithoutABoardAllFiftyTypeIndexPairsAreTried) {
    adapter_.board.reset();
    writeFile({record('9', {0, 0})});
    EXPECT_EQ(flash({}), kBoardNotFound);
    // One call per pair: the search goes through the pairs once and does not start over.
    EXPECT_EQ(adapter_.prepareCalls, 50);
}

TEST_F(FlasherTest, UnansweredResetIsTriedSixTimesReopeningTheBoard) {
    adapter_.answersReset = false;
    writeFile({record('9', {0, 0})});
    EXPECT_EQ(flash(Options{.reset = true, .path = {}}), kResetSdoReceiveFailed);
    // One call finds the board, and each of the five further attempts reopens it with a single
    // call, so the search over types and indexes is not repeated.
    EXPECT_EQ(adapter_.prepareCalls, 1 + 5);
    int resets = 0;
    // Adds 1 for each matching frame. The reset request goes to 0x600 plus the node number, and
    // the node is 0 here.
    for (const auto& f : adapter_.sent) resets += f.id == 0x600;
    EXPECT_EQ(resets, 6);
}

TEST_F(FlasherTest, ResetThenFlashSucceeds) {
    adapter_.node = 0x67;
    // A few refused transmissions must not end the run; they are repeated until the adapter
    // accepts them.
    adapter_.refuseTransmits = 2;
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    EXPECT_EQ(flash(Options{.reset = true, .node = 103, .path = {}}), kUpdateDone);
    // Node 103 is 0x67, so the first frame, the reset request, carries identifier 0x667.
    EXPECT_EQ(adapter_.sent.front().id, 0x600u + 0x67);
}

// Without -reset too: the file is checked before any board is looked for, so that a file that cannot be
// flashed ends the run at once instead of after the bootloader's wait.
TEST_F(FlasherTest, MissingFileOrOneThatIsNotARegularFileEndsWithCantOpenFileBeforeTheBus) {
    // Nothing has been written yet, so the path does not exist.
    EXPECT_EQ(flash({}), kCantOpenFile);
    EXPECT_EQ(adapter_.prepareCalls, 0);
    FakeBootloaderAdapter fresh;
    adapter_ = fresh;
    // On Linux a directory can be opened for reading, so a successful open alone does not show
    // that the path is a regular file.
    std::filesystem::create_directory(file_);
    EXPECT_EQ(flash({}), kCantOpenFile) << "a folder";
    EXPECT_EQ(adapter_.prepareCalls, 0);
    EXPECT_TRUE(adapter_.received.empty());
}

// What the program prints on its command line's faults, and its exit codes: usage on --help (0), and
// without arguments or with an option of two dashes (2, as a file that cannot be opened); an argument
// before the file that holds no option named and ignored; a missing or corrupted file, or no board, named
// on standard error with the result's code.
TEST_F(FlasherTest, HelpAndFaultsPrintTheUsageOrWhatIsWrong) {
    writeFile({record('1', bytes(4, 0)), "hello", "S9030000FC"});
    const std::string corrupted = file_.string();
    struct Case {
        std::vector<std::string> args;
        bool board;
        int code;
        // An empty text is found in any output, so a case with "" leaves that stream unchecked.
        const char* out;  // text expected on standard output, or on standard error
        const char* err;
    };
    const Case cases[] = {
        {{"TarvoFlash", "--help"}, true, 0, "usage: TarvoFlash [-reset] [-log] -node=N firmware.s19", ""},
        {{"TarvoFlash", "-h"}, true, 0, "3 File corrupted", ""},
        {{"TarvoFlash"}, true, kCantOpenFile, "", "usage: TarvoFlash"},
        {{"TarvoFlash", "--node=3", corrupted},
         true,
         kCantOpenFile,
         "",
         "unknown option '--node=3'\nusage: TarvoFlash"},
        {{"TarvoFlash", "-node=3", "fast", corrupted},
         true,
         kFileCorrupted,
         "",
         "TarvoFlash: no option matches 'fast': ignored\nTarvoFlash: File corrupted"},
        {{"TarvoFlash", "-node=3", "/nonexistent/fw.s19"},
         true,
         kCantOpenFile,
         "",
         "TarvoFlash: Can't open file: '/nonexistent/fw.s19'"},
        {{"TarvoFlash", "-node=3", corrupted}, true, kFileCorrupted, "", "TarvoFlash: File corrupted: '"},
    };
    for (const Case& c : cases) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        std::ostringstream out, err;
        std::istringstream in;
        EXPECT_EQ(flasherMain(c.args, adapter_, out, err, in), c.code) << c.args.back();
        EXPECT_NE(out.str().find(c.out), std::string::npos) << c.args.back() << ": " << out.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << c.args.back() << ": " << err.str();
        // Help, wrong options and bad files must all be settled before a board is touched.
        EXPECT_EQ(adapter_.prepareCalls, 0) << c.args.back();
    }
    // The file has to be valid from here on: with the corrupted one the run would end at the file
    // check and never reach the search for a board.
    writeFile({record('9', {0, 0})});
    adapter_.board.reset();
    std::ostringstream out, err;
    std::istringstream in;
    EXPECT_EQ(flasherMain({"TarvoFlash", "-node=7", file_.string()}, adapter_, out, err, in), kBoardNotFound);
    EXPECT_NE(err.str().find("TarvoFlash: Board not found"), std::string::npos) << err.str();
}

TEST_F(FlasherTest, AFileWithoutLineEndsIsRefusedWithoutReadingItWhole) {
    {
        // The inner scope closes the stream, so that all of the data is in the file before the
        // flasher opens it.
        std::ofstream out(file_, std::ios::binary);
        const std::string chunk(1 << 16, 'S');
        for (int i = 0; i < 64; ++i) out << chunk;  // 4 MiB, one line
    }
    EXPECT_EQ(flash({}), kFileCorrupted);
    EXPECT_TRUE(adapter_.received.empty());
}

TEST_F(FlasherTest, ARepeatedAnnouncementBeforeTheBoardsMIsPassedOver) {
    // Only one announcement is needed to start the handshake; the two extra ones arrive where the
    // board's next answer is expected and must not be taken for an error.
    adapter_.announcements = 3;  // 'k' crossed the host's "k" twice
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_TRUE(adapter_.ended);
}

TEST_F(FlasherTest, NodeNumbersOutsideZeroTo127AreRefusedBeforeAnyBoardIsOpened) {
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    // 128 is the first number past the range, and 0x80 is the same value in hexadecimal. The last
    // one exceeds 64 bits and must not wrap or fall back to a valid node.
    for (const char* arg :
         {"-node=128", "-node=2048", "-node=-1", "-node=0x80", "-node=99999999999999999999"}) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        std::ostringstream out, err;
        std::istringstream in;
        // The code is the same as for a missing board. The message and the zero prepare calls are
        // what tell the two apart.
        EXPECT_EQ(flasherMain({"TarvoFlash", arg, file_.string()}, adapter_, out, err, in), kBoardNotFound)
            << arg;
        EXPECT_EQ(adapter_.prepareCalls, 0) << arg;
        EXPECT_NE(err.str().find("Invalid node number"), std::string::npos) << arg << ": " << err.str();
    }
    // Both ends of the range are valid. The fake must be given the same node number as the
    // options, or it would not answer.
    for (const int node : {0, 127}) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        adapter_.node = node;
        EXPECT_EQ(flash(Options{.node = node, .path = {}}), kUpdateDone) << node;
    }
}

TEST_F(FlasherTest, RefusedTransmitsAreRetriedForAboutOneSecond) {
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    // The limit is a time and not a number of attempts, so even this many refusals in a row must
    // be survived.
    adapter_.refuseCalls = 500'000;  // half a second of a fast adapter's calls
    EXPECT_EQ(flash({}), kUpdateDone);

    FakeBootloaderAdapter fresh;
    adapter_ = fresh;
    adapter_.refuseCalls = -1;
    // The clock has already moved during the first run, so only the difference counts. It spans
    // the whole second run; whatever happens before the first refused transmission has to fit into
    // the 100 ms margin as well.
    const auto start = clock_.now();
    EXPECT_EQ(flash({}), kSendError);
    EXPECT_GE(clock_.now() - start, Flasher::kMaxTransmitRefusal);
    EXPECT_LT(clock_.now() - start, Flasher::kMaxTransmitRefusal + std::chrono::milliseconds(100));
}

// Dots follow the lines of the sent records as the file holds them, line ends included: the
// integer percentage of the file, at most 99 during the transfer, and one after the final echo.
TEST_F(FlasherTest, ProgressDotsFollowTheRealLineLengths) {
    struct Case {
        const char* lineEnd;
        bool header;
        size_t dots;
    };
    // 60 records of 20 address and data bytes: lines of 4 + 2 * 21 = 46 characters; S9 10, S0 16.
    // LF, no header: 60 * 47 + 11 = 2831 of 2831 bytes, 100 %: 99 dots, then 1.
    // CR LF, header: 60 * 48 + 12 = 2892 of 2910 bytes, 99.4 %: 99, then 1.
    // LF, header: 2831 of 2848 bytes, 99.4 %: 99, then 1.
    // Last, 3 records, CR LF, header: 3 * 48 + 12 = 156 of 174 bytes, 89.7 %: 89, then 1.
    const Case cases[] = {{"\n", false, 100}, {"\r\n", true, 100}, {"\n", true, 100}};
    for (const Case& c : cases) {
        FakeBootloaderAdapter fresh;
        adapter_ = fresh;
        // The stream keeps the dots of the previous round, and the comparison below is with its
        // entire content.
        out_.str("");
        std::vector<std::string> lines;
        if (c.header) lines.push_back(record('0', {0x00, 0x00, 'h', 'd', 'r'}));
        for (int i = 0; i < 60; ++i) lines.push_back(record('1', bytes(20, static_cast<uint8_t>(i))));
        lines.push_back(record('9', {0x00, 0x00}));
        writeFile(lines, c.lineEnd);
        EXPECT_EQ(flash({}), kUpdateDone);
        EXPECT_EQ(out_.str(), std::string(c.dots, '.')) << c.lineEnd << c.header;
    }
    FakeBootloaderAdapter fresh;
    adapter_ = fresh;
    out_.str("");
    // The one case below the 99 % cap, so it shows how lines are measured. Without line ends it
    // would be 148 of 164 characters, 90 %, and 91 dots instead of 90.
    writeFile({record('0', {0x00, 0x00, 'h', 'd', 'r'}), record('1', bytes(20, 0)), record('1', bytes(20, 1)),
               record('1', bytes(20, 2)), record('9', {0x00, 0x00})});
    EXPECT_EQ(flash({}), kUpdateDone);
    EXPECT_EQ(out_.str(), std::string(90, '.'));
}

TEST_F(FlasherTest, LogFlagWritesVersionResultLineAndWaitsForEnter) {
    writeFile({record('1', bytes(10, 0)), record('9', {0, 0})});
    // The wait for Enter must consume "x" and its line end and nothing beyond, which leaves "y"
    // for the last check.
    std::istringstream in("x\ny");
    // flasherMain uses the system clock; the fake answers at once, so no real wait happens.
    const int rc = flasherMain({"TarvoFlash", "-log", "-node=0", file_.string()}, adapter_, out_, err_, in);
    EXPECT_EQ(rc, 0);
    // rfind() with position 0 tests only the start of the text, so the version has to be the very
    // first output.
    EXPECT_EQ(out_.str().rfind("TarvoFlash Version: 2.0.0\n", 0), 0u);
    EXPECT_NE(out_.str().find("Press Enter to exit."), std::string::npos);
    // The log goes to standard error, while the version and the prompt go to standard output.
    EXPECT_NE(err_.str().find("Trying board type 98 index 0\n"), std::string::npos);
    EXPECT_NE(err_.str().find("Error code 0: Update done!\n"), std::string::npos);
    EXPECT_EQ(in.get(), 'y') << "one line was read";
}

}  // namespace
}  // namespace canflash
