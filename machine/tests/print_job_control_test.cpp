// Print-job control: the motion arithmetic, the job profile, the start sequence and the print loop on a
// machine whose commands the test answers. Expected values are worked out by hand or with a Python
// transcription of the formulas, never by the code under test.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/control/print_job_control.h"
#include "machine/control/print_motion.h"
#include "machine/units/ext_winders.h"
#include "machine_fixture.h"

using namespace printmotion;

TEST(PrintMotion, MoveTimeOfATrapezoidWithJerk) {
    // distance, speed, acc, dec, jerk -> seconds
    struct Case {
        double d, v, a, dec, j, seconds;
    } cases[] = {
        {2.0, 1.5, 3.0, 2.0, 0.1, 1.9541666666666666},
        {0.1, 1.5, 3.0, 2.0, 0.1, 1.35},  // shorter than both ramps: no constant part, never a negative one
    };
    for (const Case& c : cases) {
        const auto t = ComputeMoveTime(c.d, c.v, c.a, c.dec, c.j);
        ASSERT_TRUE(t.has_value());
        EXPECT_NEAR(*t, c.seconds, 1e-12) << c.d;
    }
}

TEST(PrintMotion, NothingToComputeWithoutPositiveSpeedOrRamps) {
    struct Case {
        double v, a, d;
    } cases[] = {{0, 1, 1}, {-1, 1, 1}, {1, 0, 1}, {1, -2, 1}, {1, 1, 0}, {1, 1, -0.5}, {NAN, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_FALSE(ComputeMoveTime(1.0, c.v, c.a, c.d, 0.1).has_value()) << c.v << " " << c.a << " " << c.d;
        EXPECT_EQ(ComputeAnticipationLength(0.5, 0.05, c.v, c.a, c.d, 0.1), 0.0);
    }
    EXPECT_EQ(RampLength(1.0, 0.0, 0.1), 0.0);
}

TEST(PrintMotion, AnticipationIsTheFeedCoveredInTheWindow) {
    EXPECT_NEAR(ComputeAnticipationLength(0.3, 0.2, 0.5, 2.0, 2.0, 0.02), 0.0824, 1e-12);
    // Longer than the step: the step less 3 mm.
    EXPECT_NEAR(ComputeAnticipationLength(0.6, 0.05, 0.5, 2.0, 2.0, 0.02), 0.047, 1e-12);
    EXPECT_NEAR(ComputeAnticipationLength(5, 0.01, 0.5, 2.0, 2.0, 0.02), 0.007, 1e-12);
    EXPECT_NEAR(RampLength(1.5, 3.0, 0.1), 0.45375, 1e-12);
}

TEST(PrintMotion, CarriageOfEachModel) {
    struct Case {
        int model;
        double width, top;
        int32_t range;
        double perRound;
    } cases[] = {
        {0, 1800, 1.4, 0, 0},      {2, 1800, 1.8, 0, 0},      {8, 1800, 2.2, 3850, 34},
        {10, 1800, 2.4, 6000, 24}, {11, 1850, 2.2, 5500, 24}, {11, 1950, 2.4, 6000, 24},
        {11, 3300, 2.2, 5500, 24}, {11, 1800, 2.4, 6000, 24}, {12, 1800, 2.0, 5000, 24},
        {14, 1800, 2.4, 6000, 24}, {5, 1800, 1.9, 0, 0},
    };
    for (const Case& c : cases) {
        const CarriageModel m = CarriageModelOf(c.model, c.width);
        EXPECT_EQ(m.topSpeed, c.top) << c.model << " " << c.width;
        EXPECT_EQ(m.speedRange, c.range) << c.model << " " << c.width;
        EXPECT_EQ(m.millimetresPerRound, c.perRound) << c.model;
    }
    EXPECT_EQ(BeltJerkForPasses(6), 128);
    EXPECT_EQ(BeltJerkForPasses(9), 0);
    EXPECT_EQ(BeltJerkForPasses(-1), 0);
}

namespace {

// Drive settings as the test sets them; the writes are kept.
class FakeDrives : public MotionDrives {
  public:
    double EncoderResolution(ZRFdrv&) override { return resolution; }
    int32_t JerkLimitation(ZRFdrv&) override { return jerk; }
    void SetJerkLimitation(ZRFdrv&, int32_t ms) override { beltJerk = ms; }
    int32_t AccDecRamp(ZRFdrv&, int32_t speed, int32_t, int32_t, int32_t) override { return speed * 10; }
    void SetMillimetersPerRound(ZRFdrv&, double mm) override { perRound = mm; }
    void SetPositionRegister(ZRFdrv&, bool forward, int32_t start, int32_t end) override {
        registers.push_back({forward ? 1 : 0, start, end});
    }
    void SetReturnSpeed(ZRFdrv&, float speed) override { returnSpeed = speed; }

    double resolution = 14173.2;  // with 1800 units and 3600 pulses per inch: 3 m/s²
    int32_t jerk = 100;
    int32_t beltJerk = -1;
    double perRound = 0;
    std::vector<std::array<int32_t, 3>> registers;
    float returnSpeed = -1;
};

// The print engine and the head link as the loop sees them.
class FakeLink : public PrintJobLink {
  public:
    int32_t JobState() override { return state; }
    void SetJobState(int32_t s) override { state = s; }
    void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) override {
        std::lock_guard lock(mutex);
        state = 6;
        abort = {code, sub1, sub2};
    }
    int32_t TotalSwathes() override { return total; }
    int32_t PrintedSwathes() override { return printed; }
    void AddPrintedSwathe() override { ++printed; }
    int32_t AvailableSwathes() override { return available; }
    void SignalSwathePrinted() override {
        ++signalled;
        if (abortAfter != 0 && signalled == abortAfter) state = 6;
        if (onPrinted) onPrinted(signalled);
    }
    int32_t HeadState() override { return headState; }
    os::Semaphore* PassSemaphore() override { return passSemaphore.get(); }
    bool SwatheLost() override { return swatheLost; }
    bool StartPrinting() override { return startPrinting; }
    bool CleanHeads(int kind) override {
        cleanings.push_back(kind);
        return true;
    }
    void RaiseError(int32_t code, int32_t sub1, int32_t) override {
        std::lock_guard lock(mutex);
        errors.push_back(code);
        subCodes.push_back(sub1);
    }
    void AddMachineCounts(const MachineCounts& c) override {
        std::lock_guard lock(mutex);
        counts.metres += c.metres, counts.squareMetres += c.squareMetres;
        counts.scans += c.scans, counts.travel += c.travel;
    }

    std::atomic<int32_t> state{5}, total{0}, printed{0}, signalled{0}, abortAfter{0}, available{1000};
    std::atomic<bool> swatheLost{false};
    std::atomic<int32_t> headState{9};               // simulated heads: no pass wait
    std::function<void(int32_t printed)> onPrinted;  // on the print-loop thread
    std::unique_ptr<os::Semaphore> passSemaphore;
    bool startPrinting = true;
    std::vector<int> cleanings;
    std::mutex mutex;
    std::vector<int32_t> errors, subCodes;
    std::array<int32_t, 3> abort{};  // the codes of an abort for an error
    MachineCounts counts;            // what the machine's counters grew by
};

// A drive that keeps the errors set on it instead of raising them.
class ErrorDrive : public SimDrive {
  public:
    void SetError(int32_t code, int32_t sub1, int32_t sub2, int32_t) override {
        errors.push_back({code, sub1, sub2});
    }
    std::vector<std::array<int32_t, 3>> errors;
};

struct Sent {
    int id;
    std::vector<int32_t> args;
};

class PrintJobTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        x = Add(plotter.xAxisDrv);
        y = Add(plotter.yAxisDrv);
        plotter.xAxis.acceleration = 1800, plotter.xAxis.deceleration = 1800;
        y->Axis(0)->moveAcceleration = 1800, y->Axis(0)->moveDeceleration = 1800;
        for (int id : {CMD_X_POSITION, CMD_Y_POSITION, CMD_Z_POSITION, CMD_SET_CAPPING, CMD_WASHER,
                       CMD_UW_SETOPMODE, CMD_UW_FIND_DIAMETERS, CMD_MEDIA_FEED}) {
            executor.BindEvent(id, std::make_shared<os::Event>(true, true));
            executor.SetAction(id, [this, id](CommandStart&, const CommandArgs& a) {
                std::vector<int32_t> args;
                for (size_t i = 0; i < a.size(); ++i) args.push_back(a[i]);
                std::lock_guard lock(sentMutex);
                sent.push_back({id, args});
                if (id == CMD_X_POSITION) plotter.xAxis.position = a[0];
            });
        }
        Job().width = 7200, Job().xResolution = 360, Job().passes = 2, Job().direction = 1;
        Job().speedClass = 1, Job().mediaSteps = {20000, 20000}, Job().headCount = 4, Job().headRowSpan = 432;
        Job().mediaPerPassGroup = 40000;
        Model(10);
    }
    void Model(int model) {
        UseModel(model);
        SetParm("Motion.Carriage.EncoderResolution", 3600);
        SetParm("Motion.Belt.EncoderResolution", 25400);  // 1000 pulses a millimetre
    }
    void TearDown() override {
        plotter.ReleaseDrivers();
        MachineTest::TearDown();
    }
    PrintJobMotion& Job() { return pjc.Job(); }
    std::vector<Sent> Commands(int id) {
        std::lock_guard lock(sentMutex);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.id == id) out.push_back(s);
        return out;
    }
    // Runs a whole job of `swathes` swathes on the print-loop thread.
    bool RunJob(int32_t swathes) {
        link.total = swathes;
        control.RemoteModeEvent().set();
        for (int i = 0; i < swathes; ++i) pjc.SignalSwatheReady();
        pjc.StartThread();
        const bool complete = pjc.WaitPrintingComplete();
        if (!complete)
            for (const std::string& line : log.From("Control")) std::printf("  %s\n", line.c_str());
        return complete;
    }

    SimDrive* x = nullptr;
    SimDrive* y = nullptr;
    FakeDrives drives;
    FakeLink link;
    std::mutex sentMutex;
    std::vector<Sent> sent;
    PrintJobControl pjc{control, link, drives};
};

}  // namespace

