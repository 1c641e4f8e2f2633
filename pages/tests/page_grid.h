#pragma once
// A control's place in the panel's grid units, to the nearest 0.05, from its pixels.
#include <cmath>

#include "pages/tests/page_probe.h"

inline double Grid(double value) {
    return std::round(value * 20) / 20;
}
inline double GridX(PageProbe& probe, int x) {
    return Grid(double(x - probe.Panel().gridMarginX) / probe.Panel().gridCellWidth);
}
inline double GridY(PageProbe& probe, int y) {
    return Grid(double(y - probe.Panel().gridMarginY) / probe.Panel().gridCellHeight);
}
