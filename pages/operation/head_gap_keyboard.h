#pragma once
// The head gap's keyboard page: while the operator types the head gap into the on-screen keyboard,
// "Check height" moves the heads to the gap typed so far, and the arrows jog the carriage left and
// right (the left arrow first opens the capping and leaves the capping position). Only on models 3 to
// 14; on models 0 to 2 the local page moves the heads itself when the gap changes.
#include <cstdint>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/control_ids.h"
#include "printer/printer.h"

class UI_PAGE_HeadGap_Keyboard : public ZRFpage {
  public:
    static constexpr int kCheckHeight = 206;
    static constexpr int kLeft = control::kLeft;
    static constexpr int kRight = control::kRight;

    UI_PAGE_HeadGap_Keyboard();
    void BuildControls(ZRFpage* target) override;
    // Check height takes a press only while the keyboard holds a valid value.
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // What the controls do (the commands wait; the keyboard's loop runs meanwhile). Check height and a
    // pressed arrow act only on a valid keyboard value; a released arrow always ends the jog.
    static void CheckHeight(printer::Printer& printer, bool inputValid);
    static void Arrow(printer::Printer& printer, int id, bool pressed, bool inputValid);

  private:
    bool InputValid() const;
};

// The head gap in millimetres as Z counts: counts per inch ÷ 25.4, plus the height offset.
int32_t HeadGapCounts(double millimetres);

// The name the page is registered under ("HeadGap_Keyboard").
const char* HeadGapKeyboardName();