TEST_F(PrintJobTest, ServoCarriageSpeedsRampAndWindow) {
    SetParm("Motion.Carriage.Width", 50.8);  // 7200 pulses from the first head to the last
    ASSERT_TRUE(pjc.StartJob());
    // Class 1 (1270 mm/s) of 2.4 m/s at the model's range 6000: 3175 both ways.
    EXPECT_EQ(Job().XForwardSpeed, 3175);
    EXPECT_EQ(Job().XBackSpeed, 3175);
    EXPECT_EQ(ZRFparm::Find("Motion.Carriage.MaxSpeedRange").Value(), 6000);
    EXPECT_EQ(drives.perRound, 24.0);
    // Ramp 47631 pulses (1.27 m/s at 3 m/s² with 0.1 s jerk); window from 508 mm of image.
    EXPECT_EQ(Job().XAnticipation, 47631);
    EXPECT_EQ(Job().x_end, 72000 + 47631 + 7200);
    EXPECT_EQ(Job().x_start, -(47631 + 2592));
    EXPECT_GT(Job().YAnticipation, 0);
    EXPECT_LE(Job().YAnticipation, 20000);
}

TEST_F(PrintJobTest, SpeedLimitScalesBothCarriageSpeeds) {
    Job().direction = 0;
    for (double limit : {40.0, 150.0}) {
        SetParm("Settings.Carriage.SpeedLimit", limit);
        const int32_t ramp = pjc.ComputeXRamp(1);
        const bool limited = limit < 100;
        EXPECT_EQ(Job().XForwardSpeed, limited ? 1270 : 3175) << limit;
        EXPECT_EQ(Job().XBackSpeed, limited ? 2400 : 6000) << limit;  // return speed 100 %
        EXPECT_EQ(ramp, limited ? 10227 : 47631) << limit;
    }
}

