#pragma once
// Machine model ids that the head link tells apart (the model table's order), and its log tag.
#include <cstdint>

namespace headmodels {

enum Model : int {
    kVQK = 0,
    kVQ6,
    kVQK2,
    kVQKevo,
    kVQ5evo,
    kVQ6evo,
    kVQ7,
    kVQ4,
    kVQ3,
    kVQ4x,
    kVQ4_16,
    kVQ4evo17,
    kMiniVesto,
    kVQK20,
    kVQ3evo,
};

// Models whose heads print every second row (300 dpi across the swathe).
inline bool IsHalfResolution(int model) {
    return model == kVQ3evo || model == kVQ4 || model == kVQ4_16 || model == kVQ5evo;
}

// The tag of a read or write in its error message: controller index and command code.
inline int32_t Tag(int c, int32_t code) {
    return (c << 16) + code;
}

}  // namespace headmodels
