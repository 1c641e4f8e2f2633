#pragma once
// A cycle callback that runs one member function: the automation calls a callback with the pointer it
// was registered with, and MemberCycle<&Owner::Step> turns that pointer back into the owner and runs
// Step on it. A class names its callbacks as constants:
//
//   static const CycleCallback DryerCycle;                                     // in the class
//   const CycleCallback Cycles::DryerCycle = MemberCycle<&Cycles::Dryer>;      // in its source
//   plotter.AddCycleCallback(Cycles::DryerCycle, &cycles);
#include "devices/base/zrf_auto.h"

namespace member_cycle {
template <class Member>
struct Owner;
template <class T>
struct Owner<void (T::*)()> {
    using Type = T;
};
}  // namespace member_cycle

template <auto Step>
void MemberCycle(void* self) {
    using Owner = typename member_cycle::Owner<decltype(Step)>::Type;
    (static_cast<Owner*>(self)->*Step)();
}
