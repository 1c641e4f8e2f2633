// The motion profile of a print job: carriage speeds and ramp, the carriage window, the anticipations
// and the expected production speed.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "devices/base/zrf_drv.h"
#include "devices/lxm32/lxm32.h"
#include "devices/mkt/mkt.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_settings.h"
#include "machine/control/print_job_control.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_motion.h"

using namespace printmotion;

namespace {

// The helpers below convert between pulses, millimetres and metres with this value, so the encoder
// resolutions are in pulses per inch.
constexpr double kMmPerInch = 25.4;
// Full scale of the legacy carriage speeds; a percentage is turned into a part of 511.
constexpr int32_t kLegacySpeedTop = 511;
constexpr int32_t kUvLampPower = 179;
constexpr int32_t kXStartOverrun = 260;
constexpr int32_t kXEndOverrun = 261;
constexpr int kLayoutColours = 8, kLayoutRows = 8;

double P(const char* key) {
    return ZRFparm::Find(key).Value();
}
int32_t PInt(const char* key) {
    return static_cast<int32_t>(P(key));
}
double Rx() {
    return P("Motion.Carriage.EncoderResolution");
}
double Ry() {
    return P("Motion.Belt.EncoderResolution");
}
int32_t XPulses(double mm) {
    return MmToPulses(mm, Rx());
}
double XMm(int32_t pulses) {
    const double r = Rx();
    // An unset resolution yields 0 instead of a division by zero. YMetres does the same.
    return r > 0 ? pulses * kMmPerInch / r : 0;
}
double YMetres(int32_t pulses) {
    const double r = Ry();
    return r > 0 ? pulses * kMmPerInch / r / 1000 : 0;
}

}  // namespace

// --- Job record ---

int32_t PrintJobMotion::MediaStep(int32_t pass) const {
    // The steps repeat with the number of passes, and negative pass numbers wrap as well: with 4
    // passes, pass 5 reads step 1 and pass −1 reads step 3. The clamp keeps the index inside the
    // table when passes is 0 or too large.
    const int32_t n = std::clamp(passes, 1, kMaxPasses);
    return mediaSteps[static_cast<size_t>(((pass % n) + n) % n)];
}

bool PrintJobMotion::WithoutOverlap() const {
    // The flags are compared as a whole, so the keeping flag combined with another one also counts
    // as without overlap. ComputeAnticipation and EstimateSpeed share this test and so stay in
    // agreement.
    return direction == 0 || (printFlags != 0 && printFlags != kPrintKeepsAnticipation);
}

// --- Drive settings from the machine's drivers ---

double MotionDrives::EncoderResolution(ZRFdrv& drive) {
    // Other drive types report 0.
    double resolution = 0;
    if (auto* servo = dynamic_cast<LXM32*>(&drive))
        servo->QueryValue("EncoderResolution", nullptr, &resolution);
    return resolution;
}

int32_t MotionDrives::JerkLimitation(ZRFdrv& drive) {
    // In milliseconds; the callers divide by 1000. Drives of another type give 0, which is no jerk
    // time.
    if (auto* servo = dynamic_cast<LXM32*>(&drive))
        return static_cast<int32_t>(servo->QueryValue("JerkLimitation", nullptr));
    return 0;
}

void MotionDrives::SetJerkLimitation(ZRFdrv& drive, int32_t milliseconds) {
    drive.SetConfig("JerkLimitation", milliseconds, 0);
}

int32_t MotionDrives::AccDecRamp(ZRFdrv& unit, int32_t speed, int32_t ramp, int32_t approach,
                                 int32_t threshold) {
    auto* motion = dynamic_cast<Legacy_Motion_PLC*>(&unit);
    // A unit of another type gives a ramp of 0.
    if (motion == nullptr) return 0;
    const int32_t args[4] = {speed, ramp, approach, threshold};
    return static_cast<int32_t>(motion->QueryValue("AccDecRamp", args));
}

