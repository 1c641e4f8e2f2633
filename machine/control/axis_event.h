#pragma once
// A driver axis's completion event as a command slot holds it: the slot keeps a reference on the
// driver, so releasing the driver elsewhere never leaves the slot dangling.
#include <memory>

#include "oslayer/sync/waitable.h"

class ZRFdrv;

// Null for a null driver or an axis outside 0-5.
std::shared_ptr<os::Event> AxisCompletionEvent(ZRFdrv* driver, int axis);
