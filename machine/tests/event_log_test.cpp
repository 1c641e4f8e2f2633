// The event log as an independent reader sees its files (data/data_files.py, from the record layouts):
// the code table with its legacy conversion, the appended history and its repair, and readers that
// meet broken files.
#include "machine/events/event_log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "devices/tests/device_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/tests/unreadable_file.h"
#include "oslayer/time/clock.h"

namespace {

namespace fs = std::filesystem;
using data_script::ExpectFields;

// A fixed wall time lets the times of added records be compared exactly.
constexpr int32_t kNow = 1'700'000'000;

class EventLogTest : public ::testing::Test {
  protected:
    // Declared first, the folder exists before the log is constructed and goes away after it.
    WorkFolder folder_{"event_log"};
    os::TestClock clock_{true, os::Clock::Wall::time_point(std::chrono::seconds(kNow))};
    EventLog log_{clock_};
};

TEST_F(EventLogTest, FirstStartHasAnEmptyTableAndWritesNoFile) {
    // A missing code file is no error: loading returns 0, leaves each entry empty and creates
    // nothing.
    EXPECT_EQ(log_.Load(), 0);
    for (const EventCode& code : log_.Codes()) EXPECT_EQ(code, EventCode{});
    EXPECT_FALSE(fs::exists("events2.dat"));
    EXPECT_TRUE(log_.Read().empty());
}

TEST_F(EventLogTest, LegacyCodesFollowTheDefaultsAndAreSavedInTheNewFile) {
    data_script::Make("eventcodes-legacy", "events.dat");
    EXPECT_EQ(log_.Load(), 0);
    // 40 entries of 40 bytes each: code, remarks and 38 bytes of text. The five defaults come
    // first, so legacy entry n lands at index n + 5, and the last one to fit is entry 34 at index
    // 39 with code 20 + 34 = 54.
    ASSERT_EQ(fs::file_size("events2.dat"), 1600u);
    ExpectFields(data_script::Read("eventcodes", "events2.dat"),
                 {{"0.Code", "1"},
                  {"0.Remarks", "0"},
                  {"0.Description", "Pausa programmata"},
                  {"1.Code", "2"},
                  {"1.Remarks", "1"},
                  {"1.Description", "Pausa non programmata"},
                  {"2.Description", "Pulizia teste"},
                  {"3.Description", "Salto piega"},
                  {"4.Code", "5"},
                  {"4.Description", "Salto cucitura"},
                  {"5.Code", "20"},
                  {"5.Description", "Legacy 0"},
                  {"6.Remarks", "1"},
                  {"39.Code", "54"},  // the 35th legacy entry; the 36th is left out
                  {"39.Description", "Legacy 34"}});
    EXPECT_EQ(log_.Codes()[39].description, "Legacy 34");

    // From now on the new file is read, and the legacy one no longer counts.
    EventLog again(clock_);
    again.Load();
    EXPECT_EQ(again.Codes(), log_.Codes());
}

TEST_F(EventLogTest, ShortCodeFileLeavesTheRestEmptyAndEditedCodesAreSaved) {
    data_script::Make("eventcodes-legacy", "events.dat");
    // Two entries and the first 10 bytes of a third.
    WorkFolder::Write("events2.dat", WorkFolder::Read("events.dat").substr(0, 90));
    log_.Load();
    EventLog::CodeTable codes = log_.Codes();
    EXPECT_EQ(codes[0], (EventCode{20, 0, "Legacy 0"}));
    EXPECT_EQ(codes[1], (EventCode{21, 1, "Legacy 1"}));
    EXPECT_EQ(codes[2], (EventCode{22, 0, "Legacy 2"}));
    EXPECT_EQ(codes[3], EventCode{});

    // The text is longer than its field: 37 characters and the closing zero fill the 38 bytes, and
    // the rest is cut off.
    codes[3] = {7, 1, std::string(50, 'd')};
    EXPECT_EQ(log_.SaveCodes(codes), 0);
    ExpectFields(data_script::Read("eventcodes", "events2.dat"), {{"2.Description", "Legacy 2"},
                                                                  {"3.Code", "7"},
                                                                  {"3.Remarks", "1"},
                                                                  {"3.Description", std::string(37, 'd')},
                                                                  {"39.Code", "0"}});
}

TEST_F(EventLogTest, UnreadableCodeFileIsNeverOverwritten) {
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // The previous round's object has to go before the next kind can be put in its place.
        fs::remove_all("events2.dat");
        koa_test::MakeUnreadable("events2.dat", how);
        const LogLines lines;
        // Each kind gets a log of its own, so no state from an earlier failed loading carries
        // over.
        EventLog log(clock_);
        log.Load();
        // The failed loading is remembered, and Save then refuses with -1 so that an empty table
        // cannot replace contents that might still be recovered.
        EXPECT_EQ(log.Save(), -1);
        EXPECT_TRUE(koa_test::StillUnreadable("events2.dat", how));
        EXPECT_TRUE(lines.Contains("events2.dat could not be read at loading: it is kept"));
    }
}

