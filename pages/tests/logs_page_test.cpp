// The logs page on a fake printer: its menu by the opener, its buttons by the access level and the
// active controllers, the controllers' status requests, and the backup of the logs to drive D:, which an
// independent reader (unzip) checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/kfw_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/hud_wnd.h"
#include "frameworklib/ui/zrf_panel.h"
#include "oslayer/process/spawn.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"
#include "pages/service/logs_page.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"

namespace {

using State = printer::FakePrinter::State;
using Logs = UI_PAGE_LogsPage;

// Seconds since 1970 of a local date at noon.
int32_t LocalDate(int year, int month, int day) {
    // mktime counts years from 1900 and months from 0, so 5 March 2024 goes in as 124, 2, 5. With
    // tm_isdst at -1 it finds out itself whether summer time applies, and noon keeps the date the
    // same should the hour shift by one.
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 12, t.tm_isdst = -1;
    return static_cast<int32_t>(std::mktime(&t));
}

// Each case sets the opener, the level and the head masks before the page is shown, then looks the
// buttons up by id. A button that is not shown gives an empty result from Find, which differs from
// one that is shown but disabled.
TEST(LogsPageTest, TheButtonsFollowTheOpenerTheLevelAndTheActiveControllers) {
    struct Case {
        int opener, level;
        bool back;
        std::vector<int> shown, hidden;
    };
    // The back icon is expected only with opener 0; with either of the other openers it must be
    // absent.
    const Case cases[] = {
        {control::kLogFromParameters, 3, false, {1450, 1451, 1452, 1453, 1447}, {1692, 1454}},
        {control::kLogViewer, 4, false, {1450, 1453}, {1692}},
        {0, 5, true, {1692, 1454, 1447}, {1450, 1451, 1452, 1453}},
    };
    // One probe serves all the cases, so the last one also proves that 1450 to 1453, shown before
    // it, are gone after the page is shown again.
    PageProbe probe(PageProbe::OnFakePrinter{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        kit::SetLogPageOpener(c.opener);
        probe.Fake().Set([&](State& s) {
            s.accessLevel = c.level;
            s.headTable.masks = {3, 1, 0, 0, 0, 0, 0, 0};  // two active controllers
        });
        ASSERT_TRUE(probe.Show(LogsPageName()));
        EXPECT_EQ(probe.Find(Logs::kBack).has_value(), c.back);
        for (const int id : c.shown) EXPECT_TRUE(probe.Find(id).has_value()) << id;
        for (const int id : c.hidden) EXPECT_FALSE(probe.Find(id).has_value()) << id;
        // At level 5 the buttons 1450 to 1453 are hidden, so Find returns an empty optional that
        // must not be dereferenced below.
        if (c.level >= 5) continue;
        // The masks 3 and 1 are the two that are not zero, so the first two buttons are enabled
        // and the next two, with mask 0, are disabled.
        EXPECT_TRUE(probe.Find(1450)->enabled);
        EXPECT_TRUE(probe.Find(1451)->enabled);
        EXPECT_FALSE(probe.Find(1452)->enabled);
        EXPECT_FALSE(probe.Find(1453)->enabled);
    }
    // The opener is kept outside the page and the probe, so it is put back to 0 for the tests that
    // run after this one.
    kit::SetLogPageOpener(0);
}

TEST(LogsPageTest, StatusRequestsGoToOneControllerOrAllEight) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set([](State& s) { s.headTable.masks = {1, 1, 0, 0, 0, 0, 0, 0}; });
    ASSERT_TRUE(probe.Show(LogsPageName()));
    ASSERT_TRUE(probe.Press(1451));
    // Controllers count from 0: button 1451 is the second one and asks for the status of
    // controller 1.
    ASSERT_TRUE(Eventually([&] { return probe.Fake().Count("ControllerStatus 1") == 1; }));
    // The panel has to finish the first request before the page is shown again at the new level.
    ASSERT_TRUE(PanelIdle(probe));
    probe.Fake().Set([](State& s) { s.accessLevel = 5; });
    ASSERT_TRUE(probe.Show(LogsPageName()));
    ASSERT_TRUE(probe.Press(1454));
    // The commands are not cleared in between, so nine is the one request from button 1451 plus
    // eight from button 1454.
    ASSERT_TRUE(Eventually([&] { return probe.Fake().Count("ControllerStatus") == 9; }));
    // Controller 7 is the last of the eight and has mask 0, so the request to all does not skip
    // inactive controllers.
    EXPECT_EQ(probe.Fake().Count("ControllerStatus 7"), 1);
}

// Shown without a menu of its own (no opener), the page's back icon returns to the operator's page.
TEST(LogsPageTest, TheBackIconWithoutAMenuReturnsToTheLocalPage) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    // Set explicitly, since the opener outlasts the test that set it.
    kit::SetLogPageOpener(0);
    ASSERT_TRUE(probe.Show(LogsPageName()));
    ASSERT_TRUE(probe.Press(UI_PAGE_LogsPage::kBack));
    EXPECT_EQ(probe.Shown(), LocalModePageName());
}

// "Belt/Roll Graph" asks the shell for its graph window at the screen's top left corner.
TEST(LogsPageTest, TheGraphButtonOpensTheShellsGraph) {
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kMiniVesto});
    probe.Fake().Set([](State& s) { s.accessLevel = 5; });
    ASSERT_TRUE(probe.Show(LogsPageName()));
    ASSERT_TRUE(probe.Press(Logs::kGraph));
    // The whole list is compared, so showing the page must cause no shell call and the press
    // exactly one.
    EXPECT_EQ(probe.Shell().Calls(), std::vector<std::string>{"OpenGraph 10 10"});
}

