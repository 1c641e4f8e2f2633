/*
 * Translates between the packed words of the two boards and the plant's physical values. A step
 * unpacks the received words into the plant's outputs, advances the plant and packs its new
 * readings into the words the boards send. The straight lines between raw and physical values are
 * used in both directions: the regulator's from raw to value, the tank sensors' from value to raw.
 */
#include "simulators/plant/ink_plant_link.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// A sensor's or regulator's straight line between two (raw, value) points.
struct Line {
    double raw0, value0, raw1, value1;
    double Value(double raw) const { return value0 + (raw - raw0) * (value1 - value0) / (raw1 - raw0); }
    uint64_t Raw(double value) const {
        // The inverse of Value, rounded and kept within 16 bits. The positive sensor at 2350 gives
        // 185 + 2350 * 2985 / 4700 = 1677.5, sent as 1678.
        const double raw = raw0 + (value - value0) * (raw1 - raw0) / (value1 - value0);
        return static_cast<uint64_t>(std::clamp(std::round(raw), 0.0, 65535.0));
    }
};
constexpr Line kPositiveSensor{185, 0, 3170, 4700};
constexpr Line kNegativeSensor{180, 0, 598, 689};
constexpr Line kRegulator{0, 0, 2360, 7500};
constexpr uint64_t kRegulatorFeedbackAtZero = 903;

// Ink-supply board, received PDO 1: bits 0-15 the regulator's set point, then the outputs from bit 24.
constexpr int kPressureValve = 25, kVentValve = 26, kVacuumValve = 27, kPositiveLoad = 28, kNegativeLoad = 29;

bool Bit(uint64_t word, int bit) {
    return ((word >> bit) & 1u) != 0;
}

}  // namespace

InkPlantLink::InkPlantLink(std::shared_ptr<KtbBoardModel> inkSupply, std::shared_ptr<KtbMotorModel> carriage,
                           const InkPlant::Settings& settings)
    : inkSupply_(std::move(inkSupply)), carriage_(std::move(carriage)), plant_(settings) {
    // Gives the boards the plant's starting readings before the first step.
    PublishReadings();
}

InkPlant::Outputs InkPlantLink::Outputs() const {
    InkPlant::Outputs out;
    const uint64_t outputs = inkSupply_->received(1);
    out.pressureValve = Bit(outputs, kPressureValve);
    out.ventValve = Bit(outputs, kVentValve);
    out.vacuumValve = Bit(outputs, kVacuumValve);
    out.positiveLoad = Bit(outputs, kPositiveLoad);
    out.negativeLoad = Bit(outputs, kNegativeLoad);
    out.meniscusSetpoint = kRegulator.Value(static_cast<double>(outputs & 0xFFFF));
    // One PWM byte per pump of the front tanks.
    const uint64_t pumps = inkSupply_->received(2);
    // The word has eight bytes, one for each front tank; the pumps of the rear tanks stay off. Any
    // duty other than 0 counts as fully on.
    for (size_t k = 0; k < out.channelOpen.size(); ++k) out.pumpOn[k] = ((pumps >> (8 * k)) & 0xFF) != 0;
    if (carriage_) {
        // The channel's valves: "Vi 1-4", "Vr 1-4", "Vi 5-8", "Vr 5-8".
        const uint64_t valves = carriage_->received(2);
        for (size_t c = 0; c < out.channelOpen.size(); ++c) {
            // The two valves of a channel are four bits apart, in groups of eight: channel 1 has
            // bits 1 and 5, channel 5 has bits 9 and 13. Either one opens the channel.
            const int first = c < 4 ? static_cast<int>(c) : static_cast<int>(c) + 4;
            out.channelOpen[c] = Bit(valves, first) || Bit(valves, first + 4);
        }
    }
    return out;
}

void InkPlantLink::PublishReadings() {
    inkSupply_->setSent(2, static_cast<uint64_t>(plant_.MeniscusRaw() & 0xFFFF) << 16);
    // Three 16-bit fields side by side. Each value is at most 65535, so none spills into its
    // neighbour.
    inkSupply_->setSent(3, kRegulatorFeedbackAtZero | kPositiveSensor.Raw(plant_.PositiveRaw()) << 16 |
                               kNegativeSensor.Raw(plant_.NegativeRaw()) << 32);
    if (!carriage_) return;
    // "Min Level n" and "Max Level n" of the front tanks, in that order.
    uint16_t levels = 0;
    for (int tank = 0; tank < InkPlant::kTanks / 2; ++tank) {
        // Two bits a tank: tank 3 has its low switch at bit 6 and its maximum switch at bit 7.
        if (plant_.TankLow(tank)) levels |= static_cast<uint16_t>(1u << (2 * tank));
        if (plant_.TankMax(tank)) levels |= static_cast<uint16_t>(1u << (2 * tank + 1));
    }
    carriage_->setInputs(levels);
}

void InkPlantLink::Step(std::chrono::milliseconds elapsed) {
    // The readings published afterwards can act on the plant only from the next step on.
    plant_.Step(elapsed, Outputs());
    PublishReadings();
}

}  // namespace sim
