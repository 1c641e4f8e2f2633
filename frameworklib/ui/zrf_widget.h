#pragma once
// The part of a widget record that the window base uses: its place, id, live flag, linked widget,
// owning window and face override. The widget kinds, setters and painting build on it.
#include <cstdint>

class ZRFwnd;

class ZRFwidget {
  public:
    ZRFwidget() = default;
    virtual ~ZRFwidget() = default;
    ZRFwidget(const ZRFwidget&) = delete;
    ZRFwidget& operator=(const ZRFwidget&) = delete;

    // Repaints the widget into its window; the base draws nothing.
    virtual void Paint() {}

    bool live = false;                   // belongs to what its window shows
    bool visible = false;                // drawn when set
    int32_t x = 0, y = 0, w = 0, h = 0;  // screen pixels of the UI design
    int32_t id = 0;                      // control id; 0 = free
    ZRFwidget* linkedWidget = nullptr;   // painted right after this one, hit-tested first
    ZRFwnd* window = nullptr;            // the window that shows it
    int32_t faceOverride = 0;            // 0 none, 1 pressed face, 2 highlight face
};
