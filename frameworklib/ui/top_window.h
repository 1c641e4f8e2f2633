#pragma once
// A look at the top framework window from any thread. Windows opened one after another may share an
// address; the number of the window's opening tells them apart.
#include <cstdint>
#include <functional>

class ZRFwnd;

// Runs `look` with the top window and the number of its opening (the first window opened is 1), or
// with null and 0 when no window is open. It runs under the window stack's lock: the window stays open
// meanwhile, and `look` must not open or close windows.
void LookAtTopWindow(const std::function<void(const ZRFwnd* window, uint64_t opening)>& look);
