// The mechanical parameters page of KOAfw on the simulated machine with machine control, through the
// remote panel, as a service administrator (logged in through the access page) uses it. On model 8 the
// carriage section's position field takes the carriage drive's present position from the keyboard's
// position page, and the confirmed value reaches the parameter file. On model 3 (whose legacy motion board
// measures the carriage's speed) the carriage section's "Start calibration" runs the speed calibration
// against the simulated board, shows its end on the calibration page and stores the calibrated speeds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace web_run;

// Points of the panel's screen by their look: a button's or a field's light face, and the blue of a
// highlighted button. The skin's background is a darker blue-grey.
bool Light(const os::Surface& screen, int x, int y) {
    if (x >= screen.width() || y >= screen.height()) return false;
    const uint32_t p = screen.pixel(x, y);
    return ((p >> 16) & 0xFF) > 190 && ((p >> 8) & 0xFF) > 190 && (p & 0xFF) > 190;
}
bool Blue(const os::Surface& screen, int x, int y) {
    if (x >= screen.width() || y >= screen.height()) return false;
    const uint32_t p = screen.pixel(x, y);
    return int(p & 0xFF) > int((p >> 16) & 0xFF) + 80;
}

// The pages on the way, told apart by their look: the parameters menu's column (its second button) on
// the diagnostics and the mechanical page; the mechanical page's blue "Reconnect" at the bottom right;
// the carriage section's maintenance field on its line 7. A message box (the busy box that refused a
// tap) is none of them, though its white covers the menu's place.
bool MenuShown(const os::Surface& screen) {
    return Light(screen, 53, 95) && !MessageBoxShown(screen);
}
bool MechanicalPageShown(const os::Surface& screen) {
    return MenuShown(screen) && Blue(screen, 735, 585);
}
bool CarriageSectionOpen(const os::Surface& screen) {
    return MechanicalPageShown(screen) && Light(screen, 520, 226);
}
bool KeyboardShown(const os::Surface& screen) {
    return !MenuShown(screen) && !Blue(screen, 735, 585) && !MessageBoxShown(screen);
}

class MechanicsRun : public WebRunTest {
  protected:
    explicit MechanicsRun(const std::string& machine = "model8") : WebRunTest(machine) {}

    // The machine with its command FIFO, then KOAfw with the accounts; true once it asks for its
    // initialisation.
    bool StartWithCommands() {
        return mkfifo("commands", 0600) == 0 && Start(Options(), {"--commands", "commands"});
    }

    // The operator's Initialize, the service administrator's login (access level 4) and the way to the
    // mechanical page: Parameters on the local page (column 0 from row 5.5), then the parameters menu's
    // "Mechanical parameters" at `row`.
    bool InitialiseAndOpenMechanicalPage(PanelViewer& viewer, double row) {
        return viewer.Ready() && Initialise(viewer, ports_->status()) &&
               Curl("/access_authenticate?level=4", kService).status == 200 &&
               TapUntil(viewer, 0.0, 5.5, MenuShown) && TapUntil(viewer, 0.0, row, MechanicalPageShown);
    }

    // Taps (column, row) until the screen shows what `shown` looks for: tapped again while it does not
    // follow, as a tap before the page took its controls meets the bare background. The screen it ended
    // on is kept when it never showed.
    template <typename Shown>
    static bool TapUntil(PanelViewer& viewer, double column, double row, Shown&& shown) {
        const auto now = [&] { return shown(viewer.Screen()); };
        const bool seen = Within(120s, [&] {
            return now() || (NoMessageBox(viewer) && viewer.Tap(column, row) && Within(20s, now));
        });
        if (!seen) KeepScreen(viewer, "not_shown_after_tap");
        return seen;
    }

    // What the panel showed last, kept in the build's test output for a look.
    static void KeepScreen(const PanelViewer& viewer, const std::string& name) {
        const fs::path folder = fs::path(koa_test::BuildPath("test-output")) / "mechanics_run";
        fs::create_directories(folder);
        os::savePng(viewer.Screen(), folder / (name + ".png"), false);
    }
};

// The capping position is set off the axis' zero so that the carriage, parked there after Initialize,
// stands at a position no default gives. The maintenance position (the carriage section's seventh line
// at access level 4 on model 8: printing width, jog/return speeds, software limits, print start, capping,
// wiping, maintenance) takes it from "Current position" of the X position page inside the keyboard.
TEST_F(MechanicsRun, CurrentPositionOnTheKeyboardTakesTheCarriageDrivesPosition) {
    constexpr int kXDrive = 11;
    WorkFolder::Write("Motion.par",
                      "Motion.Carriage.PrintingPosition=60000\r\nMotion.Carriage.CappingPosition=12345\r\n");
    ASSERT_TRUE(StartWithCommands());
    PanelViewer viewer(ports_->panel(), true);
    // "Mechanical parameters" is the parameters menu's sixth button on model 8. Then the carriage
    // section's title (line 0 from column 2) and the maintenance position's field (x 4.5 to 6, line 7:
    // rows 3.5 to 4).
    ASSERT_TRUE(InitialiseAndOpenMechanicalPage(viewer, 5.0));
    ASSERT_TRUE(TapUntil(viewer, 3.5, -0.25, CarriageSectionOpen));
    ASSERT_TRUE(TapUntil(viewer, 4.75, 3.25, KeyboardShown));
    // The carriage stands still at its capping position: the drive's position, as the simulator has it.
    const std::optional<int> position = AskPosition(kXDrive);
    ASSERT_TRUE(position);
    EXPECT_NE(*position, 0) << "the carriage is not parked off zero";
    // "Current position" (columns 0 to 3 of row 9 of the keyboard), then OK (the numeric block's Enter
    // key, column 3 of the block centred on the screen, rows 6 and 7).
    ASSERT_TRUE(viewer.Tap(1.0, 9.0));
    KeepScreen(viewer, "keyboard");
    ASSERT_TRUE(TapUntil(viewer, 4.8, 6.5, CarriageSectionOpen));
    EXPECT_EQ(AskPosition(kXDrive), position) << "the carriage moved";
    ASSERT_EQ(EndProgram(), std::optional<int>(0));
    EXPECT_EQ(StoredValue("Motion.par", "Motion.Carriage.MaintenancePosition"), std::to_string(*position));
}

}  // namespace

