/*
 * Works out how long an axis travels and how far a feed gets in its last seconds, from a speed
 * profile of two ramps around a constant stretch. A ramp lasts speed / acceleration plus half the
 * jerk time, in the travel time, the ramp length and the overlap alike, so the three agree. Beside
 * them stand fixed tables picked by model, printing width or pass count, and two unit conversions.
 * Nothing is kept between calls.
 */
#include "machine/control/print_motion.h"
#include "machine/model/model_sets.h"

#include <algorithm>
#include <cmath>

namespace printmotion {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kOverlapMargin = 0.003;  // metres an anticipation stays below its step

// Also turns away NaN and infinity, which a plain test for zero would let through into the
// divisions.
bool Positive(double v) {
    return std::isfinite(v) && v > 0;
}

bool Drivable(double speed, double acc, double dec) {
    return Positive(speed) && Positive(acc) && Positive(dec);
}

}  // namespace

bool HasServoCarriage(int model) {
    return IsPmuModel(model);
}

CarriageModel CarriageModelOf(int model, double printingWidth) {
    switch (model) {
        case model::kVqk:
            return {1.4, 0, 0};
        case model::kVqk2:
            return {1.8, 0, 0};
        case model::kVq3:
            return {2.2, 3850, 34.0};
        case model::kVq4_16:
        case model::kVqk20:
        case model::kVq3Evo:
            return {2.4, 6000, 24.0};
        // A width of 1850 falls in the step at 1800 and gives 2.2; 1800 itself or 1950 falls in
        // none and gives 2.4.
        case model::kVq4Evo17:
            // Widths just above a 200-mm step from 1800 to 3200 run at the lower speed.
            for (int d = 1800; d <= 3200; d += 200)
                if (printingWidth > d && printingWidth <= d + 100) return {2.2, 5500, 24.0};
            return {2.4, 6000, 24.0};
        case model::kMiniVesto:
            return {2.0, 5000, 24.0};
        default:
            return {1.9, 0, 0};
    }
}

int32_t BeltJerkForPasses(int passes) {
    static constexpr std::array<int32_t, 9> kJerk{20, 20, 40, 40, 40, 0, 128, 0, 128};
    if (passes < 0 || passes >= static_cast<int>(kJerk.size())) return 0;
    return kJerk[static_cast<size_t>(passes)];
}

double RampLength(double v, double a, double jerk) {
    if (!Positive(a)) return 0;
    const double t = v / a + jerk / 2;
    return a * 0.5 * t * t;
}

std::optional<double> ComputeMoveTime(double distance, double speed, double acc, double dec, double jerk) {
    if (!Drivable(speed, acc, dec)) return std::nullopt;
    const double h = jerk / 2;
    const double accTime = speed / acc + h;
    const double decTime = speed / dec + h;
    const double accLen = acc * 0.5 * accTime * accTime;
    const double decLen = dec * 0.5 * decTime * decTime;
    // A distance shorter than both ramps leaves no constant stretch but still costs both full ramp
    // times: at speed 1, ramps of 2 and no jerk, 2 m take 2.5 s, while 0.3 m and 0.5 m both take 1
    // s.
    const double constLen = std::max(0.0, distance - decLen - accLen);
    return accTime + constLen / speed + decTime;
}

double ComputeAnticipationLength(double window, double step, double v, double acc, double dec, double jerk) {
    if (!Drivable(v, acc, dec)) return 0;
    const double tA = v / acc + jerk / 2;
    const double tD = v / dec + jerk / 2;
    const double lA = acc * 0.5 * tA * tA;
    const double lD = dec * 0.5 * tD * tD;
    const double tC = std::max(0.0, step - lD - lA) / v;
    const double h = std::min(tA, std::max(0.0, tA - (window - tD - tC)));
    const double c = std::min(tC, std::max(0.0, window - tD));
    // The part of the ramp down that is over before the window opens. With v = 1, dec = 2, no jerk
    // and a window of 0.3, tD is 0.5 and g 0.2, so 0.25 - 0.16 = 0.09 m remain.
    const double g = std::max(0.0, std::min(tD, tD - window));
    const double accelerating = (acc * 0.5 * tA * tA + v * tA) - (acc * 0.5 * h * h + v * h);
    const double constant = v * c;
    const double decelerating = (v * tD - dec * 0.5 * tD * tD) - (v * g - dec * 0.5 * g * g);
    const double result = accelerating + constant + decelerating;
    // A step shorter than the margin grants no overlap rather than a negative one.
    return result > step ? std::max(0.0, step - kOverlapMargin) : result;
}

double DriveUnitsToMetric(int32_t units, double motorResolution, double pulsesPerInch) {
    const auto pulsesPerMetre = static_cast<int64_t>(std::trunc(1000 * pulsesPerInch / kMmPerInch));
    if (pulsesPerMetre <= 0) return 0;
    // The division by 60 is in whole numbers: 119 units count as 1, and 59 as 0.
    return static_cast<double>(units / 60) * motorResolution / static_cast<double>(pulsesPerMetre);
}

int32_t MmToPulses(double millimetres, double pulsesPerInch) {
    // Cuts towards zero, so a move and its reverse have the same size: 10 mm at 1000 pulses per
    // inch give 393, -10 mm give -393.
    return static_cast<int32_t>(std::trunc(millimetres * pulsesPerInch / kMmPerInch));
}

}  // namespace printmotion
