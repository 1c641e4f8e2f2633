#pragma once
// Pages: one screen of the touch interface each. A page is a named object that builds a list of
// controls (its elements), from which the window creates live widgets when the page is shown. Every
// page registers itself by name in the page table; a page may include other registered pages as sub
// pages. The positions, sizes and styles of a page's elements can be overridden per skin by a layout
// file "<skin folder>/Layout/<page name>.pld", which the UI editor writes.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frameworklib/ui/zrf_widget.h"

class ZRFkeyboard;
class ZRFpage;
class ZRFwnd;

// One control of a page; the same record serves the static definition lists.
struct PageElement {
    static constexpr uint8_t kOwnsName = 1;
    static constexpr uint8_t kOwnsCaption = 2;
    static constexpr int32_t kGroupStyle = -1;

    int16_t id = 0;     // control and widget id
    uint8_t count = 0;  // 1 in an element list; in a definition, the number of controls it stands for
    uint8_t owned = 0;  // kOwnsName, kOwnsCaption
    int32_t style = 0;  // style bits; kGroupStyle in a definition: a group of the nested list
    double stepX = 0, stepY = 0;         // definitions: offset from one repeated control to the next
    double x = 0, y = 0, w = 0, h = 0;   // grid units; ≥ 4096 = pixels + 4096; x, y −1 = follow on
    const char* bitmap = nullptr;        // skin bitmap spec
    const char* name = nullptr;          // "%s" for the first control, "%s+%d" for the others
    const char* caption = nullptr;       // never null in a used entry; null ends a list
    ZRFpage* owner = nullptr;            // the page that contributed the element
    const PageElement* group = nullptr;  // definitions: the nested list of a group
};

// One overridden element of a layout file.
struct LayoutOverride {
    int32_t id = 0;                      // the element id; 0 = not yet matched, match by name
    std::string name;                    // the element's name
    int16_t x = 0, y = 0, w = 0, h = 0;  // 4096 + pixels
    int32_t style = 0;
};

// The style vocabulary of layout files, in the order files are written and read.
struct StyleToken {
    const char* name;
    uint32_t value;
    uint32_t mask;
};
const std::vector<StyleToken>& StyleTokens();
// The style bits an override takes over from the element: font, alignment and eight flag bits.
inline constexpr uint32_t kLayoutKeptStyleMask = 0xCCFC5C07;
// More records than this in a layout file are not read.
inline constexpr int kMaxLayoutRecords = 2048;

// Layout file text: the count line, then "name x y w h TOKEN|TOKEN..." per override.
std::string FormatLayout(const std::vector<LayoutOverride>& overrides);
// Reads layout file text. Malformed lines are skipped, each reported through `skipped` (line number);
// the count is capped at kMaxLayoutRecords. False when the count line itself cannot be read.
bool ParseLayout(std::string_view text, std::vector<LayoutOverride>& out,
                 const std::function<void(int line, std::string_view why)>& skipped = {});

class ZRFpage {
  public:
    static constexpr int kMaxPages = 63;
    static constexpr size_t kNameLength = 63;
    static constexpr int kElementStep = 25;

    explicit ZRFpage(const PageElement* definitions = nullptr) : definitions_(definitions) {}
    // A destroyed page leaves the page table.
    virtual ~ZRFpage();
    ZRFpage(const ZRFpage&) = delete;
    ZRFpage& operator=(const ZRFpage&) = delete;

    // --- The page operations, in the order a page switch calls them ---
    // Builds the element list from the definitions once.
    virtual void Prepare();
    // The window's default background into its background buffer, then all of it into the work buffer.
    virtual void Draw(ZRFwnd* window);
    virtual void OnEnter() {}
    virtual void OnLeave() {}
    virtual void OnUpdate(bool /*blink*/) {}
    // A widget event of the shown page or one of its sub pages (async: on the window's executor
    // thread); true when the page handled it. The default asks OnCommand.
    virtual bool OnEvent(int id, bool async) { return OnCommand(id, async); }
    virtual bool OnCommand(int /*id*/, bool /*async*/) { return false; }
    // Fills `target`'s element list (ClearControls first when the target is this page).
    virtual void BuildControls(ZRFpage* /*target*/) {}

    // --- Page table ---
    // Appends `page` under `name` (at most 63 characters kept); false, with a log line, when the table
    // holds 63 pages already.
    static bool Register(ZRFpage* page, const char* name);
    // The first page registered under `name`; null when none is.
    static ZRFpage* Find(std::string_view name);
    // The table in the order of registration.
    static std::vector<std::pair<std::string, ZRFpage*>> Table();

    // --- Elements ---
    ZRFwidget* GetWidget(int id);
    // Includes another registered page: its controls are appended to this page with it as owner and
    // it joins the window's current pages. Null when no page has that name.
    ZRFpage* AddSubPage(const char* name, int selectedId);
    void ClearControls();
    // Appends `count` controls: ids id + i, positions x + i·dx, y + i·dy, names name and "name+i",
    // captions from `captions` (element i takes captions[i], or captions[0] when the list is shorter).
    // Returns the new element count.
    int AddControls(int count, double dx, double dy, double x, double y, double w, double h,
                    const char* bitmap, int32_t style, int id, const char* name,
                    std::initializer_list<const char*> captions);
    // The same with every caption copied and owned by its element.
    int AddControlsCopy(int count, double dx, double dy, double x, double y, double w, double h,
                        const char* bitmap, int32_t style, int id, const char* name,
                        std::initializer_list<const char*> captions);
    // Flattens a definition list into `target` (null: only counts); returns the number of elements.
    int CollectElements(const PageElement* definitions, PageElement* target, double dx, double dy);
    void AppendDefinitions(const PageElement* definitions);
    // The element list, ended by an all-zero entry; null before the page built one.
    PageElement* Elements() { return elements_.empty() ? nullptr : elements_.data(); }
    int ElementCount() const { return elementCount_; }

    // --- Layout overrides ---
    // Applies this page's overrides to an element list (the shown page's, which holds this page's
    // elements when this is a sub page).
    void ApplyLayoutOverrides(PageElement* elements);
    void SetLayoutOverride(int id, int x, int y, int w, int h, int style);
    void RemoveLayoutOverride(int id);
    const std::vector<LayoutOverride>& LayoutOverrides() const { return overrides_; }
    // Reads the page's layout file of the current skin; a missing file changes nothing.
    static void LoadLayout(ZRFpage* page);
    // Writes the overrides to the layout file; false when it was not written.
    bool SaveLayout();
    std::string LayoutPath() const;

    const std::string& Name() const { return name_; }

    // --- Fields ---
    int selectedId = 0;  // the widget of this id starts with value 1
    double floatingWidth = 0, floatingHeight = 0;
    double extentX = 0, extentY = 0;
    ZRFwnd* window = nullptr;               // the window that shows the page
    ZRFkeyboard* keyboardWindow = nullptr;  // the keyboard the page serves as a parameter's page
    ZRFpage* contributingPage = nullptr;

  private:
    int AppendControls(int count, double dx, double dy, double x, double y, double w, double h,
                       const char* bitmap, int32_t style, int id, const char* name,
                       std::initializer_list<const char*> captions, bool copyCaptions);
    PageElement& NewElement();
    const char* Own(std::string text);
    void Terminate();

    const PageElement* definitions_;
    std::vector<PageElement> elements_;  // elementCount_ entries and a zero entry
    int elementCount_ = 0;
    std::deque<std::string> ownedTexts_;  // names and captions the elements own
    std::string name_;
    std::vector<LayoutOverride> overrides_;
};
