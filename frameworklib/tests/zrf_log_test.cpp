/*
 * Tests a log that keeps posted messages in a ring in memory and writes them to files from there.
 * The fixture gives each test its own folder and a clock that moves only when told, so file names
 * and line times can be compared exactly. Without the writer thread a test drives the writing
 * itself through Flush() or WriterStep(); with it, the test waits through Flush(), Stop() or the
 * Written() count. The later tests cover lost messages, a folder or disk that refuses the file,
 * and the removal of old logs.
 */
#include "frameworklib/log/zrf_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "oslayer/tests/file_size_limit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The test clock starts at 1'700'000'000 s: 14/11/23 22:13:20 UTC.
constexpr const char* kStartTime = "14/11/23 22:13:20";
// Taken from the clock when the file is opened, so a file opened 5 s later is named "2023-11-14
// 22.13.25.log".
constexpr const char* kStartFileName = "2023-11-14 22.13.20.log";

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected times are in UTC, so the zone is fixed before a log exists; tzset() makes
        // the C library take it over.
        setenv("TZ", "UTC0", 1);
        tzset();
        std::string pattern = (fs::temp_directory_path() / "zrf_log_XXXXXX").string();
        // mkdtemp() replaces the X characters in place, so pattern holds the real folder name only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Without the writer thread nothing is written until the test asks for it, which makes the
    // counts after each step exact.
    ZRFlog::Options Options(bool writerThread = false) {
        ZRFlog::Options options;
        options.folder = folder_;
        options.clock = &clock_;
        options.startWriter = writerThread;
        return options;
    }

    // The file's bytes unchanged, so that CRLF can be checked; a file that cannot be opened reads
    // as an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Lines of a file split at CRLF; a last piece without line end is a line too.
    std::vector<std::string> Lines(const std::string& name) const {
        const std::string content = Read(name);
        std::vector<std::string> lines;
        size_t start = 0;
        // Each search starts two characters after the last find, past its CRLF: "a\r\nb" gives "a"
        // here and leaves "b" for the check below.
        for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(content.substr(start, end - start));
        if (start < content.size()) lines.push_back(content.substr(start));
        return lines;
    }

    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".log") names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. By name a first file comes before its "_2"
        // part, because '.' sorts before '_'.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Append mode creates the index if it is missing and keeps the lines already in it.
    std::FILE* OpenIndex(const char* name) const { return std::fopen((folder_ / name).c_str(), "ab"); }

    fs::path folder_;
    // The logs hold a pointer to this clock; they are locals of the test bodies and so end before
    // the fixture does.
    os::TestClock clock_;
};

TEST_F(LogTest, WritesLinesInTheLogFormat) {
    ZRFlog log(Options());
    log.OpenFile(false);
    EXPECT_EQ(log.CurrentFileName(), kStartFileName);
    const int parms = RegisterLogSource(&log, "Parms");
    // 22:13:20.000 plus 1.234 s gives the 22:13:21.234 of the next two lines; "Starting log" keeps
    // the earlier time.
    clock_.advance(1234ms);
    EXPECT_STREQ(LogPrintf(&log, parms, "value %d", 5), "value 5");
    const std::string longText(200, 'x');
    // The returned text is the stored one, already cut: 118 of the 200 characters remain, and the
    // file shows the same.
    EXPECT_EQ(LogPrintf(&log, parms, "%s", longText.c_str()), std::string(118, 'x'));
    log.Flush();
    EXPECT_EQ(Read(kStartFileName),
              "14/11/23 22:13:20.000 ZRF: Starting log\r\n"
              "14/11/23 22:13:21.234 Parms: value 5\r\n"
              "14/11/23 22:13:21.234 Parms: " +
                  std::string(118, 'x') + "\r\n");
}

