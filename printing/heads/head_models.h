#pragma once
// The models whose heads print at half resolution, and the head link's log tag.
#include <cstdint>

#include "machine/model/model_sets.h"

namespace headmodels {

// Models whose heads print every second row (300 dpi across the swathe).
inline bool IsHalfResolution(int model) {
    return model::kHalfResolutionHeads.Has(model);
}

// The tag of a read or write in its error message: controller index and command code.
inline int32_t Tag(int c, int32_t code) {
    return (c << 16) + code;
}

}  // namespace headmodels
