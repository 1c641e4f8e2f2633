// Head initialisation against simulated controllers: the lifecycle, the boot check and what the
// controllers are sent in which order, waveform downloads, program updates and the controller program.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "printing/tests/head_link_fixture.h"

namespace {

constexpr int kVirtualModel = 5;  // VQ6evo

std::vector<int32_t> Codes(std::initializer_list<int32_t> codes) {
    return codes;
}

// A waveform file of 224 bytes, stored scrambled as the heads take it; the plain bytes are returned.
std::array<uint8_t, 224> WriteWaveform(const std::string& path) {
    std::array<uint8_t, 224> plain{}, scrambled{};
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    ScrambleWaveform(plain, scrambled);
    WorkFolder::Write(path, std::string(scrambled.begin(), scrambled.end()));
    return plain;
}

class HeadInitTest : public HeadLinkTest {
  protected:
    // Two boards of model 0 on the machine network with program `version`, which becomes
    // `updatedVersion` when they are sent the reference package `package`; initialised.
    HeadLink& InitialiseBoards(int32_t version, int32_t updatedVersion, const std::string& package) {
        setenv("KOA_NET_LOOPBACK", "1", 1);
        CreateCatalogue(0);
        WorkFolder::Write("drive_c/Updates/Vantrell-346.pkg", package);
        sim::HeadControllerOptions board;
        board.physical = true;
        board.version = version;
        board.updatedVersion = updatedVersion;
        StartControllers(2, board);
        HeadLink& link = CreateLink(Options(0));
        Initialise();
        return link;
    }
};

TEST_F(HeadInitTest, StartReachesReadyWithTheCommandsInTheirOrder) {
    CreateCatalogue(kVirtualModel);
    WriteWaveform("Inks/Ink.wf.Black");
    WriteWaveform("Inks/Ink.wf");
    StartControllers(2);
    HeadLinkOptions o = Options(kVirtualModel);
    o.noControl = false;  // the X axis waits run, then the encoder is reset
    HeadLink& link = CreateLink(o);
    Initialise();

    EXPECT_EQ(link.State(), HeadLink::kReady);
    EXPECT_EQ(link.HeadState(0, 0), 3);
    EXPECT_EQ(link.HeadState(1, 0), 3);
    EXPECT_EQ(link.ProgressText(), "");
    EXPECT_EQ(Sim(1).CommandCodes(),
              Codes({zrhc::kVersion, zrhc::kSetTime, zrhc::kHeadMask, zrhc::kBootState, zrhc::kHeadState,
                     zrhc::kHeadSerial, zrhc::kReadVoltages, zrhc::kWaveform, zrhc::kFeatureMask,
                     zrhc::kSetFeatureMask, zrhc::kVersion, zrhc::kBoardVersions, zrhc::kResetEncoder}));
    EXPECT_EQ(Sim(2).CommandCodes(),
              Codes({zrhc::kVersion, zrhc::kSetTime, zrhc::kHeadMask, zrhc::kBootState, zrhc::kHeadState,
                     zrhc::kHeadSerial, zrhc::kReadVoltages, zrhc::kWaveform, zrhc::kFeatureMask,
                     zrhc::kSetFeatureMask, zrhc::kResetEncoder}));
    EXPECT_EQ(Sim(1).Commands()[2].arguments[0], 1);         // head mask
    EXPECT_EQ(Sim(1).Commands().back().arguments[0], 1000);  // the steady encoder position
    // Head power switched on, versions added.
    EXPECT_EQ(machine_.outputs, (std::vector<std::pair<int, int>>{{68, 1}}));
    const auto versions = machine_.Versions();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0], (std::pair<std::string, std::string>{"Printheads controller", "3.46"}));
    EXPECT_EQ(versions[1], (std::pair<std::string, std::string>{"Printheads boards ", "FW:1.2 FPGA:3.4"}));
    // Voltages read back into their parameters (colour 1, row 1: IDs 598 and 662 .. 665).
    EXPECT_FLOAT_EQ(static_cast<float>(ZRFparm::ById(598).Value()), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(ZRFparm::ById(665).Value()), 24.0f);
    // The head's record is in the installed-heads list and saved.
    const HeadRecord record = link.HeadRecordAt(0, 0);
    EXPECT_EQ(record.serial, 20000);
    EXPECT_EQ(record.serialText, "KM1800i-0");
    EXPECT_EQ(record.inkText, "Ink#1");
    MachineData reloaded(clock_);
    reloaded.LoadHeadsData();
    const auto heads = reloaded.Heads();
    ASSERT_GE(heads.size(), 2u);
    EXPECT_EQ(heads[0].serial, 20000);
    EXPECT_EQ(heads[0].inkText, "Ink#1");
    EXPECT_EQ(heads[1].serial, 20010);
    EXPECT_EQ(heads[1].inkText, "Ink#8");
}

