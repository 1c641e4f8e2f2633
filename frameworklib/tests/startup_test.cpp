// Start-up and end of the process (InitInstance), the application slots' defaults, Boot and
// PostCommand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corelib/core_init.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/message_queue.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether a log line with exactly this text was posted since message number `from`.
bool Logged(const std::string& text, uint32_t from) {
    // Entries are found by message number, so a caller notes Posted() before the action and passes
    // it as `from`. The loop compares with `!=` and not `<`, which keeps it right when the 32-bit
    // counter wraps. A number that ReadEntry refuses is skipped and does not end the search.
    ZRFlog* const log = GetLog();
    for (uint32_t k = from; k != log->Posted(); ++k) {
        ZRFlog::LogEntry entry;
        if (log->ReadEntry(k, entry) && text == entry.text) return true;
    }
    return false;
}

// Stands in for a real application: each overridden slot leaves a trace in `runs` or `calls`, and
// the test supplies the run operation as a function. Without one the run operation answers 0.
class TestApp : public ZRFapp {
  public:
    int AppRun() override {
        // Counted before `run` is called, so the operation itself already sees the new count.
        ++runs;
        return run ? run(*this) : 0;
    }
    void AppCreateParameters() override { calls.push_back("create"); }
    void AppBootThread() override { calls.push_back("boot"); }

    std::function<int(TestApp&)> run;
    int runs = 0;
    std::vector<std::string> calls;
};

// Gives each test an empty parameter store, a lock folder of its own, a clock that the test
// controls and a list in place of real relaunches. Files are named relative to the work folder.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        // Instance locks go to the work folder, so a program running elsewhere on the machine
        // cannot disturb the "-run_once" tests.
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        // Taken last in the set-up, so that Logged() with this number sees just the lines of the
        // test itself.
        logFrom_ = GetLog()->Posted();
    }
    void TearDown() override {
        ZRFparm::ResetStore();
        unsetenv("KOA_LOCK_DIR");
    }

    // The application with the test's clock, network start and relaunch.
    void Prepare(TestApp& app, std::vector<const char*> arguments) {
        // The program name takes the first place, as in a real argv; callers list the options
        // alone.
        arguments.insert(arguments.begin(), "probe");
        app.SetCommandLine(static_cast<int>(arguments.size()), arguments.data());
        app.startup.clock = &clock_;
        // The lambda writes to the fixture, which outlives the app declared in the test body. No
        // program is started; the argument list is kept for comparison.
        app.startup.relaunch = [this](const std::vector<std::string>& argv) { relaunches_.push_back(argv); };
    }
    // Measures time on the test clock, which is why the tests can compare waits exactly, such as
    // 5000ms, without spending them.
    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
    }

    WorkFolder folder_{"zrf_startup"};
    os::TestClock clock_;
    // Must stay below `clock_`: members are initialised in the order of declaration, and this one
    // reads the clock.
    const os::Clock::Steady::time_point start_ = clock_.now();
    std::vector<std::vector<std::string>> relaunches_;
    uint32_t logFrom_ = 0;
};

