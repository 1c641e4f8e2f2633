// The data port's command protocol, fed from memory in small pieces: the job description, the
// errors and their sub-codes, data lines, and the job's end on 'E' or a lost connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "printing/ports/data_port.h"
#include "printing/tests/rip_fakes.h"

using namespace rip_test;
using ripports::DataPortSession;

namespace {

// Keeps a session's fakes, stream and result together. The order of the members matters: session
// refers to stream, target and machine, and is declared last so that it is destroyed first. The
// job Run returns lives in session and is good until the next Run.
struct Session {
    FakeTarget target;
    FakeMachine machine;
    // Runs the bytes through a session, three bytes per receive.
    const ripports::RipJob& Run(const std::vector<uint8_t>& bytes, bool orderRequired = false) {
        stream = std::make_unique<ripports::MemoryStream>(bytes, 3);
        DataPortSession::Options o;
        o.orderNumberRequired = orderRequired;
        session = std::make_unique<DataPortSession>(*stream, target, machine, o);
        session->Run();
        return session->Job();
    }
    std::unique_ptr<ripports::MemoryStream> stream;
    std::unique_ptr<DataPortSession> session;
};

// The description of a 2-bit job with resolutions and passes, before any data.
std::vector<uint8_t> Described() {
    std::vector<uint8_t> b;
    // No 'G' yet: tests that need levels append one, which is accepted because 'R' and 'P' are
    // already there.
    Append(b, Cmd('S', I32(64, 10)));
    Append(b, Cmd('R', U16(600, 1200)));
    Append(b, Cmd('P', {2}));
    return b;
}

}  // namespace

TEST(RipDataPort, DescriptionReachesTheJobStartedByTheFirstLine) {
    Session s;
    std::vector<uint8_t> b;
    Append(b, Cmd('J', Text("Poster")));
    Append(b, Cmd('U', Text("6f1c2d")));
    Append(b, Cmd('S', I32(640, 480)));
    Append(b, Cmd('R', U16(720, 1440)));
    // The parameters in order are passes, direction, the spare byte and hq; the distinct 9 shows
    // that the spare byte lands in its own field.
    Append(b, Cmd('P', {4, 1, 9, 1}));
    Append(b, Cmd('O', I32(-25, 300)));
    Append(b, Cmd('H', {0, 2, 3}));
    Append(b, Cmd('G', {3, 1, 2, 4}));
    Append(b, Cmd('Y', I32(470, 0)));
    // Three bytes for head row 1 of a 16-byte line. This head is also what starts the job, so the
    // description has to be complete by now.
    Append(b, DataHead(1, 3));
    Append(b, {0xAA, 0xBB, 0xCC});
    Append(b, Cmd('L'));
    Append(b, Cmd('E'));
    const ripports::RipJob& job = s.Run(b);

    ASSERT_EQ(s.target.starts, 1);
    const PrintJobInfo& info = s.target.started;
    EXPECT_EQ(info.name, "Poster");
    EXPECT_EQ(info.uuid, "6f1c2d");
    EXPECT_EQ(info.request.width, 640);
    EXPECT_EQ(info.request.height, 480);
    EXPECT_EQ(info.request.xResolution, 720);
    EXPECT_EQ(info.request.yResolution, 1440);
    EXPECT_EQ(info.request.passes, 4);
    EXPECT_EQ(info.request.direction, 1);
    EXPECT_EQ(job.spare, 9);
    EXPECT_EQ(info.request.hq, 1);
    EXPECT_EQ(info.xOffset, -25);
    EXPECT_EQ(info.yOffset, 300);
    // 'H' gave three bytes; the channels beyond them keep their value of 1.
    EXPECT_EQ(s.target.channels, (std::array<uint8_t, 8>{0, 2, 3, 1, 1, 1, 1, 1}));
    EXPECT_EQ(info.request.levelsIndex, 3);
    EXPECT_EQ(info.request.bitsPerPixel, 2);
    // The first place stays 0 and the three given bytes fill the places after it.
    EXPECT_EQ(info.request.levels, (std::array<int32_t, 4>{0, 1, 2, 4}));
    EXPECT_EQ(s.target.heights, std::vector<int32_t>{470});
    ASSERT_EQ(s.target.lines.size(), 1u);
    const std::vector<uint8_t> row1 = s.target.lines[0][1];
    // The fourth byte was not sent and is 0 from the target's cleared row.
    EXPECT_EQ(std::vector<uint8_t>(row1.begin(), row1.begin() + 4),
              (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0}));
    EXPECT_TRUE(s.machine.errors.empty());
    // 'E' ends the job once and the session closes the connection.
    EXPECT_EQ(s.target.ends, 1);
    // Still receiving when the job ends marks an ordinary end; a lost connection shows
    // JOB_ABORTING here instead.
    EXPECT_EQ(s.target.stateAtEnd, JOB_RECEIVING);
}

