// The TIFF dump of swathe rasters (checked by tiffinfo) and the operator-shell update in a sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <numeric>

#include "frameworklib/tests/work_folder.h"
#include "machine/services/shell_update.h"
#include "machine/services/tiff_dump.h"
#include "machine/services/waveforms.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns what it printed. The loop reads until fread gives 0, so output
// longer than one chunk is gathered whole. The status is what pclose returns, where 0 means the
// command exited with 0. If the pipe cannot be opened the result is empty and *status keeps its
// old value, which is why callers start it at -1.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return output;
}

// GoogleTest builds a new fixture for each test, so each one gets its own WorkFolder object, and
// it lives until that test ends. The tests name their files relative to it.
class TiffDumpTest : public ::testing::Test {
  protected:
    WorkFolder folder_{"tiff_dump"};
};

TEST_F(TiffDumpTest, TwoPlanesOfTwoBitPixelsPassTiffinfo) {
    // 100 pixels of 2 bits a row: 25 bytes a buffer row, 50 bytes a written row, 200 pixels wide.
    std::vector<uint8_t> ring(25 * 4);
    // Non-zero source bytes give the zero-row checks below their meaning: bytes 1 to 24 of the
    // first row hold 1 to 24, so a repeated row that copied them would not read as zeros.
    std::iota(ring.begin(), ring.end(), 0);
    ring[0] = 0b11100100;  // pixels 3, 2, 1, 0
    TiffDumpRaster raster{.width = 100,
                          .rows = 3,
                          .bitsPerPixel = 2,
                          .ringRows = 4,
                          .phase = 0,
                          .planes = 2,
                          .firstRow = 0,
                          .rowRepeat = 2,
                          .trailingRows = 1};
    ASSERT_EQ(DumpTiff("Dump/Dest-Swathe001-0.0.tif", ring, raster), 0);
    // Only the phase changes between the two dumps. The second file name keeps the first dump for
    // the byte comparison below.
    raster.phase = 1;
    ASSERT_EQ(DumpTiff("Dump/Dest-Swathe001-0.1.tif", ring, raster), 0);

    int status = -1;
    // 2>&1 brings tiffinfo's complaints on stderr into the same text, so the search for errors
    // below sees them too.
    const std::string info = RunCommand("tiffinfo Dump/Dest-Swathe001-0.0.tif 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    // The length is rows times rowRepeat plus trailingRows: 3 * 2 + 1 = 7.
    EXPECT_NE(info.find("Image Width: 200 Image Length: 7"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Rows/Strip: 7"), std::string::npos) << info;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;

    const std::string phase0 = WorkFolder::Read("Dump/Dest-Swathe001-0.0.tif");
    const std::string phase1 = WorkFolder::Read("Dump/Dest-Swathe001-0.1.tif");
    // The raster begins at byte 136, so written row n starts at 136 + n * 50. The checks below
    // rely on this offset.
    ASSERT_EQ(phase0.size(), 136u + 7 * 50);
    // 3,2,1,0 → 3,0,2,0,1,0,0,0 (phase 0) or 0,3,0,2,0,1,0,0 (phase 1).
    EXPECT_EQ(static_cast<uint8_t>(phase0[136]), 0b11001000);
    EXPECT_EQ(static_cast<uint8_t>(phase0[137]), 0b01000000);
    EXPECT_EQ(static_cast<uint8_t>(phase1[136]), 0b00110010);
    EXPECT_EQ(static_cast<uint8_t>(phase1[137]), 0b00010000);
    EXPECT_EQ(phase0.substr(136 + 50, 50), std::string(50, '\0'));  // the repeated row is zero
    // Row 6 is the last one. With no length given, substr runs to the end of the file, so this
    // also shows that nothing follows the trailing row.
    EXPECT_EQ(phase0.substr(136 + 6 * 50), std::string(50, '\0'));  // the trailing row
}

// The ring is read from firstRow and wraps at ringRows: with firstRow 3 of 4 the order is 3, 0, 1,
// 2. Planes, rowRepeat and trailingRows keep their defaults, which here give an image as wide and
// as long as the source.
TEST_F(TiffDumpTest, OnePlaneStartsAtTheFirstRowOfTheRing) {
    std::vector<uint8_t> ring(4 * 8);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint8_t>(i / 8 + 1);  // row r holds r + 1
    const TiffDumpRaster raster{.width = 8, .rows = 4, .bitsPerPixel = 8, .ringRows = 4, .firstRow = 3};
    ASSERT_EQ(DumpTiff("Dump/Source-Swathe002-1.0.tif", ring, raster), 0);
    int status = -1;
    const std::string info = RunCommand("tiffinfo Dump/Source-Swathe002-1.0.tif 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Image Width: 8 Image Length: 4"), std::string::npos) << info;
    const std::string file = WorkFolder::Read("Dump/Source-Swathe002-1.0.tif");
    ASSERT_EQ(file.size(), 136u + 32);
    // '\4' is the byte value 4, the fill of ring row 3, and not the digit character.
    EXPECT_EQ(file.substr(136, 8), std::string(8, '\4'));  // ring row 3 first, then 0, 1, 2
    EXPECT_EQ(file.substr(144, 8), std::string(8, '\1'));
}

TEST_F(TiffDumpTest, RastersThatDoNotFitOrHaveThreePlanesWriteNothing) {
    std::vector<uint8_t> ring(10);
    // Two rows of 8 bytes need 16 bytes and the ring has 10, so the dump is refused.
    EXPECT_EQ(DumpTiff("Dump/a.tif", ring, {.width = 8, .rows = 2, .bitsPerPixel = 8, .ringRows = 2}), -1);
    // Three planes return 0 as a successful dump does, yet no file appears. A caller cannot take 0
    // as proof that a file exists.
    EXPECT_EQ(
        DumpTiff("Dump/b.tif", ring, {.width = 8, .rows = 1, .bitsPerPixel = 8, .ringRows = 1, .planes = 3}),
        0);
    // Eight pixels of 3 bits take 3 bytes and would fit in the ring, so it is the bit depth that
    // is refused.
    EXPECT_EQ(DumpTiff("Dump/c.tif", ring, {.width = 8, .rows = 1, .bitsPerPixel = 3, .ringRows = 1}), -1);
    EXPECT_FALSE(fs::exists("Dump/a.tif"));
    EXPECT_FALSE(fs::exists("Dump/b.tif"));
    EXPECT_FALSE(fs::exists("Dump/c.tif"));
}

// The shell update against a sandbox drive C: with the write filter and the restart recorded.
class ShellUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests write to "drive_c/..." by relative name while the update finds its drive
        // through this variable, so both must lead to the same folder. setenv copies the text, so
        // the temporary string may go.
        setenv("KOA_DRIVE_ROOT", (folder_.path() / "drive_c").c_str(), 1);
        services_.embedded = [] { return true; };
        services_.writeFilterEnabled = [this] { return filterOn_; };
        // The comma operator records the call and then returns true, the answer for success. The
        // order of entries in calls_ is the order in which the update used the services.
        services_.disableWriteFilter = [this] { return calls_ += "disable;", true; };
        services_.enableWriteFilter = [this] { return calls_ += "enable;", true; };
        services_.enableShellService = [this] { calls_ += "service;"; };
        services_.rebootAndExit = [this] { calls_ += "reboot;"; };
    }
    // The environment belongs to the whole process, so the variable would otherwise reach tests
    // that run later.
    void TearDown() override { unsetenv("KOA_DRIVE_ROOT"); }
    static std::string Shell(const char* version) {
        return std::string("MZ..InstallerVersion ") + version + "\r\n..";
    }

    WorkFolder folder_{"shell_update"};
    ShellUpdateServices services_;
    bool filterOn_ = false;
    std::string calls_;
};

