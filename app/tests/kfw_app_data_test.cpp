// The application object's printer data: backups of the printer's files, the ink and waveform check,
// and the housekeeping loop of the boot thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/adapters/kfw_engine.h"
#include "app/kfw_app.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An application with its parameter catalogue loaded from the (empty) working folder.
class KfwAppDataTest : public ::testing::Test {
  protected:
    // Model 0 serves the tests that don't care about the model; a test that needs another calls
    // Create again at its start.
    void SetUp() override { Create(0); }
    void TearDown() override {
        app_.reset();
        ZRFparm::ResetStore();
    }

    // May be called again within a test: application and parameter store are both thrown away
    // first, so parameters set earlier are lost. The model id is in place before the catalogue is
    // created, and the load comes last, when there is a catalogue to fill. A failed ASSERT here
    // leaves only this method; in SetUp that still skips the test's body, but a test that calls
    // Create itself runs on.
    void Create(int model) {
        app_.reset();
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(saveClock_);  // no save unless a test saves
        app_ = std::make_unique<KfwApp>();
        app_->Model().id = static_cast<int8_t>(model);
        app_->AppCreateParameters();
        ASSERT_NE(app_->Catalogue(), nullptr);
        ZRFparm::Load();
    }

    static ZRFparm& Parm(const std::string& name) { return ZRFparm::Find(name.c_str()); }
    // Colours count from 0 here and from 1 in the parameter names: Ink(0) is
    // "InkSet.Color1.InkWaveform".
    static ZRFparm& Ink(int colour) {
        return Parm("InkSet.Color" + std::to_string(colour + 1) + ".InkWaveform");
    }
    static ZRFparm& ColourIndex(int colour) {
        return Parm("InkSet.Color" + std::to_string(colour + 1) + ".ColorIndex");
    }
    // Takes pairs of ink name and colour index, the first for channel 0. Channels beyond the end
    // of the list keep what they had: a list of four leaves channels 4 to 7 untouched.
    static void SetInks(const std::vector<std::pair<std::string, int>>& inks) {
        for (size_t c = 0; c < inks.size(); ++c) {
            Ink(static_cast<int>(c)).SetText(inks[c].first.c_str());
            ColourIndex(static_cast<int>(c)) = inks[c].second;
        }
    }

    // Every file of the backup list and two media profiles, each with its own content.
    static std::map<std::string, std::string> WriteBackupFiles() {
        std::map<std::string, std::string> files;
        // Title and spacing rows stand for no file and are passed over. The two media profiles are
        // added by hand below, as the rows only list profiles that are already in the folder.
        for (const BackupEntry& row : KfwApp::BackupRows())
            if (!row.path.empty() && !row.IsMarker()) files[row.path] = "content of " + row.path + "\r\n";
        files["Media/Cotton"] = std::string(3000, 'c');
        // The length is given because the content starts with a zero byte, which would otherwise
        // end the string at once: 3 control bytes and 4 letters make 7.
        files["Media/Silk 2"] = std::string("\0\1\2silk", 7);
        for (const auto& [path, content] : files) WorkFolder::Write(path, content);
        return files;
    }
    // Compares the listed files only; a file that is in the folder but not in the map goes
    // unnoticed.
    static void ExpectFiles(const std::map<std::string, std::string>& files) {
        for (const auto& [path, content] : files) EXPECT_EQ(WorkFolder::Read(path), content) << path;
    }
    // Takes the files as they are on disk at the moment of the call, so a test writes or saves its
    // data first.
    void WriteBackup(const std::string& path) {
        const auto image = app_->AppCreateBackup();
        ASSERT_TRUE(image);
        ASSERT_TRUE(ZRFapp::WriteBackup(path, *image));
    }

    WorkFolder folder_{"kfw_data"};
    // Declared before app_ and so destroyed after it: the clock handed to the parameter store
    // outlives the application.
    os::TestClock saveClock_{false};
    std::unique_ptr<KfwApp> app_;
};

// --- Backups ---

