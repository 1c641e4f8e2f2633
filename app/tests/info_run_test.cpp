// KOAfw as model 8 against the simulated machine, its firmware page driven through the remote panel with
// a removable drive mapped to the folder "drive_d": a parameter backup is written to the drive and
// restored from it, which ends the program for a restart (exit code 3) with the saved values back on
// file; an update package copied into an update folder that cannot take it shows one error and the
// program runs on; the same package installed once the folder can take it ends the program for the
// launcher (exit code 1) with the package's bytes in "Updates", and the restarted program keeps the
// restored values. The operator taps each window once it is up, told by the whole-screen frames the
// remote panel sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/machine_run.h"
#include "app/tests/program_run.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace machine_run;

// The page's controls in grid cells of the 8 x 10 panel: Info on the local page (with the job list
// switched off it opens the firmware page), the firmware page's buttons, the first name of the list
// that a button opens below it, and the buttons of a question box (Yes) and of a message box (OK).
constexpr double kInfo[] = {0.0, 3.5};
constexpr double kInstall[] = {6.5, 0.0}, kFirstPackage[] = {6.5, 0.3};
constexpr double kRestore[] = {6.5, 8.0}, kFirstBackup[] = {6.5, 8.15};
constexpr double kBackup[] = {6.5, 9.0};
constexpr double kYes[] = {4.28, 8.02}, kOk[] = {6.0, 8.0};

constexpr const char* kPackage = "ZR VQK 7.80.exe";
constexpr const char* kPackageBytes = "the package's bytes\n";
constexpr const char* kBackupDone = "MainApp: Shown: Backup done.";
constexpr const char* kCopyFailed = "Installation failed!|The package could not be copied.";
// A strip of bare page background on the firmware page, below a message box's frame, where the box's
// veil darkens the screen without its frame or buttons covering it (x, y, width, height).
constexpr std::array<int, 4> kVeilStrip{150, 560, 300, 20};

class InfoRun : public MachineRunTest {
  protected:
    InfoRun() : MachineRunTest("model8") {}

    static bool Tap(PanelViewer& viewer, const double (&at)[2]) { return viewer.Tap(at[0], at[1]); }
    static size_t Count(const std::string& line) {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // The backups on the drive.
    static std::vector<fs::path> Backups() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it("drive_d", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".vqbk") found.push_back(it->path());
        return found;
    }
    // The value of a parameter in a parameter file ("Name=value" lines); nullopt when it has none.
    static std::optional<std::string> FileValue(const char* file, const std::string& name) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
        }
        return std::nullopt;
    }
    // KOAfw started and its machine initialised by the operator: the local page follows.
    bool StartOnLocalPage(const ProgramPorts& ports, std::optional<PanelViewer>& viewer) {
        if (!StartProgramOn(ports)) return false;
        viewer.emplace(ports.panel(), true);
        return viewer->Ready() && Initialise(*viewer, ports.status());
    }
    // A message box is up: the strip is darker than the skin's page background nearly everywhere.
    bool Veiled(const PanelViewer& viewer) const {
        const os::Surface screen = viewer.Screen();
        const auto [left, top, width, height] = kVeilStrip;
        for (const os::Surface* s : {&screen, &background_})
            if (s->width() < left + width || s->height() < top + height) return false;
        int points = 0, darker = 0;
        for (int y = top; y < top + height; y += 4)
            for (int x = left; x < left + width; x += 4) {
                ++points;
                const uint32_t shown = screen.pixel(x, y), page = background_.pixel(x, y);
                bool dark = true;
                for (int shift = 0; shift < 24; shift += 8)
                    dark &= int((page >> shift) & 0xFF) - int((shown >> shift) & 0xFF) > 20;
                darker += dark ? 1 : 0;
            }
        return darker * 10 > points * 9;
    }
    // Each window that opens sends a whole screen, and so does the window below when it closes: the
    // operator waits for `more` of them since the count of the last wait before the next tap.
    bool Await(const PanelViewer& viewer, int more) {
        screens_ += more;
        return Within(60s, [&] { return viewer.WholeScreens() >= screens_; });
    }
    // The operator's choice of the first name that a button's list offers, confirmed with Yes, each tap
    // once its window is up: the list opens; the chosen name closes it and the question opens.
    bool Choose(PanelViewer& viewer, const double (&button)[2], const double (&first)[2]) {
        return Tap(viewer, button) && Await(viewer, 1) && Tap(viewer, first) && Await(viewer, 2) &&
               Tap(viewer, kYes);
    }
    // The message box the page shows (its text on file before it opens, more often than `before`) is
    // closed with its OK once the `opened` whole screens up to it have come; then the page is back.
    bool Acknowledge(PanelViewer& viewer, const std::string& text, size_t before, int opened) {
        return Within(60s, [&] { return Count("MainApp: Shown: " + text) > before; }) &&
               Await(viewer, opened) && Tap(viewer, kOk) && Await(viewer, 1);
    }
    // Info, then Backup, until a backup is on the drive (the local page follows the start-up page at an
    // update of its own; neither has a control where the taps meet them); once its message is up, the
    // count of whole screens starts there and the message is closed.
    bool OpenPageAndBackUp(PanelViewer& viewer) {
        const size_t before = Count(kBackupDone);
        for (const fs::path& backup : Backups()) fs::remove(backup);
        const bool shown = Within(60s,
                                  [&] {
                                      return Tap(viewer, kInfo) && Tap(viewer, kBackup) &&
                                             Within(5s, [] { return !Backups().empty(); });
                                  }) &&
                           Within(60s, [&] { return Count(kBackupDone) > before && Veiled(viewer); });
        screens_ = viewer.WholeScreens();
        return shown && Tap(viewer, kOk) && Await(viewer, 1);
    }

    os::Surface background_ =
        os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png"))
            .value_or(os::Surface());
    int screens_ = 0;
};