TEST_F(LogTest, MessagesPostedBeforeTheFileKeepTheirTime) {
    ZRFlog log(Options());
    LogPrintf(&log, 0, "early");
    clock_.advance(5s);
    log.Flush();  // no file yet: returns at once and writes nothing
    EXPECT_TRUE(LogFiles().empty());
    log.OpenFile(false);
    log.Flush();
    // The name has the time of opening, 5 s after the start, while both lines keep the time at
    // which they were posted. "Starting log" is posted when the log is constructed, hence its
    // 22:13:20 too.
    EXPECT_EQ(log.CurrentFileName(), "2023-11-14 22.13.25.log");
    EXPECT_EQ(Lines(log.CurrentFileName()),
              (std::vector<std::string>{"14/11/23 22:13:20.000 ZRF: Starting log",
                                        "14/11/23 22:13:20.000 ZRF: early"}));
}

TEST_F(LogTest, RegisterLogSourceReusesCutsAndOverflowsToZRF) {
    ZRFlog log(Options());
    EXPECT_EQ(RegisterLogSource(&log, "Control"), 1);
    EXPECT_EQ(RegisterLogSource(&log, "Automat"), 2);
    EXPECT_EQ(RegisterLogSource(&log, "Control"), 1);
    EXPECT_EQ(RegisterLogSource(&log, "control"), 3);  // names are compared with case
    EXPECT_EQ(RegisterLogSource(&log, "ABCDEFGHIJKLMNOPQR"), 4);
    EXPECT_EQ(log.SourceName(4), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(RegisterLogSource(&log, "ABCDEFGHIJKLMNOxyz"), 4);  // same first 15 characters
    EXPECT_EQ(log.SourceTableChanges(), 6);
    for (int i = 5; i < ZRFlog::kSourceCount; ++i)
        EXPECT_EQ(RegisterLogSource(&log, ("S" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(RegisterLogSource(&log, "OneTooMany"), 0);
    // The loop filled entries 5 to 63, 59 names, which takes the count from 6 to 65. The refused
    // name leaves it there.
    EXPECT_EQ(log.SourceTableChanges(), 65);

    log.OpenFile(false);
    LogPrintf(&log, RegisterLogSource(&log, "OneTooMany"), "overflow");
    // The table's entries end at 63, so 64 is the first number outside; the message is kept under
    // source 0, ZRF, rather than dropped.
    LogPrintf(&log, 64, "outside the table");
    log.Flush();
    const auto lines = Lines(kStartFileName);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(kStartTime) + ".000 ZRF: overflow");
    EXPECT_EQ(lines[2], std::string(kStartTime) + ".000 ZRF: outside the table");
}

TEST_F(LogTest, LinesFromSeveralThreadsKeepPerThreadOrder) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 1500;  // all fit in the ring together
    ZRFlog log(Options(true));
    log.OpenFile(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            const int source = RegisterLogSource(&log, ("Thread" + std::to_string(t)).c_str());
            for (int i = 0; i < kMessages; ++i) LogPrintf(&log, source, "message %d", i);
        });
    }
    for (auto& thread : threads) thread.join();
    log.Flush();

    const std::regex format(R"((\d\d/\d\d/\d\d \d\d:\d\d:\d\d)\.(\d{3}) Thread(\d): message (\d+))");
    std::vector<int> next(kThreads, 0);
    const auto lines = Lines(kStartFileName);
    // "Starting log" and 4 * 1500 messages make 6001 lines, fewer than the ring's 8192, so none
    // may be missing.
    ASSERT_EQ(lines.size(), 1u + kThreads * kMessages);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
        EXPECT_EQ(m[1], kStartTime);
        const int thread = std::stoi(m[3]);
        // next holds the number due from each thread. Lines of different threads may mix freely,
        // but within one thread a gap, a repeat or a swap fails here.
        EXPECT_EQ(std::stoi(m[4]), next[thread]++) << lines[i];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kMessages));
}

