#pragma once
// The on-screen keyboard: a modal window bound to one parameter, with a prompt, the value box and a
// numeric or a full key block. Every change of the input is tried on the parameter at once, so OK
// is usable only while the parameter takes the text; OK keeps the value, Esc restores it.
#include <cstdint>
#include <string>
#include <string_view>

#include "frameworklib/ui/zrf_dialog.h"

class ZRFpage;
class ZRFparm;

class ZRFkeyboard : public ZRFdialog {
  public:
    static constexpr int kOk = 10000;
    static constexpr int kEsc = 10001;
    static constexpr int kDef = 10002;
    static constexpr int kBackspace = 10003;
    static constexpr int kClear = 10005;
    static constexpr int kCapsLock = 10006;
    static constexpr int kShiftLeft = 10007;
    static constexpr int kShiftRight = 10008;
    static constexpr int kTitle = 4999;
    static constexpr int kCharacterBase = 10009;  // + the character code
    static constexpr size_t kInputSize = 180;
    static constexpr uint32_t kUpdateTimer = 1;  // the keyboard page's update
    // The lower and upper keys of the full block, pairs by position.
    static constexpr std::string_view kLowerKeys = "()qwertyuiop+*!asdfghjkl#<zxcvbnm.-";
    static constexpr std::string_view kUpperKeys = "[]QWERTYUIOP=%?ASDFGHJKL@>ZXCVBNM:_";

    ZRFkeyboard(std::string_view prompt, ZRFparm& parameter, bool masked);
    ~ZRFkeyboard() override { StopExecutor(); }

    void HandleMessage(os::ui::Message& message) override;
    void OnEvent(int id, int param, bool async) override;
    // A typed character (also from a hardware keyboard): 8 backspace, 13 OK, 27 Esc.
    void TypeCharacter(int ch);
    bool IsInputValid() const { return validity_ != 0; }
    // Puts a value into the parameter (peers notified) and shows it.
    void SetValue(int value);

    const std::string& Input() const { return input_; }
    bool Shift() const { return shift_; }
    bool CapsLock() const { return caps_; }
    // The value box as drawn: its rectangle and the text shown in it.
    os::Rect ValueBox() const { return valueBox_; }
    os::Rect ShownArea() const override { return {geometry_.x, geometry_.y, geometry_.w, geometry_.h}; }
    const std::wstring& ShownValue() const { return shownValue_; }

  protected:
    void Build() override;
    void Finish() override;

  private:
    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0, cellW = 0, cellH = 0, originX = 0, originY = 0, columns = 0, rows = 0;
    };
    void ComputeGeometry();
    void BuildNumericBlock();
    void BuildFullBlock();
    // The y of a grid row of the keyboard.
    int RowY(int row) const { return geometry_.y + geometry_.originY + row * geometry_.cellH; }
    // The keyboard page's widgets in this window, its first update and its update timer.
    void AttachPage();
    void DisableRejectedKeys();
    void Confirm();
    void Backspace();
    void ClearInput();
    void TryInput();
    void RefreshKeys();
    void DrawValueBox();
    void DrawLimits(ZRFdc& dc);

    ZRFparm& parameter_;
    ZRFpage* page_;                       // the parameter's keyboard page, or null
    ZRFwnd* pageWindowBefore_ = nullptr;  // the page's window before it joined this keyboard
    std::string prompt_;
    bool masked_;
    bool numeric_;
    std::string changePrefix_;
    std::string input_;
    uint8_t cursor_ = 0;
    uint8_t validity_ = 2;
    bool shift_ = false, caps_ = false, shiftOnce_ = false;
    Geometry geometry_;
    os::Rect valueBox_;
    os::Rect clearIcon_;
    std::wstring shownValue_;
};