TEST_F(HeadInitTest, WaveformDownloadSendsTheFileOnceAndSetsTheFire6Pulses) {
    CreateCatalogue(kVirtualModel);
    const auto plain = WriteWaveform("Inks/Ink.wf");  // no colour-named file: the plain name is used
    StartControllers(2);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    std::array<uint8_t, 224> got{};
    const auto sent = Sim(1).Waveform(0);
    ASSERT_EQ(sent.size(), 224u);
    ScrambleWaveform(sent, got);
    EXPECT_EQ(got, plain);
    // Known already: nothing sent again unless forced.
    EXPECT_EQ(link.HEAD_DownloadWaveform(0, 0, "Ink", 1, false), 0);
    Set("HeadsLayout.Fire6Pulses", 2);
    EXPECT_EQ(link.HEAD_DownloadWaveform(0, 0, "Ink", 1, true), 1);
    ScrambleWaveform(Sim(1).Waveform(0), got);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 192, plain.begin()));
    std::array<uint8_t, 32> fire6{};
    fire6[1] = 10, fire6[2] = 80, fire6[3] = 10, fire6[4] = 80;
    EXPECT_TRUE(std::equal(got.begin() + 192, got.end(), fire6.begin()));
    // Another ink needs its own file.
    EXPECT_EQ(link.HEAD_DownloadWaveform(0, 0, "Other", 1, false), 0);
    const auto codes = Sim(1).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kWaveform), 2);
}

TEST_F(HeadInitTest, AnotherProgramVersionIsUpdatedAndTheBoardReconnected) {
    HeadLink& link = InitialiseBoards(345, 346, "the controller program");
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(Sim(n).Restarts(), 1) << n;
        const auto package = Sim(n).Package();
        EXPECT_EQ(std::string(package.begin(), package.end()), "the controller program");
        const auto codes = Sim(n).CommandCodes();
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[0], zrhc::kVersion);
        EXPECT_EQ(codes[1], zrhc::kProgramPackage);
        EXPECT_EQ(codes[2], zrhc::kVersion);
    }
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);
    EXPECT_EQ(link.State(), HeadLink::kReady);
}

TEST_F(HeadInitTest, AProgramUpdateThatDoesNotTakeStopsAfterThreeTries) {
    HeadLink& link = InitialiseBoards(345, 345, "p");
    EXPECT_EQ(Sim(1).Restarts(), 3);
    EXPECT_TRUE(link.CommandConnected(0));
    EXPECT_EQ(link.State(), HeadLink::kReady);
}

TEST_F(HeadInitTest, VirtualControllersGetNoPackageEvenWithAnotherVersion) {
    CreateCatalogue(kVirtualModel);
    WorkFolder::Write("drive_c/Updates/Vantrell-346.pkg", "p");
    sim::HeadControllerOptions o;
    o.version = 300;
    StartControllers(2, o);
    CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(Sim(1).Restarts(), 0);
    EXPECT_EQ(link_->State(), HeadLink::kReady);
}