// What the run operation finds prepared: core library, command line, version, accounts, languages,
// the framework's error texts and the axis texts.
TEST_F(StartupTest, RunOperationFindsTheFrameworkStarted) {
    fs::copy_file(fs::path(koa_test::SourcePath("frameworklib/tests/data/Languages.csv")), "Languages.csv");
    // The file has 71 bytes: 64 that make up one account and 7 left over. The count of 1 checked
    // below shows that the incomplete rest is not taken for a second account.
    WorkFolder::Write("admins.dat", std::string(64, 'a') + "partial");
    TestApp app;
    Prepare(app, {"-debug_memory", "-no_auto"});
    int axisRegistrations = 0;
    // Code 501 lies below 900, so this row is passed over when the framework's own rows are
    // collected below; the counter shows that the hook ran once, before the run operation.
    app.registerAxisErrors = [&](ErrorRegistry& registry) {
        ++axisRegistrations;
        registry.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 501, 0, 0, 0, "$d|<Jog not started>", 0);
    };
    // The checks sit inside the run operation because they concern the state at that moment, not
    // after the end of InitInstance. They would be passed over silently if it were not called,
    // hence the check of `runs` afterwards.
    app.run = [&](TestApp& a) {
        EXPECT_EQ(zr::core_flags(), zr::kCoreDebugMemory);
        EXPECT_TRUE(a.noAuto);
        EXPECT_EQ(a.versions.Entries().front(), "ZR Framework: 2.3.5");
        EXPECT_EQ(a.accounts.AdminCount(), 1);
        EXPECT_EQ(a.accounts.UserCount(), 0);
        EXPECT_EQ(a.languages.LanguageCount(), 4);
        EXPECT_EQ(axisRegistrations, 1);
        std::vector<std::pair<int32_t, std::string>> framework;
        for (const RegisteredError& row : a.errors.Rows()) {
            if (row.code < 900) continue;
            EXPECT_EQ(row.unit, kSystemUnit);
            EXPECT_EQ(row.axis, kNoAxis);
            EXPECT_EQ(row.flags, 0x20);
            framework.emplace_back(row.code, row.text);
        }
        // Compared as a whole list, so a missing row, an additional one from 900 upwards or a
        // changed order fails too.
        EXPECT_EQ(framework, (std::vector<std::pair<int32_t, std::string>>{
                                 {900, "$m"},
                                 {901, "Shared Object Not Found!|$m"},
                                 {902, "Shared Object Type Mismatch!|$m"},
                                 {903, "Shared Object Bad Access!|$m"},
                                 {904, "$m|Queue Overrun!"},
                                 {905, "$m|Connection Lost!"},
                             }));
        return 0;
    };
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.runs, 1);
    EXPECT_EQ(fs::file_size("users.dat"), 0u);  // the accounts are written back at start-up
    EXPECT_TRUE(Logged("Exit code 0", logFrom_));
}

// One run code with what must follow from it; `waited` is time on the test clock.
struct ExitCase {
    int code;
    bool relaunched;
    std::chrono::milliseconds waited;
};

class ExitCodeTest : public StartupTest, public ::testing::WithParamInterface<ExitCase> {};

// The argument "-x=a b" holds a blank to show that a relaunch passes it on as one element and does
// not split it.
TEST_P(ExitCodeTest, EndsByTheRunOperationsCode) {
    const ExitCase c = GetParam();
    TestApp app;
    Prepare(app, {"-x=a b", "value"});
    app.run = [&](TestApp&) { return c.code; };
    EXPECT_EQ(app.InitInstance(), c.code);  // a relaunch that fails ends with -1 itself
    EXPECT_EQ(Elapsed(), c.waited);
    if (c.relaunched) {
        ASSERT_EQ(relaunches_.size(), 1u);
        // The list starts with the app's `exeName`, not with the "probe" given as the first
        // argument; the rest follows unchanged and in order.
        EXPECT_EQ(relaunches_[0], (std::vector<std::string>{app.exeName, "-x=a b", "value"}));
    } else {
        EXPECT_TRUE(relaunches_.empty());
    }
}

// Of these codes just 1 waits, for 5000 ms, and just -1 relaunches. The others, 0, 2 and 3, end at
// once and are handed through as they are.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Values(ExitCase{0, false, 0ms}, ExitCase{1, false, 5000ms},
                                           ExitCase{-1, true, 0ms}, ExitCase{2, false, 0ms},
                                           ExitCase{3, false, 0ms}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores but no minus
                             // sign, so -1 becomes "Minus1".
                             return info.param.code < 0 ? std::string("Minus1")
                                                        : std::to_string(info.param.code);
                         });