TEST_F(KfwAppDataTest, BackupRowsListThePrinterFilesThenTheMediaProfiles) {
    // Written in reverse order and with a hidden file among them: the rows must come out sorted by
    // name and without the hidden one.
    WorkFolder::Write("Media/B", "b");
    WorkFolder::Write("Media/A", "a");
    WorkFolder::Write("Media/.hidden", "h");
    const std::vector<BackupEntry> rows = KfwApp::BackupRows();
    // 23 fixed rows (0 to 22), the two visible profiles (23 and 24) and an empty closing row (25).
    // The ASSERT also guards the indexing below.
    ASSERT_EQ(rows.size(), 23u + 2 + 1);
    const std::vector<std::pair<size_t, std::pair<std::string, std::string>>> expected = {
        {0, {"[TITLE]", "Parameters and settings"}},
        {4, {"InkSet.par", "Loaded Ink Set and Waveforms"}},
        {11, {"events2.dat", "Event log settings"}},
        {12, {"[TITLE]", "Info and counters"}},
        {16, {"inkusage.dat", "Inks Consumption Counter"}},
        {18, {"printjobs5.dat", "Printed Jobs List"}},
        {20, {"envlog.dat", "Environment data"}},
        {21, {"[COLUMN]", ""}},
        {22, {"[TITLE]", "Media settings"}},
        {23, {"Media/A", "A"}},
        {24, {"Media/B", "B"}},
        {25, {"", ""}},
    };
    for (const auto& [index, row] : expected) {
        SCOPED_TRACE(index);
        EXPECT_EQ(rows[index].path, row.first);
        EXPECT_EQ(rows[index].title, row.second);
    }
}

TEST_F(KfwAppDataTest, BackupCreatedThenRestoredGivesBackIdenticalFiles) {
    const auto files = WriteBackupFiles();
    WriteBackup("machine.vqbk");
    // Every file now differs from the backup and two are gone altogether, so the restore has to
    // overwrite as well as create.
    for (const auto& [path, content] : files) WorkFolder::Write(path, "changed");
    fs::remove("counters2.dat");
    fs::remove("Media/Cotton");

    std::string error;
    // An empty selection restores everything in the backup.
    ASSERT_TRUE(app_->AppRestoreBackup("machine.vqbk", {}, error)) << error;
    EXPECT_EQ(error, "");
    ExpectFiles(files);
}

TEST_F(KfwAppDataTest, RestoreRefusedOrFailedLeavesTheFilesAndSaysWhy) {
    const auto files = WriteBackupFiles();
    WriteBackup("machine.vqbk");
    // Changed after the backup, so that a refused restore which wrote its files all the same would
    // show in the comparison with `expected`.
    WorkFolder::Write("info.dat", "newer");
    auto expected = files;
    expected["info.dat"] = "newer";
    std::string error;

    // While a job runs, with or without a selection.
    app_->JobState() = JOB_PRINTING;
    for (const std::vector<uint8_t>& selection : {std::vector<uint8_t>(30, 1), std::vector<uint8_t>{}}) {
        EXPECT_FALSE(app_->AppRestoreBackup("machine.vqbk", selection, error));
        EXPECT_EQ(error, "Printer is not idle!");
    }
    // Idle again, or the next call would be refused for the job before it looked for the file.
    app_->JobState() = JOB_IDLE;
    EXPECT_FALSE(app_->AppRestoreBackup("missing.vqbk", {}, error));
    EXPECT_EQ(error, "<Backup file not found>");
    ExpectFiles(expected);

    // A file that cannot be written back (a folder in its place).
    fs::remove("Settings.par");
    fs::create_directory("Settings.par");
    // An entry inside keeps the folder from being removed like an empty one, so the file's place
    // stays blocked.
    fs::create_directory("Settings.par/keep");
    EXPECT_FALSE(app_->AppRestoreBackup("machine.vqbk", {}, error));
    EXPECT_EQ(error, "<Backup files not written>");
    EXPECT_TRUE(fs::is_directory("Settings.par/keep"));
}

