#pragma once
// The service page of the print heads and their controller boards: one line per head of the layout (32
// lines scrolled over all of them) with its status LED, its place, its connection state or its errors
// and warnings in turn, and its serial, encoder and temperature (no job) or its data rate and error count
// (a job runs); the boards and heads power, the heads' restart and the speed test.
#include <array>
#include <cstdint>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/change_watch.h"
#include "printer/printer.h"

class UI_PAGE_HeadsDiagnostics : public ZRFpage {
  public:
    static constexpr int kLines = 32;
    static constexpr int kErrorTexts = 64;

    UI_PAGE_HeadsDiagnostics();

    void Draw(ZRFwnd* window) override;
    void BuildControls(ZRFpage* target) override;
    // Colours and columns of the lines, the scroll bar over the heads; the controllers report encoders.
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;
    // The scroll bar updates at once; the power toggles, the restart and the speed test run on the
    // asynchronous executor.
    bool OnEvent(int id, bool async) override;

    // The status text of a head status code (0 … 6) while the heads initialise or otherwise.
    static const char* StatusText(int status, bool initialising);
    // Error text 0 … 63: bits 0 … 31 of the error mask, then bits 0 … 31 of the warning mask.
    static const std::string& ErrorText(int index);
    // The next set bit after `index` over the error then the warning mask, in at most 64 steps; `index`
    // itself when none is set.
    static int NextErrorIndex(int index, uint32_t errors, uint32_t warnings);

    // One line as the update shows it.
    struct Line {
        bool configured = false;
        int ledColour = 0;
        std::string ledText;
        std::string text;
    };
    // The line of head n (0 … N − 1) with its error-text index (advanced when `advance`), the update
    // counter and the boards power.
    static Line LineOf(const printer::PrinterView& printer, const printer::HeadTables& table, int n,
                       int rowsPerColour, int counter, bool advance, int& errorIndex);

  private:
    // Sets the lines from the scroll position on.
    void UpdateLines(const printer::PrinterView& printer, const printer::HeadTables& table);
    void UpdateButtons(const printer::PrinterView& printer, const printer::HeadTables& table);
    void HeadsPower(printer::Printer& printer);
    void SpeedTest(printer::Printer& printer);

    int counter_ = 0;
    std::array<std::array<int, 8>, 8> errorIndex_{};
};

const char* HeadsDiagnosticsName();