TEST_F(HeadInitTest, TheControllerProgramIsStartedPerControllerAndStoppedWithTheLink) {
    CreateCatalogue(kVirtualModel);
    StartControllers(2);  // only to find free ports; the programs take them over
    for (auto& s : sims_) s->Stop();
    sims_.clear();
    HeadLinkOptions o = Options(kVirtualModel);
    o.simulator = false;
    o.controllerProgram = koa_test::Built("zrhcsim");
    o.clock = nullptr;  // the programs take real time to come up
    HeadLink& link = CreateLink(o);
    Initialise();
    EXPECT_TRUE(link.ControllerProgramRunning(0));
    EXPECT_TRUE(link.ControllerProgramRunning(1));
    EXPECT_FALSE(link.ControllerProgramRunning(2));
    EXPECT_EQ(link.State(), HeadLink::kReady);
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
}

// The head controller programs that are this process's children, by their controller option ("-vh1"),
// and whether one of this process's children is a zombie (ended and never waited for).
struct Children {
    std::map<std::string, pid_t> programs;
    bool zombie = false;
};
Children ChildPrograms() {
    Children found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid()) continue;
        found.zombie = found.zombie || state == "Z";
        std::ifstream cmdline(it->path() / "cmdline");
        for (std::string word; std::getline(cmdline, word, '\0');)
            if (word.starts_with("-vh")) found.programs[word] = std::stoi(it->path().filename().string());
    }
    return found;
}

// A controller program that ends (here its port is taken by another program, so it ends at its start;
// then one killed while it serves) is reaped, reported in the log and as error 224 with the
// controller's number and port, and started again by a restart of the heads. One that keeps ending at
// its start is started a bounded number of times.
TEST_F(HeadInitTest, AnEndedControllerProgramIsReapedReportedAndStartedAgain) {
    CreateCatalogue(kVirtualModel);
    StartControllers(2);  // only to find free ports; the programs take them over
    for (auto& s : sims_) s->Stop();
    sims_.clear();
    const uint16_t port = static_cast<uint16_t>(ports_->base());  // controller 1's command port
    std::optional<os::net::TcpListener> taken{os::net::TcpListener::listen("127.0.0.1", port)};
    ASSERT_TRUE(taken->valid());
    HeadLinkOptions o = Options(kVirtualModel);
    o.simulator = false;
    o.controllerProgram = koa_test::Built("zrhcsim");
    o.clock = nullptr;  // the programs take real time to come up
    HeadLink& link = CreateLink(o);
    const uint32_t since = GetLog()->Posted();
    link.HEAD_Lifecycle(1);
    const std::string ended =
        "ZRHC #1 program ended (exit code 1): port " + std::to_string(port) + " no longer served";
    const auto reports = [&] { return LogCount("HeadDriver", ended, since); };
    // Each start ends at once; each restart of the heads pauses 3 s before the next.
    ASSERT_TRUE(Eventually([&] { return reports() >= HeadLink::kProgramStarts; }, std::chrono::minutes(2)))
        << reports();
    EXPECT_TRUE(Eventually([&] {
        return LogCount("HeadDriver", "ZRHC #1 program ended 3 times at its start: not started again",
                        since) == 1;
    }));
    ASSERT_TRUE(link.WaitInitialised(kBound));
    EXPECT_EQ(link.State(), HeadLink::kFailed);
    EXPECT_EQ(link.ProgressText(), "<Heads initialization failed!>");
    std::this_thread::sleep_for(2 * HeadLink::kProgramWatchPeriod);
    EXPECT_EQ(reports(), HeadLink::kProgramStarts) << "started again after the bound";
    const std::vector<FakeMachine::Raised> errors = machine_.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), FakeMachine::Raised{224, 1, port}),
              HeadLink::kProgramStarts);
    EXPECT_FALSE(ChildPrograms().zombie);

    // The port free again, a restart of the heads (the operator's) serves both controllers; a program
    // killed then is reported and started again, and the heads come back.
    taken.reset();
    link.HEAD_Lifecycle(2);
    ASSERT_TRUE(Eventually([&] { return link.State() == HeadLink::kReady; }));
    const pid_t second = ChildPrograms().programs["-vh2"];
    ASSERT_GT(second, 0);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] {
        const auto now = machine_.Errors();
        return std::count(now.begin(), now.end(),
                          FakeMachine::Raised{224, 2, static_cast<uint16_t>(port + 1000)}) == 1;
    }));
    EXPECT_EQ(LogCount("HeadDriver",
                       "ZRHC #2 program ended (exit code 137): port " + std::to_string(port + 1000) +
                           " no longer served",
                       since),
              1);
    ASSERT_TRUE(Eventually([&] {
        const pid_t again = ChildPrograms().programs["-vh2"];
        return again > 0 && again != second && link.State() == HeadLink::kReady;
    }));
    EXPECT_TRUE(link.ControllerProgramRunning(1));
    EXPECT_FALSE(ChildPrograms().zombie);
}

