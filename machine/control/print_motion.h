#pragma once
// The arithmetic of the print-job motion profile: the trapezoid-with-jerk travel times of the carriage and
// the belt, how much of a media feed may overlap the carriage reversal, and the model and speed tables
// the carriage speeds come from. Pure functions; lengths in metres, speeds in m/s, accelerations in m/s²,
// jerk times in seconds.
#include <array>
#include <cstdint>
#include <optional>

namespace printmotion {

// Carriage speed of each speed class, mm/s.
inline constexpr std::array<double, 4> kClassSpeed{2540.0 / 3, 1270.0, 2540.0 * 2 / 3, 2540.0};
inline constexpr int kSpeedClasses = 4;

// The carriage of a model: top speed, the drive range it runs at ("Motion.Carriage.MaxSpeedRange"; 0
// keeps the parameter) and the millimetres per motor revolution (0: not sent).
struct CarriageModel {
    double topSpeed = 1.9;  // m/s
    int32_t speedRange = 0;
    double millimetresPerRound = 0;
};
// `printingWidth` is "Motion.Carriage.PrintingWidth" in millimetres (model 11 runs slower on some widths).
CarriageModel CarriageModelOf(int model, double printingWidth);
// Models 8 and 10 to 14 have a servo carriage; the others the legacy motion unit.
bool HasServoCarriage(int model);

// Jerk limitation of the belt by passes on models 12 and 13, milliseconds (0 beyond the table).
int32_t BeltJerkForPasses(int passes);

// Length of a ramp up to speed v at acceleration a with a jerk time: a / 2 × (v / a + jerk / 2)².
// 0 when a is not positive.
double RampLength(double v, double a, double jerk);

// Time of a move over `distance`: acceleration and deceleration ramps with the jerk time and the rest at
// constant speed. None when a speed, acceleration or deceleration is not positive (nothing to compute).
std::optional<double> ComputeMoveTime(double distance, double speed, double acc, double dec, double jerk);

// Media distance covered in the last `window` seconds of a feed of length `step`: the part of the feed
// that may overlap the carriage reversal. Never more than the step (step − 0.003 when it would be, and
// never below 0); 0 when a speed, acceleration or deceleration is not positive.
double ComputeAnticipationLength(double window, double step, double v, double acc, double dec, double jerk);

// Drive speed (or acceleration) units of a drive with `motorResolution` counts per revolution to m/s (or
// m/s²) on an axis of `pulsesPerInch`: trunc(units / 60) × resolution / pulses per metre.
double DriveUnitsToMetric(int32_t units, double motorResolution, double pulsesPerInch);

// Millimetres to encoder pulses on an axis of `pulsesPerInch`.
int32_t MmToPulses(double millimetres, double pulsesPerInch);

}  // namespace printmotion