TEST_F(PrintJobTest, AnticipationsKeptOnlyForBidirectionalJobsWithoutOtherFlags) {
    struct Case {
        int32_t direction, flags;
        bool kept;
    } cases[] = {{1, 0, true},
                 {1, kPrintKeepsAnticipation, true},
                 {1, kPrintOddFeeds, false},
                 {1, kPrintKeepsAnticipation | kPrintNoFeed, false},
                 {0, 0, false}};
    for (const Case& c : cases) {
        Job().direction = c.direction, Job().printFlags = c.flags;
        pjc.StartJob();
        EXPECT_EQ(Job().XAnticipation != 0, c.kept) << c.direction << " " << c.flags;
        EXPECT_EQ(Job().YAnticipation != 0, c.kept) << c.direction << " " << c.flags;
    }
}

TEST_F(PrintJobTest, LegacyCarriageNeverAbove511) {
    Model(5);
    Add(plotter.legacyMotionDrv);
    Job().speedClass = 3;  // 2540 mm/s × 0.97 of 1.9 m/s would be 661
    pjc.ComputeXRamp(3);
    EXPECT_EQ(Job().XForwardSpeed, 511);
    EXPECT_EQ(Job().XBackSpeed, 511);
    Job().speedClass = 0;                  // 846.67 × 0.97 × 511 / 1900 = 220.9
    EXPECT_EQ(pjc.ComputeXRamp(0), 2200);  // the larger query, speed × 10 here
    EXPECT_EQ(Job().XForwardSpeed, 220);
}

TEST_F(PrintJobTest, OverrunsBeyondTheLimitsAbortAndKeepThePositions) {
    SetParm("Motion.Carriage.Width", 50.8);
    SetParm("Settings.Carriage.XOverRunMMstart", 100);
    SetParm("Motion.Carriage.MinPulsesLimit", -60000);  // -50223 − 14173 is below it
    pjc.StartJob();
    EXPECT_EQ(Job().x_start, -50223);
    EXPECT_EQ(link.state, 6);
    EXPECT_EQ(link.errors, std::vector<int32_t>{260});

    link.state = 5, link.errors.clear();
    SetParm("Motion.Carriage.MinPulsesLimit", -100000);
    SetParm("Settings.Carriage.XOverRunMMend", 10);  // 126831 + 1417
    SetParm("Motion.Carriage.MaxPulsesLimit", 128000);
    pjc.StartJob();
    EXPECT_EQ(Job().x_start, -50223 - 14173);
    EXPECT_EQ(Job().x_end, 126831);
    EXPECT_EQ(link.errors, std::vector<int32_t>{261});
}

TEST_F(PrintJobTest, ProductionSpeedNotComputedWithoutBeltRamps) {
    Model(12);
    y->Axis(0)->moveAcceleration = 0;  // no belt acceleration: no feed time
    Job().average_speed = 0.25f;
    Add(plotter.movingRollDrv);
    pjc.StartJob();
    EXPECT_EQ(Job().average_speed, 0.25f);
    EXPECT_EQ(drives.returnSpeed, -1);
    EXPECT_EQ(Job().YAnticipation, 0);
    EXPECT_TRUE(log.Contains("Not possible to calculate Kfw.printjob.average_speed "));
    EXPECT_EQ(drives.beltJerk, 40);  // 2 passes
}

TEST_F(PrintJobTest, CarriageSpanScansOnlyTheLayoutTable) {
    SetParm("HeadsLayout.HeadsPerColor", 8);
    SetParm("HeadsLayout.Color2Row3.Offset", 254);
    Job().headCount = 64;  // more heads than the table holds
    EXPECT_EQ(pjc.CarriageSpan(), 36000);
    SetParm("Motion.Carriage.Width", 127);
    EXPECT_EQ(pjc.CarriageSpan(), 18000);
}

namespace {

std::vector<int32_t> Targets(const std::vector<Sent>& moves) {
    std::vector<int32_t> targets;
    for (const Sent& s : moves) targets.push_back(s.args.at(0));
    return targets;
}

}  // namespace

TEST_F(PrintJobTest, UnidirectionalJobPrintsEveryPassAndReturnsToCapping) {
    Job().direction = 0;
    SetParm(parm::kCappingPosition, -5000);
    plotter.xAxis.position = -5000 + 140;  // parked within 1 mm (141 pulses) of the capping: X stays
    pjc.StartJob();
    const int32_t start = Job().x_start, end = Job().x_end;
    ASSERT_TRUE(RunJob(3));
    EXPECT_EQ(link.printed, 3);
    EXPECT_EQ(link.signalled, 3);
    // To the start, three passes out and back (the last back to the capping), then the job end's park.
    EXPECT_EQ(Targets(Commands(CMD_X_POSITION)),
              (std::vector<int32_t>{start, end, start, end, start, end, -5000, -5000}));
    // The belt feeds one step after each pass but the last, while the carriage returns.
    std::vector<int32_t> feeds;
    for (const Sent& s : Commands(CMD_Y_POSITION))
        if (s.args.at(0) != 0) feeds.push_back(s.args.at(0));
    EXPECT_EQ(feeds, (std::vector<int32_t>{20000, 20000}));
    EXPECT_EQ(pjc.Stats().productionSpeed, 0.0f);
    EXPECT_NEAR(pjc.Stats().jobMetres, 0.06, 1e-6);
    EXPECT_EQ(pjc.Stats().machinePasses, 6);
    EXPECT_EQ(link.state, 5);

    // A second job counts its own metres; the machine's counters keep growing by what each printed:
    // 20000 belt pulses a pass at 25400 pulses per inch, 7200 pixels wide at 360 dpi, and two scans a
    // pass across the print window.
    link.printed = 0;
    ASSERT_TRUE(RunJob(3));
    EXPECT_NEAR(pjc.Stats().jobMetres, 0.06, 1e-6);
    // Out and back each pass, the last one back to the capping; 3600 carriage pulses per inch.
    const double travel = (2 * 2 * std::abs(start - end) + 2 * std::abs(-5000 - end)) * 25.4 / 3600;
    std::lock_guard lock(link.mutex);
    EXPECT_NEAR(link.counts.metres, 0.12, 1e-9);
    EXPECT_NEAR(link.counts.squareMetres, 0.12 * 7200 / 360 * 25.4 / 1000, 1e-9);
    EXPECT_EQ(link.counts.scans, 12);
    EXPECT_NEAR(link.counts.travel, 2 * travel, 1e-6);
}

