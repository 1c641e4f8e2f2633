// The legacy boards' firmware update: the check of the S-record file, the flasher run as a child
// process (a stand-in script that records its arguments, and the real flasher against a simulated
// legacy board on a CAN hub), and the update decision with its attempts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_motion.h"
#include "oslayer/can/hub.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/legacy_board.h"
#include "simulators/canopen/node_host.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the carriage returns that the line-end tests depend on. A file that does not
// exist gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A firmware image made by srec_cat: the version as the big-endian word at address 0, then filler, with
// an end record.
std::string MakeImage(const fs::path& path, int version, const char* lineEnds = "crlf") {
    // Splits the version into two bytes: 308 is 1 * 256 + 52, so srec_cat gets "1" and "52".
    const std::string hi = std::to_string(version >> 8), lo = std::to_string(version & 0xFF);
    // The arguments go as a vector, so a path with spaces stays whole. The end address of
    // -generate is exclusive: the version takes bytes 0 and 1, and the filler runs from 2 to
    // 0x1FF.
    const auto code = os::runProgram({"srec_cat", "-generate", "0", "2", "-repeat-data", hi, lo, "-generate",
                                      "2", "0x200", "-repeat-data", "0x5A", "-o", path.string(), "-motorola",
                                      "-line-termination", lineEnds, "-execution-start-address", "0"},
                                     std::chrono::seconds(60));
    EXPECT_EQ(code, 0);
    return ReadFile(path);
}

// Runs the stream check on text held in memory, so that damaged variants need no files.
bool Check(const std::string& text) {
    std::istringstream in(text);
    return CheckSRecordStream(in);
}

TEST(LegacyFirmwareFile, TheCheckTakesWhatSrecCatMakesAndRefusesDamage) {
    WorkFolder folder("legacy_srec");
    const std::string crlf = MakeImage("image.mhx", 308);
    const std::string lf = MakeImage("image-lf.mhx", 308, "nl");
    ASSERT_NE(crlf.find("S9"), std::string::npos) << crlf;
    EXPECT_TRUE(Check(crlf));
    EXPECT_TRUE(Check(lf));
    // Nothing after the end record is read.
    EXPECT_TRUE(Check(crlf + "garbage"));

    // Skips the two line-end characters, leaving the index on the 'S' of the second record.
    const size_t secondLine = crlf.find("\r\nS1") + 2;
    const size_t lineEnd = crlf.find('\r', secondLine);
    std::string wrongSum = crlf;
    // Swaps the last checksum digit for another valid hex digit, so that the sum alone is wrong.
    wrongSum[lineEnd - 1] = wrongSum[lineEnd - 1] == '0' ? '1' : '0';
    std::string notHex = crlf;
    // Offset 6 lies in the address field, after "S1", two count digits and two address digits.
    notHex[secondLine + 6] = 'G';
    std::string noS = crlf;
    noS[0] = 'X';
    // 'S' is no hex digit, so the first "S9" found is the start of the end record.
    const std::string noEnd = crlf.substr(0, crlf.find("S9"));
    // Nine characters keep the type, count and address and then half of the first data byte.
    const std::string cutInRecord = crlf.substr(0, secondLine + 9);
    // The last entry is a correct end record whose line stops after the carriage return; the same
    // record with the line feed passes at the end of this test.
    const std::string cases[] = {wrongSum, notHex, noS,  noEnd, cutInRecord,
                                 "",       "S",    "S1", "S00", "S9030000FC\r"};
    for (const std::string& text : cases) EXPECT_FALSE(Check(text)) << text;
    // The optional second argument receives the reason of a refusal.
    const char* why = nullptr;
    std::istringstream in(wrongSum);
    EXPECT_FALSE(CheckSRecordStream(in, &why));
    EXPECT_STREQ(why, "Wrong checksum");
    std::istringstream ended("S9030000FC\r\n");
    EXPECT_TRUE(CheckSRecordStream(ended));
}

// A stand-in for the flasher: records its arguments, writes 100 progress bytes and ends with the code of
// the line of "codes" that matches its attempt.
constexpr const char* kFakeFlasher =
    "#!/bin/sh\n"
    "n=$(cat attempts 2>/dev/null || echo 0); n=$((n+1)); echo $n > attempts\n"
    "for a in \"$@\"; do echo \"[$a]\" >> args; done; echo --- >> args\n"
    "head -c 100 /dev/zero\n"
    "code=$(sed -n \"${n}p\" codes 2>/dev/null); exit ${code:-0}\n";