TEST_F(StartupTest, ModifiedParametersAreSavedAtTheEnd) {
    // The part of the name before the dot gives the file: "Test.Value" is saved in Test.par, as
    // one line that ends in CR LF.
    ZRFparm value("Test.Value", int32_t{0}, int32_t{5}, int32_t{100}, nullptr, 0, "%.0lf");
    TestApp app;
    Prepare(app, {});
    app.run = [&](TestApp&) {
        // The store is loaded first and changed afterwards, so 42 is still unsaved when the run
        // operation returns. The test does not save it; InitInstance has to.
        ZRFparm::Load();
        value = 42;
        return 0;
    };
    app.InitInstance();
    EXPECT_EQ(WorkFolder::Read("Test.par"), "Test.Value=42\r\n");
}

// A final save that fails is logged and makes the exit code say so; a relaunch still happens, and
// the delayed exit still waits.
TEST_F(StartupTest, FailedFinalSaveEndsWithItsOwnExitCode) {
    ZRFparm value("Test.Value", int32_t{0}, int32_t{5}, int32_t{100}, nullptr, 0, "%.0lf");
    // A folder with content under the file's name blocks the save, because a file cannot be
    // renamed over a folder and a plain remove fails while the folder is not empty.
    fs::create_directories("Test.par/inside");  // the group file cannot be replaced
    // The failed save replaces the codes 0, 3 and kExitDelayed by kExitSaveFailed. kExitRelaunch
    // is kept, since the program is to start again in spite of the failure.
    const struct {
        int run;
        int exit;
        size_t relaunches;
    } cases[] = {{0, ZRFapp::kExitSaveFailed, 0},
                 {3, ZRFapp::kExitSaveFailed, 0},
                 {ZRFapp::kExitDelayed, ZRFapp::kExitSaveFailed, 0},
                 {ZRFapp::kExitRelaunch, ZRFapp::kExitRelaunch, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        // All cases share one fixture, so the relaunch list is emptied and the log position taken
        // anew; otherwise a line from an earlier case could satisfy a later one.
        relaunches_.clear();
        const uint32_t from = GetLog()->Posted();
        TestApp app;
        Prepare(app, {});
        app.run = [&](TestApp&) {
            ZRFparm::Load();
            value = 42;
            return c.run;
        };
        EXPECT_EQ(app.InitInstance(), c.exit);
        EXPECT_EQ(relaunches_.size(), c.relaunches);
        EXPECT_TRUE(Logged("Parameters could not be saved!", from));
        EXPECT_TRUE(Logged("Exit code " + std::to_string(c.exit), from));
        // The failed attempt must leave what it could not replace as it was, which also keeps the
        // obstacle in place for the next case.
        EXPECT_TRUE(fs::is_directory("Test.par/inside"));
    }
    // The cases compare with the constant by name and would follow a change of it; this line pins
    // the number that callers of the program see.
    EXPECT_EQ(ZRFapp::kExitSaveFailed, 74);
}

TEST_F(StartupTest, RunOnceEndsAtOnceWhileAnotherInstanceRuns) {
    // The lock is made for the program's own path, the same one under which InitInstance looks for
    // another instance. If it could not be taken here, the test would prove nothing.
    os::SingleInstanceLock other(ZRFapp::ModulePath());
    ASSERT_TRUE(other.tryAcquire());

    TestApp second;
    Prepare(second, {"-run_once"});
    // Being turned away is no error: the code is 0, and `runs` tells that the run operation was
    // not reached.
    EXPECT_EQ(second.InitInstance(), 0);
    EXPECT_EQ(second.runs, 0);
    EXPECT_FALSE(fs::exists("users.dat"));  // no accounts loaded

    // `other` still holds the lock here, so this app starts beside a running instance.
    TestApp sideBySide;  // without "-run_once" a second instance runs
    Prepare(sideBySide, {});
    EXPECT_EQ(sideBySide.InitInstance(), 0);
    EXPECT_EQ(sideBySide.runs, 1);
}

// `results` are handed out one for each start call, and `calls` says how many of them start-up
// must use.
struct NetworkCase {
    const char* name;
    std::vector<int> results;  // of the successive start calls
    int calls;
    std::chrono::milliseconds waited;
    const char* logged;  // null: no error line
};

class NetworkStartTest : public StartupTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkStartTest, RetriesOnlyWhileTheStackIsNotReady) {
    const NetworkCase& c = GetParam();
    TestApp app;
    Prepare(app, {});
    int calls = 0;
    // The index is not checked, so a case needs at least as many results as start-up makes calls.
    app.startup.startNetwork = [&] { return c.results[static_cast<size_t>(calls++)]; };
    app.run = [&](TestApp&) {
        // Read inside the run operation, so the wait is shown to lie before it and not at the end
        // of the process.
        EXPECT_EQ(Elapsed(), c.waited);
        return 0;
    };
    app.InitInstance();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(app.runs, 1);  // start-up goes on without the network
    // A case without an expected line makes sure that a retried 10091 which ends in success leaves
    // no error in the log.
    if (c.logged)
        EXPECT_TRUE(Logged(c.logged, logFrom_));
    else
        EXPECT_FALSE(Logged("Network interface error: 10091", logFrom_));
}

