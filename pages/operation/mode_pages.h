#pragma once
// The operator's main screens once the machine runs: the local-mode page (the operator drives the
// machine from the panel) and the remote-mode page (the printer takes jobs from the RIP). Each shows
// the mode buttons and the status line, is built again when the job state changes, and switches to the
// other as soon as the mode changes, whoever changed it. The buttons themselves are the main panel's
// commands.
//
// The local page's status line shows the machine's warnings one at a time (see warning_line.h), an
// ignored one in yellow, and else what the job and the machine do; a press on it offers to ignore an
// ignorable warning. Remote mode is not offered while a blocking warning is present, and the remote page
// leaves remote mode when one comes.
#include <cstdint>
#include <span>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/change_watch.h"
#include "pages/kit/warning_line.h"
#include "printer/printer.h"

class ZRFpanel;

class ModePage : public ZRFpage {
  public:
    // The status lines' texts without a warning to show; `unchanged` is kept where the job state shows
    // nothing new (receiving before the expected line count is known). The remote line blinks what the
    // machine does while printing by the page's blink count.
    static std::string LocalStatusText(const printer::PrinterView& printer, const std::string& unchanged);
    static std::string RemoteStatusText(const printer::PrinterView& printer, uint32_t blinks,
                                        const std::string& unchanged);
    // The texts of the job states that read the same on every page (starting, receiving, heating,
    // aborting), and "<Printing>: n %"; `unchanged` for the others, or while the job's size is unknown.
    static std::string JobStatusText(const printer::PrinterView& printer, int32_t state,
                                     const std::string& unchanged);
    static std::string PrintingText(const printer::PrinterView& printer, const std::string& unchanged);

    // Under the tab row of the dryer program's panel, while that panel is shown.
    void Draw(ZRFwnd* window) override;

  protected:
    // The dryer program's panel is shown over the lower part of the screen.
    static bool DryerPanelShown();
    // The status line; with the dryer program's panel shown a smaller one, without the `lines` that
    // follow it otherwise.
    static void AddStatusLine(ZRFpage& into, std::span<const PageElement> lines);
    // Takes the job state as the one the page is built for.
    void BeginControls();
    // The mode buttons show the page's mode.
    void ShowMode(bool remote);
    // Shows `other` when the machine's mode is not this page's, else the page anew after a job-state
    // change; true when a switch was asked for.
    bool Switched(bool remote, const char* other);
    void SetStatusLine(const std::string& text, bool ignored);

  private:
    ChangeWatch jobState_;
};

class UI_PAGE_LocalModePage : public ModePage {
  public:
    UI_PAGE_LocalModePage();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    // The web's power-off is no longer allowed.
    void OnLeave() override;
    void OnUpdate(bool blink) override;
    // The status line: the ignore question for the shown warning when it may be ignored. Standby, the
    // power-off question, the belt back, and the media fields: a chosen media profile is loaded, a
    // changed head gap, tension or UV power saved to it (on models 0 to 2 the heads then move to the
    // gap, on the panel's executor).
    bool OnEvent(int id, bool async) override;

    // The media tension field is offered: no UV option, models 10, 11 and 14 without a winder type and
    // without the built-in winder and unwinder.
    static bool TensionField(const printer::PrinterView& printer);
    // The media, head gap and media code fields (on model 12 half a cell to the left, with the
    // unwinder's torque).
    static void AddMediaRows(ZRFpage& into, const printer::PrinterView& printer);
    // The belt moves back by "Motion.Belt.MoveBackButtonOffset" millimetres: the feed stops, the washer
    // goes down, the winders follow the belt; the winders' mode is restored whatever the move did.
    static void BeltBack(printer::Printer& printer);
    static void MoveToHeadGap(printer::Printer& printer);
    static constexpr int kWasherWaitSeconds = 30;

  private:
    void AskToIgnore(printer::Printer& printer, ZRFpanel& panel);
    void Changed(printer::Printer& printer, int id, bool async);
    void ShowUnwinder(const printer::PrinterView& printer);
    // The warnings that the page itself reports: the heads not ready, the wiper's water tank empty and
    // the waste tank full.
    static void MarkPageWarnings(printer::Printer& printer);
    void ShowStatusLine(const printer::PrinterView& printer);

    warnings::Rotation rotation_;
};

class UI_PAGE_RemoteModePage : public ModePage {
  public:
    UI_PAGE_RemoteModePage();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;

    // "<Media>: name - <Head gap>: 2.5 - <Media code>: code", on model 12 with the unwinder's force.
    static std::string MediaInfoText(const printer::PrinterView& printer);

  private:
    // Local mode when a blocking warning is present; for an empty ink also the carriage to its park.
    static void LeaveOnBlockingWarning(printer::Printer& printer);

    uint32_t blinks_ = 0;  // blink ticks seen, for the life of the program
};

// The names the pages are registered under ("LocalModePage", "RemoteModePage").
const char* LocalModePageName();
const char* RemoteModePageName();
