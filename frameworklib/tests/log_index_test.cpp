/*
 * Runs the log indexing on real files in a scratch folder and checks the text of errors.index and
 * history.index. The fixture makes a ZRFlog without a writer thread; a test writes aged log files,
 * then calls CreateErrorLogThread itself for its 1 or 0, or starts it through the log. A line
 * posted afterwards shows whether the index files were handed over. The last tests pack the folder
 * with a zip program and check the archive, or check that a failed run returns nothing.
 */
#include "frameworklib/log/log_index.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <cstring>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

namespace fs = std::filesystem;

class LogIndexTest : public WorkFolderTest {
  protected:
    void SetUp() override {
        // The base goes first because the log's folder, "Logs", is relative to the work folder.
        WorkFolderTest::SetUp();
        ZRFlog::Options options;
        options.folder = "Logs";
        options.startWriter = false;
        log_ = std::make_unique<ZRFlog>(options);
    }
    void TearDown() override {
        // The log is destroyed before the base takes the folder down, as it may still have files
        // open there.
        log_.reset();
        WorkFolderTest::TearDown();
    }

    // A log file whose last write lies `age` seconds back.
    void WriteLog(const std::string& name, const std::string& content, int age) {
        WriteFile(fs::path("Logs") / name, content);
        // A larger age gives an older file, so ages 300, 200, 100 and 50 are indexed in that
        // order.
        const utimbuf times{1'700'000'000 - age, 1'700'000'000 - age};
        utime(("Logs/" + name).c_str(), &times);
    }

    // Posts a "SetError:" line through an open log file: indexed only when the files were handed over.
    void PostIndexedLine() {
        log_->OpenFile(false);
        LogPrintf(log_.get(), 0, "SetError: 905 = live");
        log_->Flush();
        log_->Stop();
    }

    std::unique_ptr<ZRFlog> log_;
};

constexpr const char* kFirstLog =
    "01/01/23 10:00:00.000 ZRF: Starting log\r\n"
    "01/01/23 10:00:00.001 MainApp: Booting Version 7.78.4\r\n"
    "01/01/23 10:00:01.000 MainApp: SetError: 905 = <Boot failed>; retry\r\n"
    "01/01/23 10:00:02.000 MainApp: Version 9.9 not taken: only the first\r\n";
constexpr const char* kContinuedLog =
    "01/01/23 11:00:00.000 ZRF: continued from previous log (part 2)\r\n"
    "01/01/23 11:00:00.001 MainApp: Booting Version 1.0\r\n"
    "01/01/23 11:00:01.000 Control: SetError: 501 = a\r\n"
    "01/01/23 11:00:01.000 Control: SetError: 502 = b\r\n";

TEST_F(LogIndexTest, RebuildIndexesEveryLogFileOldestFirst) {
    const std::string longLine = "01/01/23 12:00:00.000 MainApp: " + std::string(200, 'x') + " SetError: 7\n";
    WriteLog("b.log", kContinuedLog, 200);
    WriteLog("a.log", kFirstLog, 300);
    WriteLog("c.log", "", 100);
    WriteLog("d.log", "line one\nline two without version\n" + longLine, 50);
    WriteFile("Logs/other.txt", "SetError: not a log file\n");

    EXPECT_EQ(CreateErrorLogThread(log_.get()), 1);
    PostIndexedLine();

    const std::string errors = ReadFile("Logs/errors.index");
    const std::string expected =
        std::string("a.log;2;01/01/23 10:00:01.000 MainApp: SetError: 905 = <Boot failed>; retry\r\n") +
        "b.log;2;01/01/23 11:00:01.000 Control: SetError: 501 = a\r\n" +
        "b.log;3;01/01/23 11:00:01.000 Control: SetError: 502 = b\r\n" + "d.log;3;" +
        longLine.substr(199, longLine.size() - 200) + "\r\n";
    ASSERT_GE(errors.size(), expected.size());
    EXPECT_EQ(errors.substr(0, expected.size()), expected);
    EXPECT_NE(errors.find("SetError: 905 = live", expected.size()), std::string::npos);

    const std::string history = ReadFile("Logs/history.index");
    // The fields are file, size, kind and text, with kind 1 for a started log, 2 for a continued
    // one and 0 for an empty one. d.log has no start line and no version, yet counts as started,
    // with a blank where the version would follow. Its size is 9 + 25 = 34 bytes for the short
    // lines plus the long one.
    const std::string expectedHistory =
        "a.log;" + std::to_string(std::strlen(kFirstLog)) + ";1;Starting log Version 7.78.4\r\n" + "b.log;" +
        std::to_string(std::strlen(kContinuedLog)) + ";2;continued from previous log (part 2)\r\n" +
        "c.log;0;0;Empty log\r\n" + "d.log;" + std::to_string(34 + longLine.size()) + ";1;Starting log \r\n";
    EXPECT_EQ(history.substr(0, expectedHistory.size()), expectedHistory);
    EXPECT_FALSE(fs::exists("Logs/errors.index.new"));
    EXPECT_FALSE(fs::exists("Logs/history.index.new"));
}

