// The machine data files as an independent reader sees them (a Python reader written from the record
// layouts), the conversion of older files made by that script, and the clean-up on loading.
#include "machine/data/machine_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "devices/tests/device_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/data/ink_names.h"
#include "machine/data/order_number.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/tests/file_size_limit.h"
#include "oslayer/tests/unreadable_file.h"
#include "oslayer/time/clock.h"

namespace {

namespace fs = std::filesystem;

using data_script::ExpectFields;
using data_script::Fields;

// Returns the fields as text under keys made of record index and field name, such as "1.EndTime".
// A key that is missing shows that the file has no such record, which the tests use to prove that
// nothing extra was written.
Fields ReadWithScript(const std::string& kind, const std::string& file) {
    return data_script::Read(kind, file);
}
// Writes a test file of the named kind with content fixed in the script, so the expected values in
// the tests have to agree with the script.
void MakeWithScript(const std::string& kind, const std::string& file) {
    data_script::Make(kind, file);
}

// The tests use plain relative file names, which belong to the work folder. It is declared first,
// so it is there before data_ is built and goes only after data_ is gone.
class MachineDataTest : public ::testing::Test {
  protected:
    WorkFolder folder_{"machine_data"};
    // The wall clock starts at 1700000000 and moves only when a test advances it. Dates that the
    // code stamps itself can therefore be compared exactly.
    os::TestClock clock_{true, os::Clock::Wall::time_point(std::chrono::seconds(1'700'000'000))};
    MachineData data_{clock_};
};

// A job with a value in nearly every field. Negative values such as headGap -25, and values above
// 32767 such as 65535 and 40000, would come back changed if a field were written or read with the
// wrong sign or width.
PrintJobRecord SampleJob(const std::string& name, int64_t start) {
    PrintJobRecord job;
    job.name = name;
    job.user = "operator";
    job.direction = 2;
    job.printMode = 7;
    job.width = 1800;
    job.requestedLength = 5000;
    job.printedLength = 4321;
    job.startTime = start;
    job.endTime = start + 600;
    job.media = "Cotton 140";
    job.headGap = -25;
    // The order is type, part number, colour, soft, normal, strong, amount to print and amount to
    // clean. The second ink sits at index 7, the far end of those used here, although inkCount is
    // 2: the record keeps it, but counting inks by inkCount does not reach it.
    job.inks[0] = {"[R] Huntsman Novacron XKS", "PN-1", 1, 1, 2, 3, 12.5f, 0.75f};
    job.inks[7] = {"[A] Nippon Kayaku", "", 11, 0, 0, 9, 1.5f, 2.0f};
    job.status = PrintJobRecord::kStatusError;
    job.inkCount = 2;
    job.activeRows = 3;
    job.foldDetected = 65535;
    job.pauseCounter = 4;
    job.pauseTime = 90;
    job.errorCode = 310;
    job.errorSub1 = -1;
    job.errorSub2 = 2;
    job.firstEvent = 17;
    job.eventCount = 5;
    job.order = "ORD-77";
    job.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    job.firingPresent = 1;
    job.fireDensity = 2;
    job.firePulses = 3;
    job.shadedSize = 300;
    job.fireCount = 40000;
    job.fireDistance = 12;
    return job;
}

TEST_F(MachineDataTest, PrintJobsAreWrittenAsTheLayoutSaysAndTheLastIsOverwritten) {
    data_.LoadPrintJobs();
    // With true the job is added as a new record, with false the last record is written again. A
    // job is stored with true when it starts and with false when it ends, so two jobs and three
    // saves leave two records.
    ASSERT_TRUE(data_.SavePrintJob(SampleJob("first", 1'700'000'000), true));
    PrintJobRecord second = SampleJob("second", 1'700'001'000);
    second.endTime = 0;
    ASSERT_TRUE(data_.SavePrintJob(second, true));
    second.endTime = 1'700'002'000;
    second.printedLength = 99;
    ASSERT_TRUE(data_.SavePrintJob(second, false));

    // Two records of 1024 bytes each. A third save that had added a record would give 3072.
    EXPECT_EQ(fs::file_size("printjobs5.dat"), 2048u);
    const Fields f = ReadWithScript("jobs5", "printjobs5.dat");
    // Only the fields named here are compared. The entry "0.Tail" checks that the bytes behind the
    // last field are zero, so no leftover memory gets into the file.
    ExpectFields(f, {{"0.Name", "first"},
                     {"0.User", "operator"},
                     {"0.Direction", "2"},
                     {"0.PrintMode", "7"},
                     {"0.Width", "1800"},
                     {"0.RequestedLength", "5000"},
                     {"0.PrintedLength", "4321"},
                     {"0.StartTime", "1700000000"},
                     {"0.EndTime", "1700000600"},
                     {"0.Media", "Cotton 140"},
                     {"0.HeadGap", "-25"},
                     {"0.Ink0.Type", "[R] Huntsman Novacron XKS"},
                     {"0.Ink0.PartNumber", "PN-1"},
                     {"0.Ink0.Color", "1"},
                     {"0.Ink0.Soft", "1"},
                     {"0.Ink0.Normal", "2"},
                     {"0.Ink0.Strong", "3"},
                     {"0.Ink0.ToPrint", "12.5"},
                     {"0.Ink0.ToClean", "0.75"},
                     {"0.Ink7.Type", "[A] Nippon Kayaku"},
                     {"0.Ink7.Color", "11"},
                     {"0.Ink7.Strong", "9"},
                     {"0.Ink7.ToClean", "2"},
                     {"0.Status", "4"},
                     {"0.InkCount", "2"},
                     {"0.ActiveRows", "3"},
                     {"0.FoldDetected", "65535"},
                     {"0.PauseCounter", "4"},
                     {"0.PauseTime", "90"},
                     {"0.Error", "310"},
                     {"0.Sub1", "-1"},
                     {"0.Sub2", "2"},
                     {"0.FirstEvent", "17"},
                     {"0.EventCount", "5"},
                     {"0.Order", "ORD-77"},
                     {"0.UUID", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                     {"0.FiringPresent", "1"},
                     {"0.FireDensity", "2"},
                     {"0.FirePulses", "3"},
                     {"0.ShadedSize", "300"},
                     {"0.FireCount", "40000"},
                     {"0.FireDistance", "12"},
                     {"0.Tail", "zero"},
                     {"1.Name", "second"},
                     {"1.EndTime", "1700002000"},
                     {"1.PrintedLength", "99"}});

    // A second object has nothing in memory, so what it returns comes from the file alone.
    MachineData reloaded(clock_);
    reloaded.LoadPrintJobs();
    ASSERT_EQ(reloaded.GetPrintJobs(true).size(), 2u);
    // A caller holding the list may read it.
    reloaded.LockPrintJobs(true);
    EXPECT_EQ(reloaded.GetPrintJobs(false)[1].printedLength, 99);
    reloaded.LockPrintJobs(false);
}

TEST_F(MachineDataTest, OverwriteWithoutAJobOrOnAShortFileKeepsTheWholeList) {
    data_.LoadPrintJobs();
    // There is no record to overwrite yet, so the call fails and must not create a file either.
    EXPECT_FALSE(data_.SavePrintJob(SampleJob("none", 1'700'000'000), false));
    EXPECT_FALSE(fs::exists("printjobs5.dat"));

    ASSERT_TRUE(data_.SavePrintJob(SampleJob("a", 1'700'000'000), true));
    ASSERT_TRUE(data_.SavePrintJob(SampleJob("b", 1'700'000'100), true));
    // The file lost its tail (a partial record): the overwrite writes the whole list.
    fs::resize_file("printjobs5.dat", 1500);
    PrintJobRecord ended = SampleJob("b", 1'700'000'100);
    ended.printedLength = 77;
    ASSERT_TRUE(data_.SavePrintJob(ended, false));
    // An update of a job that has no record changes nothing.
    EXPECT_FALSE(data_.SavePrintJob(SampleJob("c", 1'700'000'200), false));
    const Fields f = ReadWithScript("jobs5", "printjobs5.dat");
    ExpectFields(f,
                 {{"0.Name", "a"}, {"0.PrintedLength", "4321"}, {"1.Name", "b"}, {"1.PrintedLength", "77"}});
    EXPECT_EQ(f.count("2.Name"), 0u);
}

TEST_F(MachineDataTest, JobsPrintedWhileTheDiskIsFullAreStoredOnceThereIsRoom) {
    data_.LoadPrintJobs();
    ASSERT_TRUE(data_.SavePrintJob(SampleJob("A", 1'700'000'000), true));
    PrintJobRecord b = SampleJob("B", 1'700'001'000);
    PrintJobRecord c = SampleJob("C", 1'700'002'000);
    b.endTime = c.endTime = 0;
    {
        // The file already holds exactly one record, A, so a limit of one record size makes each
        // further write fail. It lasts until the end of this block.
        const koa_test::FileSizeLimit full(PrintJobRecord::kSize);  // the disk is full
        EXPECT_FALSE(data_.SavePrintJob(b, true));  // B starts and ends while the disk is full
        b.endTime = 1'700'001'500;
        b.printedLength = 11;
        // The result is false because nothing reached the disk, but the new end time and length
        // are kept in the list. They are expected in the file further down without B being saved
        // again.
        EXPECT_FALSE(data_.SavePrintJob(b, false));
        EXPECT_FALSE(data_.SavePrintJob(c, true));  // C starts while it is full ...
    }
    c.endTime = 1'700'002'500;  // ... and ends once there is room again
    c.printedLength = 22;
    // One call with false writes B and C. C counts as known, since its start was kept in memory
    // when it could not be stored, so it is not refused like a job without a record.
    ASSERT_TRUE(data_.SavePrintJob(c, false));

    const Fields f = ReadWithScript("jobs5", "printjobs5.dat");
    ExpectFields(f, {{"0.Name", "A"},
                     {"0.EndTime", "1700000600"},
                     {"0.PrintedLength", "4321"},
                     {"1.Name", "B"},
                     {"1.EndTime", "1700001500"},
                     {"1.PrintedLength", "11"},
                     {"2.Name", "C"},
                     {"2.EndTime", "1700002500"},
                     {"2.PrintedLength", "22"}});
    // Failed and repeated saves must not leave a job in the list twice.
    EXPECT_EQ(f.count("3.Name"), 0u);
}

TEST_F(MachineDataTest, JobsThatAreNotValidAreDroppedAndTheFileRewritten) {
    MakeWithScript("jobs5-invalid", "printjobs5.dat");
    // Loading drops the invalid records and writes the file back by itself. The test saves
    // nothing, so the two records that the script finds below come from this call.
    data_.LoadPrintJobs();
    const auto jobs = data_.GetPrintJobs(false);
    ASSERT_EQ(jobs.size(), 2u);
    const Fields f = ReadWithScript("jobs5", "printjobs5.dat");
    ExpectFields(f, {{"0.Name", "Good"},
                     {"0.Status", "0"},
                     {"0.Ink0.ToPrint", "5"},
                     {"1.Name", "Running"},
                     {"1.Status", "5"},
                     {"1.Ink0.ToPrint", "0"}});
    EXPECT_EQ(f.count("2.Name"), 0u);
}

TEST_F(MachineDataTest, AJobFileThatCannotBeReadIsNeverOverwritten) {
    fs::create_directory("printjobs5.dat");  // exists, cannot be read as a file
    data_.LoadPrintJobs();
    // Even a new job is refused after the failed load. The list in memory is empty then, and
    // writing it would replace jobs that are still there but could not be read.
    EXPECT_FALSE(data_.SavePrintJob(SampleJob("a", 1'700'000'000), true));
    EXPECT_TRUE(fs::is_directory("printjobs5.dat"));
}

TEST_F(MachineDataTest, OlderJobFilesConvert) {
    // One older format: the script's kind, the file name the loader looks for, and the fields
    // expected after conversion. These are always checked in printjobs5.dat, not in the old file.
    struct Case {
        const char* kind;
        const char* file;
        Fields expected;
    };
    const Case cases[] = {
        {"jobs4",
         "printjobs4.dat",
         {{"0.Name", "Job v4-0"},
          {"0.User", "admin"},
          {"0.Direction", "2"},
          {"0.PrintMode", "5"},
          {"0.Width", "1600"},
          {"0.RequestedLength", "10000"},
          {"1.PrintedLength", "9001"},
          {"1.StartTime", "1650000001"},
          {"1.EndTime", "1650000501"},
          {"0.Ink0.Type", "[R] Stork Nebula"},
          {"0.Ink0.Color", "1"},
          {"0.Ink0.Soft", "2"},
          {"0.Ink0.Strong", "1"},
          {"0.Ink0.ToPrint", "30"},
          {"0.Ink0.ToClean", "4"},
          {"0.Status", "4"},
          {"0.InkCount", "1"},
          {"0.ActiveRows", "3"},
          {"0.FoldDetected", "6"},
          {"0.PauseCounter", "2"},
          {"0.PauseTime", "77"},
          {"0.Error", "505"},
          {"0.Sub1", "1"},
          {"0.Sub2", "2"},
          {"0.Tail", "zero"}}},
        {"jobs3",
         "printjobs3.dat",
         {{"0.Name", "Job v3-0"},
          {"0.PauseCounter", "0"},
          {"0.PauseTime", "0"},
          {"0.Error", "505"},
          {"1.Name", "Job v3-1"}}},
        {"jobs2",
         "printjobs2.dat",
         {{"0.Name", "Old job 0"},
          {"0.User", "operator"},
          {"0.Direction", "1"},
          {"1.Direction", "2"},
          {"0.PrintMode", "3"},
          {"0.Width", "1800"},
          {"1.RequestedLength", "5001"},
          {"1.PrintedLength", "4001"},
          {"0.StartTime", "1600000000"},
          {"0.EndTime", "1600001000"},
          {"0.Ink0.Type", "[R] Huntsman Novacron XKS"},
          {"0.Ink0.Color", "8"},
          {"0.Ink0.Soft", "1"},
          {"0.Ink0.Normal", "2"},
          {"0.Ink0.Strong", "3"},
          {"0.Ink0.ToPrint", "12.5"},
          {"0.Ink0.ToClean", "2.25"},
          {"0.Ink1.Type", "[A] Lanaset Long Name 600"},
          {"0.FoldDetected", "4"},
          {"0.Status", "4"},
          {"0.Error", "310"},
          {"0.Sub1", "-2"},
          {"0.Sub2", "7"},
          {"0.InkCount", "2"},
          {"0.Reserved", "9"},
          {"0.ActiveRows", "2"}}},
    };
    // The list holds a short name and a longer one that begins with it. The version 2 file expects
    // the longer one for its second ink, so a match that stopped at the short name would fail.
    const std::vector<std::string> waveforms = {"Not set", "[A] Lanaset", "[A] Lanaset Long Name 600",
                                                "[R] Huntsman Novacron XKS"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The old formats are only searched when there is no current file. The one from the round
        // before has to go, or it would be loaded and nothing converted.
        fs::remove("printjobs5.dat");
        MakeWithScript(c.kind, c.file);
        MachineData data(clock_);
        data.LoadPrintJobs(waveforms);
        // Each old file holds two jobs, and the converted file is written during loading, with two
        // full records of 1024 bytes.
        EXPECT_EQ(fs::file_size("printjobs5.dat"), 2048u);
        ExpectFields(ReadWithScript("jobs5", "printjobs5.dat"), c.expected);
        EXPECT_TRUE(fs::exists(c.file));  // the old file stays
        // Newer formats are tried first. If this file stayed, the next round would convert it
        // again and not the older one it is meant to test.
        fs::remove(c.file);
    }
}

TEST_F(MachineDataTest, OldJobFileSearchSkipsEmptyFilesAndLeavesAShortVersion2Alone) {
    WorkFolder::Write("printjobs4.dat", "");
    MakeWithScript("jobs3", "printjobs3.dat");
    data_.LoadPrintJobs();
    EXPECT_FALSE(fs::exists("printjobs4.dat"));  // an empty one is deleted and the next tried
    EXPECT_EQ(data_.GetPrintJobs(false).size(), 2u);

    // The load above converted the version 3 file into this one. Both must be gone before the
    // search can get as far as version 2.
    fs::remove("printjobs5.dat");
    WorkFolder::Write("printjobs2.dat", std::string(100, 'x'));  // no whole record: left alone
    fs::remove("printjobs3.dat");
    MachineData data(clock_);
    data.LoadPrintJobs();
    EXPECT_FALSE(fs::exists("printjobs5.dat"));
    EXPECT_TRUE(fs::exists("printjobs2.dat"));
}

// There is no inkusage.dat, so loading builds the list from the stored jobs. The first ink is in
// both jobs: the amounts to print give 12.5 + 12.5 = 25 and the drop counts double to 2, 4 and 6.
// The amounts to clean are not part of the total.
TEST_F(MachineDataTest, InkUsageIsRebuiltFromTheJobsAndWrittenAsTheLayoutSays) {
    PrintJobRecord a = SampleJob("a", 1'700'000'000);
    // This ink goes in under an old short name and is expected in the file under its present one,
    // with its own colour 6 and total 3.
    a.inks[1] = {"NK Acid", "", 6, 1, 1, 1, 3.0f, 0};
    a.inkCount = 2;  // the entry at 7 is not counted
    PrintJobRecord b = SampleJob("b", 1'700'001'000);
    // With a count of 1 only the first ink of this job is added, so the ink at index 7 has no
    // share in the result.
    b.inkCount = 1;
    data_.LoadPrintJobs();
    data_.SavePrintJob(a, true);
    data_.SavePrintJob(b, true);
    data_.LoadInkUsage();

    const Fields f = ReadWithScript("inkusage", "inkusage.dat");
    ExpectFields(f, {{"0.Name", "[R] Huntsman Novacron XKS"},
                     {"0.Color", "1"},
                     {"0.Channel", "0"},
                     {"0.Soft", "2"},
                     {"0.Normal", "4"},
                     {"0.Strong", "6"},
                     {"0.Total", "25"},
                     {"0.Reserved", "zero"},
                     {"1.Name", "[A] Nippon Kayaku"},
                     {"1.Color", "6"},
                     {"1.Total", "3"}});
    EXPECT_EQ(f.count("2.Name"), 0u);

    // The channel becomes the place in this list, counted from 1, and 0 means not loaded. The
    // known ink gets channel 1 and a new last-seen time. The unknown one is added with channel 2
    // and a first-seen time, its last-seen time still 0.
    const std::vector<MachineData::LoadedInk> loaded = {{"[A] Nippon Kayaku", 6}, {"[D] New", 3}};
    data_.MarkLoadedInks(loaded);
    ASSERT_TRUE(data_.SaveInkUsage());
    ExpectFields(ReadWithScript("inkusage", "inkusage.dat"), {{"0.Channel", "0"},
                                                              {"1.Channel", "1"},
                                                              {"1.LastSeen", "1700000000"},
                                                              {"2.Name", "[D] New"},
                                                              {"2.Color", "3"},
                                                              {"2.Channel", "2"},
                                                              {"2.FirstSeen", "1700000000"},
                                                              {"2.LastSeen", "0"}});
}

TEST_F(MachineDataTest, CountersConvertFromTheLegacyFileAndCountPowerOnTime) {
    MakeWithScript("counters1", "counters.dat");
    data_.LoadCounters();
    // Written at once with the converted values, before this power cycle is counted.
    ExpectFields(ReadWithScript("counters2", "counters2.dat"), {{"0.PowerCycles", "41"},
                                                                {"0.PowerOnTime", "123456"},
                                                                {"0.CarriageScans", "700"},
                                                                {"0.ScannedLength", "840000"},
                                                                {"0.Capping", "33"},
                                                                {"0.PrintedMetres", "1500.5"},
                                                                {"0.PrintedSquareMetres", "2400.25"}});
    // Power-on time follows the clock: 123456 s from the file and 300 s more give the 123756
    // expected after saving. The power cycle goes from 41 to 42 in memory and reaches the file
    // with the same save.
    clock_.advance(std::chrono::seconds(300));
    data_.UpdateCounters([](MachineCounters& c) {
        c.meterCounter = 12.5f;
        // 0xFFFFFFFF must come back as 4294967295, which shows that the pressures are unsigned.
        c.inkPressure = {1, 2, 3, 0xFFFFFFFF};
    });
    ASSERT_TRUE(data_.SaveCounters());
    ExpectFields(ReadWithScript("counters2", "counters2.dat"), {{"0.PowerCycles", "42"},
                                                                {"0.PowerOnTime", "123756"},
                                                                {"0.MeterCounter", "12.5"},
                                                                {"0.Pressure0", "1"},
                                                                {"0.Pressure3", "4294967295"}});
    EXPECT_EQ(fs::file_size("counters2.dat"), MachineCounters::kSize);
}

TEST_F(MachineDataTest, CounterReservedBytesSurviveAndNegativePowerOnTimeIsCleared) {
    // Starts from a block of zeros, so only the bytes set below stand out. The cycle count of 0
    // becomes 1 through the load.
    std::string block(MachineCounters::kSize, '\0');
    block[4] = '\xFF', block[5] = '\xFF', block[6] = '\xFF', block[7] = '\xFF';  // -1 s
    // Bytes 48 to 55 get the values A0 to A7. The code gives them no meaning but has to carry them
    // through loading and saving unchanged.
    for (size_t i = 48; i < 56; ++i) block[i] = static_cast<char>(0xA0 + i - 48);
    WorkFolder::Write("counters2.dat", block);
    data_.LoadCounters();
    EXPECT_EQ(data_.Counters().powerOnTime, 0);
    ASSERT_TRUE(data_.SaveCounters());
    ExpectFields(ReadWithScript("counters2", "counters2.dat"),
                 {{"0.PowerCycles", "1"}, {"0.PowerOnTime", "0"}, {"0.Reserved48", "a0a1a2a3a4a5a6a7"}});
}

TEST_F(MachineDataTest, InfoGetsItsInstallationDateAndANormalOrderNumber) {
    data_.LoadCounters();  // no info.dat: installed now
    ExpectFields(ReadWithScript("info", "info.dat"),
                 {{"0.InstallationDate", "1700000000"}, {"0.OrderNumber", ""}});

    MakeWithScript("info-order", "info.dat");
    MachineData data(clock_);
    data.LoadCounters();
    EXPECT_EQ(data.Info().orderNumber, "2021-03/15");
    // The field takes 15 characters, and the longer text is cut to that length when saved. The
    // installation date of the file stays, since only a missing one is set to the present time.
    data.UpdateInfo([](MachineInfo& info) { info.manufacturingId = "A-MANUFACTURING-ID-TOO-LONG"; });
    ASSERT_TRUE(data.SaveInfo());
    ExpectFields(ReadWithScript("info", "info.dat"), {{"0.ManufacturingID", "A-MANUFACTURING"},
                                                      {"0.InstallationDate", "1500000000"},
                                                      {"0.OrderNumber", "2021-03/15"}});
}

TEST_F(MachineDataTest, UnreadableCounterAndInfoFilesAreNotOverwritten) {
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        for (const char* name : {"counters2.dat", "info.dat"}) {
            // The kinds of unreadable file may differ in what stands on the disk, a directory for
            // example, so whatever the last round left is removed with everything in it.
            fs::remove_all(name);
            koa_test::MakeUnreadable(name, how);
        }
        // Made anew in each round and before the load, so a message of an earlier round cannot
        // satisfy the checks.
        const LogLines log;
        MachineData data(clock_);
        data.LoadCounters();
        // Both saves are refused after the failed load. The values in memory are only defaults
        // then, and writing them would replace the real ones for good.
        EXPECT_FALSE(data.SaveCounters());
        EXPECT_FALSE(data.SaveInfo());
        for (const char* name : {"counters2.dat", "info.dat"}) {
            EXPECT_TRUE(koa_test::StillUnreadable(name, how)) << name;
            EXPECT_TRUE(log.Contains(std::string("cannot read ") + name + ", it is kept as it is")) << name;
        }
    }
}

// Counters and identity blocks cut short or holding values out of their ranges: each is told, the
// values out of range are not used, and the file stays as it was.
TEST_F(MachineDataTest, DamagedCounterAndInfoFilesAreToldAndKept) {
    data_.LoadCounters();
    // These values are the reference. The file is saved with 70 power cycles, and each later load
    // counts one more, hence the 71 in all cases.
    data_.UpdateCounters([](MachineCounters& c) {
        c.powerCycles = 70;
        c.carriageScans = 500;
        c.printedMetres = 12.5;
    });
    ASSERT_TRUE(data_.SaveCounters());
    const std::string counters = WorkFolder::Read("counters2.dat");
    std::string badBytes = counters;
    badBytes.replace(8, 4, "\xFF\xFF\xFF\xFF");                       // carriage scans -1
    // The bytes are those of a double with the lowest byte first. The length of 8 has to be given,
    // because the text would otherwise end at its first zero byte.
    badBytes.replace(32, 8, std::string("\0\0\0\0\0\0\xF8\x7F", 8));  // printed metres: a NaN
    // One damaged file, the log lines it must cause and the cycle count after loading. The other
    // of the two files is sound or absent in that round, so the messages can be traced to this
    // one.
    struct Case {
        const char* file;
        std::string content;
        std::vector<std::string> logged;
        int32_t powerCycles;  // as loaded, this power cycle counted
    };
    // The cut counter file still yields the values in its first half, so scans and metres are read
    // as usual. In the second case the two bad values become 0 while the cycle count beside them
    // is used.
    const Case cases[] = {
        {"counters2.dat",
         counters.substr(0, MachineCounters::kSize / 2),
         {"counters2.dat has 1064 bytes where 2128 were expected: it is kept as it is"},
         71},
        {"counters2.dat",
         badBytes,
         {"counters2.dat: carriage scans -1 is out of range, not used",
          "counters2.dat: printed metres nan is out of range, not used",
          "counters2.dat is damaged: it is kept as it is"},
         71},
        {"info.dat",
         std::string(18, 'i'),
         {"info.dat has 18 bytes where 36 were expected: it is kept as it is"},
         71},
        {"info.dat",
         std::string(16, 'i') + std::string(4, '\xFF') + std::string(16, 'o'),
         {"info.dat: installation date -1 is out of range, not used"},
         71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.front());
        WorkFolder::Write("counters2.dat", counters);
        // Loading without an info.dat creates one, so the file of the previous round is removed
        // before the damaged content is written.
        fs::remove("info.dat");
        WorkFolder::Write(c.file, c.content);
        const LogLines log;
        MachineData data(clock_);
        data.LoadCounters();
        for (const std::string& line : c.logged) EXPECT_TRUE(log.Contains(line)) << line;
        const MachineCounters loaded = data.Counters();
        EXPECT_EQ(loaded.powerCycles, c.powerCycles);
        EXPECT_EQ(loaded.carriageScans, c.content == badBytes ? 0 : 500);
        EXPECT_EQ(loaded.printedMetres, c.content == badBytes ? 0 : 12.5);
        EXPECT_GE(data.Info().installationDate, 0);
        // Saving is refused just for the file that was found damaged, so its bytes stay available
        // as they were. The comparison picks the save that belongs to the case.
        EXPECT_FALSE(c.file == std::string("counters2.dat") ? data.SaveCounters() : data.SaveInfo());
        EXPECT_EQ(WorkFolder::Read(c.file), c.content);
    }
}

TEST_F(MachineDataTest, EnvironmentSamplesBecomeDays) {
    constexpr int32_t kDay = 86400;
    // Still fits into 32 bits: 19000 * 86400 = 1641600000. The day number of a sample is its time
    // divided by 86400, and the slot is the rest divided by 900.
    const int32_t day0 = 19'000 * kDay;
    struct Sample {
        int32_t time;
        uint8_t first, second;
    };
    const Sample samples[] = {
        {day0 + 900, 20, 50},                  // slot 1 of the first day
        {day0 + 900, 21, 51},                  // same quarter hour: the later one wins
        {day0 + 2 * kDay + 95 * 900, 25, 40},  // day 2, last slot; day 1 has no samples
        {day0 + 2 * 900, 22, 52},              // out of order: to its own (first) day
        {day0 - kDay, 1, 1},                   // before the first day: skipped
    };
    // Samples are added to the file in the order in which they arrive, even the repeated and the
    // early one. Sorting into days and slots happens on loading, so record 0 still shows the 20
    // that a later sample replaces, and the skipped sample is record 4.
    for (const Sample& s : samples) ASSERT_TRUE(data_.SaveEnvLog(s.time, s.first, s.second));
    const Fields f = ReadWithScript("envlog", "envlog.dat");
    ExpectFields(f, {{"0.Time", std::to_string(day0 + 900)},
                     {"0.First", "20"},
                     {"0.Second", "50"},
                     {"0.Zero", "0"},
                     {"4.Time", std::to_string(day0 - kDay)}});

    const std::vector<EnvLogDay> days = data_.LoadEnvLog();
    // Day 19001 has no sample but gets an entry with all readings 0. The days in the list
    // therefore follow one another without gaps.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].day, 19'000);
    EXPECT_EQ(days[1].day, 19'001);
    EXPECT_EQ(days[2].day, 19'002);
    EXPECT_EQ(days[0].readings[1], (std::array<uint8_t, 2>{21, 51}));
    EXPECT_EQ(days[0].readings[2], (std::array<uint8_t, 2>{22, 52}));
    EXPECT_EQ(days[0].readings[0], (std::array<uint8_t, 2>{0, 0}));
    for (const auto& slot : days[1].readings) EXPECT_EQ(slot, (std::array<uint8_t, 2>{0, 0}));
    EXPECT_EQ(days[2].readings[95], (std::array<uint8_t, 2>{25, 40}));
}

// A sample of 1970 and one of 2026: every day between them is there, the empty ones all zero.
TEST_F(MachineDataTest, EnvironmentSamplesDecadesApartGiveEveryDayBetween) {
    ASSERT_TRUE(data_.SaveEnvLog(0, 3, 4));
    ASSERT_TRUE(data_.SaveEnvLog(1'797'147'701, 9, 8));  // day 20800, quarter hour 30
    const std::vector<EnvLogDay> days = data_.LoadEnvLog();
    // With day 0 as the first day, the index equals the day number. 1797147701 s are 20800 days
    // and 27701 s, and 27701 / 900 gives slot 30.
    ASSERT_EQ(days.size(), 20'801u);
    EXPECT_EQ(days.front().day, 0);
    EXPECT_EQ(days.back().day, 20'800);
    EXPECT_EQ(days.front().readings[0], (std::array<uint8_t, 2>{3, 4}));
    EXPECT_EQ(days.back().readings[30], (std::array<uint8_t, 2>{9, 8}));
    for (const auto& slot : days[10'000].readings) EXPECT_EQ(slot, (std::array<uint8_t, 2>{0, 0}));
}

TEST_F(MachineDataTest, EnvironmentLogShorterThanASampleHasNoDays) {
    EXPECT_TRUE(data_.LoadEnvLog().empty());
    // Seven bytes are one short of a sample of 8. Adding the next sample right behind them would
    // shift that one and all later ones, so the file is expected to hold 8 bytes and not 15.
    WorkFolder::Write("envlog.dat", "1234567");
    EXPECT_TRUE(data_.LoadEnvLog().empty());
    // The next sample starts on its boundary: the partial one is dropped.
    ASSERT_TRUE(data_.SaveEnvLog(900, 1, 2));
    EXPECT_EQ(fs::file_size("envlog.dat"), 8u);
}

TEST_F(MachineDataTest, HeadsAreNormalisedOnLoadingAndSavedWithoutSpares) {
    MakeWithScript("heads", "heads.dat");
    data_.LoadHeadsData();
    const auto heads = data_.Heads();
    // Three heads come from the file, and the spare entries are added behind them. After saving,
    // two records are left, because the third head's serial is too low to be kept.
    ASSERT_EQ(heads.size(), 3u + MachineData::kSpareHeads);
    ASSERT_TRUE(data_.SaveHeadsData());
    const Fields f = ReadWithScript("heads", "heads.dat");
    ExpectFields(f, {{"0.Serial", "12345678"},
                     {"0.SerialText", "1234-5678"},
                     {"0.Listed", "0"},
                     {"0.Compatible", "2"},
                     {"0.Ink", "[D] Huntsman Terasil XKS#3"},
                     {"0.Ink2", "[R] Nebula01#23"},
                     {"0.Link", "0102030405060708"},
                     {"0.FirstSeen", "1600000000"},
                     {"0.LastSeen", "1600005000"},
                     {"1.SerialText", "HC12-A7"} /* the controller's own text */,
                     {"1.Ink", "[A] Lanaset0#5"},
                     {"1.Ink2", "[G] Ink1#23"}});
    EXPECT_EQ(f.count("2.Serial"), 0u);  // serial 9999 or less, and the spares, are not saved
}

TEST_F(MachineDataTest, AHeadSerialTooLongForItsFieldIsCut) {
    data_.LoadHeadsData();
    // There is no heads.dat in this test, so entry 0 is one of the spares. Giving it a serial
    // above 9999 is what makes it worth saving.
    data_.UpdateHeads([](std::vector<HeadRecord>& heads) {
        heads[0].serial = 2'000'000'000;
        heads[0].inkText = "[R] Ink#1";
    });
    ASSERT_TRUE(data_.SaveHeadsData());
    MachineData reloaded(clock_);
    reloaded.LoadHeadsData();  // "200000-0000" is cut to its field
    const Fields f = ReadWithScript("heads", "heads.dat");
    ExpectFields(f, {{"0.Serial", "2000000000"}, {"0.Ink", "[R] Ink#1"}});
    // The text sets a dash before the last four digits. An eight-digit serial such as 1234-5678
    // needs nine characters, and "200000-0000" is cut to that length. The number itself is stored
    // separately and stays complete.
    EXPECT_EQ(reloaded.Heads()[0].serialText, "200000-00");
    ASSERT_TRUE(reloaded.SaveHeadsData());
    ExpectFields(ReadWithScript("heads", "heads.dat"),
                 {{"0.SerialText", "200000-00"}, {"0.Listed", "0"}, {"0.Ink", "[R] Ink#1"}});
}

TEST(HeadInkText, CodesAreAtMostTwoCharactersWithoutALeadingZero) {
    // The last two characters form the code and the rest moves into the name: "#0123" becomes
    // "01#23". A leading zero moves over as well, "#05" to "0#5", but a single 0 stays as the
    // code. Text without a bracketed prefix is left as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"[R] Name#0123", "[R] Name01#23"}, {"[R] Name#05", "[R] Name0#5"}, {"[R] Name123", "[R] Name1#23"},
        {"[R] Name#12", "[R] Name#12"},     {"[R] Name", "[R] Name"},       {"Plain7", "Plain7"},
        {"[R] Name#", "[R] Name#"},         {"[R] Name0", "[R] Name#0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseHeadInkText(in, false), out) << in;
    // With true, old short names are also replaced by their present ones, and a code that follows
    // is kept. With false the same input comes back unchanged.
    EXPECT_EQ(NormaliseHeadInkText("KC Default", true), "[G] Kyocera Default#");
    EXPECT_EQ(NormaliseHeadInkText("NK Acid#11", true), "[A] Nippon Kayaku#11");
    EXPECT_EQ(NormaliseHeadInkText("NK Acid#11", false), "NK Acid#11");
}

TEST(OrderNumber, NormalisedToYearAndTwoNumbers) {
    // The result says what was done: 0 means already in the normal form, 1 means rewritten, and 2
    // means not usable, with the text left as it was.
    struct Case {
        const char* in;
        int result;
        const char* out;
    };
    // A month is padded to two digits, and words before the year are dropped. In "2021 30 9" the
    // 30 cannot be a month and is passed over, which leaves "2021/09". Two numbers are accepted
    // with a slash but not with a blank, and a number with too many digits is refused.
    const Case cases[] = {
        {"2021 3 15", 1, "2021-03/15"},
        {"2021/9", 1, "2021/09"},
        {"21-15", 2, "21-15"},
        {"2021-03/15", 0, "2021-03/15"},
        {"SN 2020-4/29", 1, "2020-04/29"},
        {"2021 3", 2, "2021 3"},
        {"", 2, ""},
        {"99999999999999 9", 2, "99999999999999 9"},
        {"2021 30 9", 1, "2021/09"},
    };
    for (const Case& c : cases) {
        // The function changes its argument in place, so each case works on its own copy.
        std::string text = c.in;
        EXPECT_EQ(NormaliseOrderNumber(text), c.result) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

}  // namespace