// A packaged installation: the reference package, written by an independent packer, holds the
// controller program (here the simulated controller) and a file beside it.
class PackagedInstallationTest : public HeadInitTest {
  protected:
    void SetUp() override {
        HeadInitTest::SetUp();
        machine_.packaged = true;
        CreateCatalogue(kVirtualModel);
        WorkFolder::Write("notes.txt", "controller notes");
    }
    // Leases ports where both controllers could bind, for the programs to take over.
    void FindFreePorts() {
        StartControllers(2);
        for (auto& s : sims_) s->Stop();
        sims_.clear();
    }
    // Packs `entries` (kind, stored path, source file) into the reference package.
    static void Pack(const std::vector<std::string>& entries) {
        std::vector<std::string> argv = {
            "python3", koa_test::SourcePath("frameworklib/tests/data/make_update_package.py"),
            "drive_c/Updates/Vantrell-346.pkg", "Vantrell", "3.4.6.0"};
        argv.insert(argv.end(), entries.begin(), entries.end());
        std::filesystem::create_directories("drive_c/Updates");
        ASSERT_EQ(os::runProgram(argv, std::chrono::seconds(120)), 0);
    }
    HeadLinkOptions ProgramOptions() {
        HeadLinkOptions o = Options(kVirtualModel);
        o.simulator = false;
        o.controllerProgram = "/nonexistent/controller";  // never used by a packaged installation
        return o;
    }
    static std::string Cwd(pid_t pid) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
    }
};

TEST_F(PackagedInstallationTest, TheControllerProgramIsUnpackedAndStartedFromItsFolder) {
    Pack({"7", "bin\\Vantrell", koa_test::Built("zrhcsim"), "7", "docs/notes.txt", "notes.txt"});
    setenv("KOA_ZRHCSIM_JOURNAL", (folder_.path() / "journal").c_str(), 1);
    FindFreePorts();
    HeadLinkOptions o = ProgramOptions();
    o.clock = nullptr;  // the programs take real time to come up
    HeadLink& link = CreateLink(o);
    Initialise();
    unsetenv("KOA_ZRHCSIM_JOURNAL");
    EXPECT_EQ(link.State(), HeadLink::kReady);
    EXPECT_TRUE(link.ControllerProgramRunning(0));
    EXPECT_TRUE(link.ControllerProgramRunning(1));
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
    EXPECT_EQ(WorkFolder::Read("Vantrell/Vantrell"), WorkFolder::Read(koa_test::Built("zrhcsim")));
    EXPECT_EQ(WorkFolder::Read("Vantrell/notes.txt"), "controller notes");
    // Each program runs in the program folder.
    for (const char* journal : {"journal-1", "journal-2"}) {
        const std::string first = WorkFolder::Read(journal).substr(0, WorkFolder::Read(journal).find('\n'));
        ASSERT_EQ(first.rfind("pid ", 0), 0u) << journal;
        EXPECT_EQ(Cwd(static_cast<pid_t>(std::stol(first.substr(4)))),
                  (folder_.path() / "Vantrell").string());
    }
}

