/*
 * Turns constant rows into controls on a page and gives the pages their shared helpers for message
 * boxes, page changes and logging. BuildTarget picks the page and empties it if it builds itself;
 * AddRows then appends to it row by row.
 */
#include "pages/kit/controls.h"

#include <array>
#include <atomic>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_panel.h"

namespace kit {

ZRFpage& BuildTarget(ZRFpage& page, ZRFpage* target) {
    // Another page's controls are left in place, so the rows are added to what it already holds.
    if (target != nullptr && target != &page) return *target;
    page.ClearControls();
    return page;
}

void AddRow(ZRFpage& target, const PageElement& row) {
    // A count of 0 is treated as one control here; as a list entry it could pass for the end.
    if (row.count <= 1) {
        target.AddControls(1, 0, 0, row.x, row.y, row.w, row.h, row.bitmap, row.style, row.id, row.name,
                           {row.caption != nullptr ? row.caption : ""});
        return;
    }
    // The page's definition reader repeats the row and splits its captions; a zero row ends the list.
    const std::array<PageElement, 2> definition{row, PageElement{}};
    target.AppendDefinitions(definition.data());
}

void AddRows(ZRFpage& target, std::span<const PageElement> rows) {
    for (const PageElement& row : rows) AddRow(target, row);
}

bool EditorShowsAll() {
    const UIeditor* editor = UIeditor::Active();
    return editor != nullptr && editor->OptionSet(UIeditor::SHOW_ALL_WIDGETS);
}

void ShowPage(const char* name) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(name);
}

namespace {
std::atomic<int> logPageOpener{0};
}  // namespace

void SetLogPageOpener(int id) {
    logPageOpener = id;
}

int LogPageOpener() {
    return logPageOpener.load();
}

bool AskYesNo(ZRFpanel& panel, const char* text) {
    static const char* const buttons[] = {"<No>  ", "<Yes>  ", nullptr};
    static const char* const icons[] = {"ZRF/Icon_Cancel[40,40]", "ZRF/Icon_OK[40,40]", nullptr};
    // The answer is the button's index: "<No>  " is 0 and "<Yes>  " is 1, so the order of the
    // buttons matters.
    return panel.QuestionBox(text, buttons, icons) == 1;
}

void Tell(ZRFpanel& panel, const char* text) {
    static const char* const buttons[] = {"<OK>  ", nullptr};
    static const char* const icons[] = {"ZRF/Icon_OK[40,40]", nullptr};
    panel.QuestionBox(text, buttons, icons);
}

int LogSource() {
    // Registered once, at the first call; later calls return the same number.
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

}  // namespace kit
