#pragma once
// An axis's motion settings in their groups: the ramps of a jog, a move and the homing as a drive is set
// up, and a unit's settings of one motion handed to the drive that carries it out.
#include <cstdint>

#include "devices/base/zrf_drv.h"

namespace axis_motions {

struct Ramp {
    int32_t acceleration = 0, deceleration = 0;
};

inline void SetJogRamp(ZRFaxis& a, Ramp ramp) {
    a.jogAcceleration = ramp.acceleration;
    a.jogDeceleration = ramp.deceleration;
}

inline void SetMoveRamp(ZRFaxis& a, Ramp ramp) {
    a.moveAcceleration = ramp.acceleration;
    a.moveDeceleration = ramp.deceleration;
}

// The homing's low and high speed and its ramp.
inline void SetHoming(ZRFaxis& a, int32_t lowSpeed, int32_t highSpeed, Ramp ramp) {
    a.homeLowSpeed = lowSpeed;
    a.homeHighSpeed = highSpeed;
    a.homeAcceleration = ramp.acceleration;
    a.homeDeceleration = ramp.deceleration;
}

// The speed and ramp of a jog, a move or the homing of `from`, given to `to`.
inline void CopyJog(const ZRFaxis& from, ZRFaxis& to) {
    to.jogSpeed = from.jogSpeed.load();
    to.jogAcceleration = from.jogAcceleration.load();
    to.jogDeceleration = from.jogDeceleration.load();
}

inline void CopyMove(const ZRFaxis& from, ZRFaxis& to) {
    to.moveSpeed = from.moveSpeed.load();
    to.moveAcceleration = from.moveAcceleration.load();
    to.moveDeceleration = from.moveDeceleration.load();
}

inline void CopyHoming(const ZRFaxis& from, ZRFaxis& to) {
    to.homeLowSpeed = from.homeLowSpeed.load();
    to.homeHighSpeed = from.homeHighSpeed.load();
    to.homeAcceleration = from.homeAcceleration.load();
    to.homeDeceleration = from.homeDeceleration.load();
}

}  // namespace axis_motions
