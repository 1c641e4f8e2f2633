#pragma once
// The position keyboard pages: while the operator types a position parameter of the mechanical page
// into the on-screen keyboard, the keyboard shows one of these pages. Each shows the live position of
// the axis or sensor the parameter refers to, and "Current position" puts that position into the
// keyboard (the keyboard's OK stores it). The carriage (X), carriage height (Z) and wiper pages also move
// their axis.
#include <cstdint>
#include <span>

#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class PositionKeyboard : public ZRFpage {
  public:
    static constexpr int kCurrentValue = 1487;

    void BuildControls(ZRFpage* target) override;
    // "  Current position: <value>".
    void OnUpdate(bool blink) override;
    // "Current position" puts the value into the hosting keyboard; the page's own buttons move.
    bool OnEvent(int id, bool async) override;

    // The position this page shows (reading the encoders refreshes them).
    virtual int32_t Position(const printer::PrinterView& printer) const = 0;

  protected:
    explicit PositionKeyboard(std::span<const PageElement> own) : own_(own) {}
    // The page's own buttons; false for an id that is not one of them.
    virtual bool Move(printer::Printer& /*printer*/, int /*id*/, bool /*pressed*/) { return false; }

  private:
    std::span<const PageElement> own_;
};

class UI_PAGE_X_Encoder_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_X_Encoder_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
    // Left: out of the capping first (the capping opens and the carriage goes to its print start
    // position), then the jog; right: the jog unless the carriage is capped. A release stops the jog.
    bool Move(printer::Printer& printer, int id, bool pressed) override;
};

class UI_PAGE_Z_Encoder_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_Z_Encoder_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
    // Jogs up and down while held; "+0.1" and "-0.1" move a tenth of a millimetre from the present
    // height.
    bool Move(printer::Printer& printer, int id, bool pressed) override;
};

class UI_PAGE_S_Encoder_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_S_Encoder_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
};

class UI_PAGE_Wiper_Encoder_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_Wiper_Encoder_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
    // Home; one step back; a jog while held.
    bool Move(printer::Printer& printer, int id, bool pressed) override;
};

class UI_PAGE_FoldSensor_Abort_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_FoldSensor_Abort_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
};

class UI_PAGE_FoldSensor_Pause_Keyboard : public PositionKeyboard {
  public:
    UI_PAGE_FoldSensor_Pause_Keyboard();
    int32_t Position(const printer::PrinterView& printer) const override;
};

// The names the pages are registered under.
const char* XEncoderKeyboardName();
const char* ZEncoderKeyboardName();
const char* SEncoderKeyboardName();
const char* WiperEncoderKeyboardName();
const char* FoldAbortKeyboardName();
const char* FoldPauseKeyboardName();
