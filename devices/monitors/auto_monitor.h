#pragma once
// The automation monitor: the cycle statistics of the automation loop, the loop time of every PID
// controller, the SDO and PDO counters in total and per device, the loop and CAN load of every
// gateway with its function blocks, in columns of 37 rows of 250 pixels.
// A press on a row resets a maximum or opens the monitor of that controller or device. The same data
// as a web table and a pair document for the browser page.
#include <string>
#include <vector>

#include "frameworklib/ui/hud_wnd.h"

class ZRFhttpresource;

class ZRFautoMonitor : public HUDwnd {
  public:
    static constexpr int kColumnWidth = 250;
    static constexpr int kRowsPerColumn = 37;

    // What a press on a row does.
    // Block codes: kBlock + gateway × kBlocksPerGateway + block, the gateway counted among the connected
    // ones.
    enum Code : int {
        kNone = 0,
        kResetAverage = 1,
        kResetAbsolute = 2,
        kPid = 0x100,
        kDevice = 0x200,
        kBlock = 0x10000
    };
    static constexpr int kBlocksPerGateway = 0x100;
    struct Row {
        enum Kind { Spacer, Title, Item } kind = Spacer;
        std::string label;
        std::string value;  // empty while the loop does not run
        int code = kNone;
    };

    using HUDwnd::HUDwnd;
    // Opens the window at the top right, or closes it when it is open.
    void Open();
    // The title as a "%s" text with one argument.
    void SetTitle(const char* format, const char* text);
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;

    // The rows as they are now (labels, values, codes).
    static std::vector<Row> BuildRows();
    // True while the automation loop runs.
    static bool LoopRunning();

    static void WriteHtml(ZRFhttpresource& reply);
    static void WriteJson(ZRFhttpresource& reply);

  private:
    void SizeToRows(size_t rows);
    void OpenFromRow(int row, int code);

    std::string title_ = "ZRFauto Monitor";
    size_t shownRows_ = 0;
};

// The automation monitor of the program.
ZRFautoMonitor& AutoMonitor();