// Each retry comes 500 ms after the failure before it. Three times 10091 and then 0 make four
// calls and 3 * 500 = 1500 ms. Five times 10036 give up after the fifth call, with four waits or
// 2000 ms. The code 10050 is not retried at all.
INSTANTIATE_TEST_SUITE_P(
    Results, NetworkStartTest,
    ::testing::Values(NetworkCase{"Ready", {0}, 1, 0ms, nullptr},
                      NetworkCase{"NotReadyThreeTimes", {10091, 10091, 10091, 0}, 4, 1500ms, nullptr},
                      NetworkCase{"InProgressFiveTimes",
                                  {10036, 10036, 10036, 10036, 10036},
                                  5,
                                  2000ms,
                                  "Network interface error: 10036"},
                      NetworkCase{"OtherError", {10050}, 1, 0ms, "Network interface error: 10050"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, BootCreatesTheFrameworkParametersThenStartsTheBootThread) {
    TestApp app;
    // Runs the thread body on the spot, so "boot" is already recorded when Boot returns and the
    // order of the two calls is certain.
    app.startup.startThread = [](std::function<void()> body) {
        body();
        return true;
    };
    ASSERT_TRUE(app.Boot());
    EXPECT_EQ(app.calls, (std::vector<std::string>{"create", "boot"}));
    ZRFparm::Load();
    EXPECT_EQ(app.adminsLogoutTimer, 10);
    EXPECT_EQ(app.disableHttpAuthentication, 0);
    EXPECT_EQ(app.disableXmlAuthentication, 1);
    EXPECT_EQ(static_cast<int>(ParmStore["ZRF.KTB204.PowerDownTimeout"]), 100);
    ZRFparm& timer = ParmStore["ZRF.AdminsLogoutTimer"];
    // The refused texts 0 and 101 lie just outside the range. The accepted 30 shows up in the
    // app's field without another load, so parameter and field stay tied together.
    EXPECT_FALSE(timer.SetText("0"));
    EXPECT_FALSE(timer.SetText("101"));
    EXPECT_TRUE(timer.SetText("30"));
    EXPECT_EQ(app.adminsLogoutTimer, 30);
}

TEST_F(StartupTest, FailedBootThreadIsReported) {
    TestApp app;
    // The body is dropped, so "boot" must not appear, while "create" does: the parameters are
    // created before the thread is tried.
    app.startup.startThread = [](std::function<void()>) { return false; };
    EXPECT_FALSE(app.Boot());
    EXPECT_TRUE(app.calls == std::vector<std::string>{"create"});
    EXPECT_TRUE(Logged("Boot thread could not be started!", logFrom_));
}

TEST(PostCommandTest, ReachesTheMainPanelOnlyOnceItExists) {
    os::ui::MessageQueue& queue = os::ui::mainPanelQueue();
    // The queue belongs to the whole process, so the test sets the closed state itself and does
    // not rely on what ran before.
    queue.close();
    EXPECT_FALSE(ZRFapp::PostCommand(30, 1));
    queue.open();
    // The value -7 checks that the sign survives the way into lParam; the command number travels
    // in wParam.
    EXPECT_TRUE(ZRFapp::PostCommand(30, -7));
    const auto message = queue.get();
    // Closed before the assertion below, which leaves the test on failure; the queue is then shut
    // for later tests in either case.
    queue.close();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 0x8040u);
    EXPECT_EQ(message->wParam, 30u);
    EXPECT_EQ(message->lParam, -7);
}

// Half past midnight UTC is still the previous day five hours west: the default name follows the
// local date, and the UTC date on an embedded system.
TEST(BackupFileTypesTest, DefaultNameIsTheDate) {
    const char* const previousTz = getenv("TZ");
    // setenv may overwrite the text that getenv pointed to, so it is copied first. Afterwards the
    // pointer is used just to tell an unset variable from an empty one.
    const std::string saved = previousTz ? previousTz : "";
    // POSIX zones count westward: "+5" means UTC minus five hours. The clock below stands at 00:30
    // UTC on 1 January 2026, which is 19:30 on 31 December 2025 there.
    setenv("TZ", "XST+5", 1);
    tzset();
    os::TestClock clock(true, std::chrono::system_clock::time_point(std::chrono::seconds(1'767'227'400)));
    ZRFapp app;
    app.startup.clock = &clock;
    std::string name, extensions;
    EXPECT_EQ(app.AppBackupFileTypes(name, extensions), 0);
    EXPECT_EQ(name, "20251231");
    EXPECT_EQ(extensions, ".zrfbk");
    // InitEmbeddedInfo has to follow each change of the override for it to take effect. The second
    // pair of calls takes the override back, so later tests do not run as an embedded system.
    SetEmbeddedWindowsOverride(true);
    InitEmbeddedInfo();
    app.AppBackupFileTypes(name, extensions);
    SetEmbeddedWindowsOverride(std::nullopt);
    InitEmbeddedInfo();
    EXPECT_EQ(name, "20260101");
    // An unset variable is unset again and not set to an empty text, which the C library would
    // read as UTC.
    if (previousTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(StartupTest, DefaultRestoreWritesTheSelectedFiles) {
    WorkFolder::Write("One.par", "one");
    WorkFolder::Write("Two.par", "two");
    const std::vector<BackupEntry> rows = {{"One.par", ""}, {"Two.par", ""}};
    const auto image = ZRFapp::BuildBackup("b", rows);
    ASSERT_TRUE(image && ZRFapp::WriteBackup("b.zrfbk", *image));
    WorkFolder::Write("One.par", "changed");
    WorkFolder::Write("Two.par", "changed");

    ZRFapp app;
    std::string error = "old";
    // One byte for each row of the backup, in the same order: 0 leaves One.par as it is now, 1
    // writes Two.par back. The old error text must be cleared on success.
    const std::vector<uint8_t> selection = {0, 1};
    EXPECT_TRUE(app.AppRestoreBackup("b.zrfbk", selection, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(WorkFolder::Read("One.par"), "changed");
    EXPECT_EQ(WorkFolder::Read("Two.par"), "two");
    EXPECT_FALSE(app.AppRestoreBackup("none.zrfbk", {}, error));
    EXPECT_EQ(error, "<Backup file not found>");
}

// The whole end through a program of its own: exit codes, the relaunch with the same arguments and
// the delayed exit.
class StartupProgramTest : public StartupTest {
  protected:
    // An empty result is unequal to any exit code, so a probe that gives no code fails the
    // comparison in the test.
    static std::optional<int> RunProbe(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), koa_test::Built("startup_probe"));
        return os::runProgram(arguments, std::chrono::seconds(60));
    }
};

TEST_F(StartupProgramTest, PlainExitGivesTheCode) {
    EXPECT_EQ(RunProbe({"-code=3"}), 3);
    EXPECT_EQ(WorkFolder::Read("runs.txt"), "run 1: -code=3\n");
}

TEST_F(StartupProgramTest, RelaunchStartsTheProgramAgainWithTheSameArguments) {
    // The 4 comes from the second run, as the first ends by relaunching. With "-run_once" among
    // the arguments this also shows that the first run's lock does not turn the second away.
    EXPECT_EQ(RunProbe({"-relaunch_once", "-code=4", "two words", "-run_once"}), 4);
    EXPECT_EQ(WorkFolder::Read("runs.txt"),
              "run 1: -relaunch_once -code=4 two words -run_once\n"
              "run 2: -relaunch_once -code=4 two words -run_once\n");
}

TEST_F(StartupProgramTest, ExitCodeOneWaitsFiveSeconds) {
    // The probe waits on a clock of its own and writes the waited milliseconds to clock.txt, so
    // the five seconds do not really pass.
    EXPECT_EQ(RunProbe({"-code=1", "-fake_clock"}), 1);
    EXPECT_EQ(WorkFolder::Read("clock.txt"), "5000");
}

// On an embedded system new fonts beside the program are installed and the system restarts; at the
// next start the fonts are there and start-up goes on.
TEST_F(StartupProgramTest, NewFontsAreInstalledOnAnEmbeddedSystem) {
    // The program is copied because fonts are looked for beside it, and this puts it next to the
    // Fonts folder made here.
    fs::copy_file(koa_test::Built("startup_probe"), "probe");
    WorkFolder::Write("Fonts/Sans.ttf", "font");
    // The hidden file and the subfolder must both be passed over; the count of one installed entry
    // further down proves it.
    WorkFolder::Write("Fonts/.hidden", "not a font");
    fs::create_directories("Fonts/Folder");
    fs::create_directories("drive_c/Windows/Fonts");
    setenv("KOA_DRIVE_ROOT", (folder_.path() / "drive_c").c_str(), 1);
    const fs::path work =
        folder_.path() / "work";  // started elsewhere: the step changes to the program's folder
    fs::create_directories(work);
    fs::current_path(work);
    const std::string probe = (folder_.path() / "probe").string();

    // The answer is 0 and not 5, and runs.txt is missing: after the restart command the program
    // ends before its run operation.
    EXPECT_EQ(os::runProgram({probe, "-code=5", "-embedded"}, std::chrono::seconds(60)), 0);
    fs::current_path(folder_.path());
    EXPECT_EQ(WorkFolder::Read("drive_c/Windows/Fonts/Sans.ttf"), "font");
    EXPECT_EQ(std::distance(fs::directory_iterator("drive_c/Windows/Fonts"), fs::directory_iterator()), 1);
    EXPECT_EQ(WorkFolder::Read("work/commands.txt"), "systemctl reboot \n");
    EXPECT_FALSE(fs::exists("runs.txt"));

    // The font is now present, so the probe reaches its run operation and ends with 5. The
    // unchanged commands.txt shows that no second restart is asked for, which would otherwise
    // repeat at each start.
    EXPECT_EQ(os::runProgram({probe, "-code=5", "-embedded"}, std::chrono::seconds(60)), 5);
    EXPECT_EQ(WorkFolder::Read("runs.txt"), "run 1: -code=5 -embedded\n");
    EXPECT_EQ(WorkFolder::Read("work/commands.txt"), "systemctl reboot \n");
    unsetenv("KOA_DRIVE_ROOT");
}

}  // namespace