// The UI thread's flush waits for the writer thread as the plain one does while the writer keeps up; a log
// without a file has nothing to wait for.
TEST_F(LogTest, ABoundedFlushWritesWhatIsPostedBeforeItsBound) {
    ZRFlog::Options options = Options(true);
    options.pollPeriod = std::chrono::hours(1);  // only the flush's wake-up makes the writer write
    ZRFlog log(options);
    LogPrintf(&log, 0, "before the file");
    EXPECT_TRUE(log.Flush(std::chrono::milliseconds(0)));
    log.OpenFile(false);
    LogPrintf(&log, 0, "acknowledged");
    // The bound is generous for slow machines; the call returns as soon as the writer has caught
    // up.
    EXPECT_TRUE(log.Flush(std::chrono::seconds(60)));
    // Both are running counts since construction, so equal values mean that nothing waits in the
    // ring.
    EXPECT_EQ(log.Written(), log.Posted());
    EXPECT_EQ(Lines(kStartFileName).back(), std::string(kStartTime) + ".000 ZRF: acknowledged");
}

TEST_F(LogTest, WriterWritesAtThresholdOrAfterSixtySeconds) {
    ZRFlog log(Options());
    log.OpenFile(false);
    const auto written = [&] { return log.Written(); };

    log.WriterStep(false);  // "Starting log" waits: fewer than 6144 and less than 60 s
    EXPECT_EQ(written(), 0u);
    clock_.advance(59s);
    log.WriterStep(false);
    EXPECT_EQ(written(), 0u);
    // 59 s and 1 s make exactly 60 s, which is enough to write even a single waiting line.
    clock_.advance(1s);
    log.WriterStep(false);
    EXPECT_EQ(written(), 1u);

    // Counting from 1 posts 6143 messages, one short of the threshold. The post after the next
    // step makes it 6144, and Written() goes from 1 to 6145.
    for (uint32_t i = 1; i < ZRFlog::kWriteThreshold; ++i) LogPrintf(&log, 0, "m");
    log.WriterStep(false);  // 6143 pending, 0 s since the last pass
    EXPECT_EQ(written(), 1u);
    LogPrintf(&log, 0, "m");
    log.WriterStep(false);
    EXPECT_EQ(written(), 1u + ZRFlog::kWriteThreshold);

    LogPrintf(&log, 0, "m");
    log.WriterStep(true);  // a wake-up writes at once
    EXPECT_EQ(written(), 2u + ZRFlog::kWriteThreshold);
}

TEST_F(LogTest, PostThatReachesTheThresholdWakesTheWriter) {
    ZRFlog::Options options = Options(true);
    options.pollPeriod = std::chrono::hours(1);  // only a wake-up lets the writer look before Stop
    ZRFlog log(options);
    log.OpenFile(false);
    // With "Starting log", the last post makes 6144 pending.
    for (uint32_t i = 1; i < ZRFlog::kWriteThreshold; ++i) LogPrintf(&log, 0, "m %u", i);
    // Real time, because the test clock stands still; the limit turns a missed wake-up into a
    // failure instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.Written() < ZRFlog::kWriteThreshold && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Checked before Flush(), which would wake the writer itself and hide a missing wake-up from
    // the post.
    EXPECT_EQ(log.Written(), ZRFlog::kWriteThreshold);
    log.Flush();
    EXPECT_EQ(Lines(log.CurrentFileName()).size(), ZRFlog::kWriteThreshold);
}

