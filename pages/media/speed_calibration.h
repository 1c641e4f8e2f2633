#pragma once
// Two small pages of the mechanics: the carriage speed calibration's progress, and the winder test
// panel that the mechanical parameters page includes in its built-in winder section.
//
// The calibration runs on the main window's asynchronous executor, started by the calibration page
// itself when the mechanical page has asked for it, so the UI goes on: the page's update shows each
// step's progress as the calibration advances it, and the back button comes back once the calibration
// has ended (each of its moves is bounded by machine control's command time-out).
#include <atomic>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class UI_PAGE_SpeedCalibration : public ZRFpage {
  public:
    static constexpr int kFirstLabel = 1628;
    static constexpr int kFirstResult = 1638;  // + step entry 0 … 5
    static constexpr int kSteps = 6;
    static constexpr int kBack = 954;
    static constexpr int kRun = 953;  // the start button's id, handed to the executor

    UI_PAGE_SpeedCalibration();
    void BuildControls(ZRFpage* target) override;
    // Hides the back button; starts the calibration when it was asked for.
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // The result text of a step after the page has seen its state: "..." for a running step, "done!"
    // for a done one, nothing new otherwise; and the state the page marks it with.
    struct Shown {
        const char* text;  // null: unchanged
        uint8_t next;
    };
    static Shown Advance(uint8_t state);

    // Asks for a calibration; it starts when the page is entered.
    static void Request() { requested_ = true; }

  private:
    static inline std::atomic<bool> requested_{false};
    std::atomic<bool> running_{false};
};

class UI_PAGE_UnWinderTestPage : public ZRFpage {
  public:
    static constexpr int kAutoMode = 1692;
    static constexpr int kFindDiameters = 1695;

    UI_PAGE_UnWinderTestPage();
    void BuildControls(ZRFpage* target) override;
    // The grid row its column of buttons ends at, counted from the top of the page it joins.
    static double Bottom();
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;
};

// Shows the calibration page, which runs the calibration.
void StartSpeedCalibration();

// The names the pages are registered under ("SpeedCalibration", "UnWinderTestPage").
const char* SpeedCalibrationPageName();
const char* WinderTestPageName();
