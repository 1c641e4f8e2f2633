// KOAfw as model 10 (VQ4'16, 2500 mm wide) against the simulated machine (simulators/machines/model10):
// the machine starts and is initialised from the start-up page; the operator's keys on the I/O module,
// pressed through the simulator's command FIFO, teach the unwinder and the winder their roll directions
// by the dancers' answers; the media-forward key starts a feed in which the rolls run in automatic mode
// and hold their dancers, and stops it again. A RIP's job printed in remote mode has the rolls follow
// the belt's feeds and estimate their diameters at its stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/rip_peer_run.h"
#include "app/tests/web_run.h"
#include "oslayer/process/sanitizers.h"

namespace {

using namespace machine_run;

class Model10Run : public MachineRunTest {
  protected:
    Model10Run() : MachineRunTest("model10") {}

    static bool Send(const std::string& line) { return SendToSimulator(line); }
    // Input `point` of the I/O module's key module pressed and, after a moment, released.
    static bool Tap(int point) {
        if (!Send("input " + std::to_string(point) + " 1")) return false;
        std::this_thread::sleep_for(300ms);
        return Send("input " + std::to_string(point) + " 0");
    }
    // Whether the simulator printed a position of the dancer (`roll` "unwinder" or "winder") that
    // satisfies `condition`.
    template <typename Condition>
    static bool DancerSeen(const std::string& roll, Condition&& condition) {
        const std::regex pattern("cansim: " + roll + " dancer ([0-9.]+) %");
        for (const std::string& line : SimulatorLines()) {
            std::smatch match;
            if (std::regex_match(line, match, pattern) && condition(std::stod(match[1]))) return true;
        }
        return false;
    }

    // The machine with its command FIFO and further cansim options, and KOAfw on leased ports (with
    // further ports given by their distance from 9001) initialised from the start-up page.
    void StartInitialised(const std::vector<std::string>& machine = {}, const std::vector<int>& ports = {}) {
        ports_ = ProgramPorts::Claim(ports);
        ASSERT_TRUE(ports_);
        ASSERT_EQ(mkfifo("commands", 0600), 0);
        std::vector<std::string> options = {"--commands", "commands"};
        options.insert(options.end(), machine.begin(), machine.end());
        ASSERT_TRUE(StartMachine({}, options));
        ASSERT_TRUE(StartProgramOn(*ports_));
        viewer_.emplace(ports_->panel());
        ASSERT_TRUE(viewer_->Ready());
        ASSERT_TRUE(Initialise(*viewer_, ports_->status()));
    }
    // The operator teaches the rolls their directions with the I/O module's keys.
    void TeachDirections() {
        // "Unwinder Fwd" (input 3): the unwinder pays media out and its dancer rises; held until the rise
        // is well past what teaches the direction, then released.
        ASSERT_TRUE(Send("input 3 1"));
        const bool unwinderRose =
            Within(30s, [] { return DancerSeen("unwinder", [](double d) { return d >= 64; }); });
        ASSERT_TRUE(Send("input 3 0"));
        ASSERT_TRUE(unwinderRose);
        // "Winder Fwd" (input 5): this winder takes the media up, so its dancer falls; the winder stops by
        // itself once the learned direction turns it against the dancer below the set point.
        ASSERT_TRUE(Send("input 5 1"));
        const bool winderFell =
            Within(30s, [] { return DancerSeen("winder", [](double d) { return d < 49; }); });
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(Send("input 5 0"));
        ASSERT_TRUE(winderFell);
    }