// Fixture for a motion unit whose flasher is the script above. The constructor body runs after the
// members exist, the work folder first among them, and then writes the script by relative path.
// Script and tests talk through three files: "codes" goes in, "attempts" and "args" come out.
struct LegacyFirmwareTest : ::testing::Test {
    LegacyFirmwareTest() {
        std::ofstream("fake-flasher") << kFakeFlasher;
        // The script is started as a program, so it needs the execute permission.
        fs::permissions("fake-flasher", fs::perms::owner_all);
        plotter.progress = [this](const char* text) { progress.emplace_back(text); };
        unit.SetAutomation(&plotter);
        FlasherSettings settings;
        settings.program = (fs::current_path() / "fake-flasher").string();
        settings.clock = &clock;  // the pause after each run passes at once
        unit.SetFlasher(settings);
    }
    // Line n is the exit code of run n; a missing line or file counts as 0.
    void Codes(const std::string& lines) { std::ofstream("codes") << lines; }
    std::string Args() { return ReadFile("args"); }

    // Members are constructed in this order and destroyed in reverse: the clock and the manager
    // come before the plotter that is given them, and the unit follows all three.
    WorkFolder folder{"legacy_firmware"};
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    RecordingApp app;
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    PLOTTER plotter{ZRFauto::Options{&clock, &manager, false}};
    Legacy_Motion_PLC unit{plotter, manager, "Motion", "Motion", 103, "ixxat_can:103"};
    std::vector<std::string> progress;
};

TEST_F(LegacyFirmwareTest, TheFlasherGetsAnArgumentVectorAndEachByteIsOneStep) {
    // The space in the folder name is deliberate: a command line split at spaces would show the
    // path as two bracketed entries in "args".
    fs::create_directories("Update files");
    MakeImage("Update files/Motion1step2-308.mhx", 308);
    const std::string path = (fs::current_path() / "Update files/Motion1step2-308.mhx").string();
    // No "codes" file was written, so the script ends with 0, which RunFlasher hands back.
    EXPECT_EQ(unit.RunFlasher("Updating motion unit...", 103, path.c_str(), true), 0);
    EXPECT_EQ(Args(), "[-reset]\n[-node=103]\n[" + path + "]\n---\n");
    // The script writes 100 bytes, one text for each, and the closing text makes 101.
    ASSERT_EQ(progress.size(), 101u);
    EXPECT_EQ(progress.front(), "Updating motion unit... 1%");
    EXPECT_EQ(progress[99], "Updating motion unit... 100%");
    EXPECT_EQ(progress.back(), "Update done: reconnecting...");
}

