#pragma once
// A page probe for tests and for the page pictures: the printer's main panel (KfwPanel) on a headless
// 800 × 600 display, with every registered page constructed. It runs against a fake printer and a fake
// shell that it makes and installs (OnFakePrinter), or against the printer and the shell that are
// current (the real program a test made, which it takes as the panel's host). Its timers run on a clock
// that stands still, so that nothing happens by itself: updates and blink ticks come from the caller.
// Messages are handled on the calling thread, which is the panel's UI thread; events that a page hands to
// the asynchronous executor run on its thread.
//
//   PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
//   probe.Fake().Set([](auto& s) { s.machineState = ST_INIT_REQUIRED; s.motion.ready = true; });
//   probe.Show("StartupPage");
//   probe.Press(control::kInitialize);          // a finger at the control's rectangle
//   probe.Fake().Count("RequestInitialization");  // 1
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/model/model_sets.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "pages/shell/fake_shell.h"
#include "pages/shell/kfw_panel.h"
#include "printer/fake/fake_printer.h"

class PageProbe {
  public:
    struct OnFakePrinter {
        int model = model::kVq3;
        // The panel's host; none: the panel's commands that need the program do nothing.
        PanelHost* host = nullptr;
    };
    // What a control shows.
    struct Control {
        int id = 0;
        std::string name;
        std::string text;   // the caption as set, before translation
        std::string shown;  // an input field's value as it shows it
        int value = 0;      // the LED or toggle state
        bool enabled = false, visible = false;
        // A finger on it raises its event: it is shown, takes input and has an id, and it is a button,
        // an input field, a scroll bar or a picture (labels, LEDs and frames only show something).
        bool pressable = false;
        bool parameter = false;                            // bound to the parameter of its id
        bool field = false;                                // an input field (bound: a keyboard edits it)
        std::optional<std::array<uint8_t, 3>> textColour;  // red, green, blue; none: the skin's
        std::optional<std::array<uint8_t, 4>> backColour;  // red, green, blue, alpha
        int x = 0, y = 0, w = 0, h = 0;                    // UI pixels
    };

    // Against the current printer and shell, the panel's host given.
    explicit PageProbe(PanelHost& host);
    // Against a fake printer of the model, installed for the probe's life.
    explicit PageProbe(OnFakePrinter fake);
    ~PageProbe();
    PageProbe(const PageProbe&) = delete;
    PageProbe& operator=(const PageProbe&) = delete;

    // The fake printer and the fake shell; only with OnFakePrinter.
    printer::FakePrinter& Fake() { return *fake_; }
    shell::FakeShell& Shell() { return *fakeShell_; }
    KfwPanel& Panel() { return *panel_; }
    os::ui::HeadlessDisplay& Display() { return display_; }
    // The panel's clock; it moves only when the caller moves it.
    os::TestClock& Clock() { return clock_; }

    // Shows the page registered under `name`, then handles what is pending; false when no page has
    // that name (the shown page stays).
    bool Show(std::string_view name);
    // The name of the page shown; "" when none.
    std::string Shown() const;
    // The names of the pages shown: the page and the pages it includes.
    std::vector<std::string> ShownPages() const;
    // One update of the shown pages (with `blink`, a blink tick), then what is pending.
    void Update(bool blink = false);
    // Presses the control by a pointer down and up at the centre of its widget's rectangle, as a finger
    // would, and handles what follows. False when no visible live widget has that id.
    bool Press(int id);
    // A pointer down and up at (x, y) in UI pixels, and what follows.
    void PressAt(int x, int y);
    // Handles the messages that wait for the panel: its window's input, page switches and commands
    // posted to it.
    void HandlePending();

    // Every live widget of the shown pages, in the window's order; one by id.
    std::vector<Control> Controls() const;
    std::optional<Control> Find(int id) const;
    // The panel's picture as it is on the display; false when it could not be written.
    bool WritePng(const std::filesystem::path& file);

  private:
    void Open(PanelHost* host);

    std::unique_ptr<printer::FakePrinter> fake_;
    std::unique_ptr<shell::FakeShell> fakeShell_;
    // The panel's timers never fire by themselves: updates and blink ticks come from the caller.
    os::TestClock clock_{false};
    os::ui::HeadlessDisplay display_{800, 600};
    std::unique_ptr<KfwPanel> panel_;
};

// Constructs the registered pages (the program's page rows), once per process.
void ConstructPages();
