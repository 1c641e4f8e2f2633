/*
 * Checks how the system layer starts the write filter library, hands commits and switches to it,
 * and turns its exceptions into a false result plus log lines. Without a filter, commits work on
 * the disk and the switches return false; with the scripted filter, the script records the calls
 * and its hooks inject failures. The module's state outlives a single test and a second start
 * returns false, so the order is: shut down, install the filter or the edition override, start,
 * then commit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "corelib/tests/scripted_write_filter.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"

namespace fs = std::filesystem;
namespace wf = zr::writefilter;

namespace {

class SystemWriteFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        // A start left over from an earlier test in this process would make this test's
        // InitWriteFilter() return false, so the module is reset before anything else.
        ShutdownWriteFilter();
        wf::setFilterPlatform({});
        SetEmbeddedWindowsOverride(std::nullopt);
        // The process id and the test name keep test processes that run side by side out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("koa-wfmod-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        script_ = std::make_shared<WriteFilterScript>();
        // Taken last, so that nothing posted during the reset above appears in the first logged().
        mark_ = GetLog()->Posted();
    }
    void TearDown() override {
        ShutdownWriteFilter();
        wf::setFilterPlatform({});
        SetEmbeddedWindowsOverride(std::nullopt);
        fs::remove_all(dir_);
    }

    // Texts posted to the log since the last call.
    std::vector<std::string> logged() {
        std::vector<std::string> texts;
        // Reads the entries from mark_ up to but not including this end, then moves the mark
        // there. Each text is therefore returned once, and a test that checks the same texts twice
        // must keep the result.
        const uint32_t end = GetLog()->Posted();
        for (uint32_t k = mark_; k < end; ++k) {
            ZRFlog::LogEntry entry;
            if (GetLog()->ReadEntry(k, entry)) texts.emplace_back(entry.text);
        }
        mark_ = end;
        return texts;
    }
    std::string file(const std::string& name) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the caller gets the path.
        std::ofstream(p) << "data";
        return p.string();
    }

    fs::path dir_;
    std::shared_ptr<WriteFilterScript> script_;
    uint32_t mark_ = 0;
};

using Texts = std::vector<std::string>;

TEST_F(SystemWriteFilter, WithoutAFilterTheStartSucceedsAndCommitsFlushToDisk) {
    // A library that cannot be loaded does not fail the start here; the embedded edition is the
    // case where it does.
    EXPECT_TRUE(InitWriteFilter());
    EXPECT_EQ(logged(), (Texts{"writefilterlib: version '1.8.2' initializing...",
                               "writefilterlib: 'cannot load library 'fbwflib.so''",
                               "writefilterlib: write filter not available on this machine"}));
    EXPECT_FALSE(WriteFilterAvailable());
    EXPECT_FALSE(EmbeddedWindows());

    EXPECT_TRUE(CommitFile(file("params/Settings.par")));
    EXPECT_FALSE(CommitFile((dir_ / "missing.par").string()));  // nothing there to make persistent
    EXPECT_TRUE(CommitDirectory(dir_.string()));
    EXPECT_FALSE(EnableWriteFilter());
    EXPECT_FALSE(DisableWriteFilter());
    EXPECT_FALSE(IsWriteFilterEnabled());
    EXPECT_TRUE(logged().empty());

    EXPECT_FALSE(InitWriteFilter());  // runs once
    EXPECT_TRUE(logged().empty());
}

// A path that is not valid UTF-8 (a file name in the 8-bit code page) never makes a commit throw:
// without a filter its bytes name the file; a filter cannot be given it, and the commit fails.
TEST_F(SystemWriteFilter, NonUtf8PathsCommitWithoutThrowing) {
    ASSERT_TRUE(InitWriteFilter());
    // 0xE9 opens a three-byte UTF-8 sequence, but '.' (0x2E) follows instead of a continuation
    // byte, so the name is invalid.
    const std::string ansi = file("caf\xe9.par");
    EXPECT_TRUE(CommitFile(ansi));
    EXPECT_FALSE(CommitFile((dir_ / "na\xefve.par").string()));  // does not exist
    EXPECT_FALSE(CommitDirectory(dir_.string()));                // its files cannot be listed as wide paths
    logged();

    ShutdownWriteFilter();
    useScriptedWriteFilter(script_);
    ASSERT_TRUE(InitWriteFilter());
    // The start is recorded as "init". With that removed, an empty list below shows that the path
    // never reached the filter.
    script_->calls.clear();
    EXPECT_FALSE(CommitFile(ansi));
    EXPECT_TRUE(script_->calls.empty());
    EXPECT_EQ(logged().back(), "writefilterlib: '" + ansi + "' commit failed (-1)");
}

// A file that os::replaceFileAtomically wrote is already on the disk: only a filter gets a commit.
TEST_F(SystemWriteFilter, ReplacedFilesGoToTheFilterOnly) {
    ASSERT_TRUE(InitWriteFilter());
    EXPECT_TRUE(CommitReplacedFile((dir_ / "missing.par").string()));  // nothing is flushed again
    ShutdownWriteFilter();
    useScriptedWriteFilter(script_);
    ASSERT_TRUE(InitWriteFilter());
    script_->calls.clear();
    EXPECT_TRUE(CommitReplacedFile(file("Motion.par")));
    EXPECT_EQ(script_->calls, Texts{"commit " + (dir_ / "Motion.par").string()});
}

TEST_F(SystemWriteFilter, EmbeddedEditionWithoutAFilterFailsTheStart) {
    SetEmbeddedWindowsOverride(true);
    EXPECT_FALSE(InitWriteFilter());
    EXPECT_FALSE(EmbeddedWindows());  // the start ended before recording it
    // Shutting down between attempts makes each result come from the override and the missing
    // filter, not from an earlier start.
    ShutdownWriteFilter();
    EXPECT_FALSE(InitWriteFilterStrict());
    ShutdownWriteFilter();
    SetEmbeddedWindowsOverride(false);
    EXPECT_TRUE(InitWriteFilterStrict());
    EXPECT_TRUE(InitEmbeddedInfo());
    EXPECT_FALSE(EmbeddedWindows());
}

TEST_F(SystemWriteFilter, CommitsGoToTheFilterAsAbsolutePaths) {
    useScriptedWriteFilter(script_);
    SetEmbeddedWindowsOverride(true);
    ASSERT_TRUE(InitWriteFilter());
    EXPECT_TRUE(WriteFilterAvailable());
    EXPECT_TRUE(EmbeddedWindows());
    EXPECT_EQ(logged().back(), "writefilterlib: initialization completed");

    // The file need not exist, because the script only records the call. The relative path arrives
    // joined to the current directory.
    EXPECT_TRUE(CommitFile("data/users.dat"));
    EXPECT_EQ(script_->calls.back(), "commit " + (fs::current_path() / "data/users.dat").string());

    // The exception ends inside CommitFile: its text is logged first, then the failure line with
    // the path as the caller gave it, not the absolute one.
    script_->onCall = [] { throw wf::WriteFilterException("cannot commit file 'x' (error code = 0x5)"); };
    EXPECT_FALSE(CommitFile("data/users.dat"));
    EXPECT_EQ(logged(), (Texts{"writefilterlib: 'cannot commit file 'x' (error code = 0x5)'",
                               "writefilterlib: 'data/users.dat' commit failed (-1)"}));
}

TEST_F(SystemWriteFilter, SwitchesAndStateGoToTheFilter) {
    useScriptedWriteFilter(script_);
    ASSERT_TRUE(InitWriteFilter());
    EXPECT_TRUE(EnableWriteFilter());
    EXPECT_TRUE(DisableWriteFilter());
    // The two values are kept opposite, so the checks show that the answer follows the first one.
    script_->state = {true, false};
    EXPECT_TRUE(IsWriteFilterEnabled());
    script_->state = {false, true};
    EXPECT_FALSE(IsWriteFilterEnabled());
    script_->onCall = [] { throw wf::WriteFilterException("refused"); };
    EXPECT_FALSE(EnableWriteFilter());
    EXPECT_FALSE(DisableWriteFilter());
    // The first value would now give true, so the false below can only come from the exception
    // that onCall still throws.
    script_->state = {true, true};
    EXPECT_FALSE(IsWriteFilterEnabled());
}

TEST_F(SystemWriteFilter, CommitDirectoryStopsAtTheFirstFailure) {
    useScriptedWriteFilter(script_);
    ASSERT_TRUE(InitWriteFilter());
    file("a.txt");
    file("b/c.txt");
    file("d.txt");
    int commits = 0;
    // Set after the start, so "init" is not counted: a.txt is commit 1, b/c.txt is commit 2 and
    // throws, d.txt is not tried. The script records a call before the hook throws, which is why
    // b/c.txt is in the expected list.
    script_->onCall = [&] {
        if (++commits == 2) throw wf::WriteFilterException("full");
    };
    EXPECT_FALSE(CommitDirectory(dir_.string()));
    const Texts expected{"init", "commit " + (dir_ / "a.txt").string(),
                         "commit " + (dir_ / "b/c.txt").string()};
    EXPECT_EQ(script_->calls, expected);
}

TEST_F(SystemWriteFilter, OtherStartFailuresKeepCommitsGoingToTheLibrary) {
    // The hook must be in place before InitWriteFilter(), which is where it fires.
    script_->onInit = [] { throw wf::WriteFilterException("security refused"); };
    useScriptedWriteFilter(script_);
    EXPECT_FALSE(InitWriteFilter());
    EXPECT_TRUE(WriteFilterAvailable());
    EXPECT_EQ(logged().back(), "writefilterlib: initialization failed (-1)");

    // The failed start does not fall back to flushing on the disk: the library gets the commit and
    // refuses it.
    EXPECT_FALSE(CommitFile("Settings.par"));
    EXPECT_EQ(logged(), (Texts{"writefilterlib: 'bad api call (library not initialized)'",
                               "writefilterlib: 'Settings.par' commit failed (-1)"}));
    ShutdownWriteFilter();
    EXPECT_FALSE(WriteFilterAvailable());
}

}  // namespace