TEST_F(LogTest, RollsOverAtOneMebibyteWithoutTruncatingInTheSameSecond) {
    ZRFlog log(Options());
    log.SetVersion("2.3.5");
    log.SetIndexFiles(OpenIndex("errors.index"), OpenIndex("history.index"));
    log.OpenFile(false);
    const int source = RegisterLogSource(&log, "Bulk");
    const std::string text(118, 'a');
    const auto fillPart = [&] {
        // A line is 28 characters of time and source, 118 of text and CRLF: 148 bytes, or
        // 1,184,000 for the 8000. They fit in the ring, so none is lost before the flush.
        for (int i = 0; i < 8000; ++i) LogPrintf(&log, source, "%s", text.c_str());  // about 1.1 MiB
        log.Flush();
    };
    fillPart();
    // The flush before this has already changed files, so this message follows the "continued"
    // line in the second one.
    LogPrintf(&log, source, "after");
    log.Flush();

    // The clock stands still: the second file is opened in the same second as the first.
    const std::string second = "2023-11-14 22.13.20_2.log";
    ASSERT_EQ(LogFiles(), (std::vector<std::string>{kStartFileName, second}));
    const std::string first = Read(kStartFileName);
    const std::string trailer = "---------- Automatic log close ----------";
    // The size is judged after the waiting lines are written, not line by line, so the first file
    // goes past the limit and still holds all 8000 lines.
    EXPECT_GT(first.size(), ZRFlog::kRollOverSize);
    ASSERT_GE(first.size(), trailer.size());
    EXPECT_EQ(first.substr(first.size() - trailer.size()), trailer);
    EXPECT_EQ(Lines(kStartFileName).size(), 8002u);  // "Starting log", the 8000 lines, the trailer
    EXPECT_EQ(Lines(second), (std::vector<std::string>{
                                 std::string(kStartTime) + ".000 ZRF: continued from previous log (part 2)",
                                 std::string(kStartTime) + ".000 Bulk: after"}));
    EXPECT_EQ(log.Description(), "continued from previous log (part 2)");

    fillPart();
    // The third part is open right after the flush, without a further message to set it off.
    EXPECT_EQ(log.PartNumber(), 3u);
    EXPECT_EQ(log.CurrentFileName(), "2023-11-14 22.13.20_3.log");
    const std::string secondSize = std::to_string(fs::file_size(folder_ / second));
    // A line is added when a file is closed: its name, its size with the trailer, its number of
    // error messages and its description. The third file is still open and has none yet.
    EXPECT_EQ(Read("history.index"), std::string(kStartFileName) + ";" + std::to_string(first.size()) +
                                         ";0;Starting log Version 2.3.5\r\n" + second + ";" + secondSize +
                                         ";0;continued from previous log (part 2)\r\n");
}

TEST_F(LogTest, FreshFileNeverEmptiesAnExistingOne) {
    std::ofstream(folder_ / kStartFileName) << "previous run";
    ZRFlog log(Options());
    log.OpenFile(false);
    log.Flush();
    EXPECT_EQ(Read(kStartFileName), "previous run");
    // The "_2" comes from the name being taken, not from a roll-over: this is the log's first
    // file.
    EXPECT_EQ(log.CurrentFileName(), "2023-11-14 22.13.20_2.log");
}

TEST_F(LogTest, IndexLinesForErrorsAndStopAndStopLinesStayInTheRing) {
    ZRFlog log(Options(true));
    log.SetVersion("7.78.4");
    log.SetIndexFiles(OpenIndex("errors.index"), OpenIndex("history.index"));
    log.OpenFile(false);
    const int app = RegisterLogSource(&log, "MainApp");
    LogPrintf(&log, app, "plain");
    // The "SetError" message gets a line in errors.index and makes the error count in
    // history.index 1; "plain" does neither.
    LogPrintf(&log, app, "SetError: E501 = Jog not started");
    log.Stop();
    EXPECT_FALSE(log.FileOpen());

    const std::string file = Read(kStartFileName);
    EXPECT_EQ(Read("errors.index"), std::string(kStartFileName) + ";2;" + kStartTime +
                                        ".000 MainApp: SetError: E501 = Jog not started\r\n");
    EXPECT_EQ(Read("history.index"), std::string(kStartFileName) + ";" + std::to_string(file.size()) +
                                         ";1;Starting log Version 7.78.4\r\n");
    EXPECT_EQ(file.find("WriteLogThread"), std::string::npos);
    ZRFlog::LogEntry last;
    // Messages are numbered from 0, so the newest is Posted() - 1. The writer's closing line can
    // be read here although the file does not have it.
    ASSERT_TRUE(log.ReadEntry(log.Posted() - 1, last));
    EXPECT_STREQ(last.text, "WriteLogThread terminated.");
    log.Stop();  // a second stop finds no file and returns
}