TEST_F(PackagedInstallationTest, AMissingOrDamagedPackageStartsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;  // empty: no package at all
        const char* logged;
    };
    const Case cases[] = {
        {"missing", {}, "cannot be opened"},
        {"damaged", {"7", "Vantrell", "-", "7", "notes.txt", "notes.txt"}, "is damaged"},
        {"without the program", {"7", "notes.txt", "notes.txt"}, "holds no program 'Vantrell'"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all("Vantrell");
        std::filesystem::remove_all("drive_c");
        if (!c.entries.empty()) Pack(c.entries);
        const std::string logged = std::string("Controller program package 'Vantrell-346.pkg' ") + c.logged +
                                   ": no controller program started";
        const uint32_t mark = GetLog()->Posted();
        FindFreePorts();
        HeadLink& link = CreateLink(ProgramOptions());
        Initialise();
        EXPECT_EQ(LogCount("HeadDriver", logged, mark), 1) << c.name;
        EXPECT_FALSE(link.ControllerProgramRunning(0)) << c.name;
        EXPECT_FALSE(std::filesystem::exists("Vantrell/Vantrell")) << c.name;
        EXPECT_FALSE(link.CommandConnected(0)) << c.name;
        EXPECT_NE(link.State(), HeadLink::kReady) << c.name;
    }
}

TEST_F(HeadInitTest, SimulatedHeadsNeedNoControllers) {
    CreateCatalogue(kVirtualModel);
    HeadLinkOptions o = Options(kVirtualModel);
    o.noHeads = true;
    HeadLink& link = CreateLink(o);
    Initialise();
    EXPECT_EQ(link.State(), HeadLink::kReady);
    EXPECT_EQ(link.HeadState(0, 0), 3);
    EXPECT_EQ(link.HeadState(1, 0), 3);
    EXPECT_EQ(link.ActiveHeads(0), 0);
    EXPECT_FALSE(link.CommandConnected(0));
    EXPECT_EQ(link.ZRHC_ArmJob(0, false), 8);
}

TEST_F(HeadInitTest, HeadsSwitchedOff) {
    CreateCatalogue(kVirtualModel);
    Set("Status.BoardsPower", 0);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(link.State(), HeadLink::kSwitchedOff);
    EXPECT_EQ(link.ProgressText(), "<Heads switched off!>");
    EXPECT_EQ(link.HEAD_Lifecycle(9), 9);
}

TEST_F(HeadInitTest, BootWaitRunsOutAndALowSerialFails) {
    CreateCatalogue(kVirtualModel);
    sim::HeadControllerOptions o;
    StartControllers(2, o);
    Sim(2).SetBootState(0);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(link.State(), HeadLink::kFailed);
    EXPECT_EQ(link.ProgressText(), "<Heads initialization failed!>");
    // 2 x 180 passes, each asking both controllers.
    const auto codes = Sim(2).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kBootState), 360);
}

TEST_F(HeadInitTest, BoardsThatUpdateDoubleTheBootWait) {
    CreateCatalogue(kVirtualModel);
    StartControllers(2);
    Sim(1).SetBootState(3);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(link.State(), HeadLink::kFailed);
    const auto codes = Sim(1).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kBootState), 720);
    // Controller 1 answered 3: controller 2 was not asked in those passes.
    const auto second = Sim(2).CommandCodes();
    EXPECT_EQ(std::count(second.begin(), second.end(), zrhc::kBootState), 0);
    EXPECT_GT(std::count(codes.begin(), codes.end(), zrhc::kBoardUpdateProgress), 0);
}

