// Group files: Load, Save, the background save thread and ReadFromFile.
#include "frameworklib/parms/parm_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/parm_fixture.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;
using ParmFilesTest = ParmStoreTest;

// The null entry ends the list. A choice is stored as its index in this list: "<Manual>" is
// written as 2, while loading takes the text "<Auto>" and gives 1.
const char* const kModes[] = {"<Off>", "<Auto>", "<Manual>", nullptr};

// A small catalogue with two groups, bound and unbound parameters, a choice and an unnamed one.
struct Catalogue {
    // The bound variables stand before the parameters that take their addresses, so they are
    // initialised first and destroyed last. Declared after them, their initialisers would run over
    // what the parameters had already put there.
    int32_t speed = 0;
    char skin[ZRFparm::kTextSize] = {};
    // A name without a dot is both a group and a parameter in it: it goes to Motion.par as
    // "Motion=1". Of the three numbers the second is the default and the third the upper limit.
    ZRFparm motion{"Motion", 0, 1, 10, nullptr, 0, ""};
    ZRFparm motionSpeed{"Motion.Speed", 0, 100, 1000, &speed, 11, "%.0lf"};
    // The format is not used for the file: 2.25 is written there as 2.250000.
    ZRFparm motionGain{"Motion.Gain", 0.0, 1.5, 10.0, nullptr, 12, "%.2lf"};
    ZRFparm settingsSkin{"Settings.Skin", "Blue", skin, 13, "%s", nullptr};
    // The part before the first dot picks the group, so this deeper name still goes to
    // Settings.par.
    ZRFparm settingsAddress{"Settings.Network.Address", "192.168.4.101", 0, "%N", nullptr};
    ZRFparm settingsMode{"Settings.Mode", uint8_t(0), uint8_t(1), uint8_t(2), nullptr, 14, kModes, ""};
    // Without a name it belongs to no group file. The two groups count 3 parameters each, and this
    // seventh one is in neither.
    ZRFparm unnamed{"", 0, 3, 10, nullptr, 15, ""};
};

// Callers take Posted() as a mark before the step they watch and pass it here. Posted() is asked
// again on each turn, so lines that the save thread adds meanwhile are included; entries that
// cannot be read are skipped.
std::vector<std::string> LinesSince(uint32_t first) {
    std::vector<std::string> lines;
    ZRFlog* log = GetLog();
    for (uint32_t k = first; k < log->Posted(); ++k) {
        ZRFlog::LogEntry entry;
        if (log->ReadEntry(k, entry)) lines.emplace_back(entry.text);
    }
    return lines;
}

// Drops other log lines, so that a test can compare the exact list of file writes.
std::vector<std::string> SavingLinesSince(uint32_t first) {
    std::vector<std::string> lines = LinesSince(first);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("saving "); });
    return lines;
}

TEST_F(ParmFilesTest, RoundTripThroughTheGroupFiles) {
    auto first = std::make_unique<Catalogue>();
    EXPECT_FALSE(ZRFparm::Load());  // no files yet
    // A missing file marks its whole group as modified, which makes the next Save write the
    // defaults.
    EXPECT_EQ(Group("Motion").modified, 3);
    EXPECT_EQ(Group("Settings").modified, 3);

    first->motionSpeed.SetText("250", false);
    first->motionGain.SetValue(2.25);
    first->settingsSkin.SetText("Dark", false);
    first->settingsAddress.SetText("10.0.0.5", false);
    first->settingsMode.SetText("<Manual>", false);
    first->unnamed = 9;
    EXPECT_TRUE(ZRFparm::Save(false));
    // Lines are sorted by name, not by order of declaration: Gain comes before Speed although it
    // is created after it.
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=2.250000\r\nMotion.Speed=250\r\n");
    EXPECT_EQ(ReadFile("Settings.par"),
              "Settings.Mode=2\r\nSettings.Network.Address=10.0.0.5\r\nSettings.Skin=Dark\r\n");
    EXPECT_EQ(Group("Motion").modified, 0);
    EXPECT_EQ(Group("Settings").modified, 0);

    // Stands for a restart: the store is emptied, the test clock is handed over again as in SetUp,
    // and the old catalogue is gone before the new one registers the same names.
    ZRFparm::ResetStore();
    ZRFparm::SetSaveClock(clock_);
    first.reset();
    Catalogue second;
    EXPECT_TRUE(ZRFparm::Load());
    EXPECT_EQ(second.motionSpeed.Value(), 250);
    EXPECT_EQ(second.speed, 250);
    EXPECT_EQ(second.motionSpeed.savedValue, 250);
    EXPECT_EQ(second.motionGain.Value(), 2.25);
    EXPECT_STREQ(second.settingsSkin.GetText(), "Dark");
    EXPECT_STREQ(second.skin, "Dark");
    EXPECT_STREQ(second.settingsSkin.savedText, "Dark");
    EXPECT_STREQ(second.settingsAddress.GetText(), "10.0.0.5");
    EXPECT_STREQ(second.settingsMode.Format(true), "<Manual>");
    // The 9 assigned before saving is lost, since nothing in the files stands for an unnamed
    // parameter; the default 3 is back.
    EXPECT_EQ(second.unnamed.Value(), 3);
    // Loading marks nothing.
    EXPECT_EQ(Group("Motion").modified, 0);
    EXPECT_EQ(Group("Settings").modified, 0);
}