void MotionDrives::SetMillimetersPerRound(ZRFdrv& drive, double millimetres) {
    // Rounded to whole millimetres, as the drives take an integer. A drive of neither type is left
    // as it is.
    const auto value = static_cast<int64_t>(std::llround(millimetres));
    if (auto* servo = dynamic_cast<LXM32*>(&drive))
        servo->SetConfig64("MillimetersPerRound", value);
    else if (auto* mkt = dynamic_cast<MKT*>(&drive))
        mkt->SetConfig64("MillimetersPerRound", value);
}

void MotionDrives::SetPositionRegister(ZRFdrv& drive, bool forward, int32_t start, int32_t end) {
    const int32_t values[3] = {1, start, end};
    drive.SetConfigValues(forward ? "ForwardPositionRegister" : "ReversePositionRegister", values);
}

void MotionDrives::SetReturnSpeed(ZRFdrv& unit, float metresPerSecond) {
    // The unit takes millimetres per second.
    unit.SetConfig("ComputeReturnSpeed", static_cast<int32_t>(std::lround(metresPerSecond * 1000)), 0);
}

// --- Helpers ---

PrintJobControl::PrintJobControl(MachineControl& control, PrintJobLink& link, MotionDrives& drives)
    : control_(control), plotter_(control.Plotter()), link_(link), drives_(drives) {}

// The aborting state makes the loop's waits give up, so the join can finish. A std::thread that is
// still joinable when destroyed would terminate the program.
PrintJobControl::~PrintJobControl() {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        link_.SetJobState(JOB_ABORTING);
        thread_.join();
    }
}

void PrintJobControl::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), ControlLogSource(), format, args);
    va_end(args);
}

int PrintJobControl::Model() const {
    return plotter_.modelId;
}

// --- Profile ---

int32_t PrintJobControl::CarriageSpan() {
    // A configured width takes precedence. Without one, the largest head offset in the layout
    // stands for the width.
    double width = P("Motion.Carriage.Width");
    if (width == 0) {
        const int heads = std::clamp(job_.headCount, 0, kLayoutColours);
        const int rows = std::clamp(PInt("HeadsLayout.HeadsPerColor"), 0, kLayoutRows);
        char key[64];
        for (int c = 0; c < heads; ++c)
            for (int r = 0; r < rows; ++r) {
                // Colours and rows are numbered from 1 in the keys, so the first one read is
                // HeadsLayout.Color1Row1.Offset.
                std::snprintf(key, sizeof key, "HeadsLayout.Color%dRow%d.Offset", c + 1, r + 1);
                width = std::max(width, P(key));
            }
    }
    return XPulses(width);
}

// Sets the job's forward and return speeds as a side effect and returns the ramp in carriage
// pulses. StartJob uses both; Passes calls it again during a job just for the speeds.
int PrintJobControl::ComputeXRamp(int speedClass) {
    // The clamp matters to Passes, which keeps lowering the class and can ask for one below 0.
    speedClass = std::clamp(speedClass, 0, kSpeedClasses - 1);
    const CarriageModel m = CarriageModelOf(Model(), P("Motion.Carriage.PrintingWidth"));
    // Stored before the ramp is computed, because ServoRamp reads this range back and scales the
    // speeds with it.
    if (m.speedRange != 0) ZRFparm::Find("Motion.Carriage.MaxSpeedRange").SetValue(m.speedRange, false);
    if (m.millimetresPerRound != 0 && plotter_.xAxisDrv != nullptr)
        drives_.SetMillimetersPerRound(*plotter_.xAxisDrv, m.millimetresPerRound);
    // The setting can slow the carriage but not raise it above 100 percent.
    const int32_t limit = std::min(PInt("Settings.Carriage.SpeedLimit"), 100);
    const int32_t ramp = HasServoCarriage(Model()) ? ServoRamp(speedClass, m.topSpeed, limit)
                                                   : LegacyRamp(speedClass, m.topSpeed, limit);
    Log("X Acc/Dec Ramp: %.2f mm", static_cast<float>(XMm(ramp)));
    return ramp;
}

