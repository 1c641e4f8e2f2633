// The panel's controls of KOAfw as model 8 against the simulated machine, pressed through the remote
// panel, each judged by what it did to the machine: the unit bar's dryer switch sets the relay of the
// unwinder inverter that feeds the dryer; the feed compensation's + and − reach the media profile's
// file; a print start typed on the local page leaves the print area on the machine, in the parameter
// file and on the page; the cleaning page's maintenance button moves the carriage drive there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "machine/data/media_profile.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace web_run;

// The unwinder inverter of model 8, whose relay 1 switches the dryer.
constexpr int kUnwinderInverter = 14;

// The relays the simulator last reported for the inverter at `node` (bit k: relay k + 1), from its
// lines; none before its first report.
std::optional<int> Relays(int node) {
    std::optional<int> relays;
    for (const std::string& line : SimulatorLines()) {
        int printed = 0, value = 0;
        if (std::sscanf(line.c_str(), "cansim: inverter %d relays %d", &printed, &value) == 2 &&
            printed == node)
            relays = value;
    }
    return relays;
}

// The feed compensation kept in a media profile's file; none while the file is not whole.
std::optional<float> StoredCompensation(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<uint8_t, media::kFileSize> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
    return media::Decode(std::span<const uint8_t, media::kRecordSize>(bytes.data(), media::kRecordSize))
        .feedCompensation;
}