TEST_F(ParmFilesTest, MissingGroupFileMarksTheWholeGroup) {
    WriteFile("Settings.par", "Settings.Skin=Green\r\n");
    Catalogue c;
    EXPECT_FALSE(ZRFparm::Load());
    EXPECT_EQ(Group("Motion").modified, 3);
    // The file names one of the three parameters. The other two keep their defaults and do not
    // count as modified.
    EXPECT_EQ(Group("Settings").modified, 0);
    EXPECT_STREQ(c.settingsSkin.GetText(), "Green");
    EXPECT_TRUE(ZRFparm::Save(false));
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=1.500000\r\nMotion.Speed=100\r\n");
    EXPECT_EQ(ReadFile("Settings.par"), "Settings.Skin=Green\r\n");  // not modified, not written
}

TEST_F(ParmFilesTest, LoadTakesLfLinesAndIgnoresWhatItCannotUse) {
    WriteFile("Motion.par",
              "no equals sign\n"
              "Motion.Unknown=5\n"
              "Motion.Speed=5000\n"  // beyond the limit: refused
              "Motion.Gain=3.5\r\n"
              "=7\n"
              "Settings.Skin=FromTheWrongFile\n"
              "Motion=4\r");
    WriteFile("Settings.par", "Settings.Network.Address=300.1.1.1\nSettings.Mode=<Auto>\n");
    Catalogue c;
    // Unknown names, refused values and lines without an equals sign do not make Load fail; a
    // missing or unreadable file does.
    EXPECT_TRUE(ZRFparm::Load());
    EXPECT_EQ(c.motionSpeed.Value(), 100);
    EXPECT_EQ(c.speed, 100);
    EXPECT_EQ(c.motionGain.Value(), 3.5);
    // The last line ends in a CR with no LF after it, and the CR is not taken into the value.
    EXPECT_EQ(c.motion.Value(), 4);
    // Values are matched by parameter name, not by the file they stand in. This one stays because
    // Settings.par has no line for the skin.
    EXPECT_STREQ(c.settingsSkin.GetText(), "FromTheWrongFile");
    EXPECT_STREQ(c.settingsAddress.GetText(), "192.168.4.101");
    EXPECT_EQ(c.settingsMode.Value(), 1);
}