int32_t PrintJobControl::ServoRamp(int speedClass, double topSpeed, int32_t limit) {
    const double v = kClassSpeed[static_cast<size_t>(speedClass)];
    const int32_t range = PInt("Motion.Carriage.MaxSpeedRange");
    // The class speed in mm/s as a share of the top speed in m/s, on the drive's scale and capped
    // there. For 1000 mm/s, a top speed of 2 m/s and a range of 6000 this gives 3000; a limit of
    // 80 then makes it 2400.
    int32_t fwd = static_cast<int32_t>(std::min<double>(range, v * range / (topSpeed * 1000)));
    // A bidirectional job prints on the way back and needs equal speeds. Otherwise the empty
    // return runs at its own percentage of the range.
    int32_t back = job_.Bidirectional() ? fwd : PInt("Motion.Carriage.ReturnSpeed") * range / 100;
    job_.XForwardSpeed = fwd * limit / 100;
    job_.XBackSpeed = back * limit / 100;
    ZRFdrv* x = plotter_.xAxisDrv;
    // The speeds are already stored at this point; only the ramp needs the drive.
    if (x == nullptr) return 0;
    const double acc = DriveUnitsToMetric(plotter_.xAxis.acceleration, drives_.EncoderResolution(*x), Rx());
    const double jerk = drives_.JerkLimitation(*x) / 1000.0;
    // The speed really reached, in m/s, with the limit applied and the model's top speed as
    // ceiling. The ramp length follows from it, so a lower limit also shortens the ramp.
    const double vl = std::min(topSpeed, v * limit / 100 / 1000);
    // RampLength gives metres; the result is in carriage pulses.
    return static_cast<int32_t>(std::trunc(RampLength(vl, acc, jerk) * 1000 * Rx() / kMmPerInch));
}

int32_t PrintJobControl::LegacyRamp(int speedClass, double topSpeed, int32_t limit) {
    const double v = kClassSpeed[static_cast<size_t>(speedClass)] * 0.97;
    // A return speed of 60 percent becomes 306 on the scale of 511.
    const int32_t returnSpeed = PInt("Motion.Carriage.ReturnSpeed") * kLegacySpeedTop / 100;
    int32_t fwd = 0, back = 0;
    char forwardKey[64], reverseKey[64];
    std::snprintf(forwardKey, sizeof forwardKey, "Motion.Carriage.CalibratedSpeed%dForward", speedClass + 1);
    std::snprintf(reverseKey, sizeof reverseKey, "Motion.Carriage.CalibratedSpeed%dReverse", speedClass + 1);
    const ZRFparm& calibratedForward = ZRFparm::Find(forwardKey);
    const double forward = calibratedForward.Value();
    const ZRFparm& calibratedReverse = ZRFparm::Find(reverseKey);
    // Calibrated speeds exist for the first three classes and are used only when both directions
    // have one; a single value falls through to the computed speed.
    if (speedClass < 3 && forward != 0 && calibratedReverse.Value() != 0) {
        fwd = static_cast<int32_t>(forward);
        back = job_.Bidirectional() ? static_cast<int32_t>(calibratedReverse.Value()) : returnSpeed;
    } else {
        // Computed from the class speed less 3 percent, which calibrated speeds do not get. A
        // class of 1000 mm/s counts as 970; with a top speed of 2 m/s that gives 970 * 511 / 2000,
        // truncated to 247.
        fwd = std::min(static_cast<int32_t>(v * kLegacySpeedTop / (topSpeed * 1000)), kLegacySpeedTop);
        back = job_.Bidirectional() ? fwd : returnSpeed;
    }
    fwd = fwd * limit / 100, back = back * limit / 100;
    job_.XForwardSpeed = fwd;
    job_.XBackSpeed = back;
    ZRFdrv* unit = plotter_.legacyMotionDrv;
    if (unit == nullptr) return 0;
    const int32_t accRamp = PInt("Motion.Carriage.AccelerationRamp");
    const int32_t decRamp = PInt("Motion.Carriage.DecelerationRamp");
    const int32_t approach = PInt("Motion.Carriage.Approach");
    const int32_t threshold = PInt("Motion.Carriage.MinimumThreshold");
    auto rampAt = [&](int32_t speed) {
        // The longer of the two ramps, so that one distance is enough for both speeding up and
        // stopping. The approach is counted for the acceleration only.
        return std::max(drives_.AccDecRamp(*unit, speed, accRamp, approach, threshold),
                        drives_.AccDecRamp(*unit, speed, decRamp, 0, threshold));
    };
    int32_t ramp = rampAt(fwd);
    // When both directions print, the margin has to suit the faster-demanding one. An empty return
    // is left out.
    if (job_.Bidirectional()) ramp = std::max(ramp, rampAt(back));
    return ramp;
}

