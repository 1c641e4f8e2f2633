// The panel's controls of KOAfw as model 8 against the simulated machine, pressed through the remote
// panel, each judged by what it did to the machine: the unit bar's dryer switch sets the relay of the
// unwinder inverter that feeds the dryer; the feed compensation's + and − reach the media profile's
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine/data/media_profile.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "pages/tests/web_run.h"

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
    ASSERT_TRUE(Within(60s, [&] {
        return Viewer().TapAt({560, y}) &&
               Within(5s, [] { return (Relays(kUnwinderInverter).value_or(0) & 1) != 0; });
    }));
    KeepScreen("dryer_on");
    ASSERT_TRUE(Viewer().TapAt({560, y}));
    EXPECT_TRUE(Within(30s, [] { return (Relays(kUnwinderInverter).value_or(1) & 1) == 0; }));
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(StoredValue("Status.par", "Status.Dryer"), "0");
}

// In remote mode the feed compensation's + and − step it by hundredths, and the current media profile's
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
    EXPECT_TRUE(tap(6, 0.01f));
    EXPECT_TRUE(tap(6, 0.02f));
    EXPECT_TRUE(tap(5, 0.01f));
    KeepScreen("feed_compensation");
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