TEST_F(ShellUpdateTest, ANewerShellReplacesTheInstalledOneAndTheSystemRestarts) {
    WorkFolder::Write("drive_c/Updates/ZR-Shell.exe", Shell("1.2.0.0"));
    WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.exe", Shell("1.1.5"));
    WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.old", "older");
    uint32_t installed = 0;
    EXPECT_EQ(UpdateShellProgram(&installed, services_), ShellUpdateResult::kUpdated);
    // The version found before the update is reported, one byte for each part from the highest
    // down: "1.1.5" gives 01 01 05, and the absent fourth part is 00.
    EXPECT_EQ(installed, 0x01010500u);
    EXPECT_EQ(WorkFolder::Read("drive_c/ZR-Shell/ZR-Shell.exe"), Shell("1.2.0.0"));
    // The replaced shell takes the .old name, overwriting the "older" file that was there.
    EXPECT_EQ(WorkFolder::Read("drive_c/ZR-Shell/ZR-Shell.old"), Shell("1.1.5"));
    EXPECT_FALSE(fs::exists("drive_c/ZR-Shell/ZR-Shell.exe.new"));
    // The restart comes last, after the service and the write filter have been enabled.
    EXPECT_EQ(calls_, "service;enable;reboot;");
}

TEST_F(ShellUpdateTest, WithTheWriteFilterOnTheFilterIsTurnedOffFirst) {
    WorkFolder::Write("drive_c/Updates/ZR-Shell.exe", Shell("2.0"));
    WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.exe", Shell("1.0"));
    filterOn_ = true;
    EXPECT_EQ(UpdateShellProgram(nullptr, services_), ShellUpdateResult::kFilterDisabled);
    // This run only turns the filter off and restarts. The shell files stay as they are, and the
    // copy is made by a run that finds the filter off.
    EXPECT_EQ(calls_, "disable;reboot;");
    EXPECT_EQ(WorkFolder::Read("drive_c/ZR-Shell/ZR-Shell.exe"), Shell("1.0"));
}

