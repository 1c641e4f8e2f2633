#pragma once
// The base of the modal windows that open over the main panel (floating page, message box, popup
// list, on-screen keyboard): each covers the whole screen, draws a blurred or dimmed copy of the
// screen behind its content, runs its own message loop on the UI thread and closes when the loop
// ends. While it is open the windows below it take no input and draw nothing on the screen.
#include <cstdint>
#include <functional>
#include <string_view>

#include "frameworklib/ui/zrf_wnd.h"

class ZRFdialog : public ZRFwnd {
  public:
    // Event times and timers on the main panel's clock.
    ZRFdialog();

    // Opens the window over the main panel, builds it, runs the modal loop and closes the window;
    // the result is the loop's code. Without a main panel window nothing opens and the result is
    // `noWindowResult`.
    int RunModal(int noWindowResult = 0);
    bool CoversScreen() const override { return true; }

    // Called on the UI thread with each dialog once it is drawn, before its loop runs: the page pictures
    // picture the windows a press opens, and close them (a dialog ended here closes without waiting for
    // input). None in the program.
    using OpenedHook = std::function<void(ZRFdialog&)>;
    static void SetOpenedHook(OpenedHook hook);

  protected:
    // The backdrop and the content, drawn while drawing is disabled; the widgets are painted after.
    virtual void Build() = 0;
    // After the loop, before the window closes.
    virtual void Finish() {}

    // A key or button of the dialog at pixel position and size, bound to no parameter; the window
    // owns it.
    ZRFwidget* AddButton(int x, int y, int w, int h, std::string_view caption, std::string_view image, int id,
                         uint32_t style, bool visible = true);
    // The floating backdrop of the floating page and the wide keyboard: the screen blurred in the
    // rectangle, a shadow around it and the skin's floating ground stretched over it.
    void PrepareFloatingBackground(int x, int y, int w, int h);

  private:
    // Closes the window; returns the code.
    int FinishClosed(int code);
};

// The skin bitmap "ZRF" + name (with an optional size suffix such as "[40, 40]").
const os::Surface* FrameworkSkinBitmap(std::string_view name);

// Selects the skin font of the style's bits 3 to 5 into the context when the font table has it.
void SelectStyleFont(ZRFdc& dc, uint32_t style);