PrintJobControl::Kinematics PrintJobControl::BeltKinematics() {
    Kinematics y;
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (belt == nullptr) return y;
    const double e = drives_.EncoderResolution(*belt);
    // The maximum speed is a percentage of the range; the product is in drive units and is
    // converted to m/s below.
    const int32_t units = PInt("Motion.Belt.MaxSpeed") * PInt("Motion.Belt.MaxSpeedRange") / 100;
    y.speed = DriveUnitsToMetric(units, e, Ry());
    // Without this axis the accelerations keep their defaults, while speed and jerk are still
    // filled in.
    if (ZRFaxis* axis = belt->Axis(plotter_.yAxisIndex)) {
        y.acc = DriveUnitsToMetric(axis->moveAcceleration, e, Ry());
        y.dec = DriveUnitsToMetric(axis->moveDeceleration, e, Ry());
    }
    y.jerk = drives_.JerkLimitation(*belt) / 1000.0;
    return y;
}

PrintJobControl::Kinematics PrintJobControl::CarriageKinematics() {
    Kinematics x;
    ZRFdrv* carriage = plotter_.xAxisDrv;
    if (carriage == nullptr) return x;
    const double e = drives_.EncoderResolution(*carriage);
    // Uses the speeds that ComputeXRamp stored, so that must have run first.
    x.speed = DriveUnitsToMetric(job_.XForwardSpeed, e, Rx());
    x.back = DriveUnitsToMetric(job_.XBackSpeed, e, Rx());
    x.acc = DriveUnitsToMetric(plotter_.xAxis.acceleration, e, Rx());
    x.dec = DriveUnitsToMetric(plotter_.xAxis.deceleration, e, Rx());
    x.jerk = drives_.JerkLimitation(*carriage) / 1000.0;
    return x;
}

// Prepares the job's motion before the loop starts. The order counts: speeds and jerk come first
// because the kinematics read them, then the anticipations, then the window, which may clear them,
// and the speed estimate last.
bool PrintJobControl::StartJob() {
    // WaitPrintingComplete tells by this flag whether the loop of this job has started, so the
    // previous job's value must go.
    loopStarted_ = false;
    if (control_.Options().noCtrl) return true;
    Command(CMD_MEDIA_FEED, {0});
    // Dots to whole millimetres; an unset resolution gives a width of 0.
    const int32_t widthMm =
        job_.xResolution > 0 ? static_cast<int32_t>(job_.width * kMmPerInch / job_.xResolution) : 0;
    const int32_t ramp = ComputeXRamp(job_.speedClass);
    if (model::kVqk20Config.Has(Model()) && plotter_.yAxisDrv != nullptr) {
        const int32_t jerk = BeltJerkForPasses(job_.passes);
        // Set before BeltKinematics, which reads the jerk back from the same drive.
        drives_.SetJerkLimitation(*plotter_.yAxisDrv, jerk);
        Log("PrintJobControl::StartJob Passes=%d => Jerk=%d ", job_.passes, jerk);
    }
    const Kinematics y = BeltKinematics();
    const Kinematics x = CarriageKinematics();
    Log("----->x_speed=%.3f[m/s] (fwd_speed=%d); x_acc=%.3f[m/s2], x_dec=%.3f[m/s2]", x.speed,
        job_.XBackSpeed.load(), x.acc, x.dec);
    Log("----->x_jerk_limitation=%.3f [s]", x.jerk);
    Log("----->y_speed=%.3f[m/s]; y_acc=%.3f[m/s2], y_dec=%.3f[m/s2]", y.speed, y.acc, y.dec);
    Log("----->y_jerk_limitation=%.3f [s]", y.jerk);
    ComputeAnticipation(ramp, x, y);
    ComputeWindow(ramp, widthMm);
    // An overrun beyond the axis limits shows up in the job state, not in the return value.
    ApplyOverrun();
    if (IsModelIn(Model(), {model::kVq4Evo17, model::kMiniVesto, model::kVqk20})) EstimateSpeed(x, y);
    // Kept as it was at the start, since the presence input can change while the job runs.
    job_.mediaPresentAtStart = plotter_.mediaFeed.mediaPresent;
    control_.panel.fabricAtStart = job_.mediaPresentAtStart;
    control_.ApplyMotionSettings(true);
    return true;
}

