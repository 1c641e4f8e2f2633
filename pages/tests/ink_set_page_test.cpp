// The ink set page on a fake printer: its rows by the channels, the access level and the ink set; the
// install button by the waveform files on drive D: and the installation of bare file names only; the
// downloads to every head present after a new ink or colour or nozzle pulses; and leaving it saves the
// counters without reading them back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/time/clock.h"
#include "pages/info/general_settings.h"
#include "pages/info/ink_set.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_grid.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"

namespace {

using State = printer::FakePrinter::State;
using Page = UI_PAGE_InkSet;

// Drive C: and D: below the test's folder.
class DriveFolders {
  public:
    explicit DriveFolders(const std::filesystem::path& root) : root_(root) {
        setenv("KOA_DRIVE_ROOT", (root / "drive_c").c_str(), 1);
        std::filesystem::create_directories(root / "drive_c");
    }
    ~DriveFolders() { unsetenv("KOA_DRIVE_ROOT"); }
    std::filesystem::path D() const { return root_ / "drive_d"; }
    std::filesystem::path C() const { return root_ / "drive_c"; }
    void Write(const std::filesystem::path& file, const std::string& content) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

  private:
    std::filesystem::path root_;
};

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InkSetTest : public ::testing::Test {
  protected:
    void Channels(int n) { ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(n); }

    WorkFolder folder_{"ink_set_page"};
    DriveFolders drives_{folder_.path()};
    PageParameters parameters_{model::kVq3};
    PageProbe probe_{PageProbe::OnFakePrinter{}};
};

TEST_F(InkSetTest, TheRowsFollowTheChannelsTheLevelAndTheInkSet) {
    struct Case {
        int channels, level;
        bool dualCmyk;
        std::set<int> inUse;
    };
    const Case cases[] = {{4, 2, false, {0, 2}}, {8, 3, true, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, 5, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        Channels(c.channels);
        probe_.Fake().Set([&](State& s) {
            s.accessLevel = c.level;
            s.dualCmyk = c.dualCmyk;
            for (int i = 0; i < printer::kInkChannels; ++i)
                s.inkChannels[size_t(i)].inUse = c.inUse.contains(i);
        });
        ASSERT_TRUE(probe_.Show(InkSetName()));
        for (int ch = 0; ch < Page::kMaxChannels; ++ch) {
            const bool row = ch < c.channels;
            const auto label = probe_.Find(Page::kFirstLabel + ch);
            ASSERT_EQ(label.has_value(), row) << ch;
            EXPECT_EQ(probe_.Find(Page::kFirstInk + ch).has_value(), row) << ch;
            EXPECT_EQ(probe_.Find(Page::kFirstColour + ch).has_value(), row) << ch;
            EXPECT_EQ(probe_.Find(Page::kFirstDisable + ch).has_value(), row) << ch;
            const auto image = probe_.Find(Page::kFirstImage + ch);
            EXPECT_EQ(image.has_value(), row && c.inUse.contains(ch)) << ch;
            if (!row) continue;
            EXPECT_EQ(label->text, std::to_string(ch + 1));
            EXPECT_EQ(GridY(probe_, label->y), Grid(ch + 1.25));
            EXPECT_EQ(GridY(probe_, probe_.Find(Page::kFirstInk + ch)->y), Grid(ch + 0.75));
            EXPECT_EQ(probe_.Find(Page::kFirstDisable + ch)->text, "<Disable>");
            if (image) {
                EXPECT_EQ(GridX(probe_, image->x), 6);
            }
        }
        EXPECT_EQ(probe_.Find(Page::kDualCmyk).has_value(), c.dualCmyk);
        EXPECT_EQ(probe_.Find(Page::kDualCmykLabel).has_value(), c.dualCmyk);
        for (const int id : {Page::kNozzleLabel, 307, 308, 309, 310})
            EXPECT_EQ(probe_.Find(id).has_value(), c.level >= 3) << id;
        ASSERT_TRUE(probe_.Find(Page::kInstallWaveform).has_value());
        EXPECT_FALSE(probe_.Find(Page::kInstallWaveform)->visible);
    }
}

TEST_F(InkSetTest, TheInstallButtonShowsWhileDriveDHoldsWaveformFiles) {
    ASSERT_TRUE(probe_.Show(InkSetName()));
    probe_.Update(false);
    EXPECT_FALSE(probe_.Find(Page::kInstallWaveform)->visible);
    drives_.Write(drives_.D() / "Waveforms" / "notes.txt", "x");
    probe_.Update(false);
    EXPECT_FALSE(probe_.Find(Page::kInstallWaveform)->visible);
    drives_.Write(drives_.D() / "Waveforms" / "Pigment.wf", "wave");
    probe_.Update(true);
    EXPECT_TRUE(probe_.Find(Page::kInstallWaveform)->visible);
    EXPECT_EQ(Page::DriveWaveforms(), std::vector<std::string>{"Pigment.wf"});
    std::filesystem::remove(drives_.D() / "Waveforms" / "Pigment.wf");
    probe_.Update(false);
    EXPECT_FALSE(probe_.Find(Page::kInstallWaveform)->visible);
}

// Only a bare file name is joined to the folders: a name that leads elsewhere installs nothing.
TEST_F(InkSetTest, AWaveformIsInstalledOnlyUnderABareFileName) {
    drives_.Write(drives_.D() / "Waveforms" / "Pigment.wf", "wave 1");
    drives_.Write(drives_.D() / "secret.wf", "not a waveform");
    const std::filesystem::path inks = folder_.path() / "Inks";
    struct Case {
        std::string name;
        bool installed;
    };
    const Case cases[] = {{"Pigment.wf", true}, {"../secret.wf", false},
                          {"..", false},        {"sub/Pigment.wf", false},
                          {"", false},          {"Missing.wf", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Page::InstallWaveform(c.name), c.installed);
    }
    EXPECT_EQ(Read(inks / "Pigment.wf"), "wave 1");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inks))
        files.push_back(std::filesystem::relative(entry.path(), inks).string());
    EXPECT_EQ(files, (std::vector<std::string>{"Pigment.wf"}));
    EXPECT_TRUE(std::filesystem::is_empty(drives_.C()));
    // A second installation replaces the file.
    drives_.Write(drives_.D() / "Waveforms" / "Pigment.wf", "wave 2");
    EXPECT_TRUE(Page::InstallWaveform("Pigment.wf"));
    EXPECT_EQ(Read(inks / "Pigment.wf"), "wave 2");
}

