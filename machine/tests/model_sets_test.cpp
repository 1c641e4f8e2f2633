// The model groups against the members the machine's documentation lists for each.
#include "machine/model/model_sets.h"

#include <gtest/gtest.h>

#include <set>

#include "machine/model/model_table.h"

namespace {

// Membership is probed one id at a time against a plain std::set, so a model missing from a group
// and a model wrongly added to it both fail, and the message names the group and the id. A new
// model id needs its place in the rows here as well as in the groups.
TEST(ModelSets, EachSetHoldsExactlyItsListedModels) {
    const struct {
        const char* name;
        model::Set set;
        std::set<int> members;
    } cases[] = {
        {"legacy motion", model::kLegacyMotion, {0, 1, 2}},
        {"legacy units (set A)", model::kSetA, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
        {"PMU (set B)", model::kSetB, {8, 10, 11, 12, 13, 14}},
        {"washer (set C)", model::kSetC, {0, 1, 2, 3, 4, 5, 6, 12, 13}},
        {"set D", model::kSetD, {10, 11, 14}},
        {"built-in winder", model::kBuiltinWinder, {8, 10, 11, 14}},
        {"wiper drive", model::kWiperDrive, {10, 11, 12, 13, 14}},
        {"VQ4 family", model::kVq4Family, {7, 9, 10, 11}},
        {"VQK'20 configuration", model::kVqk20Config, {12, 13}},
        {"head pairs", model::kHeadPairs, {4, 7, 10, 14}},
        {"from the VQ4'16 on", model::kLate, {10, 11, 12, 13, 14}},
        {"from the VQ3 on", model::kVq3AndLater, {8, 9, 10, 11, 12, 13, 14}},
        {"legacy washer", model::kLegacyWasher, {0, 1, 2, 3, 4, 5, 6}},
        {"every model", model::kAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"before the VQ4", model::kBeforeVq4, {0, 1, 2, 3, 4, 5, 6}},
        {"up to the VQ4", model::kUpToVq4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"up to the VQ3", model::kUpToVq3, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"Motion3 variant", model::kLegacyMotion3, {3, 5, 6}},
        {"legacy wiper", model::kLegacyWiper, {3, 4, 5, 6, 7, 9}},
        {"venturi ink supply", model::kVenturiInkSupply, {1, 3, 4, 5, 6, 7, 9}},
        {"no X driver fault check", model::kNoXDriverFaultCheck, {0, 1}},
        {"moving roll without modes", model::kMovingRollWithoutModes, {0, 1, 2, 4}},
        {"fold sensors", model::kFoldSensors, {3, 4, 5, 6, 12, 13}},
        {"media present input", model::kMediaPresentInput, {0, 1, 2, 3, 4, 5, 6, 7, 12, 13}},
        {"vacuum plate", model::kVacuumPlate, {7, 8, 9, 10, 11, 14}},
        {"forward feed only", model::kForwardFeedOnly, {7, 8, 9}},
        {"X without limit switches", model::kXWithoutLimitSwitches, {8, 12, 13}},
        {"Z limit switches", model::kZLimitSwitches, {0, 1, 2, 3, 5, 6}},
        {"Z brake", model::kZBrake, {8, 10, 11, 14}},
        {"wiper water tank", model::kWiperWaterTank, {8, 10, 11, 12, 13, 14}},
        {"waste tank input", model::kWasteTankInput, {8, 10, 11, 14}},
        {"belt heater option", model::kBeltHeaterOption, {1, 4, 5, 6, 12}},
        {"ink dust exhauster", model::kInkDustExhauster, {7, 12, 13}},
        {"VQ4'16 configuration (set D)", model::kVq4_16Config, {10, 11, 14}},
        {"half-resolution heads", model::kHalfResolutionHeads, {4, 7, 10, 14}},
        {"head controller boards", model::kHeadBoards, {0, 1, 2, 3}},
        {"legacy supply from channel 0", model::kLegacySupplyFromChannel0, {4, 5, 6, 7, 9}},
        {"tank pairs", model::kTankPairs, {7, 9, 10, 11, 14}},
        {"common outlet valve", model::kCommonOutletValve, {4, 7, 9}},
        {"legacy wiper without end", model::kLegacyWiperWithoutEnd, {4, 7, 9}},
    };
    // Ids run from -2 to 16, two beyond each end of the listed ids 0 to 14. For -1 or 15 no row
    // has a member, so count() gives 0 and Has() must answer false there too instead of matching
    // some other model.
    for (const auto& c : cases)
        for (int m = -2; m < 17; ++m)
            EXPECT_EQ(c.set.Has(m), c.members.count(m) == 1) << c.name << " model " << m;
    // The rows above check these three groups under their letter names only; equality carries the
    // same members over to the second name, so the two names cannot drift apart unnoticed.
    EXPECT_EQ(model::kSetA, model::kLegacyUnits);
    EXPECT_EQ(model::kSetB, model::kPmu);
    EXPECT_EQ(model::kSetC, model::kWasher);
}

// Each constant is used as an index into ModelNames(), which ties the numeric ids to the order of
// the name table. Inserting a name in the middle of the table would shift the later ones and fail
// here.
TEST(ModelSets, NamedModelsAreTheModelTablesIds) {
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"VQK", model::kVqk},
        {"VQ6", model::kVq6},
        {"VQK2", model::kVqk2},
        {"VQKevo", model::kVqkEvo},
        {"VQ5evo", model::kVq5Evo},
        {"VQ6evo", model::kVq6Evo},
        {"VQ7", model::kVq7},
        {"VQ4", model::kVq4},
        {"VQ3", model::kVq3},
        {"VQ4x", model::kVq4x},
        {"VQ4'16", model::kVq4_16},
        {"VQ4evo'17", model::kVq4Evo17},
        {"MiniVesto", model::kMiniVesto},
        {"VQK'20", model::kVqk20},
        {"VQ3evo", model::kVq3Evo},
    };
    // The list is fetched once and indexed below by the constants themselves.
    const std::vector<std::string> names = ModelNames();
    // This must be an ASSERT: the next loop indexes the vector by id without a bounds check, and a
    // shorter table would be read past its end.
    ASSERT_EQ(names.size(), static_cast<size_t>(model::kCount));
    for (const auto& c : cases) EXPECT_EQ(names[static_cast<size_t>(c.id)], c.name);
}

}  // namespace