TEST(RipDataPort, GreyLevelForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> params;
        std::vector<Raised> errors;
        int levelsIndex, bits;
        std::array<int32_t, 4> levels;
    };
    // The first parameter is the levels index, the rest are levels. With index 2 and the bytes 4,
    // 3 the places 1 and 2 change and the last keeps its 3, giving 0, 4, 3, 3. A refused 'G'
    // leaves the levels at 0, 1, 2, 3, but the index and the bit depth are still taken from it.
    const std::vector<Case> cases = {
        {"one byte: levels 2, 3, 4", {1}, {}, 1, 2, {0, 2, 3, 4}},
        {"each level given", {2, 4, 3}, {}, 2, 2, {0, 4, 3, 3}},
        {"a level above 4", {2, 1, 5}, {{249, 3}}, 2, 2, {0, 1, 2, 3}},
        {"a level of 0", {1, 0}, {{249, 3}}, 1, 2, {0, 1, 2, 3}},
        {"levels not matching the count", {3, 1, 2}, {{249, 3}}, 3, 2, {0, 1, 2, 3}},
        {"4 bits with a listed index", {7}, {}, 7, 4, {0, 1, 2, 3}},
        {"4 bits with an unlisted index", {6}, {{249, 3}}, 6, 4, {0, 1, 2, 3}},
        {"4 bits with levels", {5, 1}, {{249, 3}}, 5, 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        std::vector<uint8_t> b = Described();
        Append(b, Cmd('G', c.params));
        // A line of no bytes is enough to start the job and bring the description to the target.
        Append(b, DataHead(0, 0));
        s.Run(b);
        EXPECT_EQ(s.machine.errors, c.errors);
        ASSERT_EQ(s.target.starts, 1);
        EXPECT_EQ(s.target.started.request.levelsIndex, c.levelsIndex);
        EXPECT_EQ(s.target.started.request.bitsPerPixel, c.bits);
        EXPECT_EQ(s.target.started.request.levels, c.levels);
    }
}

