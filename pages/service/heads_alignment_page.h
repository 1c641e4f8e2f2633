#pragma once
// The heads alignment page: the horizontal alignment of every head group for printing forward and in
// reverse (one field per head group and row, forward or reverse as the direction field chooses), the
// alignment test prints, the test colour (one at a time) and a soft cleaning of it, the capping and the
// jog controls.
//
// A reverse field's default is the forward alignment of the same head, so resetting it copies the
// forward value; "Copy forward to reverse alignments" copies them all after asking. The page is laid out
// for 8 head columns: a machine with more shows the first 8 (logged once).
#include <cstdint>
#include <deque>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class UI_PAGE_HeadsAlignment2 : public ZRFpage {
  public:
    static constexpr int kMaxColumns = 8;
    static constexpr int kMaxRows = 8;
    static constexpr int kForward = 465;       // + column + 8 × row
    static constexpr int kReverse = 529;       // + column + 8 × row
    static constexpr int kRowNumbers = 1628;   // + row
    static constexpr int kTestColours = 1309;  // + column
    static constexpr int kDirection = 460, kEnableReverse = 461, kCopyReverse = 462;
    static constexpr int kSoftCleaning = 130, kStepBack = 441, kCapping = 28;

    UI_PAGE_HeadsAlignment2();
    void BuildControls(ZRFpage* target) override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // The head columns the page shows: the head link's, at most 8.
    static int Columns(const printer::PrinterView& printer);
    // The rows of heads ("HeadsLayout.HeadsPerColor", 1 … 8).
    static int Rows();
    // The alignment rows' geometry in screen pixels for a grid cell height and origin: the row height and
    // the top of row n (row 0 the lowest).
    struct RowGeometry {
        int height = 0;
        int bottomTop = 0;
        int Top(int row) const { return bottomTop - height * row; }
    };
    static RowGeometry Geometry(int rows, int cellHeight, int originY);
    // The test prints the page starts itself.
    static bool IsTestPrint(int id);

  private:
    void AddAlignmentRows(ZRFpage& into, int column, int group, bool numbers, bool reverse);
    void CopyForwardToReverse(const printer::PrinterView& printer);
    void ChooseTestColour(int column);
    // Keeps a name or picture spec for the controls built: elements point at them.
    const char* Keep(std::string text);

    std::deque<std::string> texts_;
};