TEST_F(PrintJobTest, BidirectionalJobFeedsAfterEveryPassOrEveryOtherWithFlag0x10) {
    struct Case {
        int32_t flags;
        std::vector<int32_t> feeds;
    } cases[] = {{0, {20000, 20000, 20000}}, {kPrintOddFeeds, {20000}}};
    for (const Case& c : cases) {
        sent.clear();
        link.printed = 0, link.signalled = 0;
        Job().printFlags = c.flags;
        pjc.StartJob();
        ASSERT_TRUE(RunJob(4)) << c.flags;
        std::vector<int32_t> feeds;
        for (const Sent& s : Commands(CMD_Y_POSITION))
            if (s.args.at(0) != 0) feeds.push_back(s.args.at(0));
        EXPECT_EQ(feeds, c.feeds) << c.flags;
        const auto moves = Commands(CMD_X_POSITION);
        // Forward moves carry the anticipation granted to the carriage.
        ASSERT_GE(moves.size(), 2u);
        EXPECT_EQ(moves[1].args.at(5), Job().XAnticipation);
    }
}

TEST_F(PrintJobTest, AbortHalfwayEndsTheLoopAndTheThread) {
    Job().direction = 0;
    pjc.StartJob();
    link.abortAfter = 2;
    EXPECT_FALSE(RunJob(6));
    EXPECT_EQ(link.signalled, 2);
    EXPECT_LT(link.printed, 6);
    EXPECT_EQ(link.state, 6);
    EXPECT_TRUE(log.Contains("PrintJobControl::EndJob "));
}

TEST_F(PrintJobTest, FailedCarriageMoveAbortsTheJob) {
    executor.SetAction(CMD_X_POSITION, [this](CommandStart&, const CommandArgs& a) {
        if (a[0] == Job().x_end) executor.SetErrorEvent();
    });
    pjc.StartJob();
    EXPECT_FALSE(RunJob(4));
    EXPECT_EQ(link.state, 6);
    EXPECT_EQ(link.abort, (std::array<int32_t, 3>{}));
    EXPECT_TRUE(log.Contains("PrintJobControl::Loop aborted - Error while moving X axis to end position"));
    EXPECT_TRUE(log.Contains("PrintJobControl::EndJob aborting"));
}

// The carriage drive is powered for the whole job: on models 12 and 13 its drive drops its power some
// time after a move, and every pass of a job that left it to that failed at once ("Drive Halted").
TEST_F(PrintJobTest, TheCarriageIsPoweredForEveryMoveOfTheJobAndReleasedAtItsEnd) {
    Model(13);
    std::vector<uint8_t> powered;  // the carriage's power command at each X move
    executor.SetAction(CMD_X_POSITION, [this, &powered](CommandStart&, const CommandArgs& a) {
        powered.push_back(plotter.xAxis.power.load());
        plotter.xAxis.position = a[0];
    });
    plotter.xAxis.power = 0;  // as the initialisation leaves it once the carriage is parked
    pjc.StartJob();
    ASSERT_TRUE(RunJob(3));
    ASSERT_GE(powered.size(), 5u);  // to the start, the three passes, the park
    for (size_t k = 0; k < powered.size(); ++k) EXPECT_EQ(powered[k], 1) << "move " << k;
    EXPECT_EQ(plotter.xAxis.power, 0);
}

// A job that comes while an error waits for the operator's acknowledgement cannot start the machine:
// it ends aborted, and its record carries that error's codes. A failure without a pending error carries
// none.
TEST_F(PrintJobTest, AJobStartedWhileAnErrorWaitsCarriesThatError) {
    pjc.StartJob();
    executor.SetErrorEvent({248, 2, 0, "#248,2"});
    EXPECT_FALSE(RunJob(4));
    EXPECT_EQ(link.state, 6);
    EXPECT_EQ(link.abort, (std::array<int32_t, 3>{248, 2, 0}));
    EXPECT_TRUE(log.Contains("PrintJobControl::Loop aborted - UnWinder fails to enter auto mode"));
    executor.ResetErrorEvent();
    EXPECT_FALSE(executor.PendingError().has_value());
}

TEST_F(PrintJobTest, CarriageWindowBeyondTheAxisLimitMovesNothing) {
    pjc.StartJob();
    SetParm("Motion.Carriage.MaxPulsesLimit", Job().x_end - 1);
    EXPECT_FALSE(RunJob(2));
    EXPECT_EQ(link.state, 6);
    EXPECT_EQ(link.errors, std::vector<int32_t>{509});
    // Only the job end's park at the capping: never to the print window.
    for (int32_t target : Targets(Commands(CMD_X_POSITION))) EXPECT_EQ(target, 0);
    EXPECT_TRUE(Commands(CMD_Y_POSITION).empty());
}

TEST_F(PrintJobTest, UncoveredPressureRollSensorIsReportedWithoutStoppingTheJob) {
    SetParm(parm::kPressureRollCheck, 1);
    SetParm("Settings.Belt.PressureRollTimeout", 5);  // nobody answers the lowering request
    auto* roll = new ErrorDrive;
    plotter.movingRollDrv = roll;
    Job().direction = 0;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(2));
    EXPECT_TRUE(log.Contains("Pressure roll down but sensor not covered"));
    // Checked at the start and before the one feed between the two passes.
    EXPECT_EQ(roll->errors, (std::vector<std::array<int32_t, 3>>{{500, 9, 99}, {500, 9, 99}}));
    EXPECT_EQ(plotter.mediaFeed.rollSyncRequest, 0);
    EXPECT_EQ(link.printed, 2);
}