// Entries as the program never writes them: each is told and left empty, the others are taken, and the
// file is kept as it is.
TEST_F(EventLogTest, DamagedCodeEntriesAreToldAndTheFileKept) {
    data_script::Make("eventcodes-legacy", "events.dat");
    // Five entries of 40 bytes: entry 0 stays intact as the control, and the other four are each
    // damaged in a different way.
    std::string bytes = WorkFolder::Read("events.dat").substr(0, 5 * EventCode::kSize);
    bytes[1 * EventCode::kSize + 1] = 2;                             // remarks neither 0 nor 1
    bytes[2 * EventCode::kSize + 4] = '\x01';                        // a control character in the text
    // Offset 39 is the entry's last byte, far behind the zero that ends "Legacy 3". The text would
    // still read correctly, but the leftover byte marks the entry as damaged.
    bytes[3 * EventCode::kSize + 39] = 'x';                          // a byte behind the text's zero
    std::fill_n(bytes.begin() + 4 * EventCode::kSize + 2, 38, 'y');  // no zero at all
    WorkFolder::Write("events2.dat", bytes);
    const LogLines lines;
    log_.Load();
    const EventLog::CodeTable codes = log_.Codes();
    EXPECT_EQ(codes[0], (EventCode{20, 0, "Legacy 0"}));
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(codes[i], EventCode{}) << i;
        EXPECT_TRUE(lines.Contains("events2.dat: entry " + std::to_string(i) + " is damaged, not used")) << i;
    }
    EXPECT_TRUE(lines.Contains("events2.dat is damaged: it is kept as it is"));
    // Saving is refused even for the table just taken from the log, because it lacks the four
    // damaged entries and would wipe out their bytes.
    EXPECT_EQ(log_.SaveCodes(codes), -1);
    EXPECT_EQ(WorkFolder::Read("events2.dat"), bytes);
}