// More messages than the ring holds wait for the writer: the oldest are overwritten, and one line in
// their place tells how many, posted when (after the last line written, up to the first one kept).
TEST_F(LogTest, LostEntriesAreSkippedAndCountedInOneLine) {
    constexpr int kPosted = ZRFlog::kRingSize + 100;
    ZRFlog log(Options());
    log.OpenFile(false);
    const int source = RegisterLogSource(&log, "Flood");
    log.Flush();  // "Starting log" written at 22:13:20.000
    // The first 100 messages are posted at 22:13:21.500 and, after the next advance, the others at
    // 22:13:22.750.
    clock_.advance(1500ms);
    for (int i = 0; i < 100; ++i) LogPrintf(&log, source, "m%d", i);
    clock_.advance(1250ms);
    // These are 8192 messages, exactly the ring's size, so they push out the 100 before them and
    // nothing else.
    for (int i = 100; i < kPosted; ++i) LogPrintf(&log, source, "m%d", i);
    log.Flush();

    // The first 100 of the flood were overwritten.
    const auto lines = Lines(kStartFileName);
    ASSERT_EQ(lines.size(), 2u + ZRFlog::kRingSize);
    EXPECT_EQ(lines[0], std::string(kStartTime) + ".000 ZRF: Starting log");
    // The times are those of the neighbours, "Starting log" and m100; the 22:13:21.500 of the lost
    // messages went with them.
    EXPECT_EQ(lines[1],
              "14/11/23 22:13:22.750 ZRF: 100 messages lost: posted between 22:13:20.000 and "
              "22:13:22.750, while more than 8192 were waiting");
    EXPECT_EQ(lines[2], "14/11/23 22:13:22.750 Flood: m100");
    EXPECT_EQ(lines.back(), "14/11/23 22:13:22.750 Flood: m" + std::to_string(kPosted - 1));
    for (size_t i = 2; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "14/11/23 22:13:22.750 Flood: m" + std::to_string(98 + i));

    ZRFlog::LogEntry entry;
    // Message 0, "Starting log", is in the file but its place in the ring has been reused, so it
    // cannot be read any more.
    EXPECT_FALSE(log.ReadEntry(0, entry));
    LogPrintf(&log, source, "next");
    log.Flush();
    // Just one line more: the loss is reported once and not again by the next flush.
    EXPECT_EQ(Lines(kStartFileName).size(), 3u + ZRFlog::kRingSize);
}

// A burst from several threads faster than the writer: every line posted either reaches the files or
// is counted by the writer's line of lost messages. The writer posts lines of its own meanwhile, one
// at the top of each file it continues in, and they are counted alike when they are lost.
TEST_F(LogTest, EveryLineOfABurstIsWrittenOrCounted) {
    constexpr int kThreads = 4, kPerThread = 40000;
    {
        ZRFlog log(Options(true));
        log.OpenFile(false);
        const int source = RegisterLogSource(&log, "Burst");
        // Once written, "Starting log" cannot be among the lost messages, where it would make the
        // sum at the end one too high.
        log.Flush();  // the file's first line, before the burst
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([&log, source, t] {
                for (int i = 0; i < kPerThread; ++i) LogPrintf(&log, source, "t%d n%d", t, i);
            });
        for (std::thread& poster : posters) poster.join();
        // Stop() writes what still waits, so the files are complete when they are read below.
        log.Stop();
    }
    const std::regex lost(".* ZRF: ([0-9]+) messages lost: .*");
    const std::vector<std::string> files = LogFiles();
    long written = 0, counted = 0;
    for (const std::string& name : files)
        for (const std::string& line : Lines(name)) {
            std::smatch match;
            if (line.find(" Burst: t") != std::string::npos ||
                line.find(" ZRF: continued from previous log (part ") != std::string::npos)
                ++written;
            if (std::regex_match(line, match, lost)) counted += std::stol(match[1]);
        }
    // Each file after the first begins with a "continued" line, which passes through the ring and
    // can be lost like the others. With 5 files the sum must be 160000 + 4.
    const long continued = static_cast<long>(files.size()) - 1;
    EXPECT_EQ(written + counted, long{kThreads} * kPerThread + continued)
        << written << " written, " << counted << " counted, " << files.size() << " files";
}