void PrintJobControl::ComputeAnticipation(int32_t ramp, const Kinematics& x, const Kinematics& y) {
    // Carriage and belt do not overlap here, so neither may start ahead of the other.
    if (job_.WithoutOverlap()) {
        job_.XAnticipation = 0, job_.YAnticipation = 0;
    } else if (model::kLate.Has(Model())) {
        const double step = YMetres(job_.mediaSteps[0]);
        // Time the carriage needs to reach its speed, plus the jerk time: 1.5 m/s at 5 m/s2 with
        // 0.05 s of jerk gives 0.35 s. A missing acceleration yields 0.
        const double window = x.acc > 0 ? x.speed / x.acc + x.jerk : 0;
        const double length = ComputeAnticipationLength(window, step, y.speed, y.acc, y.dec, y.jerk);
        Log("----->    Y anticipation lenght: %.3f[m] (step requested %.3f [m])", length, step);
        Log("----->    x_acc_time+jerk=%.3f [s]", window);
        job_.XAnticipation = ramp;
        job_.YAnticipation = static_cast<int32_t>(std::trunc(length * 1000 * Ry() / kMmPerInch));
    } else {
        job_.XAnticipation = XPulses(P("Motion.Carriage.Anticipation")) + ramp;
        // At least 1, as it divides the belt anticipation in the next step.
        const int32_t perColour = std::max(PInt("HeadsLayout.HeadsPerColor"), 1);
        // The configured anticipation is scaled by the share of banks in use: 400 pulses with 1
        // bank and 2 heads per colour become 200.
        int32_t yAnt = MmToPulses(P("Motion.Belt.Anticipation"), Ry()) * job_.banks / perColour;
        const int passes = std::clamp(job_.passes, 1, PrintJobMotion::kMaxPasses);
        // Only the steps of the passes in use are searched. The lower clamp of 1 keeps that range
        // from being empty.
        const int32_t smallest = *std::min_element(job_.mediaSteps.begin(), job_.mediaSteps.begin() + passes);
        // Limited to 90 percent of the shortest step, so that the anticipation stays below each
        // feed of the job: a shortest step of 1000 allows 900.
        job_.YAnticipation = std::min(yAnt, smallest * 90 / 100);
    }
    Log("Anticipation: X=%.2f Y=%.2f [mm]", static_cast<float>(XMm(job_.XAnticipation)),
        static_cast<float>(YMetres(job_.YAnticipation) * 1000));
}