    std::optional<ProgramPorts> ports_;
    std::optional<PanelViewer> viewer_;
};

// The simulator's report of a belt run: its length and the ranges the dancers stayed in.
struct BeltRun {
    double millimetres = 0;
    double low[2] = {0, 0}, high[2] = {0, 0};  // unwinder, winder
};

std::vector<BeltRun> BeltRuns() {
    const std::regex pattern(
        "cansim: belt stopped after ([-0-9]+) mm, unwinder dancer ([0-9.]+)\\.\\.([0-9.]+) %, winder dancer "
        "([0-9.]+)\\.\\.([0-9.]+) %");
    std::vector<BeltRun> runs;
    for (const std::string& line : SimulatorLines()) {
        std::smatch m;
        if (std::regex_match(line, m, pattern))
            runs.push_back(BeltRun{
                std::stod(m[1]), {std::stod(m[2]), std::stod(m[4])}, {std::stod(m[3]), std::stod(m[5])}});
    }
    return runs;
}

std::optional<BeltRun> LastBeltRun() {
    const std::vector<BeltRun> runs = BeltRuns();
    if (runs.empty()) return std::nullopt;
    return runs.back();
}

// What the simulator says of its media path: the rolls' true diameters and the dancers' travel (mm).
struct Plant {
    double diameters[2] = {0, 0};  // unwinder, winder
    double travel = 0;
};

std::optional<Plant> PlantTruth() {
    const std::regex pattern(
        "cansim: roll plant on .*, roll diameters ([0-9.]+) and ([0-9.]+) mm, dancer travel ([0-9.]+) mm");
    for (const std::string& line : SimulatorLines()) {
        std::smatch m;
        if (std::regex_match(line, m, pattern))
            return Plant{{std::stod(m[1]), std::stod(m[2])}, std::stod(m[3])};
    }
    return std::nullopt;
}

// The program's diameter samples of `roll` ("Unwinder" or "Winder") logged after `from`: each sample
// and the average after it.
struct DiameterSample {
    double average = 0, sample = 0;
};

std::vector<DiameterSample> DiameterSamples(const std::string& roll, const std::string& from) {
    const std::regex pattern("Automat: Diameters: " + roll + " avg_d=([0-9.]+), d=([0-9.]+), .*");
    const std::vector<std::string> lines = Lines();
    std::vector<DiameterSample> samples;
    for (auto at = std::find(lines.begin(), lines.end(), from); at != lines.end(); ++at) {
        std::smatch m;
        if (std::regex_match(*at, m, pattern)) samples.push_back({std::stod(m[1]), std::stod(m[2])});
    }
    return samples;
}

// A ThreadSanitizer build runs the program's 5 ms roll control several times slower than the simulated
// plant moves the media, so the dancers' excursions and the estimates' accuracy are judged in the other
// builds only; there the feeds, the job, its estimates and the absence of races are still checked.
#if defined(KOA_TSAN_BUILD)
constexpr bool kControlInRealTime = false;
#else
constexpr bool kControlInRealTime = true;
#endif

TEST_F(Model10Run, TheRollsLearnTheirDirectionsFromTheKeysAndHoldTheirDancersInAFeed) {
    // A machine whose rolls have not learned their directions yet (the machine's files carry them).
    WorkFolder::Write("NVram.par", "NVram.UnwinderRollDirection=0\nNVram.WinderRollDirection=0\n");
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    ASSERT_NO_FATAL_FAILURE(TeachDirections());

    // A short press of "Media fwd" (input 1) starts the feed; the next one stops it. The belt's own runs
    // before it (the initialisation enables the belt drive) are not the feed's.
    std::this_thread::sleep_for(500ms);
    const size_t starts = SimulatorSaid("cansim: belt running"), runs = BeltRuns().size();
    ASSERT_TRUE(Tap(1));
    ASSERT_TRUE(Within(60s, [&] { return SimulatorSaid("cansim: belt running") > starts; }));
    // The feed runs a while: the dancers settle over the first 300 mm.
    const auto marks = [] {
        const std::vector<std::string> lines = SimulatorLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("cansim: belt run at ");
        });
    };
    const auto before = marks();
    ASSERT_TRUE(Within(60s, [&] { return marks() >= before + 6; }));
    ASSERT_TRUE(Tap(1));
    ASSERT_TRUE(Within(60s, [&] { return BeltRuns().size() > runs; }));
    const BeltRun run = *LastBeltRun();
    EXPECT_GT(run.millimetres, 20);
    // Both dancers stayed clear of their limits (10 and 90 %) and near their set point of 50 %.
    for (int k = 0; k < 2 && kControlInRealTime; ++k) {
        EXPECT_GT(run.low[k], 30) << k;
        EXPECT_LT(run.high[k], 70) << k;
    }

    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended.
    EXPECT_TRUE(Has("Automat: Plotter.Winder.GearRatio=45"));
    ExpectInOrder({"Automat: UnwinderRollDirection=1", "Automat: Stop for limit reached, winder.direction=-1",
                   "Automat: WinderRollDirection=-1", "Control: MEDIA_FEED: arg=1, current=0",
                   "Control: MEDIA_FEED: arg=0, current=1"});
    EXPECT_FALSE(StartsWith("Control: SetError: #66"));
    EXPECT_FALSE(StartsWith("Control: SetError: #67"));
}