// Lines with bytes that are no text are told and not used, and the file is kept as it is; a refused
// value is told and the parameter keeps the value it had.
TEST_F(ParmFilesTest, DamagedGroupFileIsToldAndKept) {
    // The s suffix is needed: the text holds zero bytes, and a string made from a plain literal
    // would end at the first one. Motion=4 after the damaged lines shows that reading goes on past
    // them.
    const std::string motion = "Motion.Speed=300\r\nMotion.Gain=\x01\x02\r\n\0\0Motion=7\r\nMotion=4\r\n"s;
    WriteFile("Motion.par", motion);
    WriteFile("Settings.par", "Settings.Network.Address=300.1.1.1\r\nSettings.Skin=Green\r\n");
    Catalogue c;
    const uint32_t mark = GetLog()->Posted();
    EXPECT_TRUE(ZRFparm::Load());
    EXPECT_EQ(c.motionSpeed.Value(), 300);
    EXPECT_EQ(c.motionGain.Value(), 1.5);
    EXPECT_EQ(c.motion.Value(), 4);
    EXPECT_STREQ(c.settingsAddress.GetText(), "192.168.4.101");
    EXPECT_STREQ(c.settingsSkin.GetText(), "Green");
    const std::vector<std::string> logged = LinesSince(mark);
    for (const char* line :
         {"Motion.par: line 2 holds bytes that are no text, not used",
          "Motion.par: line 3 holds bytes that are no text, not used",
          "Motion.par is damaged (2 lines not used): it is not written until the next start",
          "Settings.par: the value of Settings.Network.Address is refused, not used"})
        EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;

    c.motionSpeed.SetText("250", false);
    c.settingsSkin.SetText("Dark", false);
    // The result is false because the change of Motion is held back, yet Settings is written in
    // the same call.
    EXPECT_FALSE(ZRFparm::Save(true));
    EXPECT_EQ(ReadFile("Motion.par"), motion);
    EXPECT_EQ(ReadFile("Settings.par"),
              "Settings.Mode=1\r\nSettings.Network.Address=192.168.4.101\r\nSettings.Skin=Dark\r\n");
}

TEST_F(ParmFilesTest, FailedWriteKeepsTheModifiedCountForTheNextSave) {
    Catalogue c;
    ZRFparm::Load();
    // The folder must appear after Load. Had Load met it, the group would be barred from writing
    // for the run and the second Save could not succeed. Here Load finds no file and marks 3
    // parameters.
    fs::create_directory("Motion.par");  // the group file cannot be replaced
    EXPECT_FALSE(ZRFparm::Save(false));
    // The count is cleared by a successful write, not by the attempt, so the next Save tries this
    // group again.
    EXPECT_EQ(Group("Motion").modified, 3);
    EXPECT_TRUE(fs::exists("Settings.par"));  // the other groups are still written
    fs::remove("Motion.par");
    EXPECT_TRUE(ZRFparm::Save(false));
    EXPECT_EQ(Group("Motion").modified, 0);
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=1.500000\r\nMotion.Speed=100\r\n");
    for (const auto& entry : fs::directory_iterator(".")) {  // no temporary file left behind
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(entry.path().extension(), ".par") << entry.path();
    }
}

// A group file that exists but cannot be read is never written during the run, also when its
// group changes: the values it holds are not replaced by defaults.
TEST_F(ParmFilesTest, ExistingFileThatCannotBeReadIsNeverReplacedByDefaults) {
    // Each maker puts something at Motion.par that exists but cannot be loaded: a file one byte
    // over the size limit, a folder, and a file whose reading fails.
    const std::function<void()> makers[] = {
        [] {
            WriteFile("Motion.par", "Motion.Speed=300\r\n");
            fs::resize_file("Motion.par", parmfiles::kMaxFileSize + 1);
        },
        [] { koa_test::MakeUnreadable("Motion.par", koa_test::Unreadable::kFolder); },
        [] { koa_test::MakeUnreadable("Motion.par", koa_test::Unreadable::kReadError); },
    };
    for (size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        // The bar on writing Motion.par lasts until the store is reset, so each case starts with a
        // new store and without the files of the case before.
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        fs::remove_all("Motion.par");
        fs::remove_all("Settings.par");
        makers[i]();
        // symlink_status looks at the entry itself and does not follow a link, so a link replaced
        // by a plain file would show as a changed type.
        const auto before = fs::symlink_status("Motion.par");
        Catalogue c;
        const uint32_t mark = GetLog()->Posted();
        EXPECT_FALSE(ZRFparm::Load());
        // Unlike a missing file, an unreadable one marks nothing, so the defaults are not queued
        // for writing.
        EXPECT_EQ(Group("Motion").modified, 0);
        // This is the one change that the last log line counts.
        c.motionSpeed.SetText("250", false);
        EXPECT_FALSE(ZRFparm::Save(true));        // the change of Motion is not saved
        EXPECT_TRUE(fs::exists("Settings.par"));  // the other groups are
        EXPECT_EQ(fs::symlink_status("Motion.par").type(), before.type());
        if (i == 0) {
            EXPECT_EQ(fs::file_size("Motion.par"), parmfiles::kMaxFileSize + 1);
        }
        const std::vector<std::string> logged = LinesSince(mark);
        EXPECT_NE(std::find(logged.begin(), logged.end(),
                            "cannot read Motion.par: it is not written until the next start"),
                  logged.end());
        EXPECT_NE(std::find(logged.begin(), logged.end(), "Motion.par was not read: 1 changes not saved"),
                  logged.end());
    }
}