TEST_F(LogIndexTest, PresentIndexesAreOnlyOpenedForAppending) {
    WriteLog("a.log", kFirstLog, 300);
    WriteFile("Logs/errors.index", "kept;0;line\r\n");
    WriteFile("Logs/history.index", "kept;1;0;Empty log\r\n");
    EXPECT_EQ(CreateErrorLogThread(log_.get()), 1);
    PostIndexedLine();
    EXPECT_EQ(ReadFile("Logs/errors.index").rfind("kept;0;line\r\n", 0), 0u);
    EXPECT_EQ(ReadFile("Logs/errors.index").find("a.log"), std::string::npos);
    EXPECT_NE(ReadFile("Logs/errors.index").find("SetError: 905 = live"), std::string::npos);
    EXPECT_EQ(ReadFile("Logs/history.index").rfind("kept;1;0;Empty log\r\n", 0), 0u);
}

// The indexes are rebuilt as a pair: errors.index exists here, but is replaced because
// history.index is missing.
TEST_F(LogIndexTest, OneMissingIndexRebuildsBoth) {
    WriteLog("a.log", kFirstLog, 300);
    WriteFile("Logs/errors.index", "stale;0;line\r\n");
    EXPECT_EQ(CreateErrorLogThread(log_.get()), 1);
    EXPECT_EQ(ReadFile("Logs/errors.index").find("stale"), std::string::npos);
    EXPECT_EQ(ReadFile("Logs/history.index").rfind("a.log;", 0), 0u);
}

TEST_F(LogIndexTest, IndexesThatCannotBeCreatedIndexNothing) {
    fs::create_directories("Logs/history.index.new");  // in the way of the rebuild
    WriteLog("a.log", kFirstLog, 300);
    EXPECT_EQ(CreateErrorLogThread(log_.get()), 0);
    PostIndexedLine();
    // Nothing stood in the way of errors.index itself, but one index without the other is not put
    // in place, and the live line does not create it either.
    EXPECT_FALSE(fs::exists("Logs/errors.index"));
    EXPECT_FALSE(fs::exists("Logs/history.index"));
}

// An index that is not a regular file is not written: a pipe in its place or in the place of the
// rebuild's file would hold the start for ever.
TEST_F(LogIndexTest, IndexesThatAreNoRegularFilesIndexNothingAndHoldNothing) {
    WriteLog("a.log", kFirstLog, 300);
    // With errors.index blocked both indexes exist, so opening for append meets the obstacle. With
    // errors.index.new blocked errors.index is missing, so the rebuild meets it.
    for (const char* name : {"Logs/errors.index", "Logs/errors.index.new"})
        for (const koa_test::Unreadable how : {koa_test::Unreadable::kPipe, koa_test::Unreadable::kFolder}) {
            SCOPED_TRACE(std::string(name) + ", " + koa_test::UnreadableName(how));
            for (const char* stale : {"Logs/errors.index", "Logs/errors.index.new", "Logs/history.index"})
                fs::remove_all(stale);
            WriteFile("Logs/history.index", "kept;1;0;Empty log\r\n");
            koa_test::MakeUnreadable(name, how);
            EXPECT_EQ(CreateErrorLogThread(log_.get()), 0);
            EXPECT_TRUE(koa_test::StillUnreadable(name, how));
        }
}

TEST_F(LogIndexTest, StartedThreadHandsTheFilesToTheWriter) {
    WriteLog("a.log", kFirstLog, 300);
    log_->StartErrorLogThread();
    log_->StartErrorLogThread();  // once only
    PostIndexedLine();            // Stop waits for the rebuild first
    EXPECT_NE(ReadFile("Logs/errors.index").find("a.log;2;"), std::string::npos);
    EXPECT_NE(ReadFile("Logs/history.index").find("a.log;"), std::string::npos);
}

TEST_F(LogIndexTest, ZipLogsGivesAnArchiveThatUnzipAccepts) {
    WriteLog("a.log", kFirstLog, 300);
    fs::create_directories("Logs/sub");
    WriteFile("Logs/sub/b.txt", "nested");
    WriteFile(kLogArchiveName, "stale archive");
    log_->OpenFile(false);
    const std::vector<uint8_t> archive = log_->ZipLogs();
    ASSERT_FALSE(archive.empty());
    EXPECT_FALSE(fs::exists(kLogArchiveName));  // deleted once read
    WriteFile("check.zip", std::string(archive.begin(), archive.end()));
    EXPECT_EQ(os::runProgram({"unzip", "-t", "-q", (root_ / "check.zip").string()}, std::chrono::seconds(60)),
              0);
    // The pipeline's status is that of grep, 0 when the nested file is listed, so this shows that
    // subfolders are packed too.
    const auto listed = os::runProgram({"sh", "-c", "unzip -l check.zip | grep -q 'Logs/sub/b.txt'"});
    EXPECT_EQ(listed, 0);
}

TEST_F(LogIndexTest, FailedOrLateZipNeverGivesTheStaleArchive) {
    WriteLog("a.log", kFirstLog, 300);
    // exec turns the shell into the sleep itself, so the started process has no child that could
    // outlive it. Its 30 s are far beyond the 100 ms limit below.
    WriteFile("slowzip", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions("slowzip", fs::perms(0755));
    const struct {
        const char* name;
        std::string program;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"zip fails", "false", std::chrono::seconds(60)},
        {"zip missing", "no-such-zip-program", std::chrono::seconds(60)},
        {"zip too slow", (root_ / "slowzip").string(), std::chrono::milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kLogArchiveName, "stale archive");
        EXPECT_TRUE(ZipFolder("Logs", kLogArchiveName, c.limit, c.program).empty());
        EXPECT_FALSE(fs::exists(kLogArchiveName));
    }
}

}  // namespace