// How many pixels of the area `a` (x, y, width, height) differ from those of the same size at `b` on
// the same screen by more than the frames' JPEG changes of a colour.
int DifferingAt(const os::Surface& screen, std::array<int, 4> a, std::pair<int, int> b) {
    constexpr int kTolerance = 64;
    int differing = 0;
    for (int y = 0; y < a[3]; ++y)
        for (int x = 0; x < a[2]; ++x) {
            const uint32_t p = screen.pixel(a[0] + x, a[1] + y), q = screen.pixel(b.first + x, b.second + y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > kTolerance) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

// The same for the best match of `b` within two pixels each way (two fields' places round apart): two
// fields showing one value differ in a few edge pixels, two values in their digits' strokes.
int Differing(const os::Surface& screen, std::array<int, 4> a, std::pair<int, int> b) {
    int fewest = a[2] * a[3];
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            fewest = std::min(fewest, DifferingAt(screen, a, {b.first + dx, b.second + dy}));
    return fewest;
}

class PanelControlsRun : public WebRunTest {
  protected:
    // The machine with its command FIFO, then KOAfw with the accounts (and the simulated head
    // controllers with `heads`); the operator's Initialize. True once the local page shows.
    bool StartInitialised(bool heads = false) {
        if (mkfifo("commands", 0600) != 0) return false;
        // The media profiles' folder is the installation's: the program saves into it, never makes it.
        if (std::error_code ec; !fs::create_directories("Media", ec) && ec) return false;
        WorkFolder::Write("Options.par", options_);
        if (heads) {
            ports_ = ClaimWithHeadControllerPorts({80 - 9001});
            if (!ports_) return false;
            WriteAccounts();
            CopyPrinterWebFiles();
            if (!StartMachine({}, {"--commands", "commands"}) || !StartWithHeads(*ports_, {Options()[1]}))
                return false;
        } else if (!Start(Options(), {"--commands", "commands"})) {
            return false;
        }
        viewer_.emplace(ports_->panel(), true);
        return viewer_->Ready() && Initialise(*viewer_, ports_->status());
    }
    PanelViewer& Viewer() { return *viewer_; }

    // What the panel showed last, kept in the build's test output for a look.
    void KeepScreen(const std::string& name) {
        const fs::path folder = fs::path(koa_test::BuildPath("test-output")) / "panel_controls_run";
        fs::create_directories(folder);
        os::savePng(Viewer().Screen(), folder / (name + ".png"), false);
    }

    std::string options_ = "Options.DisablePressureRollRequest=1\r\n";
    std::optional<PanelViewer> viewer_;
};

// The dryer (a relay dryer on model 8) is the second unit of the bar beside the vacuum: its switch goes
// on and off, and relay 1 of the unwinder inverter with it.
TEST_F(PanelControlsRun, TheDryerSwitchSetsTheDryersRelay) {
    options_ += "Options.EnableDryer=1\r\n";
    WorkFolder::Write("Settings.par", "Settings.Belt.DryerPower=100\r\nSettings.Belt.HeatersTimeout=0\r\n");
    ASSERT_TRUE(StartInitialised());
    ASSERT_TRUE(Within(30s, [] { return Relays(kUnwinderInverter).has_value(); }));
    EXPECT_EQ(*Relays(kUnwinderInverter) & 1, 0) << "the dryer is off at the start";
    // Two units: the dryer's switch spans pixels 401 to 796 of the bar (row 8.7, 1.3 high); its setting
    // button takes the last 65 pixels.
    const int y = Viewer().Pixel(0, 8.7 + 0.65).second;
    // Each tap once no message box is over the page (the busy box refuses a press while the switch's
    // command runs), again until the relay follows; a tap that switched late is not repeated.
    const auto switched = [&](bool on) {
        const auto done = [on] {
            return (Relays(kUnwinderInverter).value_or(on ? 0 : 1) & 1) == (on ? 1 : 0);
        };
        return Within(60s, [&] {
            return done() || (NoMessageBox(Viewer()) && Viewer().TapAt({560, y}) && Within(5s, done));
        });
    };
    ASSERT_TRUE(switched(true));
    KeepScreen("dryer_on");
    EXPECT_TRUE(switched(false));
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(StoredValue("Status.par", "Status.Dryer"), "0");
}

// In remote mode the feed compensation's + and − step it by one, and the current media profile's
// file keeps every step: the print loop reads it at the job's feeds.
TEST_F(PanelControlsRun, TheFeedCompensationStepsReachTheMediaProfile) {
    ASSERT_TRUE(StartInitialised());
    ASSERT_TRUE(EnterRemoteMode(Viewer(), ports_->status()));
    const fs::path profile = "Media/Default";
    // "+" at (6, 4.5), "−" at (5, 4.5), each 1 × 0.75.
    const auto tap = [&](double x, float expected) {
        return Within(60s, [&] {
            return Viewer().TapControl(x, 4.5, 1, 0.75) &&
                   Within(5s, [&] { return StoredCompensation(profile) == expected; });
        });
    };
    EXPECT_TRUE(tap(6, 1.0f));
    EXPECT_TRUE(tap(6, 2.0f));
    EXPECT_TRUE(tap(5, 1.0f));
    KeepScreen("feed_compensation");
    EXPECT_EQ(EndProgram(), 0);
}

// On the 1800 mm machine the print area runs from 0 over the whole width. A print start of 900 typed on
// the local page keeps the area's end: the width becomes 900, the page's width field shows what its start
// field shows, and the parameter file holds both. Then the cleaning page's "Move carriage to maintenance
// position" opens the capping and takes the carriage drive to the maintenance position of the machine's
// files, off its parking place.
TEST_F(PanelControlsRun, APrintStartEditAndTheMaintenanceMoveReachTheMachine) {
    constexpr int kXDrive = 11;
    constexpr int kMaintenancePosition = 45678;
    std::ofstream("Motion.par", std::ios::app)
        << "Motion.Carriage.MaintenancePosition=" << kMaintenancePosition << "\r\n";
    ASSERT_TRUE(StartInitialised());
    // The value boxes (the lower half) of the local page's start and width fields at (1.5, 3.5) and
    // (1.5, 5.25), 1 × 1 each, a few pixels in from their frames; the numeric keyboard's keys.
    const std::array<int, 4> startBox = Viewer().Area(1.55, 4.05, 0.9, 0.35);
    const std::array<int, 4> widthBox = Viewer().Area(1.55, 5.8, 0.9, 0.35);
    const std::array<int, 4> keys = Viewer().Area(2, 4, 4, 4);
    // The local page, judged on one picture: its Info and Settings icons at (0, 3.5) and (0, 4.5), and
    // bare ground right of its status line, where the start-up page's ground is dark.
    const auto fieldsShown = [&] {
        const os::Surface screen = Viewer().Screen();
        return Viewer().Shows(screen, 0, 3.5, 1, 1) && Viewer().Shows(screen, 0, 4.5, 1, 1) &&
               !Viewer().Shows(screen, 3.8, 1.55, 1.2, 0.3);
    };
    ASSERT_TRUE(Within(60s, fieldsShown)) << "no local page";
    const os::Surface before = Viewer().Screen();
    KeepScreen("local_page");
    ASSERT_GT(Differing(before, startBox, {widthBox[0], widthBox[1]}), 40) << "0 and 1800 look alike";
    // The keyboard covers the keys' place, as a message box's white does too.
    ASSERT_TRUE(Within(60s, [&] {
        return NoMessageBox(Viewer()) && Viewer().TapControl(1.5, 3.5, 1, 1) && Within(5s, [&] {
                   const os::Surface screen = Viewer().Screen();
                   return PanelViewer::Covers(screen, before, keys) && !MessageBoxShown(screen);
               });
    })) << "no keyboard";
    ASSERT_TRUE(TypeNumber(Viewer(), "900"));
    EXPECT_TRUE(Within(60s,
                       [&] {
                           return !Viewer().Covers(before, keys) && fieldsShown() &&
                                  Differing(Viewer().Screen(), startBox, {widthBox[0], widthBox[1]}) < 15;
                       }))
        << "the width field does not show the start's 900: "
        << Differing(Viewer().Screen(), startBox, {widthBox[0], widthBox[1]}) << " pixels differ";
    KeepScreen("print_start");

    // To the cleaning page (the local page's cleaning icon at (7, 4.5)): its cleaning buttons across
    // row 1.5 and the maintenance button at (1.5, 7), 2.5 × 1, where a message box is white.
    const auto cleaningShown = [&] {
        const os::Surface screen = Viewer().Screen();
        return Viewer().Shows(screen, 3.5, 1.5, 2, 1.25) && Viewer().Shows(screen, 1.5, 7, 2.5, 1) &&
               !MessageBoxShown(screen);
    };
    ASSERT_TRUE(Within(60s, [&] {
        return NoMessageBox(Viewer()) && Viewer().TapControl(7, 4.5, 1, 1) && Within(5s, cleaningShown);
    })) << "no cleaning page";
    const std::optional<int> parked = AskPosition(kXDrive);
    ASSERT_TRUE(parked);
    ASSERT_NE(*parked, kMaintenancePosition);
    EXPECT_TRUE(Within(120s,
                       [&] {
                           return NoMessageBox(Viewer()) && Viewer().TapControl(1.5, 7, 2.5, 1) &&
                                  Within(30s, [&] { return AskPosition(kXDrive) == kMaintenancePosition; });
                       }))
        << "the carriage stands at " << AskPosition(kXDrive).value_or(-1);
    KeepScreen("maintenance");
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(StoredValue("Status.par", "Status.PrintStart"), "900");
    EXPECT_EQ(StoredValue("Status.par", "Status.PrintWidth"), "900");
}

}  // namespace
