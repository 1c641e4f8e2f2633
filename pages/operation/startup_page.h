#pragma once
// The page the main panel shows first, and whenever the machine does not run: the model's boot picture,
// the Initialize control (offered while the machine waits for its homing and initialisation), the
// Maintenance control, the halt, safety-bus and emergency icon, and the status line: what stops the
// machine (the emergency in red, a halt, an open cover, a fold or a failed external unit in yellow),
// else the progress of motion control. On the machines with a safety controller it shows the
// controller's status texts, offers the bus's teach and checks the controller's configuration version
// once a run; in the simulator it offers the choice of the model.
#include <cstdint>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/change_watch.h"
#include "printer/printer.h"

class UI_PAGE_StartupPage : public ZRFpage {
  public:
    // The controller's status texts: this many lines from this id.
    static constexpr int kSafetyTextLines = 24;

    UI_PAGE_StartupPage();

    void BuildControls(ZRFpage* target) override;
    void Draw(ZRFwnd* window) override;
    // The controller's text lines in yellow; with the emergency engaged a running test print ends.
    void OnEnter() override;
    // The web's power-off is no longer allowed.
    void OnLeave() override;
    // Allows the web's power-off; in the PMU test mode shows the ink supply page on the fifth update
    // while the machine waits for Initialize; shows "LocalModePage" once the machine runs; else builds
    // the page again when a safety flag, the safety bus, the machine status or the teach flag changed,
    // and shows the status line, the controller's version check and its status texts.
    void OnUpdate(bool blink) override;
    // Initialize: the initialisation is requested and the page is built again without the control.
    // The emergency icon and the teach control: the safety bus's teach. The model choice: the program
    // restarts with the new model.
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

    // The bitmap of the emergency icon(s) (id 3) in the order they are built: the halt, then the broken
    // safety bus or the emergency; none when nothing applies.
    static std::vector<const char*> EmergencyIcons(const printer::PrinterView& printer);

    // The safety controller's configuration version against the one stored in "Options.SafetyPLCvers"
    // (the parameter's value), once a run: an unsupported version raises error 206, a changed one is
    // stored and machine control restarts. Nothing before the controller reports its version.
    enum class VersionCheck { kNotYet, kSame, kUnsupported, kChanged };
    static VersionCheck CheckVersion(int reported, int stored);

    // The parameters backups the simulator's "Load parameters" offers: those in the working folder
    // ("*.vqx", "*.vqbk"), then those on the removable drive ("D:/…"), at most 32.
    static std::vector<std::string> OfferedBackups();

  private:
    // The simulator's "Load parameters": a backup chosen from a list is restored and the program starts
    // again with the model it runs now; a list closed without a choice changes nothing.
    void LoadParameters(printer::Printer& printer);
    void BindWatches(const printer::PrinterView& printer);
    // A watch saw a change: the page is built again.
    bool WatchesChanged(const printer::PrinterView& printer);
    void ShowStatusLine(const printer::PrinterView& printer);
    void CheckSafetyController(printer::Printer& printer);

    bool initializeBuilt_ = false;  // the last BuildControls created the Initialize control
    FlagWatch safetyFlags_, busFlags_, teachFlag_;
    ChangeWatch machineStatus_;
    // For the life of the program (the page is one object): the PMU test mode's updates, and the
    // safety controller's version once checked (-1 before).
    int pmuTestUpdates_ = 0;
    int checkedSafetyVersion_ = -1;
};

// The name the start-up page is registered under ("StartupPage").
const char* StartupPageName();
