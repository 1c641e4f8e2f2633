#pragma once
// The printer models by name and the groups of models that behave alike. Code that tells models apart
// asks these sets (or compares with a named model) rather than comparing model numbers.
#include <cstdint>
#include <initializer_list>

namespace model {

// The model ids of the model table.
enum Id : int {
    kVqk = 0,
    kVq6 = 1,
    kVqk2 = 2,
    kVqkEvo = 3,
    kVq5Evo = 4,
    kVq6Evo = 5,
    kVq7 = 6,
    kVq4 = 7,
    kVq3 = 8,
    kVq4x = 9,
    kVq4_16 = 10,
    kVq4Evo17 = 11,
    kMiniVesto = 12,
    kVqk20 = 13,
    kVq3Evo = 14,
};

inline constexpr int kCount = 15;

// A set of model ids; an id outside 0 to 14 belongs to no set.
class Set {
  public:
    constexpr Set(std::initializer_list<int> models) {
        for (const int m : models) bits_ |= Bit(m);
    }
    constexpr bool Has(int model) const { return (bits_ & Bit(model)) != 0; }
    constexpr bool operator==(const Set&) const = default;

  private:
    static constexpr uint32_t Bit(int model) { return model >= 0 && model < kCount ? 1u << model : 0u; }
    uint32_t bits_ = 0;
};

// Every model.
inline constexpr Set kAll{kVqk, kVq6,  kVqk2,   kVqkEvo,   kVq5Evo,    kVq6Evo, kVq7,   kVq4,
                          kVq3, kVq4x, kVq4_16, kVq4Evo17, kMiniVesto, kVqk20,  kVq3Evo};
// The legacy motion unit drives the axes and closes the capping: models 0 to 2.
inline constexpr Set kLegacyMotion{kVqk, kVq6, kVqk2};
// The older models whose whole device tree is the two legacy boards: 0 to 7 and 9.
inline constexpr Set kLegacyUnits{kVqk, kVq6, kVqk2, kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kVq4, kVq4x};
// One pressure management unit serves the whole ink circuit: 8 and 10 to 14.
inline constexpr Set kPmu{kVq3, kVq4_16, kVq4Evo17, kMiniVesto, kVqk20, kVq3Evo};
// Models with a washer: 0 to 6, 12 and 13.
inline constexpr Set kWasher{kVqk, kVq6, kVqk2, kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kMiniVesto, kVqk20};
// The built-in winder and unwinder: 8, 10, 11 and 14.
inline constexpr Set kBuiltinWinder{kVq3, kVq4_16, kVq4Evo17, kVq3Evo};
// The wiper has a drive of its own: 10 to 14.
inline constexpr Set kWiperDrive{kVq4_16, kVq4Evo17, kMiniVesto, kVqk20, kVq3Evo};
// The VQ4 family: 7, 9, 10 and 11.
inline constexpr Set kVq4Family{kVq4, kVq4x, kVq4_16, kVq4Evo17};
// The models from the VQ4'16 on: 10 to 14.
inline constexpr Set kLate{kVq4_16, kVq4Evo17, kMiniVesto, kVqk20, kVq3Evo};
// The VQ3 and every model after it: 8 to 14.
inline constexpr Set kVq3AndLater{kVq3, kVq4x, kVq4_16, kVq4Evo17, kMiniVesto, kVqk20, kVq3Evo};
// The models before the VQ4: 0 to 6.
inline constexpr Set kBeforeVq4{kVqk, kVq6, kVqk2, kVqkEvo, kVq5Evo, kVq6Evo, kVq7};
// The models up to the VQ4: 0 to 7.
inline constexpr Set kUpToVq4{kVqk, kVq6, kVqk2, kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kVq4};
// The models up to the VQ3: 0 to 8.
inline constexpr Set kUpToVq3{kVqk, kVq6, kVqk2, kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kVq4, kVq3};
// The washer of the legacy boards: the models before the VQ4.
inline constexpr Set kLegacyWasher = kBeforeVq4;
// The legacy motion unit in its Motion3 variant (wiper end sensor and speed check, legacy winders,
// S encoder, moving-roll modes): 3, 5 and 6.
inline constexpr Set kLegacyMotion3{kVqkEvo, kVq6Evo, kVq7};
// The legacy boards' wiper after the first models, with its start sensor: 3 to 7 and 9.
inline constexpr Set kLegacyWiper{kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kVq4, kVq4x};
// The legacy ink supply's air pressure comes through a venturi: 1, 3 to 7 and 9.
inline constexpr Set kVenturiInkSupply{kVq6, kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kVq4, kVq4x};
// The legacy motion unit does not check its X driver's fault: 0 and 1.
inline constexpr Set kNoXDriverFaultCheck{kVqk, kVq6};
// The moving pressure roll runs by its option alone, without modes: 0, 1, 2 and 4.
inline constexpr Set kMovingRollWithoutModes{kVqk, kVq6, kVqk2, kVq5Evo};
// Fold sensors with analog readings: 3 to 6, 12 and 13.
inline constexpr Set kFoldSensors{kVqkEvo, kVq5Evo, kVq6Evo, kVq7, kMiniVesto, kVqk20};
// The "media present" input: 0 to 7, 12 and 13.
inline constexpr Set kMediaPresentInput{kVqk,    kVq6, kVqk2, kVqkEvo,    kVq5Evo,
                                        kVq6Evo, kVq7, kVq4,  kMiniVesto, kVqk20};
// The belt holds the media by its vacuum plate and has no pressure roll: 7 to 11 and 14.
inline constexpr Set kVacuumPlate{kVq4, kVq3, kVq4x, kVq4_16, kVq4Evo17, kVq3Evo};
// The panel feeds the media forward only: 7, 8 and 9.
inline constexpr Set kForwardFeedOnly{kVq4, kVq3, kVq4x};
// The X axis has no limit switches of its own: 8, 12 and 13.
inline constexpr Set kXWithoutLimitSwitches{kVq3, kMiniVesto, kVqk20};
// The Z axis has up and down limit switches: 0 to 3, 5 and 6.
inline constexpr Set kZLimitSwitches{kVqk, kVq6, kVqk2, kVqkEvo, kVq6Evo, kVq7};
// The Z axis has a brake that homing and the diagnostics release: 8, 10, 11 and 14.
inline constexpr Set kZBrake{kVq3, kVq4_16, kVq4Evo17, kVq3Evo};
// The wiper's water tank has a level input: 8 and 10 to 14.
inline constexpr Set kWiperWaterTank{kVq3, kVq4_16, kVq4Evo17, kMiniVesto, kVqk20, kVq3Evo};
// The waste tank has a full input: 8, 10, 11 and 14.
inline constexpr Set kWasteTankInput{kVq3, kVq4_16, kVq4Evo17, kVq3Evo};
// The belt heater option: 1, 4, 5, 6 and 12.
inline constexpr Set kBeltHeaterOption{kVq6, kVq5Evo, kVq6Evo, kVq7, kMiniVesto};
// The ink dust exhauster option: 7, 12 and 13.
inline constexpr Set kInkDustExhauster{kVq4, kMiniVesto, kVqk20};
// The models of the VQ4'16 configuration: 10, 11 and 14.
inline constexpr Set kVq4_16Config{kVq4_16, kVq4Evo17, kVq3Evo};
// The models of the VQK'20 configuration, with the safety controller: 12 and 13.
inline constexpr Set kVqk20Config{kMiniVesto, kVqk20};
// Heads grouped in pairs on the head link: 4, 7, 10 and 14.
inline constexpr Set kHeadPairs{kVq5Evo, kVq4, kVq4_16, kVq3Evo};
// Heads that print every second row, 300 dpi across the swathe: 4, 7, 10 and 14.
inline constexpr Set kHalfResolutionHeads{kVq5Evo, kVq4, kVq4_16, kVq3Evo};
// The head controllers are boards of their own on the machine network, unless local controller
// programs are asked for: 0 to 3.
inline constexpr Set kHeadBoards{kVqk, kVq6, kVqk2, kVqkEvo};
// Of the legacy ink supplies, those that feed every channel from channel 0: 4 to 7 and 9.
inline constexpr Set kLegacySupplyFromChannel0{kVq5Evo, kVq6Evo, kVq7, kVq4, kVq4x};
// The ink tanks can be paired ("InkSupply.NumberOftanks") when eight colours are set: 7, 9, 10, 11
// and 14.
inline constexpr Set kTankPairs{kVq4, kVq4x, kVq4_16, kVq4Evo17, kVq3Evo};
// The outlet valves of the ink channels switch together: 4, 7 and 9.
inline constexpr Set kCommonOutletValve{kVq5Evo, kVq4, kVq4x};
// The legacy boards' wiper without its end position, which parks in its own mode: 4, 7 and 9.
inline constexpr Set kLegacyWiperWithoutEnd{kVq5Evo, kVq4, kVq4x};

// The model sets of the mechanical parameters catalogue.
inline constexpr Set kSetA = kLegacyUnits;
inline constexpr Set kSetB = kPmu;
inline constexpr Set kSetC = kWasher;
inline constexpr Set kSetD = kVq4_16Config;

// The head columns that print one swathe together: 4 on model 8, 2 on the head-pair models, else 1.
inline constexpr int HeadGroupSize(int model) {
    return model == kVq3 ? 4 : kHeadPairs.Has(model) ? 2 : 1;
}

}  // namespace model

inline constexpr bool IsModelIn(int model, model::Set set) {
    return set.Has(model);
}
inline constexpr bool IsLegacyModel(int model) {
    return model::kLegacyMotion.Has(model);
}
inline constexpr bool HasBuiltinWinder(int model) {
    return model::kBuiltinWinder.Has(model);
}
inline constexpr bool IsWasherModel(int model) {
    return model::kWasher.Has(model);
}
inline constexpr bool HasWiperDrive(int model) {
    return model::kWiperDrive.Has(model);
}
inline constexpr bool IsPmuModel(int model) {
    return model::kPmu.Has(model);
}