// Every error leaves the stream in step: the 'U' after it is read as the next command.
TEST(RipDataPort, ErrorsAndTheCommandAfterThem) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<Raised> errors;
    };
    // A line one byte longer than the job's lines is refused unread: the next command follows its head.
    const std::vector<uint8_t> tooLong = DataHead(0, 17);
    // A line for a head row the job does not have is refused; its bytes, which hold a command head, are
    // passed over.
    std::vector<uint8_t> noSuchRow = DataHead(8, 16);
    // Three head bytes, 12 letters and the zero make exactly the announced 16. The fake target has
    // head rows 0 to 7, so row 8 is the first missing one.
    Append(noSuchRow, Cmd('U', Text("inside-data-")));
    ASSERT_EQ(noSuchRow.size(), 8u + 16u);
    // With the skip flag set no data follows the head, although the count says 16.
    std::vector<uint8_t> skipped = DataHead(2, 16, true);
    std::vector<uint8_t> lengthy = Described();
    Append(lengthy, Cmd('G', {0}));
    Append(lengthy, DataHead(0, 16));
    // The line's data is all 'X', the byte that opens a command, so taking even one byte too few
    // would show as a wrong command.
    lengthy.resize(lengthy.size() + 16, 'X');
    const std::vector<Case> cases = {
        {"letter outside the table", Cmd('B', {1, 2, 3}), {{248, 0}}},
        {"head without 'X'", {'Q', 'U', 1, 0}, {{248, 0}}},
        {"'G' before 'R' and 'P'", Cmd('G', {1}), {{248, 1}}},
        {"'O' with four bytes", Cmd('O', {1, 2, 3, 4}), {{248, 2}}},
        {"'R' with two bytes", Cmd('R', {1, 2}), {{248, 2}}},
        {"'S' with four bytes", Cmd('S', {1, 2, 3, 4}), {{248, 2}}},
        {"'D' with three bytes", Cmd('D', {0, 0, 1}), {{248, 2}}},
        {"'Y' with one byte", Cmd('Y', {1}), {{248, 2}}},
        {"'D' one byte above the line length", tooLong, {{249, 4}}},
        {"'D' to a head row the job does not have", noSuchRow, {{249, 9}}},
        {"'O' beyond the offsets' range", Cmd('O', I32(2147483647, 0)), {{249, 8}}},
        {"'O' below the offsets' range", Cmd('O', I32(0, -8388608)), {{249, 8}}},
        {"'Y' without lines", Cmd('Y', I32(0, 0)), {{249, 7}}},
        {"'Y' negative", Cmd('Y', I32(-1, 0)), {{249, 7}}},
        {"'D' skipped", skipped, {}},
        {"a whole line", lengthy, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        std::vector<uint8_t> b = c.bytes;
        // If a case left the reader off by some bytes, this command would be misread and the uuid
        // would not become "next".
        Append(b, Cmd('U', Text("next")));
        const ripports::RipJob& job = s.Run(b);
        EXPECT_EQ(s.machine.errors, c.errors);
        EXPECT_EQ(job.info.uuid, "next");
    }
}

TEST(RipDataPort, GBeforeResolutionLeavesTheLevels) {
    Session s;
    std::vector<uint8_t> b;
    Append(b, Cmd('R', U16(600, 600)));
    // 'P' has not come yet, and having 'R' alone does not make 'G' acceptable; the 'P' afterwards
    // does not revive it either.
    Append(b, Cmd('G', {2, 4, 4}));
    Append(b, Cmd('P', {1}));
    Append(b, DataHead(0, 0));
    s.Run(b);
    EXPECT_EQ(s.machine.errors, (std::vector<Raised>{{248, 1}}));
    EXPECT_EQ(s.target.started.request.levelsIndex, 0);
    EXPECT_EQ(s.target.started.request.levels, (std::array<int32_t, 4>{0, 1, 2, 3}));
}

TEST(RipDataPort, FailedStartReadsTheAnnouncedBytesAndRetriesOnTheNextLine) {
    Session s;
    s.target.startSucceeds = false;
    std::vector<uint8_t> b = DataHead(0, 8);
    Append(b, Cmd('U', Text("bad!")));  // 8 bytes of line data that look like a command
    Append(b, Cmd('L'));
    Append(b, Cmd('U', Text("good")));
    const ripports::RipJob& job = s.Run(b);
    EXPECT_EQ(job.info.uuid, "good");
    // One attempt for the data head and one for 'L'; the 'U' commands cause none.
    EXPECT_EQ(s.target.starts, 2);
    // With no job started, 'L' has nothing to submit.
    EXPECT_TRUE(s.target.lines.empty());
}