TEST_F(LogTest, NoLogsOpensNoFileButKeepsTheRing) {
    ZRFapp app;
    const char* argv[] = {"KOAfw", "-no_logs"};
    app.ParseCommandLine(2, argv);
    ZRFlog log(Options(true));
    StartLogFile(&log, app.CommandLineContains("-no_logs"));
    LogPrintf(&log, 0, "only in the ring");
    log.Flush();
    log.Stop();
    EXPECT_FALSE(log.FileOpen());
    EXPECT_TRUE(LogFiles().empty());
    LogPrintf(&log, 0, "after the stop");
    // The index rebuild posts its own lines meanwhile.
    std::vector<std::string> texts;
    ZRFlog::LogEntry entry;
    // Reads from message 0 until a number that has not been posted yet, where ReadEntry() returns
    // false.
    for (uint32_t k = 0; log.ReadEntry(k, entry); ++k)
        if (std::string(entry.text).rfind("CreateErrorLogThread", 0) != 0) texts.push_back(entry.text);
    // "Starting log" and the two messages posted here. Without a file Stop() adds no closing line
    // to the ring.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "only in the ring");
    EXPECT_EQ(texts[2], "after the stop");

    ZRFlog withFile(Options(true));
    StartLogFile(&withFile, false);
    EXPECT_TRUE(withFile.FileOpen());
}