TEST_F(InfoRun, BackupRestoreAndInstallFromTheDrive) {
    const std::optional<ProgramPorts> ports = ProgramPorts::Claim();
    ASSERT_TRUE(ports);
    // The job list switched off: Info opens the firmware page. The update folder's place is taken by a
    // read-only file, which no one can replace with a folder.
    WorkFolder::Write("Settings.par", "Settings.DisablePrintjobList=1\nSettings.PrinterName=Line 1\n");
    WorkFolder::Write("drive_d/" + std::string(kPackage), kPackageBytes);
    WorkFolder::Write("drive_c/Updates", "not a folder");
    fs::permissions("drive_c/Updates",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(StartMachine());

    std::optional<PanelViewer> viewer;
    ASSERT_TRUE(StartOnLocalPage(*ports, viewer));
    ASSERT_TRUE(OpenPageAndBackUp(*viewer));
    ASSERT_EQ(Backups().size(), 1u);

    // The package cannot be copied: one error, and the program runs on in local mode.
    ASSERT_TRUE(Choose(*viewer, kInstall, kFirstPackage));
    ASSERT_TRUE(Acknowledge(*viewer, kCopyFailed, 0, 2));  // the question closed, the message opened
    EXPECT_EQ(Count(std::string("MainApp: Error: not copied to C:/Updates/fw_update.pkg: ") +
                    std::strerror(ENOTDIR)),
              1u);
    EXPECT_EQ(Count(std::string("MainApp: Shown: ") + kCopyFailed), 1u);
    EXPECT_EQ(StatusCode(ports->status()), 7);
    EXPECT_FALSE(program_->wait(0ms).has_value());

    // A value changed on file after the backup; the restore puts it back and ends the program for a
    // restart, which saves nothing over the restored files.
    WorkFolder::Write("Settings.par", "Settings.DisablePrintjobList=1\nSettings.PrinterName=Changed\n");
    ASSERT_TRUE(Choose(*viewer, kRestore, kFirstBackup));
    EXPECT_EQ(program_->wait(120s), 3);
    EXPECT_EQ(FileValue("Settings.par", "Settings.PrinterName"), "Line 1");
    viewer.reset();

    // The update folder can take the package now: installed, the program ends for the launcher, and
    // the run's end saved the restored value that it had loaded.
    fs::remove("drive_c/Updates");
    ASSERT_TRUE(StartOnLocalPage(*ports, viewer));
    ASSERT_TRUE(OpenPageAndBackUp(*viewer));
    ASSERT_TRUE(Choose(*viewer, kInstall, kFirstPackage));
    EXPECT_EQ(program_->wait(120s), 1);
    EXPECT_EQ(WorkFolder::Read("drive_c/Updates/fw_update.pkg"), kPackageBytes);
    EXPECT_EQ(FileValue("Settings.par", "Settings.PrinterName"), "Line 1");
}

}  // namespace