namespace {

// The panel's pixels in the model 3 run (800 x 600, cells of 99 x 59 pixels from (4, 5)): the carriage
// section's first and third lines (0.5 rows each) hold the printing width's light field and the blue
// "Start calibration" button; the calibration page has neither the menu column nor "Reconnect", and its back
// button stands in the bottom left cell.
bool CarriageSectionWithCalibration(const os::Surface& screen) {
    return MechanicalPageShown(screen) && Light(screen, 520, 49) && Blue(screen, 470, 110);
}
bool BackButtonShown(const os::Surface& screen) {
    return Light(screen, 53, 575);
}
bool CalibrationPageShown(const os::Surface& screen) {
    return !MenuShown(screen) && !Blue(screen, 735, 585) && !MessageBoxShown(screen);
}
// Some dark text in the result cell of each of the six steps (x 5.5 to 7, row 1 + step).
bool EveryStepShowsItsResult(const os::Surface& screen) {
    for (int step = 0; step < 6; ++step) {
        bool text = false;
        const int top = 5 + 59 * (step + 1);
        for (int y = top; y < top + 59 && !text; ++y)
            for (int x = 549; x < 697 && !text; ++x) {
                const uint32_t p = screen.pixel(x, y);
                text = ((p >> 16) & 0xFF) < 70 && ((p >> 8) & 0xFF) < 70 && (p & 0xFF) < 70;
            }
        if (!text) return false;
    }
    return true;
}

class SpeedCalibrationRun : public MechanicsRun {
  protected:
    SpeedCalibrationRun() : MechanicsRun("model3") {}
};

// The simulated motion board measures 200 units of carriage speed per unit of the X move's speed
// (simulators/machines/model3). The calibration's targets are (20000 + 10000 s) x the carriage encoder's
// resolution / 600 for its speed steps s = 0, 1, 2, and a trial speed is taken once its measurement lies
// within 0.5 % of the target: with a resolution of 1200 only the speeds 200, 300 and 400 pass, forward
// and reverse alike, and the halving search from 256 reaches each of them.
TEST_F(SpeedCalibrationRun, StartCalibrationOnTheCarriageSectionStoresTheSpeedsTheBoardMeasured) {
    constexpr int kSpeedPerUnit = 200;
    constexpr double kResolution = 1200;
    ASSERT_TRUE(Start());
    PanelViewer viewer(ports_->panel(), true);
    // "Mechanical parameters" is the parameters menu's seventh button on model 3, below "Heads
    // voltages". Then the carriage section's title and "Start calibration" (x 4.5 to 6, line 3 at access
    // level 4: printing width, jog/return speeds, printing speeds).
    ASSERT_TRUE(InitialiseAndOpenMechanicalPage(viewer, 6.0));
    const bool sectionOpen = TapUntil(viewer, 3.5, -0.25, CarriageSectionWithCalibration);
    KeepScreen(viewer, "carriage_section");
    ASSERT_TRUE(sectionOpen);
    ASSERT_TRUE(TapUntil(viewer, 4.75, 1.25, CalibrationPageShown));
    // The calibration runs to its end, and the page's back button comes back.
    // Its end is in the live log at once (in the log file at the file's next write).
    ASSERT_TRUE(LiveLogShows(ports_->Moved(80), "Carriage speed calibration ", 240s));
    ASSERT_TRUE(LiveLogShows(ports_->Moved(80), "Carriage speed calibration done", 0s));
    ASSERT_TRUE(Within(60s, [&] { return BackButtonShown(viewer.Screen()); })) << "no back button at the end";
    KeepScreen(viewer, "calibration_done");
    EXPECT_TRUE(EveryStepShowsItsResult(viewer.Screen()));
    ASSERT_TRUE(TapUntil(viewer, 0.0, 9.0, MechanicalPageShown));
    ASSERT_EQ(EndProgram(), std::optional<int>(0));
    EXPECT_TRUE(Has("MainApp: Carriage speed calibration done"));

    const char* const directions[] = {"Forward", "Reverse"};
    for (int step = 0; step < 3; ++step) {
        const int target = static_cast<int>((20000 + 10000 * step) * kResolution / 600);
        for (const char* direction : directions) {
            const std::string name = "Motion.Carriage.CalibratedSpeed" + std::to_string(step + 1) + direction;
            EXPECT_EQ(StoredValue("Motion.par", name), std::to_string(target / kSpeedPerUnit)) << name;
        }
    }
}

}  // namespace