TEST_F(HeadInitTest, ASerialOfTenThousandOrLessFailsTheHeads) {
    CreateCatalogue(kVirtualModel);
    sim::HeadControllerOptions o;
    o.serialBase = 10000;
    StartControllers(2, o);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(link.State(), HeadLink::kFailed);
}

TEST_F(HeadInitTest, ASecondStartWhileOneRunsDoesNothing) {
    CreateCatalogue(kVirtualModel);
    StartControllers(2);
    machine_.halted.store(true);  // the first start waits for the emergency reset
    HeadLink& link = CreateLink(Options(kVirtualModel));
    link.HEAD_Lifecycle(1);
    link.HEAD_Lifecycle(1);
    link.HEAD_InitThread();
    machine_.halted.store(false);
    ASSERT_TRUE(link.WaitInitialised(kBound));
    const auto codes = Sim(1).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kHeadMask), 1);
    EXPECT_EQ(link.State(), HeadLink::kReady);
}

TEST_F(HeadInitTest, RestartAndStopCloseTheConnections) {
    CreateCatalogue(kVirtualModel);
    StartControllers(2);
    HeadLink& link = CreateLink(Options(kVirtualModel));
    Initialise();
    link.HEAD_Lifecycle(5);
    EXPECT_FALSE(link.CommandConnected(0));
    EXPECT_EQ(link.State(), HeadLink::kNotInitialised);
    const auto commands = Sim(1).Commands();
    EXPECT_EQ(commands.back().code, zrhc::kControllerValue23);
    EXPECT_EQ(commands.back().arguments[0], 0);
    link.HEAD_Lifecycle(0);
    EXPECT_EQ(link.ActiveHeads(0), 0);
    EXPECT_EQ(link.ProgressText(), "<Heads switched off!>");
    // A new start opens everything again.
    Initialise();
    EXPECT_TRUE(link.CommandConnected(0));
    EXPECT_EQ(link.State(), HeadLink::kReady);
}

TEST_F(HeadInitTest, ActiveRowsAndTheDisabledNozzles) {
    CreateCatalogue(8);  // VQ3: 664 nozzles per swathe
    HeadLink& link = CreateLink(Options(8));
    Set("HeadsLayout.HeadsPerColor", 3);
    Set("Settings.ActiveHeadsRows", 2);
    Set("HeadsLayout.DisableNozzles.Bottom", 10);
    link.ApplyActiveHeadRows();
    EXPECT_EQ(link.Banks(), 2);
    EXPECT_EQ(link.FirstPosition(), 1);
    EXPECT_EQ(link.ActiveNozzles(), 654);
    // More than the swathe has: one nozzle stays.
    Set("HeadsLayout.DisableNozzles.Bottom", 1000);
    link.ApplyActiveHeadRows();
    EXPECT_EQ(link.ActiveNozzles(), 1);
    // An entry beyond the list is the first one.
    Set("Settings.ActiveHeadsRows", 40);
    link.ApplyActiveHeadRows();
    EXPECT_EQ(link.Banks(), 3);
    EXPECT_EQ(link.FirstPosition(), 0);
}

TEST(HeadGeometry, ByModel) {
    EXPECT_EQ(HeadLink::GeometryOf(8).swatheNozzles, 664);  // VQ3
    EXPECT_EQ(HeadLink::GeometryOf(8).interleave, 4);
    for (const int half : {14, 7, 10, 4}) {
        EXPECT_EQ(HeadLink::GeometryOf(half).yResolution, 300) << half;
        EXPECT_EQ(HeadLink::GeometryOf(half).headOffset, 624) << half;
    }
    EXPECT_EQ(HeadLink::GeometryOf(0).swatheNozzles, 2558);
    EXPECT_EQ(HeadLink::GeometryOf(13).headOffset, 432);
}

}  // namespace
