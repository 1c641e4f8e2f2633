/*
 * Checks the framework's helpers for time text, checksums, line files, random numbers, version
 * lists and update files against fixed expected results. Tests that need files build them in a
 * temporary folder of their own through makeTempDir and writeFile, then delete it at the end. The
 * local time test changes state of the whole process, the TZ variable and the embedded override,
 * and must put both back before later tests run. The random number tests depend on call order,
 * since each draw changes the table that generators share.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frameworklib/app/utilities.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/tests/unreadable_file.h"

namespace fs = std::filesystem;

namespace {

// The process id and the tag keep parallel runs and separate tests apart, as in
// "koa-util-4711-lines" for process 4711. Leftovers under the same name are deleted first, so the
// folder starts empty; the caller removes it afterwards.
fs::path makeTempDir(const std::string& tag) {
    const fs::path dir = fs::temp_directory_path() / ("koa-util-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps "\r\n" as written on every platform. The temporary stream closes at the end of
// the statement, so the content is on disk when the function returns.
void writeFile(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// 2023-11-14 22:13:20 UTC
constexpr int64_t kTime = 1'700'000'000;

TEST(FormatTime, FlagsTable) {
    struct Case {
        int32_t flags;
        int64_t seconds;
        int32_t ms;
        const char* expected;
    };
    // A duration shows days only once there is one, but hours even when zero: 59 gives "0:00:59".
    // It also overrides the other flags, so 3661 seconds with date and milliseconds added is still
    // "1:01:01".
    const Case cases[] = {
        {kTimeDuration, 86400 + 3600 + 60 + 1, 0, "1:01:01:01"},
        {kTimeDuration, 3600 + 60 + 1, 0, "1:01:01"},
        {kTimeDuration, 59, 0, "0:00:59"},
        {kTimeDuration | kTimeDate | kTimeMilliseconds, 3661, 5, "1:01:01"},
        {kTimeDate, kTime, 0, "14/11/23 "},
        {kTimeLongDate, kTime, 0, "14/11/2023 "},
        {kTimeClock, kTime, 0, "22:13:20"},
        {kTimeMilliseconds, kTime, 7, ".007"},
        {kTimeCompactDate, kTime, 0, "231114"},
        {kTimeHourMinute, kTime, 0, "22:13"},
        {kTimeDate | kTimeClock | kTimeMilliseconds, kTime, 45, "14/11/23 22:13:20.045"},
        // Every piece at once, in the fixed order, longer than the old 40-character buffers.
        {0x77, kTime, 45, "14/11/23 14/11/2023 22:13:20.04523111422:13"},
        // Seconds 0: the dates are zeros without the trailing blank; times show the epoch.
        {kTimeDate | kTimeClock, 0, 0, "00/00/0000:00:00"},
        {kTimeLongDate | kTimeHourMinute, 0, 0, "00/00/000000:00"},
        {kTimeCompactDate, 0, 0, "700101"},
        {0, kTime, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTime(c.flags, c.seconds, c.ms, true), c.expected) << "flags " << c.flags;
    }
}

TEST(FormatTime, LocalTimeUsesTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    ::tzset();
    // Two hours on from 22:13:20 passes midnight, so the date must move to the 15th as well.
    EXPECT_EQ(FormatTime(kTimeDate | kTimeClock, kTime, 0, false), "15/11/23 00:13:20");
    EXPECT_EQ(FormatTime(kTimeClock, kTime, 0, true), "22:13:20");
    // An embedded system shows every time in UTC.
    SetEmbeddedWindowsOverride(true);
    InitEmbeddedInfo();
    EXPECT_EQ(FormatTime(kTimeClock, kTime, 0, false), "22:13:20");
    // The override outlives this test unless cleared, and InitEmbeddedInfo follows it here just as
    // it did when it was set.
    SetEmbeddedWindowsOverride(std::nullopt);
    InitEmbeddedInfo();
    // The old pointer is only tested for null here, which tells a variable that was unset from one
    // that was set but empty.
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

// Odd threads format a date and even ones a duration, so a result buffer shared between calls
// would soon show one thread the other's text.
TEST(FormatTime, ResultsOfConcurrentCallsStayApart) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string expected = t % 2 ? "14/11/23 22:13:20" : "0:00:59";
            const int32_t flags = t % 2 ? (kTimeDate | kTimeClock) : kTimeDuration;
            const int64_t seconds = t % 2 ? kTime : 59;
            for (int i = 0; i < 2000; ++i) {
                if (FormatTime(flags, seconds, 0, true) != expected) ++wrong;
            }
        });
    }
    // Joining comes before the count is read, and destroying a thread that is still joinable would
    // end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Crc32, StandardCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
    // With no bytes, the initial value and the final inversion of CRC-32 cancel out to 0.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    const uint8_t zeros[4] = {};
    // Zero bytes still change the checksum because CRC-32 starts from all ones; the length comes
    // from the array's type.
    EXPECT_EQ(Crc32(zeros), 0x2144DF1Cu);
}

TEST(TextLines, LinesAndFields) {
    const fs::path dir = makeTempDir("lines");
    writeFile(dir / "crlf.txt", "first line\r\na;;b\r\n");
    writeFile(dir / "nolf.txt", ";x;y\nlost last line");

    TextLines lines;
    lines.Load((dir / "crlf.txt").string());
    ASSERT_EQ(lines.lineCount(), 2);
    EXPECT_STREQ(lines.line(0), "first line");
    EXPECT_STREQ(lines.line(1), "a;;b");

    // Filled beforehand so that the checks can tell a slot set to null from one left untouched.
    const char* fields[3] = {"stale", "stale", "stale"};
    // Adjacent separators yield no empty field: "a;;b" gives "a" and "b", and the unused third
    // slot becomes null.
    EXPECT_EQ(lines.SplitLine(1, ";", fields), 2);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "b");
    EXPECT_EQ(fields[2], nullptr);
    // Index 7 is past the two lines loaded; the result is 0 and the old fields are cleared too.
    EXPECT_EQ(lines.SplitLine(7, ";", fields), 0);
    EXPECT_EQ(fields[0], nullptr);

    lines.Load((dir / "nolf.txt").string());
    // Text after the last line feed is not counted as a line, so "lost last line" is dropped.
    ASSERT_EQ(lines.lineCount(), 1);
    const char* two[2];
    EXPECT_EQ(lines.SplitLine(0, ";", two), 2);  // leading separator skipped
    EXPECT_STREQ(two[0], "x");
    EXPECT_STREQ(two[1], "y");

    lines.Load((dir / "missing.txt").string());
    EXPECT_EQ(lines.lineCount(), 0);
    // A file that opens but cannot be read gives no lines, and no exception.
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // Loading two good lines first proves that the failed load empties the object rather than
        // leaving old content.
        lines.Load((dir / "crlf.txt").string());
        const fs::path broken = dir / ("broken-" + std::to_string(static_cast<int>(how)) + ".txt");
        koa_test::MakeUnreadable(broken, how);
        lines.Load(broken.string());
        EXPECT_EQ(lines.lineCount(), 0);
    }
    fs::remove_all(dir);
}

TEST(RandomGenerator, SequenceForTwoSeeds) {
    struct Case {
        uint32_t seed;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {1, {269167349, 1169529124, 889801541, 1254073978, 374297457, 2065258565, 1482041942, 628309313}},
        {42, {1027013808, 356817829, 2117075593, 1129306135, 1383981850, 1701784690, 1400776669, 1154746546}},
    };
    for (const Case& c : cases) {
        // Each seed needs a fresh state, because drawing numbers alters the table.
        RandomState state(c.seed);
        RandomGenerator gen(state);
        for (int32_t expected : c.values) EXPECT_EQ(gen.Next(), expected) << "seed " << c.seed;
    }
}

TEST(RandomGenerator, GeneratorsShareTheTableEachWithItsOwnPositions) {
    RandomState state(1);
    RandomGenerator first(state);
    EXPECT_EQ(first.Next(), 269167349);
    EXPECT_EQ(first.Next(), 1169529124);
    EXPECT_EQ(first.Next(), 889801541);
    // A second generator starts again at words 3 and 0, which the first one has changed.
    RandomGenerator second(state);
    // The same start positions would give 269167349 again if the first generator had not altered
    // the table.
    EXPECT_EQ(second.Next(), 1990698504);
    EXPECT_EQ(second.Next(), 1147626010);
    EXPECT_EQ(second.Next(), 2022407554);
}

TEST(VersionList, EntriesReplacedByNameAndBounded) {
    VersionList list;
    bool wasEmpty = false;
    EXPECT_TRUE(list.AddVersion("Print engine", "7.78.4", &wasEmpty));
    EXPECT_TRUE(wasEmpty);
    EXPECT_TRUE(list.AddVersion("ZR Framework", "2.3.5", &wasEmpty));
    EXPECT_FALSE(wasEmpty);
    // A known name keeps its place and gets the new version, so the list still holds two entries.
    EXPECT_TRUE(list.AddVersion("ZR Framework", "2.3.6"));
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"Print engine: 7.78.4", "ZR Framework: 2.3.6"}));

    EXPECT_TRUE(list.AddVersion(std::string(70, 'n'), "1"));
    // The whole entry is cut to 63 characters, which here loses the end of the name and all of ":
    // 1".
    EXPECT_EQ(list.Entries().back(), std::string(63, 'n'));
    // Three entries exist already; 61 more, for i from 3 to 63, fill the list to its limit of 64.
    for (int i = 3; i < 64; ++i) EXPECT_TRUE(list.AddVersion("c" + std::to_string(i), "1"));
    EXPECT_FALSE(list.AddVersion("one too many", "1"));
    EXPECT_EQ(list.Entries().size(), 64u);
}

TEST(FindLatestUpdate, HighestNumberAcrossFolders) {
    const fs::path dir = makeTempDir("updates");
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a / "KTB204M-40.mhx");  // a folder, not a file
    // Only 12 and 9 qualify, and they compare as numbers, since as text "9" would sort after "12".
    // The rest fail on a missing or non-numeric number, a leading dot, another prefix or another
    // extension.
    for (const char* name : {"KTB204M-12.mhx", "KTB204M-9.mhx", "KTB204M-x.mhx", ".KTB204M-50.mhx",
                             "OTHER-60.mhx", "KTB204M-70.bin", "KTB204M-.mhx"}) {
        writeFile(a / name, "S0");
    }
    fs::create_directories(b);
    // Matches despite its letter case, but 11 loses to the 12 in the first folder.
    writeFile(b / "ktb204m-11.MHX", "S0");

    std::string path = "unchanged";
    EXPECT_EQ(FindLatestUpdate("KTB204M", "mhx", &path, {a.string(), b.string()}), 12);
    EXPECT_EQ(path, a.string() + "/KTB204M-12.mhx");

    writeFile(b / "ktb204m-13.MHX", "S0");
    EXPECT_EQ(FindLatestUpdate("KTB204M", "mhx", &path, {a.string(), b.string()}), 13);
    EXPECT_EQ(path, b.string() + "/ktb204m-13.MHX");

    path = "unchanged";
    // With no match, and one folder that does not exist, the result is 0 and the caller's path
    // stays as it was.
    EXPECT_EQ(FindLatestUpdate("KTB999", "mhx", &path, {a.string(), (dir / "none").string()}), 0);
    EXPECT_EQ(path, "unchanged");
    fs::remove_all(dir);
}

// The folder asked for in other letter case than on the disk: the path handed out is the one found.
TEST(FindLatestUpdate, PathAsSpeltOnTheDisk) {
    const fs::path dir = makeTempDir("updatecase");
    fs::create_directories(dir / "Updates");
    writeFile(dir / "Updates" / "KTB183-7.mhx", "S0");
    std::string path;
    EXPECT_EQ(FindLatestUpdate("ktb183", "MHX", &path, {(dir / "UPDATES").string()}), 7);
    EXPECT_EQ(path, (dir / "Updates" / "KTB183-7.mhx").string());
    // On a file system that respects case, only the spelling found on disk opens the file.
    EXPECT_TRUE(fs::is_regular_file(path));
    fs::remove_all(dir);
}

TEST(FindLatestUpdate, ApplicationFoldersStartWithTheFrameworkFolder) {
    const fs::path dir = makeTempDir("appupdates");
    fs::create_directories(dir / "Updates");
    writeFile(dir / "Updates" / "KTB183-7.mhx", "S0");
    ZRFapp app;
    // Needs to be a named string, because args keeps a pointer into it during parsing.
    const std::string arg = "-framework_path=" + dir.string();
    const char* args[] = {"KOAfw", arg.c_str()};
    app.ParseCommandLine(2, args);
    std::string path;
    // Without a folder list the search uses the application's folders, so the command line has to
    // be parsed first.
    EXPECT_EQ(FindLatestUpdate("KTB183", "mhx", &path), 7);
    EXPECT_EQ(path, (dir / "Updates").string() + "/KTB183-7.mhx");
    fs::remove_all(dir);
}

TEST(FindLatestUpdate, FoldersSearched) {
    // Backslashes become slashes, and the framework's folder comes before the one relative to the
    // working directory.
    EXPECT_EQ(UpdateFolders("fw\\data", false), (std::vector<std::string>{"fw/data/Updates", "Updates"}));
    const auto embedded = UpdateFolders("fw", true);
    ASSERT_EQ(embedded.size(), 1u);
    // The ending is not checked when KOA_DRIVE_ROOT is set in the environment.
    EXPECT_TRUE(embedded[0].ends_with("drive_c/Updates") || std::getenv("KOA_DRIVE_ROOT")) << embedded[0];
}

}  // namespace
