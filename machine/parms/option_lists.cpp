/*
 * Picks the widener and dryer choice texts for a machine model and counts the texts of a list. A
 * parameter stores the index of its text, so reordering a list changes the meaning of values
 * already saved.
 */
#include "machine/parms/option_lists.h"
#include "machine/model/model_sets.h"

namespace optionlists {

namespace {

constexpr const char* kWidener[] = {"Not installed", "ZR Widener", "E+L Widener", nullptr};
// A prefix of kWidener, so 0 and 1 mean the same on each model.
constexpr const char* kWidenerTwo[] = {"Not installed", "ZR Widener", nullptr};

constexpr const char* kDryerBuiltIn[] = {"Not installed", "Built-in Arco-X", "Bren-X V1.0", "Bren-X V1.5",
                                         nullptr};
constexpr const char* kDryerWithSensor[] = {"Not installed", "Installed", "Installed with sensor", nullptr};
constexpr const char* kDryerFanHeater[] = {"Not installed", "Fan heater", nullptr};
constexpr const char* kDryerLinked[] = {"Not installed", "ZR Kelv-X", "3rd party via RE-Dodo", nullptr};

}  // namespace

const char* const* WidenerList(int model) {
    return model::kVqk20Config.Has(model) ? kWidener : kWidenerTwo;
}

// A dryer value has meaning only together with the model: 1 is the fan heater on kVq3Evo but the
// Arco-X in the default list.
const char* const* DryerList(int model) {
    switch (model) {
        case model::kVq4:
        case model::kVq4x:
            return kInstalled;
        case model::kVq3:
            return kDryerWithSensor;
        case model::kVq4_16:
        case model::kVq4Evo17:
        case model::kVq3Evo:
            return kDryerFanHeater;
        case model::kMiniVesto:
        case model::kVqk20:
            return kDryerLinked;
        default:
            return kDryerBuiltIn;
    }
}

size_t Count(const char* const* list) {
    size_t n = 0;
    while (list && list[n]) ++n;
    return n;
}

}  // namespace optionlists