TEST_F(ShellUpdateTest, AFailedCopyKeepsTheOldShellAndDoesNotRestart) {
    WorkFolder::Write("drive_c/Updates/ZR-Shell.exe", Shell("2.0"));
    WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.exe", Shell("1.0"));
    // The temporary name is taken by a folder that is not empty: the copy cannot be made.
    WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.exe.new/blocker", "x");
    EXPECT_EQ(UpdateShellProgram(nullptr, services_), ShellUpdateResult::kFailed);
    EXPECT_EQ(WorkFolder::Read("drive_c/ZR-Shell/ZR-Shell.exe"), Shell("1.0"));
    // Only the restart and the filter are ruled out after a failure; the test leaves open whether
    // the service was enabled.
    EXPECT_EQ(calls_.find("reboot"), std::string::npos);
    EXPECT_EQ(calls_.find("enable;"), std::string::npos);
}

TEST_F(ShellUpdateTest, NothingHappensWithoutANewerShellOrOffAnEmbeddedSystem) {
    struct Case {
        const char* update;
        const char* installed;
    };
    // In order: the same version, an older update, no update file, and no installed shell. A
    // nullptr means that the file is not written.
    const Case cases[] = {{"1.0", "1.0"}, {"1.0", "2.0"}, {nullptr, "1.0"}, {"2.0", nullptr}};
    for (const Case& c : cases) {
        // Without this, files from the previous case would remain where the current one has
        // nullptr.
        fs::remove_all("drive_c");
        if (c.update) WorkFolder::Write("drive_c/Updates/ZR-Shell.exe", Shell(c.update));
        if (c.installed) WorkFolder::Write("drive_c/ZR-Shell/ZR-Shell.exe", Shell(c.installed));
        EXPECT_EQ(UpdateShellProgram(nullptr, services_), ShellUpdateResult::kNothing);
    }
    WorkFolder::Write("drive_c/Updates/ZR-Shell.exe", Shell("3.0"));
    services_.embedded = [] { return false; };
    EXPECT_EQ(UpdateShellProgram(nullptr, services_), ShellUpdateResult::kNothing);
    // calls_ is not cleared between the cases, so this one check covers each update call in the
    // test.
    EXPECT_EQ(calls_, "");
}

TEST(Waveforms, ListedFromTheInkFoldersWithoutEmptyHiddenOrTextFiles) {
    WorkFolder folder("waveforms");
    for (const char* name : {"Inks/[R] B.wf", "Inks/[A] A.wf", "Inks/WFtest/T1.wf", "Inks/.hidden.wf",
                             "Inks/notes.txt.wf", "Inks/other.ini"})
        WorkFolder::Write(name, "data");
    WorkFolder::Write("Inks/empty.wf", "");
    fs::create_directories("Inks/folder.wf");
    // "Not set" leads the list, and names lose their .wf ending. The [R] file is written before
    // the [A] file, so the result does not follow creation order. T1 from the subfolder comes last
    // although 'T' precedes '[' in byte order, so one plain byte sort over all the names would not
    // give this list.
    const std::vector<std::string> expected = {"Not set", "[A] A", "[R] B", "T1"};
    EXPECT_EQ(ListWaveforms(), expected);
}

TEST(Waveforms, DualCmykNeedsEachColourTwiceWithOneInk) {
    // Black 1, Cyan 8, Magenta 11, Yellow 6 on eight channels.
    std::vector<InkChannelSetting> channels = {{"K", 1}, {"C", 8}, {"M", 11}, {"Y", 6},
                                               {"K", 1}, {"C", 8}, {"M", 11}, {"Y", 6}};
    EXPECT_TRUE(IsDualCmykLayout(channels, 8));
    // With a count of 4, each colour has just one channel, so the layout is not dual.
    EXPECT_FALSE(IsDualCmykLayout(channels, 4));
    channels[5].ink = "C2";  // the two Cyan channels carry different inks
    EXPECT_FALSE(IsDualCmykLayout(channels, 8));
    // Replacing the whole entry also removes the differing ink, so the uneven colour counts alone
    // make this fail, although there are still eight channels.
    channels[5] = {"Y", 6};  // Yellow three times, Cyan once
    EXPECT_FALSE(IsDualCmykLayout(channels, 8));
}

}  // namespace