void PrintJobControl::ComputeWindow(int32_t ramp, int32_t widthMm) {
    // An unset firing resolution is treated as 600.
    const double firing = job_.firingResolution > 0 ? job_.firingResolution : 600;
    // The margin must hold the ramp, and is never less than a distance that grows as the firing
    // resolution falls: about 27.4 mm at 600 and 49.7 mm at 300.
    const int32_t margin = std::max(ramp, XPulses(13411.2 / firing + 5));
    // Carriage position at which the print begins. The three window variants below are all laid
    // out from it.
    const int32_t base =
        PInt("Motion.Carriage.PrintingPosition") + job_.xOffset + XPulses(P("Status.PrintStart"));
    // The head row span is in units of 1/600 inch: a value of 1200 is 2 inches, or twice Rx() in
    // pulses.
    const int32_t span =
        static_cast<int32_t>(std::trunc(job_.headRowSpan * kMmPerInch / 600 * Rx() / kMmPerInch));
    if (control_.Options().uv) {
        // This replaces what ComputeAnticipation stored, which is why the window is computed after
        // it.
        job_.XAnticipation = 0, job_.YAnticipation = 0;
        const int32_t m = std::max(margin, XPulses(230));
        const int32_t start = base - m - XPulses(50);
        // The margin is taken twice because start lies one margin before the print; the other is
        // the room behind it.
        const int32_t end = start + XPulses(widthMm) + XPulses(640) + 2 * m;
        job_.x_start = start, job_.x_end = end;
        job_.lampPower = static_cast<int32_t>(ZRFparm::ById(kUvLampPower).Value());
        // Two stretches of the stroke, mirrored: the first leaves out 5 mm at the start and 1020
        // mm at the end, the second the reverse.
        job_.uvWindows = {start + XPulses(5), end - XPulses(1020), start + XPulses(1020), end - XPulses(5)};
        plotter_.legacyInk.uvPower = job_.lampPower;
        for (size_t i = 0; i < job_.uvWindows.size(); ++i)
            plotter_.legacyInk.uvPositions[i] = job_.uvWindows[i];
        Log("UV left: %d,%d - UV right: %d,%d", job_.uvWindows[0], job_.uvWindows[1], job_.uvWindows[2],
            job_.uvWindows[3]);
        control_.Settings().ApplyChannelSettings(true, true);
    } else if (P("Motion.CarriageLamps.Installed") == 0) {
        // Without lamps the carriage travels its own span further, so that its last heads also
        // clear the far edge of the print. On the near side the head row span is added to the
        // margin.
        job_.x_end = base + CarriageSpan() + XPulses(widthMm) + margin;
        job_.x_start = base - (margin + span);
    } else {
        job_.XAnticipation = 0, job_.YAnticipation = 0;
        // The margin is widened to the lamp's size plus its offset if the ramp needs less, so the
        // lamps get past the print as well.
        const int32_t m =
            std::max(margin, XPulses(P("Motion.CarriageLamps.Size") + P("Motion.CarriageLamps.Offset")));
        const double box = P("Motion.CarriageLamps.HeadsBoundingBox");
        job_.x_end = base + XPulses(box) + XPulses(widthMm) + m;
        job_.x_start = base - (m + span);
        if (ZRFdrv* x = plotter_.xAxisDrv) {
            // The forward stretch opens once the heads' box and the lamp offset have passed the
            // start and closes 5 mm before the end; the reverse stretch mirrors it.
            const double n = box + P("Motion.CarriageLamps.Offset");
            drives_.SetPositionRegister(*x, true, job_.x_start + XPulses(n), job_.x_end - XPulses(5));
            drives_.SetPositionRegister(*x, false, job_.x_start + XPulses(5), job_.x_end - XPulses(n));
        }
    }
}

// Works on the window from ComputeWindow and must run after it. A setting of 0 leaves that side
// alone.
void PrintJobControl::ApplyOverrun() {
    if (const double mm = P("Settings.Carriage.XOverRunMMstart"); mm != 0) {
        const int32_t s = job_.x_start - XPulses(mm);
        const int32_t limit = PInt("Motion.Carriage.MinPulsesLimit");
        // Beyond the limit the job is put into the aborting state and x_start keeps its value. At
        // 2540 pulses per inch, a start of 5000 with an overrun of 20 mm gives 3000; a limit of
        // 3500 rejects it as 5 mm out of range.
        if (s < limit) {
            link_.SetJobState(JOB_ABORTING);
            Log("x_start out of range %d / %d (%.0fmm)", s, limit, XMm(limit - s));
            link_.RaiseError(kXStartOverrun, 0, 0);
        } else {
            job_.x_start = s;
            Log("X start movement overrun x_start=%d", s);
        }
    }
    if (const double mm = P("Settings.Carriage.XOverRunMMend"); mm != 0) {
        // Checked even if the start was rejected, so both errors can be raised for one job.
        const int32_t e = job_.x_end + XPulses(mm);
        const int32_t limit = PInt("Motion.Carriage.MaxPulsesLimit");
        if (e > limit) {
            link_.SetJobState(JOB_ABORTING);
            Log("x_end out of range %d / %d (%.0fmm)", e, limit, XMm(e - limit));
            link_.RaiseError(kXEndOverrun, 0, 0);
        } else {
            job_.x_end = e;
            Log("X end movement overrun x_end=%d", e);
        }
    }
}

