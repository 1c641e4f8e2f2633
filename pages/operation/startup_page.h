#pragma once
// The page the main panel shows first: the Initialize control, offered while the machine waits for its
// homing and initialisation, and the status line: what stops the machine (the emergency in red, a halt,
// an open cover, a fold or a failed external unit in yellow), else the progress of motion control.
#include <cstdint>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class UI_PAGE_StartupPage : public ZRFpage {
  public:
    UI_PAGE_StartupPage();

    void BuildControls(ZRFpage* target) override;
    // Shows "LocalModePage" once the machine runs; else builds the page again when the Initialize
    // control should appear or go, and shows the progress line of motion control.
    void OnUpdate(bool blink) override;
    // Initialize: the initialisation is requested and the page is built again without the control.
    bool OnEvent(int id, bool async) override;

    // The machine status needs initialising, motion control is ready and not starting, and neither the
    // emergency nor an open cover is reported.
    static bool InitializeOffered(const printer::PrinterView& printer);

    struct StatusLine {
        std::string text;
        uint8_t red = 255, green = 255, blue = 255;
    };
    // The status line for the machine's state. While motion control starts (homing) an open cover, a
    // halt or a fold does not replace the progress text.
    static StatusLine StatusOf(const printer::PrinterView& printer);

  private:
    bool initializeBuilt_ = false;  // the last BuildControls created the Initialize control
};

// The name the start-up page is registered under ("StartupPage").
const char* StartupPageName();
