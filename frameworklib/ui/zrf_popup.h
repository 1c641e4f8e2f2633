#pragma once
// The popup list: the choices of a parameter or a widget hanging from the widget, in columns or, when
// they do not fit, in pages with a scroll bar. A press on an item chooses it, a press anywhere else
// closes the list without a choice.
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/ui/zrf_dialog.h"
#include "oslayer/ui/surface.h"

class ZRFparm;
class ZRFwidget;

// Where the list goes and how it is divided.
struct PopupLayout {
    int rows = 1, columns = 1, itemWidth = 0, rowHeight = 0;
    bool paging = false;
    int pages = 1;
    os::Rect list;   // the cells, and the scroll bar on the right when paging
    os::Rect title;  // the band above the list
};

// The layout of `count` items of `itemWidth` pixels under a widget at (widgetX, widgetY), widgetW
// wide, on a screen of screenW × screenH.
PopupLayout LayoutPopup(int widgetX, int widgetY, int widgetW, int itemWidth, int count, int rowHeight,
                        int screenW, int screenH);

class ZRFpopup : public ZRFdialog {
  public:
    static constexpr int kTitleHeight = 25;
    static constexpr int kScrollBarWidth = 40;

    // Runs the popup under the widget. With a parameter: 1 when the choice changed its value, else
    // 0. Without: the chosen index + 1, 0 when the list was closed without a choice.
    static int ShowModal(ZRFwidget& widget, std::string_view title, const char* const* items,
                         ZRFparm* parameter, int rowHeight);

    ZRFpopup(ZRFwidget& widget, std::string_view title, const char* const* items, ZRFparm* parameter,
             int rowHeight);
    void HandleMessage(os::ui::Message& message) override;
    void OnEvent(int, int, bool) override {}
    const PopupLayout& Layout() const { return layout_; }
    int FirstShown() const { return firstShown_; }

  protected:
    void Build() override;

  private:
    void Press(int x, int y);
    int Choose(int index);
    void PaintList();

    ZRFparm* parameter_;
    std::wstring title_;
    std::vector<std::string> rawItems_;  // as given: the option texts a parameter takes
    std::vector<std::wstring> items_;
    int firstShown_ = 0;
    PopupLayout layout_;
};