// Model 8 has no pressure-roll unit: with the check switched on the job prints without waiting for a
// sensor nothing reads.
TEST_F(PrintJobTest, WithoutAPressureRollUnitTheCheckIsLeftOut) {
    SetParm(parm::kPressureRollCheck, 1);
    SetParm("Settings.Belt.PressureRollTimeout", 3600);  // a wait would outlast the test
    Job().direction = 0;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(2));
    EXPECT_FALSE(log.Contains("Pressure roll down but sensor not covered"));
    EXPECT_TRUE(
        log.Contains("Pressure roll: no pressure-roll unit on this machine, its sensor is not checked"));
    EXPECT_EQ(plotter.mediaFeed.rollSyncRequest, 0);
    EXPECT_EQ(link.printed, 2);
}

TEST_F(PrintJobTest, AutocleaningReturnsToTheCarriagePositionBeforeIt) {
    Job().direction = 0;
    Job().cleaningInterval = 1;
    SetParm(parm::kCappingPosition, -5000);
    SetParm(139, 2);
    pjc.StartJob();
    const int32_t start = Job().x_start;
    ASSERT_TRUE(RunJob(4));
    EXPECT_EQ(link.cleanings, std::vector<int>{1});
    // After the cleaning at the capping the carriage goes back to where the pass had left it.
    const auto targets = Targets(Commands(CMD_X_POSITION));
    bool returned = false;
    for (size_t i = 1; i + 1 < targets.size(); ++i)
        returned = returned || (targets[i] == -5000 && targets[i - 1] == start && targets[i + 1] == start);
    EXPECT_TRUE(returned);
}

TEST_F(PrintJobTest, FirstMediaStepZeroGivesNoBladeInterval) {
    Model(12);
    Add(plotter.washerDrv);
    SetParm("Settings.Washer.BladeCleaningFrequency", 10);
    Job().direction = 0;
    Job().mediaSteps = {0, 500};
    pjc.StartJob();
    ASSERT_TRUE(RunJob(3));
    EXPECT_EQ(link.printed, 3);
}

TEST_F(PrintJobTest, SimulatedMachinePrintsEveryPass) {
    ControlOptions options;
    options.noCtrl = true;
    control.SetOptions(options);
    pjc.StartJob();  // nothing to compute without machine control
    EXPECT_EQ(Job().x_end, 0);
    ASSERT_TRUE(RunJob(5));
    EXPECT_EQ(link.printed, 5);
    EXPECT_EQ(link.signalled, 5);
    EXPECT_TRUE(log.Contains("PrintJobControl::SIMULATION"));
    EXPECT_NEAR(pjc.Stats().jobMetres, 0.1, 1e-6);
}

// A job whose heads never take its first swathes never starts its loop: its end does not report it
// printed, but aborts it with the heads' time-out (no controller status: a trigger failure), with real
// heads and with simulated ones. A job without swathes has nothing to wait for.
TEST_F(PrintJobTest, AJobWhoseLoopNeverStartsEndsAbortedWithTheHeadsTimeOut) {
    pjc.StartJob();
    EXPECT_TRUE(pjc.WaitPrintingComplete());
    EXPECT_TRUE(link.errors.empty());
    for (const int32_t heads : {3, 9}) {
        link.headState = heads;
        link.state = JOB_RECEIVING;
        link.errors.clear(), link.subCodes.clear();
        pjc.StartJob();
        link.total = 1;
        EXPECT_FALSE(pjc.WaitPrintingComplete()) << heads;
        EXPECT_EQ(link.printed, 0);
        EXPECT_EQ(link.state, JOB_ABORTING) << heads;
        EXPECT_EQ(link.errors, std::vector<int32_t>{225}) << heads;
        EXPECT_EQ(link.subCodes, std::vector<int32_t>{1}) << heads;
    }
    EXPECT_TRUE(log.Contains("Printing aborted - the heads never took the job's first swathes"));
}

TEST_F(PrintJobTest, MediaBackSwitchesItselfOffWithMediaInTheIntermediateZone) {
    Model(12);
    SetParm(441, 1);    // media back on
    SetParm(442, 100);  // 100 mm
    plotter.mediaFeed.mediaPresent.value = 1;
    Job().direction = 0;
    Job().printFlags = kPrintMediaBack;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(2));
    EXPECT_EQ(ZRFparm::ById(441).Value(), 0);
    for (const Sent& s : Commands(CMD_Y_POSITION)) EXPECT_GE(s.args.at(0), 0) << "the belt went back";
}

TEST_F(PrintJobTest, MovingRollReadjustedOnlyBetweenPairedPassCounts) {
    struct Case {
        int32_t before, after;
        bool readjust;
    } cases[] = {{2, 8, true}, {4, 8, false}, {8, 3, true}, {8, 8, false}};
    for (const Case& c : cases) {
        PrintJobControl fresh{control, link, drives};  // no earlier job
        Model(1);
        SetParm("Options.EnableMovingRoll", 1);
        for (int32_t passes : {c.before, c.after}) {
            fresh.Markers().rollReadjustRequest = false;
            fresh.Job().passes = passes;
            fresh.Job().mediaSteps.fill(100);
            link.total = 1, link.printed = 0;
            control.RemoteModeEvent().set();
            fresh.SignalSwatheReady();
            fresh.StartThread();
            ASSERT_TRUE(fresh.WaitPrintingComplete());
        }
        EXPECT_EQ(fresh.Markers().rollReadjustRequest, c.readjust) << c.before << " -> " << c.after;
    }
}