// A new colour of channel 3: the waveforms are scanned again and the print modes rebuilt, the page is
// built again, and then every present head of every channel gets its channel's waveform, channel by
// channel and row by row. New nozzle pulses download with the flag set and scan nothing.
TEST_F(InkSetTest, ANewColourOrNozzlePulsesDownloadToEveryPresentHead) {
    Channels(3);
    ZRFparm::Find("HeadsLayout.HeadsPerColor").SetValue(2);
    const char* inks[] = {"InkA", "InkB", "InkC"};
    const int colours[] = {1, 8, 11};
    for (int c = 0; c < 3; ++c) {
        ZRFparm::ById(Page::kFirstInk + c).SetText(inks[c]);
        ZRFparm::ById(Page::kFirstColour + c).SetValue(colours[c]);
    }
    probe_.Fake().Set([](State& s) {
        s.headTable.present = true;
        s.headTable.ports[0] = {11, 12};
        s.headTable.ports[1] = {21, 0};
        s.headTable.ports[2] = {0, 32};
        s.headTable.ports[3] = {41, 42};  // a column beyond the channels
    });
    ASSERT_TRUE(probe_.Show(InkSetName()));
    struct Case {
        int id;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {Page::kFirstColour + 2,
         {"ScanInkSet", "RebuildPrintModes", "DownloadHeadWaveform 0 0 InkA 1 0",
          "DownloadHeadWaveform 0 1 InkA 1 0", "DownloadHeadWaveform 1 0 InkB 8 0",
          "DownloadHeadWaveform 2 1 InkC 11 0"}},
        {Page::kFirstInk,
         {"ScanInkSet", "RebuildPrintModes", "DownloadHeadWaveform 0 0 InkA 1 0",
          "DownloadHeadWaveform 0 1 InkA 1 0", "DownloadHeadWaveform 1 0 InkB 8 0",
          "DownloadHeadWaveform 2 1 InkC 11 0"}},
        {Page::kFire6Pulses,
         {"DownloadHeadWaveform 0 0 InkA 1 1", "DownloadHeadWaveform 0 1 InkA 1 1",
          "DownloadHeadWaveform 1 0 InkB 8 1", "DownloadHeadWaveform 2 1 InkC 11 1"}},
        {Page::kDualCmyk, {"RebuildPrintModes"}},
    };
    ZRFpage* page = ZRFpage::Find(InkSetName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        probe_.Fake().ClearCommands();
        ASSERT_TRUE(page->OnEvent(c.id, false));
        ASSERT_TRUE(PanelIdle(probe_));
        // Building the page again leaves it, which saves the counters.
        std::vector<std::string> commands = probe_.Fake().Commands();
        std::erase(commands, "SaveCounters");
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(probe_.Shown(), InkSetName());
    }
}