// Standard error of the process diverted into a pipe while it lives (a pipe has no file size limit).
class StderrCapture {
  public:
    // Nothing reads the pipe before Text(), so a test must write less than the pipe's buffer
    // holds, or the writing would block.
    StderrCapture() {
        // Text buffered earlier still goes to the real standard error and not into the pipe.
        std::fflush(stderr);
        EXPECT_EQ(pipe(pipe_), 0);
        saved_ = dup(STDERR_FILENO);
        dup2(pipe_[1], STDERR_FILENO);
        // Standard error is now the only write end. Restore() thereby closes the last one, and the
        // loop in Text() meets the end of the file instead of waiting for more.
        close(pipe_[1]);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written, once standard error is given back.
    std::string Text() {
        Restore();
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

  private:
    void Restore() {
        // Both Text() and the destructor come here; saved_ is -1 after the first time, so the
        // second does nothing.
        if (saved_ < 0) return;
        // Buffered text must reach the pipe before the descriptor is switched back.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A log folder that cannot hold files: the lines go to standard error, told there once.
TEST_F(LogTest, UnusableFolderSendsTheLinesToStandardError) {
    // A plain file in place of the folder makes opening a log below it fail with "Not a
    // directory".
    std::ofstream(folder_ / "Logs") << "a file where the folder should be";
    ZRFlog::Options options = Options();
    options.folder = folder_ / "Logs";
    // Must start before OpenFile(), which reports the failure; declared before the log, it also
    // outlives it.
    StderrCapture capture;
    ZRFlog log(options);
    log.OpenFile(false);
    EXPECT_FALSE(log.FileOpen());
    EXPECT_TRUE(log.WritingToStderr());
    LogPrintf(&log, RegisterLogSource(&log, "Parms"), "cannot write Motion.par");
    log.Flush();
    log.Stop();
    const std::string text = capture.Text();
    EXPECT_TRUE(Contains(text, "Log: cannot open a log file in " + options.folder.string() +
                                   ": Not a directory; the log goes to standard error\n"))
        << text;
    // Posted before the folder failed, the line still comes out; on standard error it ends in LF
    // alone, not CRLF.
    EXPECT_TRUE(Contains(text, std::string(kStartTime) + ".000 ZRF: Starting log\n")) << text;
    EXPECT_TRUE(Contains(text, " Parms: cannot write Motion.par\n")) << text;
}

using koa_test::FileSizeLimit;

// A file that refuses a write (a full disk): nothing is lost, the rest goes to standard error.
TEST_F(LogTest, FullDiskSendsTheRestToStandardError) {
    ZRFlog log(Options());
    log.OpenFile(false);
    // Writes "Starting log", so that the file has a size to set the limit at.
    log.WriterStep(true);
    const std::string before = Read(kStartFileName);
    ASSERT_FALSE(before.empty());
    StderrCapture capture;
    {
        // The limit is the file's present size, so the next write to it is refused with "File too
        // large".
        const FileSizeLimit full(before.size());
        LogPrintf(&log, 0, "first after the disk filled");
        LogPrintf(&log, 0, "second after the disk filled");
        log.WriterStep(true);
        EXPECT_FALSE(log.FileOpen());
        EXPECT_TRUE(log.WritingToStderr());
        // Posted after the switch, this message goes straight to standard error, while the first
        // two had been meant for the file.
        LogPrintf(&log, 0, "third after the disk filled");
        log.Flush();
    }
    log.Stop();
    const std::string text = capture.Text();
    EXPECT_TRUE(Contains(text, "Log: cannot write the log file in " + folder_.string() +
                                   ": File too large; the log goes to standard error\n"))
        << text;
    for (const char* line : {"first", "second", "third"})
        EXPECT_TRUE(Contains(text, std::string(" ZRF: ") + line + " after the disk filled\n")) << text;
    // The refused write left no part of a line behind.
    EXPECT_EQ(Read(kStartFileName), before);
}

TEST_F(LogTest, NotifyRunsOncePerPost) {
    ZRFlog log(Options());
    int calls = 0;
    log.SetNotify([](void* data) { ++*static_cast<int*>(data); }, &calls);
    LogPrintf(&log, 0, "a");
    LogPrintf(&log, 0, "b");
    // The calls come during the posts, as nothing was flushed. "Starting log" was posted before
    // SetNotify() and is not counted.
    EXPECT_EQ(calls, 2);
}

struct CleanCase {
    const char* name;
    int logFiles;       // 1 MiB each, the newest first
    int otherFiles;     // 1 MiB files of another kind
    int remainingLogs;  // the newest this many stay
};

// LogTest is already a test class, so only the parameter interface is added to it.
class CleanLogTest : public LogTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanLogTest, KeepsTheNewestWithinOneHundredMebibytes) {
    const CleanCase& c = GetParam();
    // Taken once, so that the ages differ by whole minutes and the order from new to old is
    // certain.
    const auto now = fs::file_time_type::clock::now();
    const auto makeFile = [&](const std::string& name, int age) {
        const fs::path path = folder_ / name;
        std::ofstream{path};
        // 1 << 20 bytes is 1 MiB, so 100 such logs are exactly the limit.
        fs::resize_file(path, 1 << 20);  // sparse: no megabytes are written
        fs::last_write_time(path, now - std::chrono::minutes(age));
    };
    for (int i = 0; i < c.logFiles; ++i) makeFile("log" + std::to_string(1000 + i) + ".log", i);
    // These are older than the logs and would be the first to go if their kind were considered.
    for (int i = 0; i < c.otherFiles; ++i) makeFile("other" + std::to_string(i) + ".txt", c.logFiles + i);
    // The oldest of them all, about a week, so its survival shows that hidden files are passed
    // over.
    makeFile(".hidden.log", 10'000);

    ZRFlog log(Options());
    log.CleanLog();
    // File i is i minutes old, so the lowest numbers stay: with 101 logs only log1100.log, i =
    // 100, is removed.
    for (int i = 0; i < c.logFiles; ++i)
        EXPECT_EQ(fs::exists(folder_ / ("log" + std::to_string(1000 + i) + ".log")), i < c.remainingLogs)
            << i;
    for (int i = 0; i < c.otherFiles; ++i)
        EXPECT_TRUE(fs::exists(folder_ / ("other" + std::to_string(i) + ".txt")));
    EXPECT_TRUE(fs::exists(folder_ / ".hidden.log"));
}

// The cases lie on both sides of the limit: 100 logs all stay, 101 lose one and 105 lose five.
// Five other files beside 100 logs make 105 MiB, yet no log goes.
INSTANTIATE_TEST_SUITE_P(Limits, CleanLogTest,
                         ::testing::Values(CleanCase{"ExactlyTheLimit", 100, 0, 100},
                                           CleanCase{"OneOver", 101, 0, 100},
                                           CleanCase{"ManyOver", 105, 0, 100},
                                           CleanCase{"OtherKindsNotCounted", 100, 5, 100},
                                           CleanCase{"Few", 3, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
