/*
 * Builds a shared pointer to an event inside the driver's axis, whose deleter gives back a driver
 * reference and deletes nothing.
 */
#include "machine/control/axis_event.h"

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_drv.h"

std::shared_ptr<os::Event> AxisCompletionEvent(ZRFdrv* driver, int axis) {
    if (driver == nullptr || driver->Axis(axis) == nullptr) return nullptr;
    ZRFdrv* reference = ZRFauto::RefDriver(driver);
    return {&reference->Axis(axis)->completion,
            [reference](os::Event*) mutable { ZRFauto::ReleaseDriver(&reference); }};
}