TEST_F(ParmFilesTest, BackgroundSaveGathersABurstIntoOneWrite) {
    Catalogue c;
    ZRFparm::Load();
    // Clears the marks that Load set for the missing files. Without it the group would already
    // count 3 items, and the log line below expects 2.
    ZRFparm::Save(false);
    const uint32_t mark = GetLog()->Posted();
    // The test clock stands still between these two edits, so both fall into the same moment for
    // the save thread.
    c.motionSpeed.SetText("300", true);
    c.motionGain.SetText("4.5", true);
    EXPECT_TRUE(AdvanceUntil(
        100ms, [] { return ReadFile("Motion.par").find("Motion.Speed=300\r\n") != std::string::npos; }));
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=4.500000\r\nMotion.Speed=300\r\n");
    // The exact list proves a single write: a second "saving" line would fail the test.
    EXPECT_EQ(SavingLinesSince(mark), std::vector<std::string>{"saving Motion.par (2 items modified)"});
}

TEST_F(ParmFilesTest, PollWritesABoundVariableChangedDirectly) {
    Catalogue c;
    ZRFparm::Load();
    ZRFparm::Save(false);
    // No parameter method is called here; the save thread has to find the change by itself once
    // the clock moves on.
    c.speed = 777;
    std::strcpy(c.skin, "Direct");
    EXPECT_TRUE(AdvanceUntil(
        1s, [] { return ReadFile("Settings.par").find("Settings.Skin=Direct\r\n") != std::string::npos; }));
    EXPECT_TRUE(AdvanceUntil(
        1s, [] { return ReadFile("Motion.par").find("Motion.Speed=777\r\n") != std::string::npos; }));
    EXPECT_EQ(c.motionSpeed.Value(), 777);
}

TEST_F(ParmFilesTest, SaveWritesTheValueFromBeforeAPendingEdit) {
    Catalogue c;
    ZRFparm::Load();
    // From here until the edit ends, Save takes the value the parameter had at this point: 100 and
    // not 999, Blue and not Typed.
    c.motionSpeed.BeginEdit();
    c.motionSpeed.SetText("999", true);  // typed, not confirmed
    c.settingsSkin.BeginEdit();
    c.settingsSkin.SetText("Typed", true);
    EXPECT_TRUE(ZRFparm::Save(true));
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=1.500000\r\nMotion.Speed=100\r\n");
    EXPECT_NE(ReadFile("Settings.par").find("Settings.Skin=Blue\r\n"), std::string::npos);
    c.motionSpeed.CancelEdit();
    // Ending the edit confirms the typed text, which the next Save then writes.
    c.settingsSkin.EndEdit();
    EXPECT_TRUE(ZRFparm::Save(false));
    EXPECT_NE(ReadFile("Settings.par").find("Settings.Skin=Typed\r\n"), std::string::npos);
}

TEST_F(ParmFilesTest, SavesFromSeveralThreadsEndWithTheLastValues) {
    Catalogue c;
    ZRFparm::Load();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // The limit is included, so the last values are 300 and Skin300, as checked at the end.
        for (int i = 0; i <= 300; ++i) {
            c.motionSpeed.SetValue(i);
            c.settingsSkin.SetText(("Skin" + std::to_string(i)).c_str(), true);
        }
        done = true;
    });
    std::thread saver([&] {
        while (!done) ZRFparm::Save(true);
    });
    // Moving the clock keeps the background save thread at work too, next to the changer and the
    // saver.
    while (!done) {
        clock_.advance(1s);
        std::this_thread::sleep_for(1ms);
    }
    // Both threads must end before the last Save, so that it sees the final values and nothing
    // else changes them. The threads also use locals by reference, which have to outlive them.
    changer.join();
    saver.join();
    ZRFparm::Save(false);
    EXPECT_EQ(ReadFile("Motion.par"), "Motion=1\r\nMotion.Gain=1.500000\r\nMotion.Speed=300\r\n");
    EXPECT_NE(ReadFile("Settings.par").find("Settings.Skin=Skin300\r\n"), std::string::npos);
}