// In the program the button opens the application's one graph window, stopped, with the channels the
// machine registered; a second press leaves the open window as it is.
TEST(LogsPageTest, TheGraphButtonShowsTheApplicationsGraphWindowOnce) {
    WorkFolder folder("logs_page_graph");
    KfwApp app;
    app.accounts.SetLogin("service", 5, false, 0);
    const std::atomic<int32_t> speed{1500};
    // The channel gets the address of the value, not a copy, so the variable has to exist for as
    // long as the graph samples it.
    app.graph.AddChannel("UW speed", &speed, 0, 3000, 0);
    PageProbe probe(app);
    ASSERT_TRUE(probe.Show(LogsPageName()));
    ASSERT_TRUE(probe.Press(Logs::kGraph));
    ASSERT_TRUE(app.graph.IsOpen());
    // Comparing addresses proves that the open window is the application's own object and not a
    // second one made by the page.
    EXPECT_EQ(HUDwnd::OpenWindows(), std::vector<HUDwnd*>{&app.graph});
    EXPECT_EQ(app.graph.Title(), "Graph");
    EXPECT_EQ(app.graph.X(), 10);
    EXPECT_EQ(app.graph.Y(), 10);
    EXPECT_EQ(app.graph.Width(), 870);
    EXPECT_EQ(app.graph.Height(), 285);
    EXPECT_FALSE(app.graph.Running());
    EXPECT_EQ(app.graph.ChannelName(0), "UW speed");
    // Started between the two presses, so that a second press which opened the window afresh, and
    // thus stopped, would show.
    app.graph.OnButton(1);  // "RUN"
    ASSERT_TRUE(app.graph.Running());
    ASSERT_TRUE(probe.Press(Logs::kGraph));
    EXPECT_TRUE(app.graph.Running());
    EXPECT_EQ(HUDwnd::OpenWindows().size(), 1u);
    ASSERT_TRUE(Eventually([&] { return app.graph.SampleCount(0) > 0; }));
    // The sample is scaled to the channel's range as a percentage: 1500 in 0 to 3000 gives 50.
    EXPECT_EQ(app.graph.SampleValue(0, 0), 50);
    app.graph.Close();
    EXPECT_TRUE(HUDwnd::OpenWindows().empty());
}

TEST(LogsPageTest, TheBackupNameCopiesTheSerialSafely) {
    const int32_t date = LocalDate(2024, 3, 5);
    struct Case {
        std::string serial, name;
    };
    const Case cases[] = {
        {"A123", "Logs-A123-240305.zip"},
        {"../a/b\\c|d<e>f*g?h:i", "Logs-.._a_b_c_d_e_f_g_h_i-240305.zip"},
        {std::string(100, 'x'), "Logs-" + std::string(63, 'x') + "-240305.zip"},
        {"", "Logs--240305.zip"},
    };
    for (const Case& c : cases) {
        MachineInfo info;
        info.orderNumber = c.serial;
        info.installationDate = date;
        EXPECT_EQ(Logs::BackupName(info), c.name);
    }
}

TEST(LogsPageTest, TheBackupWritesAZipOfTheLogsOnDriveD) {
    WorkFolder folder("logs_page_backup");
    // Drive D: is expected as the folder drive_d beside the drive_c named here. It does not exist
    // yet, which stands for a machine without that drive.
    setenv("KOA_DRIVE_ROOT", (folder.path() / "drive_c").c_str(), 1);
    std::filesystem::create_directories("Logs");
    WorkFolder::Write("Logs/2024-03-05 12.00.00.log", "a log line\r\n");
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set([](State& s) {
        s.info.orderNumber = "A123";
        s.info.installationDate = LocalDate(2024, 3, 5);
    });
    ASSERT_TRUE(probe.Show(LogsPageName()));
    // The button's state is worked out again at each update, so a drive that appears while the
    // page is open enables it without showing the page anew.
    probe.Update(false);
    EXPECT_FALSE(probe.Find(Logs::kBackup)->enabled);  // no drive D:
    std::filesystem::create_directories(folder.path() / "drive_d");
    probe.Update(false);
    ASSERT_TRUE(probe.Find(Logs::kBackup)->enabled);
    ASSERT_TRUE(probe.Press(Logs::kBackup));
    const std::filesystem::path zip = folder.path() / "drive_d" / "Logs-A123-240305.zip";
    // The file can exist before it is completely written, so the wait also needs the panel to be
    // idle before the archive is read.
    ASSERT_TRUE(Eventually([&] { return ZRFpanel::Main()->IsIdle() && std::filesystem::exists(zip); }));
    // unzip -t unpacks each entry in memory and compares its checksum, and ends with 0 only if all
    // is well. Its output goes to a file, which serves both the failure messages and the check of
    // the entry's name.
    const std::optional<int> status = os::runProgram(
        {"sh", "-c", "unzip -t '" + zip.string() + "' > unzip.txt 2>&1"}, std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << WorkFolder::Read("unzip.txt");
    EXPECT_NE(WorkFolder::Read("unzip.txt").find("2024-03-05 12.00.00.log"), std::string::npos)
        << WorkFolder::Read("unzip.txt");
    // The environment belongs to the whole process, so the variable would otherwise reach the
    // tests that follow.
    unsetenv("KOA_DRIVE_ROOT");
}

}  // namespace