TEST_F(EventLogTest, AppendedRecordsAreWrittenAsTheLayoutSays) {
    data_script::Make("events3", "events.log");
    EventLogEntry entry;
    entry.duration = 95;
    entry.metres = 12.25f;
    entry.code = 141;
    entry.description = std::string(40, 'D');
    entry.notes = std::string(80, 'n');
    // The script's file holds three records, so the new one gets index 3. The given time is also
    // written back into the caller's entry.
    EXPECT_EQ(log_.Append(entry, 1'650'000'000), 3);
    EXPECT_EQ(entry.time, 1'650'000'000);
    // Add takes no time from its caller: the record gets that of the test clock, kNow.
    EXPECT_EQ(log_.Add(2, "Pausa non programmata", "operator"), 4);

    // The independent reader sees the texts cut to 37 and 76 characters, which leaves one byte for
    // the zero in fields of 38 and 77.
    ExpectFields(data_script::Read("events", "events.log"), {{"2.Description", "Event 2"},
                                                             {"3.Time", "1650000000"},
                                                             {"3.Duration", "95"},
                                                             {"3.Metres", "12.25"},
                                                             {"3.Code", "141"},
                                                             {"3.Description", std::string(37, 'D')},
                                                             {"3.Notes", std::string(76, 'n')},
                                                             {"3.Tails", "zero"},
                                                             {"4.Time", std::to_string(kNow)},
                                                             {"4.Duration", "0"},
                                                             {"4.Metres", "0"},
                                                             {"4.Code", "2"},
                                                             {"4.Description", "Pausa non programmata"},
                                                             {"4.Notes", "operator"},
                                                             {"4.Tails", "zero"}});
    const std::vector<EventLogEntry> events = log_.Read();
    ASSERT_EQ(events.size(), 5u);
    // Record 1 comes from the script, so these checks cover the reading of a record that the log
    // did not write itself.
    EXPECT_EQ(events[1].time, kNow + 1);
    EXPECT_EQ(events[1].duration, 330);
    EXPECT_EQ(events[1].metres, 16.5f);
    EXPECT_EQ(events[1].code, 11);
    EXPECT_EQ(events[1].notes, "note 1");
    EXPECT_EQ(events[4].notes, "operator");
}

TEST_F(EventLogTest, TornLastRecordIsCutOffBeforeTheNextAppend) {
    data_script::Make("events-torn", "events.log");  // 2 records and 50 bytes
    // A partial record is not read.
    EXPECT_EQ(log_.Read().size(), 2u);
    const LogLines lines;
    // The file has 2 x 128 + 50 = 306 bytes. The append first cuts it to 256 and then adds 128,
    // which gives 384 and index 2. Without the cut the new record would start 50 bytes too late
    // and be read shifted.
    EXPECT_EQ(log_.Add(3, "Pulizia teste", ""), 2);
    EXPECT_TRUE(lines.Contains("events.log: a torn record of 50 bytes at the end is cut off"));
    EXPECT_EQ(fs::file_size("events.log"), 3u * 128);
    ExpectFields(data_script::Read("events", "events.log"), {{"1.Description", "Event 1"}, {"2.Code", "3"}});
}

// A pipe in the history's place is never opened for writing: without a reader that would never return.
TEST_F(EventLogTest, HistoryThatCannotBeReadOrWrittenGivesNothing) {
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        fs::remove_all("events.log");
        koa_test::MakeUnreadable("events.log", how);
        const LogLines lines;
        EXPECT_TRUE(log_.Read().empty());
        EXPECT_EQ(log_.Add(1, "Pausa programmata", ""), -1);
        EXPECT_TRUE(koa_test::StillUnreadable("events.log", how));
        // Both messages are looked for, one from Read and one from Add. Only their beginnings are
        // compared, as the reason after the colon is left open here.
        const std::vector<std::string> logged = lines.From("MainApp");
        for (const std::string prefix : {"cannot read events.log: ", "cannot append to events.log: "}) {
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
                return line.starts_with(prefix);
            })) << prefix;
        }
    }
}

// Appends from several threads: every record is whole and has its own index.
TEST_F(EventLogTest, ConcurrentAppendsGetTheirOwnIndexes) {
    constexpr int kThreads = 4, kEach = 25;
    // Each thread adds to its own inner list, so the test itself needs no lock.
    std::vector<std::vector<int>> indexes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                indexes[t].push_back(log_.Add(100 + t, "thread", std::to_string(i)));
        });
    for (std::thread& thread : threads) thread.join();
    std::set<int> all;
    for (const auto& list : indexes) all.insert(list.begin(), list.end());
    // 100 different indexes with 0 as the lowest and 99 as the highest leave neither a duplicate
    // nor a gap.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 0);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach - 1);
    const std::vector<EventLogEntry> events = log_.Read();
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            // The index returned by Add has to lead back to that very record: the fifth append of
            // thread 2 must be found with code 102 and notes "4".
            const EventLogEntry& e = events[static_cast<size_t>(indexes[t][static_cast<size_t>(i)])];
            EXPECT_EQ(e.code, 100 + t);
            EXPECT_EQ(e.notes, std::to_string(i));
        }
    }
}

}  // namespace