TEST_F(PrintJobTest, HeadsThatNeverTriggerAbortTheJobWithTheirError) {
    // Real heads (ready) whose controllers report no status: the start releases the pass semaphore once,
    // the second pass waits for a trigger that never comes.
    link.headState = 3;
    link.passSemaphore = std::make_unique<os::Semaphore>(0, 100);
    Job().direction = 0;
    pjc.StartJob();
    EXPECT_FALSE(RunJob(3));
    EXPECT_EQ(link.printed, 1);
    EXPECT_EQ(link.errors, std::vector<int32_t>{225});
    EXPECT_EQ(link.subCodes, std::vector<int32_t>{1});  // no status from any controller: trigger failure
    EXPECT_EQ(link.state, 6);
    EXPECT_TRUE(log.Contains("PrintJobControl::EndJob "));  // ended, not thrown
}

// A swathe the head link could not send (its controller gone) is never loaded nor triggered: the loop,
// whether it waits for the next swathe to be computed or to be loaded, ends the job with the heads'
// time-out instead of waiting for ever.
TEST_F(PrintJobTest, ALostSwatheEndsTheJobWithTheHeadsTimeOut) {
    struct Case {
        const char* waiting;
        int32_t ready, available;
    } const cases[] = {{"for a swathe to be computed", 0, 1000}, {"for the heads to load it", 5, 0}};
    for (const Case& c : cases) {
        FakeLink lost;
        lost.headState = 3;
        lost.passSemaphore = std::make_unique<os::Semaphore>(10, 100);
        lost.available = c.available;
        PrintJobControl job{control, lost, drives};
        job.Job().passes = 1;
        job.Job().mediaSteps.fill(100);
        job.Job().direction = 0;
        ASSERT_TRUE(job.StartJob());
        lost.total = 5;
        control.RemoteModeEvent().set();
        for (int i = 0; i < c.ready; ++i) job.SignalSwatheReady();
        job.StartThread();
        lost.swatheLost = true;
        // Bounded: a loop that kept waiting is aborted after 30 s without an error, and fails below.
        std::atomic<bool> ended{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!ended) lost.state = 6;
        });
        EXPECT_FALSE(job.WaitPrintingComplete()) << c.waiting;
        ended = true;
        watchdog.join();
        EXPECT_EQ(lost.errors, std::vector<int32_t>{225}) << c.waiting;
        EXPECT_EQ(lost.state, 6) << c.waiting;
    }
}