TEST_F(ParmFilesTest, ParametersDestroyedAfterLoadLeaveTheTablesInEitherOrder) {
    // The name table may keep no pointer to a destroyed parameter: a later save or lookup would use it.
    auto reversed = std::make_unique<Catalogue>();  // members go in the reverse order of creation
    // The vector is emptied from the front, in order of creation, while the catalogue's members go
    // in reverse order. The two together cover both orders of removal.
    std::vector<std::unique_ptr<ZRFparm>> inOrder;
    for (const char* name : {"Later.A", "Later.B", "Later.C"})
        inOrder.push_back(std::make_unique<ZRFparm>(name, 0, 1, 10, nullptr, 0, ""));
    ZRFparm::Load();
    reversed.reset();
    for (auto& parm : inOrder) parm.reset();
    // Find returns the scratch parameter for a name it does not know, so comparing addresses shows
    // that the name is gone.
    for (const char* name : {"Motion.Speed", "Settings.Mode", "Later.A", "Later.C"})
        EXPECT_EQ(&ZRFparm::Find(name), &ParmScratch()) << name;
    EXPECT_TRUE(ZRFparm::Save(false));
}

TEST_F(ParmFilesTest, MissingFileIsRewrittenByTheSaveThread) {
    Catalogue c;
    ZRFparm::Load();
    ZRFparm::Save(false);
    fs::remove("Motion.par");
    // Loading again with the file gone marks the group as modified, and that alone makes the save
    // thread write it; no value changes here.
    EXPECT_FALSE(ZRFparm::Load());
    EXPECT_TRUE(AdvanceUntil(1s, [] { return fs::exists("Motion.par"); }));
}

TEST_F(ParmFilesTest, SecondLoadRereadsTheSameFiles) {
    Catalogue c;
    ZRFparm::Load();
    ZRFparm::Save(false);
    WriteFile("Motion.par", "Motion.Speed=640\r\n");
    EXPECT_TRUE(ZRFparm::Load());
    EXPECT_EQ(c.motionSpeed.Value(), 640);
    // A second Load keeps the group tied to the same file name.
    EXPECT_EQ(Group("Motion").fileName, "Motion.par");
}

TEST_F(ParmFilesTest, ReadFromFileReadsOneValueBeforeLoad) {
    // Settings.Skinny stands first to catch a comparison by prefix, which would return "No" for
    // Settings.Skin. The case Settings.Sk tests the opposite: a name that is merely the start of a
    // key finds nothing.
    WriteFile("Settings.par", "Settings.Skinny=No\r\nSettings.Skin=Dark\r\nSettings.Other=1\n");
    WriteFile("Motion.par", "Motion=12\n");
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"Settings.Skin", "Dark"}, {"Settings.Other", "1"},  {"Settings.Sk", nullptr},
        {"Motion", "12"},          {"Nothing.Key", nullptr}, {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        // No parameter exists and Load has not run, so the value can come only from the file. An
        // unknown group and a null name both give null.
        const char* got = ZRFparm::ReadFromFile(c.name);
        if (c.value) {
            EXPECT_STREQ(got, c.value);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

TEST(ParmFileFormat, GroupFileNamesAndLines) {
    EXPECT_EQ(parmfiles::GroupFileName("Settings.Network.Address"), "Settings.par");
    EXPECT_EQ(parmfiles::GroupFileName("Motion"), "Motion.par");
    // The group part is cut to 31 characters, the 26 letters and the digits 0 to 4, before ".par"
    // is added.
    EXPECT_EQ(parmfiles::GroupFileName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.Key"),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234.par");

    std::vector<std::pair<std::string, std::string>> lines;
    // A line splits at its first equals sign, so "c==2" gives "=2", and both CRs before the LF are
    // dropped. "b" and the empty line are skipped, "=x" arrives with an empty name, and the last
    // line needs no line end.
    parmfiles::ForEachLine("a=1\r\nb\nc==2\r\r\n\n=x\nlast=end", [&](std::string_view n, std::string_view v) {
        lines.emplace_back(n, v);
        return true;
    });
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"c", "=2"}, {"", "x"}, {"last", "end"}};
    EXPECT_EQ(lines, expected);
}

}  // namespace
