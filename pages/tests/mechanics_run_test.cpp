// The mechanical parameters page of KOAfw as model 8 on the simulated machine with machine control,
// through the remote panel: a service administrator (logged in through the access page) opens the
// carriage section and edits a position; the keyboard's position page puts the carriage drive's present
// position into it, and the confirmed value reaches the parameter file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/ui/image.h"
#include "pages/tests/web_run.h"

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
// the carriage section's maintenance field on its line 7.
bool MenuShown(const os::Surface& screen) {
    return Light(screen, 53, 95);
}
bool MechanicalPageShown(const os::Surface& screen) {
    return MenuShown(screen) && Blue(screen, 735, 585);
}
bool CarriageSectionOpen(const os::Surface& screen) {
    return MechanicalPageShown(screen) && Light(screen, 520, 226);
}
bool KeyboardShown(const os::Surface& screen) {
    return !MenuShown(screen) && !Blue(screen, 735, 585);
}

// The value of `name` in a parameter group file (lines "name=raw").
std::optional<std::string> StoredValue(const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(name + "=")) value = line.substr(name.size() + 1);
    }
    return value;
}

// The drive's position as the simulator last printed it on request, in its lines from `from` on (it
// prints other lines of its drives too).
std::optional<int> DrivePosition(int node, size_t from) {
    const std::vector<std::string> lines = SimulatorLines();
    std::optional<int> position;
    for (size_t k = from; k < lines.size(); ++k) {
        int printed = 0, value = 0;
        if (std::sscanf(lines[k].c_str(), "cansim: drive %d position %d", &printed, &value) == 2 &&
            printed == node)
            position = value;
    }
    return position;
}

class MechanicsRun : public WebRunTest {
  protected:
    // The machine with its command FIFO, then KOAfw with the accounts; true once it asks for its
    // initialisation.
    bool StartWithCommands() {
        return mkfifo("commands", 0600) == 0 && Start(Options(), {"--commands", "commands"});
    }

    // The simulator's report of the drive's position, asked for now.
    std::optional<int> AskPosition(int node) {
        const size_t before = SimulatorLines().size();
        if (!SendToSimulator("position " + std::to_string(node))) return std::nullopt;
        if (!Within(30s, [&] { return DrivePosition(node, before).has_value(); })) return std::nullopt;
        return DrivePosition(node, before);
    }

    // Taps (column, row) until the screen shows what `shown` looks for: tapped again while it does not
    // follow, as a tap before the page took its controls meets the bare background.
    template <typename Shown>
    static bool TapUntil(PanelViewer& viewer, double column, double row, Shown&& shown) {
        const auto now = [&] { return shown(viewer.Screen()); };
        return Within(120s, [&] { return now() || (viewer.Tap(column, row) && Within(20s, now)); });
    }

    // What the panel showed last, kept in the build's test output for a look.
    static void KeepScreen(const PanelViewer& viewer, const std::string& name) {
        const fs::path folder = fs::path(KOA_BINARY_DIR) / "test-output" / "mechanics_run";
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
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, ports_->status()));
    ASSERT_EQ(Curl("/access_authenticate?level=4", kService).status, 200);

    // Parameters (local page, column 0 from row 5.5), then "Mechanical parameters" (the parameters
    // menu's sixth button on model 8), the carriage section's title (line 0 from column 2) and the
    // maintenance position's field (x 4.5 to 6, line 7: rows 3.5 to 4).
    ASSERT_TRUE(TapUntil(viewer, 0.0, 5.5, MenuShown));
    ASSERT_TRUE(TapUntil(viewer, 0.0, 5.0, MechanicalPageShown));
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