// The heads start the loop once they hold the preload; when their acknowledges come after the last
// swathe was computed, the end of the job still waits for the loop and every pass.
TEST_F(PrintJobTest, TheEndWaitsForALoopTheHeadsStartLate) {
    ControlOptions options;
    options.noCtrl = true;
    control.SetOptions(options);
    link.headState = 3;
    link.passSemaphore = std::make_unique<os::Semaphore>(5, 100);
    pjc.StartJob();
    link.total = 5;
    control.RemoteModeEvent().set();
    std::thread heads([&] {
        for (int i = 0; i < 6000 && !log.Contains("Waiting printing complete"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < 5; ++i) pjc.SignalSwatheReady();
        pjc.StartThread();
    });
    EXPECT_TRUE(pjc.WaitPrintingComplete());
    heads.join();
    EXPECT_EQ(link.printed, 5);
}

namespace {

std::vector<int32_t> Feeds(const std::vector<Sent>& moves) {
    std::vector<int32_t> feeds;
    for (const Sent& s : moves)
        if (s.args.at(0) != 0) feeds.push_back(s.args.at(0));
    return feeds;
}

}  // namespace

// On models 12 and 13 the external unwinder of type 2 follows the production speed at every feed while
// media is in the intermediate zone; a unit whose roll direction is not known is left alone, and the
// end of the passes takes the print speed back to 0.
TEST_F(PrintJobTest, ExternalUnwinderFollowsTheProductionSpeedWhileMediaIsPresent) {
    struct Case {
        int model;
        bool media;
        int32_t unwinderSpeed;  // rpm: 28 × 60 × 500 mm/s / (200 mm × π) for half the belt's top speed
    } cases[] = {{12, true, 1336}, {13, true, 1336}, {12, false, 0}, {10, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SCOPED_TRACE(c.media);
        Model(c.model);
        SimDrive unwinder, winder;
        ExtUnwinderManager().Setup(ExtWinderManager::kUnwinder);
        ExtWinderManagerObject().Setup(ExtWinderManager::kWinder);
        for (auto [index, drive] :
             {std::pair{PLOTTER::kExtUnwinder, &unwinder}, {PLOTTER::kExtWinder, &winder}}) {
            RollRecord& roll = plotter.rolls[index];
            roll.gearRatio = 28.0;
            roll.diameter.SetValue(200);
            roll.externalDrv = drive;
        }
        plotter.rolls[PLOTTER::kExtUnwinder].dancer.SetValue(30);  // at its set point: feed-forward only
        plotter.yAxis.beltTopSpeed = 1.0;
        SetParm("NVram.ExtUnwinderRollDirection", 1);
        SetParm("NVram.ExtWinderRollDirection", 0);
        plotter.mediaFeed.mediaPresent.value = c.media ? 1 : 0;
        link.printed = 0, link.signalled = 0;
        Job().direction = 0;
        pjc.StartJob();
        Job().average_speed = 0.5f;  // m/s, half the belt's top speed
        ASSERT_TRUE(RunJob(3));
        EXPECT_EQ(unwinder.Axis(0)->jogSpeed, c.unwinderSpeed);
        if (c.unwinderSpeed != 0) {
            EXPECT_EQ(unwinder.Axis(0)->jogDirection, 1);
        }
        EXPECT_EQ(winder.Axis(0)->jogSpeed, 0);
        EXPECT_EQ(ExtUnwinderManager().speed, 0);  // stopped when the passes ended
        for (auto index : {PLOTTER::kExtUnwinder, PLOTTER::kExtWinder})
            plotter.rolls[index].externalDrv = nullptr;
    }
}

// After a pause the first feed of models 0-6 runs its first 15 mm slowly, flagging the moving roll
// meanwhile; the job's end leaves the restart flag for the next job when the washer is up.
TEST_F(PrintJobTest, TheFirstFeedAfterAPauseStartsSlowly) {
    Model(3);
    plotter.movingRollMode = 2;
    SetParm(parm::kBeltSlowSpeed, 10);
    SetParm(parm::kBeltMaxSpeed, 50);
    SetParm(parm::kBeltMaxSpeedRange, 1000);
    std::vector<std::pair<int32_t, int>> belt;  // distance, slow-feed flag
    executor.SetAction(CMD_Y_POSITION, [this, &belt](CommandStart&, const CommandArgs& a) {
        std::lock_guard lock(sentMutex);
        sent.push_back({CMD_Y_POSITION, {a[0], a[1], a[2], a[3]}});
        belt.emplace_back(a[0], plotter.movingRollSlowFeed.load());
    });
    plotter.washer.pause = 1;  // the previous job ended with the washer up
    plotter.washer.inputs[0].value = 1;
    Job().direction = 0;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(3));
    std::vector<int32_t> speeds;
    for (const Sent& s : Commands(CMD_Y_POSITION))
        if (s.args.at(0) != 0) speeds.push_back(s.args.at(2));
    EXPECT_EQ(Feeds(Commands(CMD_Y_POSITION)), (std::vector<int32_t>{15000, 5000, 20000}));
    EXPECT_EQ(speeds, (std::vector<int32_t>{100, 500, 500}));
    ASSERT_FALSE(belt.empty());
    for (const auto& [distance, flag] : belt) EXPECT_EQ(flag, distance == 15000 ? 1 : 0) << distance;
    EXPECT_EQ(plotter.movingRollSlowFeed, 0);
    EXPECT_EQ(plotter.washer.pause, 1);  // set again by the end with the washer up
    EXPECT_FALSE(pjc.Markers().pause);
}

// A washer run by metres goes to the machine's washer timer; a job with print flags runs none.
TEST_F(PrintJobTest, WasherRunByMetresStartsTheWasherTimer) {
    SetParm(204, 3);  // seconds
    SetParm(203, 1);  // every metre
    plotter.washer.inputs[0].value = 1;
    for (const int32_t flags : {kPrintNoFeed, 0}) {
        plotter.washer.antifoamTime = 0;
        link.printed = 0;
        Job().direction = 0, Job().printFlags = flags;
        pjc.StartJob();
        ASSERT_TRUE(RunJob(2));
        EXPECT_EQ(plotter.washer.antifoamTime, flags == 0 ? 3000 : 0) << flags;
    }
}

// On models 12 and 13 a feed raises an enabled washer that is not up.
TEST_F(PrintJobTest, AFeedRaisesAnEnabledWasherThatIsDown) {
    Model(12);
    SetParm(parm::kStatusWasher, 1);
    for (const bool up : {false, true}) {
        sent.clear();
        link.printed = 0;
        plotter.washer.inputs[0].value = up ? 1 : 0;
        Job().direction = 0;
        pjc.StartJob();
        ASSERT_TRUE(RunJob(3));
        int raises = 0;
        for (const Sent& s : Commands(CMD_WASHER)) raises += s.args.at(0) == 1;
        EXPECT_EQ(raises, up ? 1 : 3) << up;  // the start's raise, and one before each of the two feeds
    }
}

namespace {

// A drive whose moves complete at once; each move is kept, and so is each error set on it.
class CompletingDrive : public ErrorDrive {
  public:
    bool Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
              int32_t deceleration, int32_t extra) override {
        moves.push_back({axis, mode, position, speed, acceleration, deceleration, extra});
        const bool started = ZRFdrv::Move(axis, mode, position, speed, acceleration, deceleration, extra);
        if (onMove) onMove();
        Axis(axis)->completion.set();
        return started;
    }
    std::vector<std::array<int32_t, 7>> moves;
    std::function<void()> onMove;
};

}  // namespace

