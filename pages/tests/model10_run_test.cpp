// KOAfw as model 10 (VQ4'16, 2500 mm wide) against the simulated machine (simulators/machines/model10):
// the machine starts and is initialised from the start-up page; the operator's keys on the I/O module,
// pressed through the simulator's command FIFO, teach the unwinder and the winder their roll directions
// by the dancers' answers; the media-forward key starts a feed in which the rolls run in automatic mode
// and hold their dancers, and stops it again.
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

#include "machine_run.h"

namespace {

using namespace machine_run;

// The simulator's own lines, whole.
std::vector<std::string> SimulatorLines() {
    std::vector<std::string> lines;
    std::ifstream in("Logs/cansim.txt", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool SimulatorSaid(const std::string& text) {
    const std::vector<std::string> lines = SimulatorLines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class Model10Run : public MachineRunTest {
  protected:
    Model10Run() : MachineRunTest("model10") {}

    // One line to the simulator's command FIFO.
    static bool Send(const std::string& line) {
        const int fd = open("commands", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string text = line + "\n";
        const bool sent = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return sent;
    }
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

    // The machine with its command FIFO, and KOAfw on leased ports initialised from the start-up page.
    void StartInitialised() {
        ports_ = ProgramPorts::Claim();
        ASSERT_TRUE(ports_);
        ASSERT_EQ(mkfifo("commands", 0600), 0);
        ASSERT_TRUE(StartMachine({}, {"--commands", "commands"}));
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
    double unwinderLow = 0, unwinderHigh = 0, winderLow = 0, winderHigh = 0;
};

std::optional<BeltRun> LastBeltRun() {
    const std::regex pattern(
        "cansim: belt stopped after ([-0-9]+) mm, unwinder dancer ([0-9.]+)\\.\\.([0-9.]+) %, winder dancer "
        "([0-9.]+)\\.\\.([0-9.]+) %");
    std::optional<BeltRun> run;
    for (const std::string& line : SimulatorLines()) {
        std::smatch m;
        if (std::regex_match(line, m, pattern))
            run =
                BeltRun{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
    }
    return run;
}

TEST_F(Model10Run, TheRollsLearnTheirDirectionsFromTheKeysAndHoldTheirDancersInAFeed) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    ASSERT_NO_FATAL_FAILURE(TeachDirections());

    // A short press of "Media fwd" (input 1) starts the feed; the next one stops it.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Tap(1));
    ASSERT_TRUE(Within(60s, [] { return SimulatorSaid("cansim: belt running"); }));
    std::this_thread::sleep_for(6s);  // the feed runs a while
    ASSERT_TRUE(Tap(1));
    ASSERT_TRUE(Within(60s, [] { return LastBeltRun().has_value(); }));
    const BeltRun run = *LastBeltRun();
    EXPECT_GT(run.millimetres, 20);
    // Both dancers stayed clear of their limits (10 and 90 %) and near their set point of 50 %.
    EXPECT_GT(run.unwinderLow, 30);
    EXPECT_LT(run.unwinderHigh, 70);
    EXPECT_GT(run.winderLow, 30);
    EXPECT_LT(run.winderHigh, 70);

    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended.
    EXPECT_TRUE(Has("Automat: Plotter.Winder.GearRatio=45"));
    ExpectInOrder({"Automat: UnwinderRollDirection=1", "Automat: Stop for limit reached, winder.direction=-1",
                   "Automat: WinderRollDirection=-1", "Control: MEDIA_FEED: arg=1, current=0",
                   "Control: MEDIA_FEED: arg=0, current=1"});
    EXPECT_FALSE(StartsWith("Control: SetError: #66"));
    EXPECT_FALSE(StartsWith("Control: SetError: #67"));
}

}  // namespace