TEST_F(InkSetTest, LeavingSavesTheCountersWithoutReadingThemBack) {
    for (int visit = 1; visit <= 2; ++visit) {
        ASSERT_TRUE(probe_.Show(InkSetName()));
        probe_.Update(false);
        ASSERT_TRUE(probe_.Show(GeneralSettingsName()));
        EXPECT_EQ(probe_.Fake().Count("SaveCounters"), visit);
    }
    EXPECT_EQ(probe_.Fake().Commands(), (std::vector<std::string>{"SaveCounters", "SaveCounters"}));
}

// In the program: the counters file read by the independent reader counts the same power cycles after
// two visits of the page, and the page did save it.
TEST(InkSetRunTest, TwoVisitsLeaveThePowerCyclesAsTheyWere) {
    WorkFolder folder("ink_set_counters");
    os::TestClock clock(false);
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, model::kVq3);
    app->Data().LoadCounters();
    ASSERT_TRUE(app->Data().SaveCounters());
    const std::string cycles = data_script::Read("counters2", "counters2.dat")["0.PowerCycles"];
    ASSERT_FALSE(cycles.empty());
    std::filesystem::remove("counters2.dat");
    {
        PageProbe probe(*app);
        for (int visit = 0; visit < 2; ++visit) {
            ASSERT_TRUE(probe.Show(InkSetName()));
            probe.Update(false);
            ASSERT_TRUE(probe.Show(GeneralSettingsName()));
        }
    }
    ASSERT_TRUE(std::filesystem::exists("counters2.dat"));
    EXPECT_EQ(data_script::Read("counters2", "counters2.dat")["0.PowerCycles"], cycles);
    app.reset();
    ZRFparm::ResetStore();
}

class InkSetModelTest : public ::testing::TestWithParam<int> {};

// Every model shows a row for each of its colours, eight at most.
TEST_P(InkSetModelTest, EveryModelShowsItsChannels) {
    const int model = GetParam();
    WorkFolder folder("ink_set_models");
    PageParameters parameters(model);
    PageProbe probe(PageProbe::OnFakePrinter{model});
    const int colours = static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors"));
    ASSERT_GE(colours, 1);
    ASSERT_TRUE(probe.Show(InkSetName()));
    probe.Update(false);
    for (int c = 0; c < Page::kMaxChannels; ++c)
        EXPECT_EQ(probe.Find(Page::kFirstInk + c).has_value(), c < colours) << c;
}

INSTANTIATE_TEST_SUITE_P(AllModels, InkSetModelTest, ::testing::Range(0, model::kCount));

}  // namespace
