// The error texts of the automation: fieldbus and device errors (registered by the automation start
// before it connects) and the generic axis errors (registered once at application start).
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "frameworklib/app/error_registry.h"

namespace {

// Errors of a device raised by its start-up or its parameter writes; "$u" is the device.
constexpr FieldbusErrorText kDeviceErrors[] = {
    {428, 0, "$u|<Initialization failed>", 0x10},
    {429, 0, "$u|<Invalid firmware>", 0x10},
    {430, 0, "$u|<Upgrade failed>", 0x10},
    {431, 0, "$u|<Missing configuration file>", 0x10},
    {432, 0, "$u|<Device has an invalid configuration>", 0x10},
    {433, 0, "$u|<Invalid configuration data>", 0x10},
    {434, 0, "$u|<Invalid parameter>|", 0x10030},
    {435, 0, "$u|<Device mismatch>", 0x10},
};

// Errors of any axis of any device; "$d" is the device and axis.
constexpr FieldbusErrorText kAxisErrors[] = {
    {501, 0, "$d|<Jog not started>", 0},
    {502, 0, "$d|<Home not started>", 0},
    {503, 0, "$d|<Move not started>", 0},
    {504, 0, "$d|<Jog timeout>", 0},
    {505, 0, "$d|<Home timeout>", 0},
    {506, 0, "$d|<Move timeout>", 0},
    {507, 0, "$d|<Following error>", 0x10},
    {508, 0, "$d|<Home not executed>", 0x10},
    {509, 0, "$d|<Requested position out of range>", 0x32},
    {510, 0, "$d|<Driver halted!>", 0x100},
    {511, 0, "$d|<Driver fault!>", 0},
    {512, 0, "$d|<Limit switch reached>", 0},
    {512, 1, "$d|<Min. limit switch reached>", 0},
    {512, 2, "$d|<Max. limit switch reached>", 0},
    {513, 1, "$d|<Min. software limit reached>", 0},
    {513, 2, "$d|<Max. software limit reached>", 0},
    {514, 0, "$d|<Invalid parameter>", 0},
    {515, 0, "$d|<STO activated while powered>", 0},
};

}  // namespace

void ZRFauto::RegisterAutomationErrors(ErrorRegistry& registry) {
    RegisterFieldbusErrors(registry);
    for (const FieldbusErrorText& e : kDeviceErrors)
        registry.RegisterError(ErrorOwner::AnyUnit(), kNoAxis, e.code, e.sub, 0, 0, e.text, e.flags);
}

void ZRFauto::RegisterAxisErrors(ErrorRegistry& registry) {
    for (const FieldbusErrorText& e : kAxisErrors)
        registry.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, e.code, e.sub, 0, 0, e.text, e.flags);
}