// In remote mode a RIP's job prints: the rolls follow the belt's feeds between the passes and stand
// with it while the carriage prints, and at each stop each roll's diameter is estimated from the belt's
// travel and the roll's turns. A sample is off from the plant's true diameter by at most the slack its
// dancer took up or gave back during the run; the dancers' excursions over the job bound that slack.
TEST_F(Model10Run, APrintedJobEstimatesTheRollDiametersAtTheBeltStops) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    // Remote mode waits for the rolls' learned directions, which the machine's files carry.
    ASSERT_TRUE(EnterRemoteMode(*viewer_, ports_->status()));
    // The first listed mode of model 10 (300 x 600 dpi, 2 passes, bidirectional, 4 levels).
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports_->data(), {"--name=Rolls_10.tif", "--width=64", "--height=6000", "--xres=300",
                                     "--yres=600", "--passes=2", "--direction=1", "--dpd=3"});
    ASSERT_TRUE(rip);
    ASSERT_EQ(rip->wait(300s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
    EXPECT_TRUE(Within(30s, [&] { return StatusCode(ports_->status()) == 8; })) << "remote mode, no job";
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: the job was printed to its end, with no error.
    ExpectInOrder({"Control: FIND_DIAMETERS: EnterAutoMode", "Control: PrintJobControl::Loop running",
                   "Control: PrintJobControl::EndJob "});
    EXPECT_FALSE(StartsWith("Control: SetError:"));

    // The print runs: the belt's feeds after the diameter search's run back.
    std::vector<BeltRun> runs = BeltRuns();
    const auto back =
        std::find_if(runs.rbegin(), runs.rend(), [](const BeltRun& r) { return r.millimetres < 0; });
    ASSERT_NE(back, runs.rend());
    runs.erase(runs.begin(), back.base());
    ASSERT_GE(runs.size(), 3u);
    const std::optional<Plant> plant = PlantTruth();
    ASSERT_TRUE(plant);
    double shortest = runs.front().millimetres;
    for (const BeltRun& r : runs) shortest = std::min(shortest, r.millimetres);
    const char* const names[2] = {"Unwinder", "Winder"};
    for (int k = 0; k < 2; ++k) {
        const std::vector<DiameterSample> samples =
            DiameterSamples(names[k], "Control: PrintJobControl::Loop running");
        ASSERT_GE(samples.size(), runs.size() - 1) << names[k];
        if (!kControlInRealTime) continue;
        double low = 100, high = 0;
        for (const BeltRun& r : runs) low = std::min(low, r.low[k]), high = std::max(high, r.high[k]);
        EXPECT_GT(low, 30) << names[k];
        EXPECT_LT(high, 70) << names[k];
        // A run of L mm measured against a slack change of s mm gives L / (L - s) times the diameter; a
        // slack as long as the shortest run leaves no bound.
        const double slack = (high - low) / 100 * plant->travel;
        ASSERT_LT(slack, shortest) << names[k];
        const double truth = plant->diameters[k];
        const double tolerance = truth * slack / (shortest - slack);
        for (const DiameterSample& s : samples) EXPECT_NEAR(s.sample, truth, tolerance) << names[k];
        EXPECT_NEAR(samples.back().average, truth, tolerance) << names[k];
    }
}

// The emergency input of the I/O module, pressed and released in the simulator while the machine runs:
// the status port reports the emergency, then the machine waits for its initialisation, which the
// operator's Initialize on the start-up page runs again.
TEST_F(Model10Run, TheEmergencyStopLeavesTheMachineNeedingItsInitialisation) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    const auto code = [&] { return StatusCode(ports_->status()); };
    ASSERT_TRUE(Send("input 14 1"));  // "Emergency"
    EXPECT_TRUE(Within(60s, [&] { return code() == 3; })) << "code " << code();
    ASSERT_TRUE(Send("input 14 0"));
    EXPECT_TRUE(Within(60s, [&] { return code() == 1; })) << "code " << code();
    EXPECT_TRUE(Initialise(*viewer_, ports_->status())) << "code " << code();
    EXPECT_EQ(EndProgram(), 0);
}

// While a RIP's job prints, the unwinder's roll (120 mm on this machine) is above the machine's
// near-end diameter (88 mm) until the operator sets it to 150 mm over the web: the print pauses (local mode
// with the job standing) and the carriage parks at the capping.
TEST_F(Model10Run, TheUnwindersNearEndWhilePrintingPausesTheJobAndParksTheCarriage) {
    web_run::WriteAccounts();
    // The heads print above the capping (which closes at Z 0).
    std::ofstream("Motion.par", std::ios::app) << "Motion.CarriageHeight.Offset=5120\n";
    ASSERT_NO_FATAL_FAILURE(StartInitialised({"--unwinder-diameter", "120"}, {80 - 9001}));
    ASSERT_TRUE(EnterRemoteMode(*viewer_, ports_->status()));
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports_->data(), {"--name=NearEnd_10.tif", "--width=64", "--height=20000", "--xres=300", "--yres=600",
                         "--passes=2", "--direction=1", "--dpd=3", "--hold=send-end"});
    ASSERT_TRUE(rip);
    ASSERT_TRUE(Within(180s, [&] { return PrintingWithProgress(ports_->status()); }));

    const std::string url = "http://127.0.0.1:" + std::to_string(ports_->Moved(80)) +
                            "/set_parm?Settings.Unwinder.NearEndDiameter=150";
    const std::string login = std::string(web_run::kService.user) + ":" + web_run::kService.password;
    ASSERT_EQ(
        os::runProgram({"curl", "-s", "-f", "--max-time", "60", "-o", "set.txt", "-u", login, url}, 90s), 0);
    EXPECT_TRUE(Within(120s, [&] { return StatusCode(ports_->status()) == 10; }))
        << "paused: a job in local mode";
    EXPECT_TRUE(web_run::LiveLogShows(ports_->Moved(80), "Move to home: xpos done!", 180s));
    rip->kill();
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: the pause, then the carriage's way to the capping.
    ExpectInOrder({"MainApp: Pause and park", "MainApp: Move to home: start (32)",
                   "MainApp: Move to home: xpos", "MainApp: Move to home: xpos done!"});
}

}  // namespace