void PrintJobControl::EstimateSpeed(const Kinematics& x, const Kinematics& y) {
    // The first step stands for the feed of the whole job.
    const double feed = YMetres(job_.mediaSteps[0]);
    const double dist = XMm(job_.x_end - job_.x_start) / 1000;
    Log("-----> CarriageDistance=%.3f [m]", dist);
    // For the log only; the estimate uses the time with the anticipation taken off the distance.
    const auto full = ComputeMoveTime(dist, x.speed, x.acc, x.dec, x.jerk);
    Log("-----> CarriageMoveTime without anticipation=%.3f [s]", full.value_or(0));
    const auto move = ComputeMoveTime(dist - XMm(job_.XAnticipation) / 1000, x.speed, x.acc, x.dec, x.jerk);
    Log("-----> CarriageMoveTime=%.3f [s]", move.value_or(0));
    Log("-----> MediaFeedingDistance=%.3f [m]", feed);
    const auto feedTime = ComputeMoveTime(feed, y.speed, y.acc, y.dec, y.jerk);
    Log("-----> MediaFeedingTime without anticipation=%.3f [s]", feedTime.value_or(0));
    // Stays empty when a move time it needs cannot be computed, which the test further down turns
    // into no estimate.
    std::optional<double> between;
    if (job_.WithoutOverlap()) {
        Log("----->MONODIRECTIONAL >>>>>");
        const auto back = ComputeMoveTime(dist, x.back, x.acc, x.dec, x.jerk);
        Log("-----> CarriageBackTime=%.3f - CarriageBackSpeed=%.3f [m/s]", back.value_or(0), x.back);
        // Without overlap a pass costs the printing stroke and the full return stroke, and the
        // feed time is added on top later.
        if (move && back) between = *move + *back;
        Log("-----> TimeBetweenPasses=%.3f [s] (CarriageMoveTime+CarriageBackTime)", between.value_or(0));
    } else {
        Log("----->BIDIRECTIONAL >>>>>");
        const auto yAnt = ComputeMoveTime(feed - YMetres(job_.YAnticipation), y.speed, y.acc, y.dec, y.jerk);
        // The part of the feed that overlaps the carriage is taken off: a move of 1.0 s, a feed of
        // 0.4 s and 0.3 s without the anticipated part leave 0.9 s.
        if (move && feedTime && yAnt) between = *move - (*feedTime - *yAnt);
        Log("-----> MediaFeedingTime=%.3f [s] (y_time_ant=%.3f [s])", feedTime.value_or(0), yAnt.value_or(0));
        Log("-----> TimeBetweenPasses=%.3f [s] (CarriageMoveTime-(MediaFeedingTime-y_time_ant))",
            between.value_or(0));
    }
    // On this path average_speed keeps its earlier value and the moving roll gets no new speed.
    if (!between || *between == 0 || !feedTime || *feedTime == 0 || *feedTime + *between <= 0) {
        Log("Not possible to calculate Kfw.printjob.average_speed ");
        return;
    }
    // Metres fed per pass over the time of a pass: 0.1 m in 0.4 s plus 0.9 s is about 0.077 m/s,
    // or 277 m/h.
    float speed = static_cast<float>(feed / (*feedTime + *between));
    if (Model() == model::kMiniVesto && job_.direction == 0 && job_.passes == 1) speed *= 1.2f;
    // MediaFeed copies this value into the media speeds before each feed it commands.
    job_.average_speed = speed;
    if (plotter_.movingRollDrv != nullptr) drives_.SetReturnSpeed(*plotter_.movingRollDrv, speed);
    Log("----->Kfw.printjob.average_speed=%.3fm/s (%.3fm/h)", speed, speed * 3600);
}