TEST_F(KfwAppDataTest, RestoreInTheSimulatorLoadsTheRestoredData) {
    Parm("Settings.PrinterName").SetText("Line 3");
    // The backup is made from files, so the parameter and the counter have to be saved before it
    // is taken.
    ASSERT_TRUE(ZRFparm::Save(true));
    app_->Data().LoadCounters();
    app_->Data().UpdateCounters([](MachineCounters& c) { c.carriageScans = 4321; });
    ASSERT_TRUE(app_->Data().SaveCounters());
    WriteBackup("machine.vqbk");

    // Changed in memory only. The files still hold the saved values, so the checks at the end pass
    // only if the restore also loads what it wrote back.
    Parm("Settings.PrinterName").SetText("Other");
    app_->Data().UpdateCounters([](MachineCounters& c) { c.carriageScans = 0; });
    app_->simulator = true;
    std::string error;
    ASSERT_TRUE(app_->AppRestoreBackup("machine.vqbk", {}, error)) << error;
    EXPECT_STREQ(Parm("Settings.PrinterName").GetText(), "Line 3");
    EXPECT_EQ(app_->Data().Counters().carriageScans, 4321);
}

TEST_F(KfwAppDataTest, BackupNameIsTheModelNameAndThePrinterName) {
    const std::vector<std::string> names = {"VQK", "VQ6"};
    app_->Model().names.Fill(names);
    // The id picks the model's name from the list, counted from 0: 1 gives "VQ6". With an empty
    // printer name the dash is dropped too.
    app_->Model().id = 1;
    struct Case {
        std::string printer;
        std::string name;
    };
    const Case cases[] = {
        {"", "VQ6"},
        {"Line 3", "VQ6-Line 3"},
        {std::string(40, 'p'), "VQ6-" + std::string(35, 'p')},  // cut to 39 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        Parm("Settings.PrinterName").SetText(c.printer.c_str());
        std::string name, extensions;
        EXPECT_EQ(app_->AppBackupFileTypes(name, extensions), 0);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(extensions, ".vqbk,.vqx");
    }
}

// --- The ink and waveform check ---

TEST_F(KfwAppDataTest, InkCheckRenamesOldInksListsTheWaveformsAndMarksTheLoadedInks) {
    // Names that the list must take in (A, B and T from the subfolder) mixed with names it must
    // leave out: a hidden file, one with a second extension, and two that the check deletes from
    // the folder.
    for (const char* file : {"Inks/B.wf", "Inks/A.wf", "Inks/.hidden.wf", "Inks/x.txt.wf", "Inks/WFtest/T.wf",
                             "Inks/[S] Sensient Elvajet SY170.wf", "Inks/[S] Sensient Elvajet SY170.wf.test"})
        WorkFolder::Write(file, "waveform");
    WorkFolder::Write("Inks/empty.wf", "");
    fs::create_directory("Inks/folder.wf");
    // One case for each channel: an old name to be renamed, an ordinary ink, "Not set" with a
    // colour, and an ink with colour 0. The last two must both count as not in use.
    SetInks({{"KC Default", 1}, {"A", 8}, {"Not set", 11}, {"B", 0}});
    app_->Data().LoadInkUsage();

    EXPECT_EQ(app_->ScanWaveforms(false), 0);

    EXPECT_STREQ(Ink(0).GetText(), "[G] Kyocera Default");
    EXPECT_EQ(Parm("InkSet.EnableDualCMYKmode").Value(), 0);  // the default 2, no dual-CMYK layout
    const auto& list = app_->Catalogue()->lists().waveformNames;
    // "Not set" always leads, then the waveforms by name without their extension. The empty file
    // and the folder named like a waveform are not among them.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_STREQ(list.data()[0], "Not set");
    EXPECT_STREQ(list.data()[1], "A");
    EXPECT_STREQ(list.data()[2], "B");
    EXPECT_STREQ(list.data()[3], "T");
    EXPECT_FALSE(fs::exists("Inks/[S] Sensient Elvajet SY170.wf"));
    EXPECT_FALSE(fs::exists("Inks/[S] Sensient Elvajet SY170.wf.test"));
    // In use: an ink other than "Not set" and a colour.
    const bool inUse[] = {true, true, false, false, false, false, false, false};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(app_->InkChannelInUse(c), inUse[c]) << c;

    const std::vector<InkUsageRecord> usage = app_->Data().InkUsage();
    const auto find = [&](const std::string& name, uint8_t color) {
        return std::find_if(usage.begin(), usage.end(),
                            [&](const InkUsageRecord& r) { return r.name == name && r.color == color; });
    };
    ASSERT_NE(find("[G] Kyocera Default", 1), usage.end());
    EXPECT_EQ(find("[G] Kyocera Default", 1)->channel, 1);
    EXPECT_NE(find("[G] Kyocera Default", 1)->firstSeen, 0);
    ASSERT_NE(find("B", 0), usage.end());
    // Usage records count channels from 1, so the fourth channel is 4. The ink is recorded
    // although its colour 0 keeps the channel out of use.
    EXPECT_EQ(find("B", 0)->channel, 4);
}

