// The motion diagnostics page of KOAfw as model 8 on the simulated machine, worked through the remote
// panel by a service administrator (logged in over the web) once the machine is initialised: the
// carriage row's "Move To" and Home (once the carriage height's row raised the carriage) move the
// simulated X drive, which the simulator reports standing at the destination and then at home; the jog
// block's arrow held moves the drive and its release stops it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

using namespace std::chrono_literals;

namespace {

using namespace web_run;

// The controls the operator presses, in grid units (x, y, width, height): the local page's maintenance
// icon; on the motion page the carriage row (the second row, y 0.5 + 1.2) with Position, Home, Enable
// and Move To side by side from x 1.5, each 0.75 wide; the carriage height's Position field, first in
// the third row; the jog block from (5.5, 6.75) in cells of 0.75 with its right arrow in the middle row.
struct Control {
    double x, y, w, h;
};
constexpr Control kMaintenance{0, 5.5, 1, 1};
// Where the parameters menu's second to fourth entries stand on the motion page, and nothing on the
// local page.
constexpr Control kMenuEntries{0, 1, 1, 3};
constexpr Control kXHome{2.25, 1.7, 0.75, 0.75};
constexpr Control kXMoveTo{3.75, 1.7, 0.75, 0.75};
constexpr Control kZPosition{1.5, 2.9, 0.75, 0.75};
constexpr Control kJogRight{7.0, 7.75, 0.75, 1};
// The numeric keyboard's digit keys (grid columns 2 to 5, rows 4 to 8).
constexpr Control kKeys{2, 4, 4, 4};
// The list of "Move To" hangs from the button: a title band of 25 pixels, then a row of 35 pixels per
// destination ("Maintenance", "Start", "Capping", "Wiper 1" …).
constexpr int kListTitle = 25, kListRow = 35;
constexpr int kStart = 1;

constexpr const char* kXDrive = "cansim: drive 11 ";

// The simulator's reports of the carriage drive's motion ("moving", "stopped at P"), in their order.
std::vector<std::string> XDriveReports() {
    std::vector<std::string> reports;
    for (const std::string& line : SimulatorLines())
        if (line.starts_with(kXDrive) && !line.starts_with(std::string(kXDrive) + "halt"))
            reports.push_back(line);
    return reports;
}

bool MovedSince(size_t from) {
    const std::vector<std::string> reports = XDriveReports();
    for (size_t k = from; k < reports.size(); ++k)
        if (reports[k] == std::string(kXDrive) + "moving") return true;
    return false;
}

// Where the drive stands, by the last of its reports after the first `from`; none while it moves or
// before it has reported anew.
std::optional<int32_t> StandsSince(size_t from) {
    const std::vector<std::string> reports = XDriveReports();
    int32_t position = 0;
    if (reports.size() <= from ||
        std::sscanf(reports.back().c_str(), "cansim: drive 11 stopped at %d", &position) != 1)
        return std::nullopt;
    return position;
}

// A value of the machine's parameter file, as the machine's folder gives it.
std::optional<int32_t> MachineValue(const std::string& file, const std::string& key) {
    std::ifstream in(koa_test::SourcePath("simulators/machines/model8/folder/") + file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return std::stoi(line.substr(key.size() + 1));
    return std::nullopt;
}

class MotionRun : public WebRunTest {
  protected:
    static bool Tap(PanelViewer& viewer, const Control& c) { return viewer.TapControl(c.x, c.y, c.w, c.h); }
    // A window (a list, the keyboard) drawn over most of `area` of the page as it was, and no message box.
    static bool Over(const PanelViewer& viewer, const os::Surface& page, std::array<int, 4> area) {
        const os::Surface screen = viewer.Screen();
        return PanelViewer::Covers(screen, page, area) && !MessageBoxShown(screen);
    }
    // Whether the page drew over most of the control's place.
    static bool Shows(const PanelViewer& viewer, const Control& c) {
        return viewer.Shows(c.x, c.y, c.w, c.h);
    }
    // The local page, judged on one picture: its maintenance button drawn, the motion menu's column not.
    static bool LocalPageShown(const PanelViewer& viewer) {
        const os::Surface screen = viewer.Screen();
        const auto shows = [&](const Control& c) { return viewer.Shows(screen, c.x, c.y, c.w, c.h); };
        return shows(kMaintenance) && !shows(kMenuEntries);
    }
};

TEST_F(MotionRun, TheCarriageRowMovesAndHomesTheDriveAndAReleasedJogStops) {
    const std::optional<int32_t> start = MachineValue("Motion.par", "Motion.Carriage.PrintingPosition");
    ASSERT_TRUE(start);
    // The carriage's jogs end at most here.
    constexpr int32_t kLimit = 400000;
    std::ofstream("Motion.par", std::ios::app) << "Motion.Carriage.MaxPulsesLimit=" << kLimit << "\r\n";
    ASSERT_TRUE(Start());
    PanelViewer viewer(ports_->panel(), true);
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, ports_->status()));
    ASSERT_EQ(Curl("/access_authenticate?level=4", kService).status, 200);