// Before lowering a moving roll that follows the belt, models 12 and 13 move it up by 100 times its stop
// margin, or to 300 counts below the top of its range when that is nearer; a roll in pendulum mode or
// another model's roll is only lowered (here it never comes down: the roll's error, and the job goes on).
TEST_F(PrintJobTest, AFollowingMovingRollGoesUpBeforeItIsLowered) {
    struct Case {
        int model;
        uint8_t selected;
        int32_t stopMargin;
        int32_t up;  // 0: no move
    } cases[] = {
        {12, 2, 10000, 120000 - 100000 - 300}, {13, 2, 150, 15000}, {12, 1, 10000, 0}, {10, 2, 10000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SCOPED_TRACE(c.selected);
        Model(c.model);
        auto* roll = new CompletingDrive;
        plotter.movingRollDrv = roll;
        roll->Axis(0)->actualPosition = 100000;
        roll->Axis(0)->moveSpeed = 77;
        roll->onMove = [this] { plotter.mediaFeed.rollDownSensor.value = 1; };
        plotter.movingRollEnabled = 1;
        plotter.mediaFeed.introductionSelectedMode = c.selected;
        plotter.mediaFeed.rollDownSensor.value = 0;
        SetParm(parm::kPressureRollCheck, 1);
        SetParm("Settings.Belt.PressureRollTimeout", 5);
        SetParm("Motion.PressureRoll.MaxRange", 120000);
        SetParm("Motion.PressureRoll.StopMargin", c.stopMargin);
        link.printed = 0;
        Job().direction = 0;
        pjc.StartJob();
        ASSERT_TRUE(RunJob(2));
        if (c.up == 0) {
            EXPECT_TRUE(roll->moves.empty());
            EXPECT_EQ(roll->errors, (std::vector<std::array<int32_t, 3>>{{500, 9, 99}, {500, 9, 99}}));
        } else {
            EXPECT_TRUE(roll->errors.empty());
            ASSERT_EQ(roll->moves.size(), 1u);  // the roll is down from then on
            EXPECT_EQ(roll->moves[0], (std::array<int32_t, 7>{0, 1, c.up, kKeep, kKeep, kKeep, kKeep}));
            EXPECT_EQ(roll->Axis(0)->moveSpeed, 77);
        }
        EXPECT_EQ(plotter.mediaFeed.rollSyncRequest, 0);
        EXPECT_EQ(plotter.mediaFeed.moveToStartRequest, 0);
        plotter.ReleaseDrivers();
        x = Add(plotter.xAxisDrv);
        y = Add(plotter.yAxisDrv);
    }
}

// The operator pauses after the first pass and moves the carriage; back in remote mode the carriage
// returns to the job's start and then to where the job left it before the job goes on.
TEST_F(PrintJobTest, ResumingAfterTheCarriageWasMovedReturnsItToTheJob) {
    Job().direction = 0;
    pjc.StartJob();
    const int32_t start = Job().x_start, end = Job().x_end;
    jobState = JOB_PRINTING;
    link.onPrinted = [this](int32_t printed) {
        if (printed == 1) control.EnterLocalMode(false);
    };
    link.total = 3;
    control.RemoteModeEvent().set();
    for (int i = 0; i < 3; ++i) pjc.SignalSwatheReady();
    pjc.StartThread();
    for (int i = 0; i < 2000 && !(link.signalled == 1 && pjc.Stats().carriagePosition == end); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pjc.Stats().carriagePosition, end);
    const size_t before = Commands(CMD_X_POSITION).size();
    control.panel.carriageMovedWhilePaused = true;
    control.EnterRemoteMode();
    ASSERT_TRUE(pjc.WaitPrintingComplete());
    const auto targets = Targets(Commands(CMD_X_POSITION));
    ASSERT_GE(targets.size(), before + 2);
    EXPECT_EQ(targets[before], start);
    EXPECT_EQ(targets[before + 1], end);
    EXPECT_EQ(link.printed, 3);
    link.onPrinted = nullptr;
}

// On models 12 and 13 the first feed after a pause with the washer on runs at a quarter of the belt's
// acceleration without anticipation; the feeds after it have the limited ramps again.
TEST_F(PrintJobTest, TheFirstFeedAfterAPauseOnModel12StartsTheWasherGently) {
    Model(12);
    SetParm(parm::kStatusWasher, 1);
    SetParm(969, 50);  // "Motion.Belt.AccelerationLimiter", percent
    std::vector<int32_t> accelerations;
    executor.SetAction(CMD_Y_POSITION, [this, &accelerations](CommandStart&, const CommandArgs& a) {
        if (a[0] != 0) accelerations.push_back(y->Axis(0)->moveAcceleration);
    });
    plotter.washer.pause = 1;
    Job().direction = 0;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(3));
    EXPECT_EQ(accelerations, (std::vector<int32_t>{1800 / 4, 1800 * 50 / 100}));
    EXPECT_EQ(plotter.washer.pause, 0);  // the washer was down at the end: nothing to restart
}

// The washer blade of model 12 is cleaned once the belt has stopped.
TEST_F(PrintJobTest, TheBladeIsCleanedOnceTheBeltStands) {
    class Belt : public SimDrive {
      public:
        bool IsMoving(int axis) override {
            if (movingPolls > 0) {
                --movingPolls;
                return true;
            }
            return ZRFdrv::IsMoving(axis);
        }
        std::atomic<int> movingPolls{0};
    };
    Model(12);
    plotter.ReleaseDrivers();
    x = Add(plotter.xAxisDrv);
    auto* belt = new Belt;
    plotter.yAxisDrv = y = belt;
    auto* washer = new CompletingDrive;
    plotter.washerDrv = washer;
    int pollsLeft = -1;
    washer->onMove = [&] { pollsLeft = belt->movingPolls; };
    belt->movingPolls = 5;
    pjc.Markers().bladeCleaningRequest = true;
    Job().direction = 0;
    pjc.StartJob();
    ASSERT_TRUE(RunJob(2));
    ASSERT_EQ(washer->moves.size(), 1u);
    EXPECT_EQ(washer->moves[0][0], 3);  // the blade axis, to position 0
    EXPECT_EQ(washer->moves[0][2], 0);
    EXPECT_EQ(pollsLeft, 0);
}

// On models 12 and 13 the feeds of the first pass run at a quarter of the feed speed while the unwinder
// feeds the media (its feed key and one of its direction keys on).
TEST_F(PrintJobTest, TheFirstPassFeedsAtAQuarterWhileTheUnwinderFeeds) {
    struct Case {
        int model;
        uint8_t feed, forward, reverse;
        std::vector<int32_t> speeds;  // of the initial feed, the first pass's and the second pass's feed
    } cases[] = {{12, 1, 1, 0, {100, 100, 400}},
                 {13, 1, 0, 1, {100, 100, 400}},
                 {12, 1, 0, 0, {400, 400, 400}},
                 {12, 0, 1, 0, {400, 400, 400}},
                 {10, 1, 1, 0, {400, 400, 400}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SCOPED_TRACE(int{c.feed} * 100 + c.forward * 10 + c.reverse);
        Model(c.model);
        SetParm(parm::kBeltMaxSpeed, 40);
        SetParm(parm::kBeltMaxSpeedRange, 1000);
        plotter.vqk.unwinderFeed = c.feed, plotter.vqk.unwinderFwd = c.forward,
        plotter.vqk.unwinderRev = c.reverse;
        sent.clear();
        link.printed = 0;
        Job().direction = 0, Job().initialFeed = 1000;
        pjc.StartJob();
        ASSERT_TRUE(RunJob(3));
        std::vector<int32_t> speeds;
        for (const Sent& s : Commands(CMD_Y_POSITION))
            if (s.args.at(0) != 0) speeds.push_back(s.args.at(2));
        EXPECT_EQ(speeds, c.speeds);
    }
}
