#pragma once
// Speeds of the axis commands as the drive drivers take them.
#include <algorithm>
#include <cstdint>

namespace dev {

// The speed within the axis's minimum and maximum speeds; a maximum of 0 sets none.
inline int32_t ClampSpeed(int32_t speed, int32_t minimum, int32_t maximum) {
    if (maximum > 0) speed = std::min(maximum, speed);
    return std::max(minimum, speed);
}

// The magnitude with the sign of a direction byte: 1-127 is positive, 0 and the negative values (as a
// signed byte) are negative.
inline int32_t SignedByDirection(int32_t magnitude, uint8_t direction) {
    return static_cast<int8_t>(direction) > 0 ? magnitude : -magnitude;
}

}  // namespace dev