    // From the local page to the motion page, whose menu column the local page does not have.
    ASSERT_TRUE(Within(60s, [&] { return LocalPageShown(viewer); })) << "no local page";
    ASSERT_TRUE(Tap(viewer, kMaintenance));
    ASSERT_TRUE(Within(60s, [&] { return Shows(viewer, kMenuEntries); })) << "no motion page";
    os::savePng(viewer.Screen(), std::filesystem::path(koa_test::BuildPath("model8_motion_page.png")), false);

    // Move To, its list's "Start": the drive stands at the printing position of the machine's files. Each
    // tap once no message box is over the page (the busy box refuses a press, and its white covers the
    // list's place too), the list opened and its item chosen as a whole again until the drive stands.
    size_t from = XDriveReports().size();
    const os::Surface page = viewer.Screen();
    const auto [x, y] = viewer.Pixel(kXMoveTo.x, kXMoveTo.y);
    const int width = viewer.Area(kXMoveTo.x, kXMoveTo.y, kXMoveTo.w, kXMoveTo.h)[2];
    const std::array<int, 4> list{x, y + kListTitle, width, 3 * kListRow};
    ASSERT_TRUE(Within(180s,
                       [&] {
                           return NoMessageBox(viewer) && Tap(viewer, kXMoveTo) &&
                                  Within(20s, [&] { return Over(viewer, page, list); }) &&
                                  viewer.TapAt(
                                      {x + width / 2, y + kListTitle + kListRow * kStart + kListRow / 2}) &&
                                  Within(60s, [&] { return StandsSince(from) == *start; });
                       }))
        << "stands at " << StandsSince(from).value_or(-1) << ", not " << *start;

    // The carriage jogs and homes only off the capping and above the belt: the operator raises it to
    // 7000 counts on the Z row first (the machine's height limit is 13000).
    const os::Surface moved = viewer.Screen();
    const std::array<int, 4> keys = viewer.Area(kKeys.x, kKeys.y, kKeys.w, kKeys.h);
    ASSERT_TRUE(Within(120s, [&] {
        return NoMessageBox(viewer) && Tap(viewer, kZPosition) &&
               Within(20s, [&] { return Over(viewer, moved, keys); });
    })) << "no keyboard";
    ASSERT_TRUE(TypeNumber(viewer, "7000"));
    ASSERT_TRUE(Within(60s, [&] { return !viewer.Covers(moved, keys); })) << "the keyboard stays";
    // The jog to the right while the arrow is held (pressed again until the raise has ended and the jog
    // starts): the drive stops on the release, on its way to the jog's end.
    from = XDriveReports().size();
    const bool jogged = Within(120s, [&] {
        if (!NoMessageBox(viewer) || !viewer.PressControl(kJogRight.x, kJogRight.y, kJogRight.w, kJogRight.h))
            return false;
        if (Within(5s, [&] { return MovedSince(from); })) return true;
        viewer.ReleaseControl(kJogRight.x, kJogRight.y, kJogRight.w, kJogRight.h);
        return false;
    });
    ASSERT_TRUE(viewer.ReleaseControl(kJogRight.x, kJogRight.y, kJogRight.w, kJogRight.h));
    ASSERT_TRUE(jogged) << "the jog did not start";
    std::optional<int32_t> stop;
    EXPECT_TRUE(Within(60s, [&] { return (stop = StandsSince(from)).has_value(); }))
        << "the jog did not stop";
    EXPECT_GT(stop.value_or(0), *start);
    EXPECT_LT(stop.value_or(kLimit), kLimit);

    // Home: the drive goes back to its home and stands there. The page runs one such action at a time
    // and drops a press meanwhile: the operator presses Home again until the carriage moves.
    from = XDriveReports().size();
    ASSERT_TRUE(Within(120s, [&] {
        return NoMessageBox(viewer) && Tap(viewer, kXHome) && Within(10s, [&] { return MovedSince(from); });
    })) << "the carriage did not move";
    EXPECT_TRUE(Within(120s, [&] { return MovedSince(from) && StandsSince(from) == 0; }))
        << "stands at " << StandsSince(from).value_or(-1) << ", not at home";
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
