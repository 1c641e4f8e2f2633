#pragma once
// The UI editor: a small inspector window beside the UI and an editing mode of the main panel in
// which a press selects a widget and a drag moves or resizes it. Every change becomes a layout
// override of the page that contributed the widget, the current page is shown again at once, and
// SAVE_LAYOUT writes the layout files of the pages shown. The editor works on the UI thread; the
// mode, the options and the selection are atomics because widgets read them wherever they paint.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "frameworklib/ui/hud_wnd.h"

class ZRFpage;
class ZRFpanel;
class ZRFwidget;

class UIeditor : public HUDwnd {
  public:
    // Inspector rows.
    static constexpr int kRowPage = 0, kRowWidget = 7, kRowFont = 12, kRowAlign = 13;
    static constexpr int kFirstFlagRow = 14, kLastFlagRow = 21;
    static constexpr int kRowRemoveOverride = 23, kRowSaveLayout = 25;
    enum Option : int { SHOW_IDS, SHOW_BORDERS, SHOW_AUTH_LEVEL, CHECK_TRANSLATION, SHOW_ALL_WIDGETS };
    // Cursor shapes of the drag zones.
    enum class Cursor { Arrow, SizeAll, NorthSouth, WestEast, NorthWestSouthEast, NorthEastSouthWest, None };
    // Keys of the arrow movement.
    static constexpr int kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
    static constexpr int kEditorWidth = 190, kEditorHeight = 389;

    explicit UIeditor(ZRFpanel& panel);

    // F4: closes the inspector when it is open, else starts the editing mode and opens it.
    void Toggle();
    void Close() override;
    void DrawHeader(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;

    // --- Editing mode, from the widgets' pointer handling ---
    // The editor of the main panel while its mode is on; null otherwise.
    static UIeditor* Active();
    // A press on a widget: selects it, or on the selected one starts a drag in its zone.
    void PressWidget(ZRFwidget& widget, int px, int py);
    // A pointer move over a widget: drags the pressed zone; true when the editor took the move.
    bool MoveWidget(ZRFwidget& widget, int px, int py);
    // A pointer move over the main panel (UI units): the cursor takes the shape of the selected
    // widget's zone under the point (the arrow beside it).
    void PointerMoved(int px, int py);
    void ReleaseWidget();
    // The arrow keys while a widget is selected; true when the key was taken.
    bool OnKey(int key, bool shift);

    bool IsActive() const { return active_; }
    bool OptionSet(Option option) const { return options_[size_t(option)]; }
    int SelectedId() const { return selectedId_; }
    bool Overridden() const { return overridden_; }
    Cursor CursorShape() const { return cursor_; }
    static Cursor CursorOfZone(int zone);

  private:
    // Where the inspector opens (screen pixels).
    int InspectorX() const;
    ZRFwidget* Selected() const;
    ZRFpage* PageOf(const ZRFwidget* widget) const;
    // The selected widget's rectangle and style as the override of its page.
    void StoreOverride(int x, int y, int w, int h, uint32_t style);
    void ReshowPage();
    // The zone's cursor shape on the panel's display; a zone without a shape keeps the cursor.
    void ShowCursorOfZone(int zone);
    void RepaintInspector();
    void Row(ZRFdc& dc, int row, const std::string& text, bool set);

    ZRFpanel& panel_;
    bool overridden_ = false;
    int lastExaminedId_ = 0;
    // Read by widgets that paint or change on other threads.
    std::atomic<int> selectedId_{0};
    std::atomic<bool> active_{false};
    std::array<std::atomic<bool>, 5> options_{};
    // The drag of the selected widget: zone, last pointer point and the edges.
    int dragZone_ = 0;
    int lastX_ = 0, lastY_ = 0;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    Cursor cursor_ = Cursor::Arrow;
};