// The dual-CMYK mode through a sequence of checks: the detection remembered from one check to the next.
TEST_F(KfwAppDataTest, DualCmykModeFollowsTheDetection) {
    // Dual layout: neighbouring channels (0 and 1, 2 and 3, and so on) carry the same ink and
    // colour. Changing one ink name is enough to break it, even with the colours still in pairs.
    const std::vector<std::pair<std::string, int>> dual = {{"K", 1},  {"K", 1},  {"C", 8}, {"C", 8},
                                                           {"M", 11}, {"M", 11}, {"Y", 6}, {"Y", 6}};
    auto notDual = dual;
    notDual[3].first = "C2";  // the two Cyan channels carry different inks
    struct Step {
        const char* what;
        bool dualLayout;
        int modeBefore;  // -1: as the last step left it
        int force;
        bool apply;
        int mode;
        bool logged;
    };
    // The steps share one application and depend on their order, since a detection counts as new
    // only against the step before. The second step stays at 0 because the first had already
    // detected the layout; the fourth goes to 1 because the third had lost it.
    const Step steps[] = {
        {"the default 2 takes the detection", true, -1, 0, false, 1, true},
        {"an unchanged detection keeps the mode", true, 0, 0, true, 0, false},
        {"no detection turns it off", false, 1, 0, false, 0, false},
        {"a new detection is applied", true, 0, 0, true, 1, false},
        {"a lost detection turns it off", false, -1, 0, true, 0, false},
        {"a new detection without apply is not taken", true, 0, 0, false, 0, false},
        {"forced on", false, 0, 1, false, 1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        SetInks(s.dualLayout ? dual : notDual);
        if (s.modeBefore >= 0) Parm("InkSet.EnableDualCMYKmode") = s.modeBefore;
        Parm("HeadsLayout.ForceDualCMYK") = s.force;
        const LogLines log;
        app_->ScanWaveforms(s.apply);
        EXPECT_EQ(Parm("InkSet.EnableDualCMYKmode").Value(), s.mode);
        EXPECT_EQ(log.Contains("DUALcmyk override parameter forced to 1"), s.logged);
    }
}

TEST_F(KfwAppDataTest, TwoHeadMachineOfModel8MirrorsTheFirstFourChannels) {
    Create(8);
    Parm("HeadsLayout.NumberOfHeads") = 2;
    SetInks({{"K", 1}, {"C", 8}, {"Not set", 11}, {"Y", 6}});
    // Set to 0 so that the 1 expected at the end can only come from the check, not from a value
    // left over.
    Parm("InkSet.EnableDualCMYKmode") = 0;
    app_->ScanWaveforms(false);
    // Channel c mirrors 7 - c: 4 takes from 3, 5 from 2, 6 from 1 and 7 from 0. So channel 4 is in
    // use with "Y", and channel 5 is not, as channel 2 is "Not set".
    for (int c = 4; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_STREQ(Ink(c).GetText(), Ink(7 - c).GetText());
        EXPECT_EQ(ColourIndex(c).Value(), ColourIndex(7 - c).Value());
        EXPECT_EQ(app_->InkChannelInUse(c), app_->InkChannelInUse(7 - c));
    }
    EXPECT_TRUE(app_->InkChannelInUse(4));
    EXPECT_FALSE(app_->InkChannelInUse(5));
    EXPECT_EQ(Parm("InkSet.EnableDualCMYKmode").Value(), 1);
}

// --- Environment samples ---

TEST_F(KfwAppDataTest, EnvironmentSamplesHoldTheReadingsUnlessMachineControlIsSimulated) {
    app_->environmentReadings[0] = 23;
    app_->environmentReadings[1] = 55;
    EXPECT_TRUE(app_->SaveEnvLog(1'700'000'100));  // a quarter-hour mark
    data_script::ExpectFields(
        data_script::Read("envlog", "envlog.dat"),
        {{"0.Time", "1700000100"}, {"0.First", "23"}, {"0.Second", "55"}, {"0.Zero", "0"}});

    if (!app_->commandLine) app_->commandLine = std::make_unique<ZRFapp::ZRFCommandLineInfo>();
    const char* const argv[] = {"KOAfw", "-no_ctrl"};
    app_->ParseCommandLine(2, argv);
    // 900 s after the first sample and so a quarter-hour mark again: the time is right and only
    // the option stops the sample. The file keeps its single record of 8 bytes.
    EXPECT_FALSE(app_->SaveEnvLog(1'700'001'000));
    EXPECT_EQ(fs::file_size("envlog.dat"), 8u);
}

// A source dump of a head row beyond the eight the engine has dumps nothing.
TEST_F(KfwAppDataTest, TheSourceDumpTakesOnlyHeadRows0To7) {
    if (!app_->commandLine) app_->commandLine = std::make_unique<ZRFapp::ZRFCommandLineInfo>();
    // 8 is the first row out of range; it turns into -1, no dump, and is not cut down to row 7.
    const char* const argv[] = {"KOAfw", "-dump_source=8"};
    app_->ParseCommandLine(2, argv);
    EXPECT_EQ(PrintEngineOptionsOf(*app_, 8).dumpSource, -1);
}

// --- Housekeeping ---

TEST(HousekeepingTest, SavesWhenMoreThan300sHavePassedOnItsTenSecondTicks) {
    const auto start = os::Clock::Wall::time_point(std::chrono::seconds(1'700'000'000));
    os::TestClock clock(true, start);  // each sleep moves the clock on at once
    Housekeeping housekeeping;
    std::vector<int64_t> saves;
    housekeeping.Run(clock, [&] {
        saves.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow() - start).count());
        // The stop comes from inside the save itself; without it Run would go on saving and never
        // return.
        if (saves.size() == 3) housekeeping.RequestStop();
    });
    // Exactly 300 s is not yet enough, so the first save falls on the next tick, 310. The count
    // starts again at each save: 610 is just 300 s later, hence 620, then 930.
    EXPECT_EQ(saves, (std::vector<int64_t>{310, 620, 930}));
}

TEST(HousekeepingTest, EndsSoonAfterTheStopRequest) {
    Housekeeping housekeeping;
    os::Event ended(true, false);
    int saves = 0;
    std::thread loop([&] {
        housekeeping.Run(os::Clock::system(), [&] { ++saves; });
        ended.set();
    });
    // May come before the thread has entered Run or while it sleeps; the loop has to end in both
    // cases, so an early request must not be lost.
    housekeeping.RequestStop();
    EXPECT_TRUE(ended.wait(30s));
    loop.join();
    // Read after the join, so the plain counter needs no lock. The loop ended well short of the
    // time for a first save, and stopping does not add one.
    EXPECT_EQ(saves, 0);
}

}  // namespace
