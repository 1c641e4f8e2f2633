#pragma once
// The installed heads and printed jobs pages: a list of text rows built from the machine's data when
// the page is entered, drawn on a frame and scrolled with the shared scroll bar.
#include <cstdint>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "machine/data/data_records.h"
#include "printer/printer.h"
#include "printer/views/heads.h"

namespace info {

inline constexpr int kScrollBar = 156;
inline constexpr int kListHeader = 1587;
inline constexpr int kFirstListRow = 1588;

// A page of rows under a frame; a move of its scroll bar shows the rows again.
class ListPage : public ZRFpage {
  public:
    struct Frame {
        int x, y, w, h;
    };
    explicit ListPage(Frame frame) : frame_(frame) {}
    void Draw(ZRFwnd* window) override;
    bool OnEvent(int id, bool async) override;

  private:
    Frame frame_;
};

}  // namespace info

class UI_PAGE_Info_Installed_Heads : public info::ListPage {
  public:
    static constexpr int kRowLabels = 35;  // one more label than rows shown
    static constexpr int kShownRows = 34;
    static constexpr size_t kTextLength = 125;

    // One row: its columns (0 none, 4 installed heads, 5 replaced heads), its shade (0 and 1 alternate,
    // 2 titles and headers) and its text, '|' between columns, at most kTextLength characters.
    struct Row {
        uint8_t layout = 0;
        uint8_t shade = 0;
        std::string text;
    };
    UI_PAGE_Info_Installed_Heads();

    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;

    // The installed heads, place by place, then the heads of the history not installed now; at least
    // kShownRows rows, empty ones at the end.
    static std::vector<Row> BuildRows(const views::HeadsHistory& heads);
    // A record's used-ink text: the ink name before '#', with " - <colour>" for a colour of 0 … 23.
    static std::string UsedInk(const std::string& inkText);

    const std::vector<Row>& Rows() const { return rows_; }

  private:
    std::vector<Row> rows_;
};

class UI_PAGE_Info_PrintedJobs : public info::ListPage {
  public:
    static constexpr int kShownRows = 24;

    UI_PAGE_Info_PrintedJobs();

    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;

    // The row of a job: start, printed metres (one decimal) and name.
    static std::string JobText(const PrintJobRecord& job);

  private:
    std::vector<PrintJobRecord> jobs_;
};
