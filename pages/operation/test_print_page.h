#pragma once
// The page shown while the printer prints one of its test patterns: Pause (local mode, the test job
// waits) and Continue (remote mode), Abort, the job's status, the status and unit bar and the feed
// compensation. Once the test has ended the print engine's finish takes the panel back to the page the
// test was started from.
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class UI_PAGE_TestPrintPage : public ZRFpage {
  public:
    static constexpr int kPause = 19;
    static constexpr int kContinue = 21;

    UI_PAGE_TestPrintPage();
    void BuildControls(ZRFpage* target) override;
    // An ended test is finished; else the status line, and Pause pressed while the test job waits.
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // The status line: a fold during the job, the end of the media, else the job's state; `unchanged`
    // where the state shows nothing new.
    static std::string StatusText(const printer::PrinterView& printer, const std::string& unchanged);
};

// The name the page is registered under ("TestPrintPage").
const char* TestPrintPageName();