TEST_F(LegacyFirmwareTest, TheUpdateTakesTheNewestFileAndRetriesOnlyTransferErrors) {
    fs::create_directories("Updates");
    MakeImage("Updates/Motion1step2-306.mhx", 306);
    MakeImage("Updates/Motion1step2-290.mhx", 290);
    struct Case {
        const char* codes;
        int result;
        int attempts;
    };
    // Codes 16 and 17 are tried again, up to three runs in all, while 12 and 200 end the update
    // after one. A retry that ends with 0 counts as success.
    const Case cases[] = {{"16\n16\n16\n", LegacyUnit::kStartupUpgradeFailed, 3},
                          {"12\n", LegacyUnit::kStartupUpgradeFailed, 1},
                          {"17\n0\n", LegacyUnit::kStartupRestart, 2},
                          {"0\n", LegacyUnit::kStartupRestart, 1},
                          {"200\n", LegacyUnit::kStartupUpgradeFailed, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        // The script adds to both files, so leftovers would carry the count and the arguments of
        // the case before into this one.
        fs::remove("attempts");
        fs::remove("args");
        Codes(c.codes);
        // A file older than the board's firmware is loaded too.
        EXPECT_EQ(unit.UpdateFirmware(307, "Updating motion unit..."), c.result);
        // If the flasher never ran, the file is missing and stoi throws on the empty text, which
        // fails the test.
        EXPECT_EQ(std::stoi(ReadFile("attempts")), c.attempts);
        const std::string args = Args();
        // "args" begins with the first run, so -reset has to stand at position 0.
        EXPECT_EQ(args.find("[-reset]"), 0u);
        EXPECT_EQ(args.find("[-reset]", 1), std::string::npos);  // the first attempt only
        // Of 290 and 306 the higher version is taken, though the board is said to run 307.
        EXPECT_NE(args.find("Motion1step2-306.mhx]"), std::string::npos);
    }
    // The board runs that version already: no update.
    fs::remove("attempts");
    // The newest file is 306 as well, and the missing "attempts" file proves that the flasher was
    // not started.
    EXPECT_EQ(unit.UpdateFirmware(306, "Updating motion unit..."), LegacyUnit::kNoUpdate);
    EXPECT_FALSE(fs::exists("attempts"));
}

TEST_F(LegacyFirmwareTest, AnInvalidFileNeverStartsTheFlasher) {
    fs::create_directories("Updates");
    // The record itself is well formed with a correct checksum, but no end record follows, so the
    // file is refused. Its version 309 differs from 307, so the refusal cannot come from equal
    // versions.
    std::ofstream("Updates/Motion1step2-309.mhx") << "S1130000285F245F2212226A000424290008237C2A\r\n";
    EXPECT_EQ(unit.UpdateFirmware(307, "Updating motion unit..."), LegacyUnit::kStartupInvalidFirmware);
    EXPECT_FALSE(fs::exists("attempts"));
}

TEST_F(LegacyFirmwareTest, AFlasherThatCannotStartCountsAsAPipeFailure) {
    // Replaces the script set in the constructor by a path that does not exist; the failed start
    // comes back as result 4.
    FlasherSettings settings;
    settings.program = "/nonexistent/TarvoFlash";
    settings.clock = &clock;
    unit.SetFlasher(settings);
    EXPECT_EQ(unit.RunFlasher("Updating motion unit...", 103, "x.mhx", true), 4);
}

// The real flasher loads a file into the simulated board on a CAN hub the test runs.
TEST(LegacyFirmwareFlasher, TheRealFlasherLoadsTheBoard) {
    WorkFolder folder("legacy_flasher");
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/koa-legacy-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        // The hub lives in an inner block so that it is gone before the folder with its bus path
        // is removed.
        os::can::Hub hub(std::string(dir) + "/bus");
        // The flasher is a separate process and finds the hub through this variable, which it
        // inherits; it must be set before RunFlasher.
        ASSERT_EQ(setenv(os::can::kHubEnvironment, hub.path().c_str(), 1), 0);
        sim::LegacyBoardOptions options;
        options.node = 103;
        options.version = 307;
        options.bootloader.announcePeriod = std::chrono::milliseconds(50);
        auto board = std::make_shared<sim::LegacyBoard>(options);
        sim::NodeHost host(hub.bus().attach());
        host.add(board);
        // The board has to be on the bus before the flasher starts, and it keeps answering until
        // host.stop().
        host.start();

        os::TestClock clock{true};
        RecordingApp app;
        ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
        PLOTTER plotter{ZRFauto::Options{&clock, &manager, false}};
        std::vector<std::string> progress;
        plotter.progress = [&](const char* text) { progress.emplace_back(text); };
        Legacy_Motion_PLC unit{plotter, manager, "Motion3", "Motion", 103, "ixxat_can:103"};
        unit.SetAutomation(&plotter);
        FlasherSettings settings;
        settings.program = koa_test::Built("TarvoFlash");
        settings.clock = &clock;
        unit.SetFlasher(settings);
        // A space in the path again, this time with the real program reading it.
        fs::create_directories("Up dates");
        MakeImage("Up dates/Motion3step2-308.mhx", 308);
        EXPECT_EQ(unit.RunFlasher("Updating motion unit...", 103, "Up dates/Motion3step2-308.mhx", true), 0);
        EXPECT_EQ(board->imagesTaken(), 1);
        // The board started at 307, so 308 shows that the image was really taken over.
        EXPECT_EQ(board->version(), 308);
        // The real flasher decides how many progress bytes it writes, so only the first and the
        // last text are fixed.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), "Updating motion unit... 1%");
        EXPECT_EQ(progress.back(), "Update done: reconnecting...");
        host.stop();
        unsetenv(os::can::kHubEnvironment);
    }
    fs::remove_all(dir);
}

}  // namespace