TEST(RipDataPort, StartCommandOnlyBeforeTheJobRuns) {
    Session s;
    s.target.printingAfterStart = true;
    std::vector<uint8_t> b = DataHead(0, 0);
    // Of the three commands sent after the start this one raises an error, while 'R' and 'H' are
    // passed over silently. The sub-code 83 equals the character code of 'S'.
    Append(b, Cmd('S', I32(10, 10)));
    // While printing, the description stays as it was.
    Append(b, Cmd('R', U16(300, 300)));
    Append(b, Cmd('H', {7}));
    s.Run(b);
    EXPECT_EQ(s.machine.errors, (std::vector<Raised>{{248, 83}}));
    EXPECT_EQ(s.session->Job().info.request.xResolution, 0);
    EXPECT_EQ(s.session->Job().channels[0], 1);
}

TEST(RipDataPort, NamesTextsAndChannelBytesStayInTheirFields) {
    Session s;
    std::vector<uint8_t> b;
    // 201 bytes with the zero, which still fits the one-byte length; 120 characters are kept.
    Append(b, Cmd('J', Text(std::string(200, 'n'))));
    Append(b, Cmd('U', Text(std::string(60, 'u'))));
    // Texts without a terminator end with their parameters.
    Append(b, Cmd('H', {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    const ripports::RipJob& job = s.Run(b);
    EXPECT_EQ(job.info.name, std::string(120, 'n'));
    EXPECT_EQ(job.info.uuid, std::string(39, 'u'));
    EXPECT_EQ(job.channels, (std::array<uint8_t, 8>{9, 8, 7, 6, 5, 4, 3, 2}));

    Session unterminated;
    const ripports::RipJob& j2 = unterminated.Run(Cmd('J', {'a', 'b', 'c'}));
    EXPECT_EQ(j2.info.name, "abc");
}

TEST(RipDataPort, OrderNumbers) {
    struct Case {
        const char* name;
        const char* order;
    };
    // An order number is the run of digits after the last underscore, up to a dot or the end, and
    // must have 7 to 15 of them: 123456 is one too short, 1234567890123456 one too long.
    const std::vector<Case> cases = {
        {"Banner_1234567.tif", "1234567"},
        {"a_b_123456789012345", "123456789012345"},
        {"Banner_123456.tif", ""},
        {"Banner_1234567890123456.tif", ""},
        {"Banner_12a4567.tif", ""},
        {"Banner1234567.tif", ""},
        {"Banner_.tif", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const ripports::RipJob& job = s.Run(Cmd('J', Text(c.name)), true);
        EXPECT_EQ(job.info.order, c.order);
        // An empty order number puts the printer in local mode, waiting for a printing job's moves.
        EXPECT_EQ(s.machine.localModes, *c.order ? 0 : 1);
    }
    Session notRequired;
    const ripports::RipJob& job = notRequired.Run(Cmd('J', Text("Banner.tif")));
    EXPECT_EQ(job.info.order, "");
    EXPECT_EQ(notRequired.machine.localModes, 0);
}

TEST(RipDataPort, LostConnectionAbortsTheJob) {
    Session s;
    std::vector<uint8_t> b = Described();
    Append(b, Cmd('G', {0}));
    Append(b, DataHead(0, 4));
    Append(b, {1, 2, 3, 4});
    Append(b, Cmd('L'));
    // The stream runs out without an 'E'; that is what the session takes for the lost connection.
    s.Run(b);
    EXPECT_EQ(s.target.ends, 1);
    EXPECT_EQ(s.target.stateAtEnd, JOB_ABORTING);
    EXPECT_EQ(s.target.JobState(), JOB_IDLE);
    // A line cut short by the loss is not submitted.
    Session cut;
    std::vector<uint8_t> c = DataHead(0, 8);
    Append(c, {1, 2, 3});
    cut.Run(c);
    EXPECT_TRUE(cut.target.lines.empty());
    EXPECT_EQ(cut.target.stateAtEnd, JOB_ABORTING);
}

TEST(RipDataPort, AbortRequestedWhileWaitingEndsTheSession) {
    // A stream that times out forever: the session ends only through the abort.
    class Idle : public ripports::Stream {
      public:
        explicit Idle(FakeTarget& t) : target(t) {}
        int ReceiveSome(std::span<uint8_t>) override {
            // Zero bytes received counts as a timeout, not as the end. The third call sets the
            // abort from within the receive, the way another thread might while the session waits.
            if (++calls == 3) target.SetJobState(JOB_ABORTING);
            return 0;
        }
        int SendAll(std::span<const uint8_t> d) override { return static_cast<int>(d.size()); }
        FakeTarget& target;
        int calls = 0;
    };
    FakeTarget target;
    FakeMachine machine;
    Idle idle(target);
    DataPortSession(idle, target, machine, {}).Run();
    // The job is ended once even though no line ever started one.
    EXPECT_EQ(target.ends, 1);
    EXPECT_EQ(target.stateAtEnd, JOB_ABORTING);
}

TEST(RipDataPort, RawDataIsMirroredToTheDumpFile) {
    // The process id keeps test processes running side by side from sharing one dump file.
    const std::filesystem::path dump =
        std::filesystem::temp_directory_path() / ("rip_dump_" + std::to_string(getpid()) + ".prn");
    std::filesystem::remove(dump);
    std::vector<uint8_t> b = Described();
    Append(b, DataHead(0, 5));
    Append(b, {9, 8, 7, 6, 5});
    Append(b, Cmd('E'));
    FakeTarget target;
    FakeMachine machine;
    ripports::MemoryStream stream(b, 4);
    DataPortSession::Options o;
    o.dumpPath = dump.string();
    DataPortSession(stream, target, machine, o).Run();
    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    // The dump holds command heads, parameters and the 'E' as well as the line data.
    EXPECT_EQ(written, b);
    std::filesystem::remove(dump);
}

TEST(RipDataPort, LongLinesSplitAcrossReadsArriveWholeAndMirrored) {
    // Lines long enough to be received straight into the line, in pieces that end inside a line, a
    // command head or its parameters, and in pieces holding several lines: every line arrives with
    // exactly its bytes, and the dump holds the stream as it came.
    constexpr uint32_t kLine = 3000;
    std::vector<uint8_t> b = Described();
    std::vector<std::vector<uint8_t>> sent;
    for (int y = 0; y < 3; ++y) {
        for (uint8_t row = 0; row < 2; ++row) {
            std::vector<uint8_t> line(kLine);
            // The values shift with y and row, so the six lines begin with 0, 101, 31, 132, 62 and
            // 163, and a line delivered to the wrong place does not match.
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<uint8_t>(i * 7 + y * 31 + row * 101);
            Append(b, DataHead(row, kLine));
            Append(b, line);
            sent.push_back(line);
        }
        Append(b, Cmd('L'));
    }
    Append(b, Cmd('E'));
    const std::filesystem::path dump =
        std::filesystem::temp_directory_path() / ("rip_split_" + std::to_string(getpid()) + ".prn");
    // 999 ends inside a line, 3001 is a line and one byte, 4100 reaches over a command head into
    // the next line, and SIZE_MAX sets no limit at all.
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{999}, size_t{3001}, size_t{4100}, SIZE_MAX}) {
        SCOPED_TRACE(piece);
        FakeTarget target;
        // The target's rows must be as wide as the lines sent, or the data heads would be refused
        // as too long.
        target.bytesPerLine = static_cast<int32_t>(kLine);
        FakeMachine machine;
        ripports::MemoryStream stream(b, piece);
        DataPortSession::Options o;
        // One dump path serves all piece sizes, so each session has to replace the file, not add
        // to it, for the comparison below to hold.
        o.dumpPath = dump.string();
        DataPortSession(stream, target, machine, o).Run();
        EXPECT_TRUE(machine.errors.empty());
        ASSERT_EQ(target.lines.size(), 3u);
        for (size_t y = 0; y < 3; ++y)
            for (size_t row = 0; row < 2; ++row) EXPECT_EQ(target.lines[y][row], sent[y * 2 + row]) << y;
        std::ifstream in(dump, std::ios::binary);
        const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
        EXPECT_EQ(written, b);
    }
    std::filesystem::remove(dump);
}
