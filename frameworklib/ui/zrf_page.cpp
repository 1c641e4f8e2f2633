/*
 * Keeps the process-wide table of named pages and, for each page, a flat list of control
 * descriptions. Elements come from definition arrays, which CollectElements flattens in a counting
 * and a filling pass, or from the AddControls calls, which append them one at a time. Either way a
 * zero entry follows the last element, and its null caption ends a walk over the list. Generated
 * names and captions are stored in ownedTexts_ and the elements point into it, so ClearControls
 * drops both together. Layout overrides are held apart from the list and laid over it by
 * ApplyLayoutOverrides.
 */
#include "frameworklib/ui/zrf_page.h"

#include <algorithm>
#include <mutex>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/fs/paths.h"

namespace {

// The mutex guards the list. Names are not checked for duplicates, and Find returns the page
// entered first.
struct PageTable {
    std::mutex mutex;
    std::vector<std::pair<std::string, ZRFpage*>> pages;
};

// Built on first use: pages with static storage register from any place of the start. It lives as long
// as the program, so that pages destroyed at the exit, in whatever order, can still leave it.
PageTable& Pages() {
    static auto* table = new PageTable;
    return *table;
}

// The caption of control i: captions[i], or the first when the list is shorter.
const char* CaptionOf(std::initializer_list<const char*> captions, int i) {
    // Never returns null, because a null caption would mark the end of the element list. A null
    // entry is replaced by the first caption, as a missing one is.
    if (captions.size() == 0) return "";
    const char* chosen = size_t(i) < captions.size() ? captions.begin()[i] : nullptr;
    if (!chosen) chosen = *captions.begin();
    return chosen ? chosen : "";
}

// Piece i of a caption split at '|', or the first piece when there are fewer.
std::string CaptionPiece(std::string_view caption, int i) {
    std::vector<std::string_view> pieces;
    // A piece is stored before the end is tested, so there is at least one even for an empty
    // caption. "Up|Down" gives "Down" for control 1 and "Up" for control 2.
    for (size_t start = 0;;) {
        const size_t bar = caption.find('|', start);
        pieces.push_back(
            caption.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return std::string(size_t(i) < pieces.size() ? pieces[size_t(i)] : pieces[0]);
}

}  // namespace

ZRFpage::~ZRFpage() {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    // Removes every entry of this page, as it may have been registered under more than one name;
    // Find would otherwise return a pointer to a destroyed page.
    std::erase_if(table.pages, [this](const auto& entry) { return entry.second == this; });
}

bool ZRFpage::Register(ZRFpage* page, const char* name) {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    const std::string pageName = std::string(name ? name : "").substr(0, kNameLength);
    // Tested before the page is touched, so a page that is turned away keeps its state.
    if (int(table.pages.size()) >= kMaxPages) {
        LogPrintf(GetLog(), 0, "Page %s not registered: the page table is full", pageName.c_str());
        return false;
    }
    page->name_ = pageName;
    page->window = nullptr;
    page->keyboardWindow = nullptr;
    page->contributingPage = nullptr;
    // Registering drops the overrides set so far, so they have to be set afterwards.
    page->overrides_.clear();
    page->extentX = page->extentY = 0;
    table.pages.emplace_back(pageName, page);
    return true;
}

// Register cuts names to kNameLength, so a longer name finds nothing here.
ZRFpage* ZRFpage::Find(std::string_view name) {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    for (const auto& [pageName, page] : table.pages)
        if (pageName == name) return page;
    return nullptr;
}

// Returns a copy, which the caller can walk without holding the lock.
std::vector<std::pair<std::string, ZRFpage*>> ZRFpage::Table() {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    return table.pages;
}

void ZRFpage::Prepare() {
    // A list that is already filled is kept; ClearControls has to empty it before the definitions
    // are read again.
    if (!elements_.empty()) return;
    const int count = CollectElements(definitions_, nullptr, 0, 0);
    // The first pass only counted; the extra entry is the zero one that ends the list.
    elements_.assign(size_t(count) + 1, PageElement{});
    elementCount_ = CollectElements(definitions_, elements_.data(), 0, 0);
}

void ZRFpage::Draw(ZRFwnd* target) {
    if (!target) return;
    target->PaintBackground(nullptr);
    const os::Surface& background = target->Background();
    target->WorkDC().copy(0, 0, background, background.bounds());
}

ZRFwidget* ZRFpage::GetWidget(int id) {
    return window ? window->GetWidget(id) : ZRFwnd::EmptyWidget();
}

ZRFpage* ZRFpage::AddSubPage(const char* name, int selected) {
    ZRFpage* sub = Find(name ? name : "");
    if (!sub) return nullptr;
    // While this is set, AppendControls records the sub page as the owner of the controls it adds
    // to this page.
    contributingPage = sub;
    sub->BuildControls(this);
    // Set after the controls are built, since collecting a group writes selectedId too.
    selectedId = selected;
    contributingPage = nullptr;
    if (window) {
        if (window->currentPageCount < ZRFwnd::kMaxCurrentPages) {
            window->currentPages[size_t(window->currentPageCount++)] = sub;
            sub->window = window;
        } else {
            LogPrintf(GetLog(), 0, "Sub page %s not shown: too many pages", sub->Name().c_str());
        }
    }
    return sub;
}

void ZRFpage::ClearControls() {
    elements_.clear();
    elements_.shrink_to_fit();
    ownedTexts_.clear();
    elementCount_ = 0;
    extentX = extentY = 0;
}

// Elements hold the returned pointer, so the container must not move its strings as it grows: a
// short string may keep its characters inside the object itself.
const char* ZRFpage::Own(std::string text) {
    return ownedTexts_.emplace_back(std::move(text)).c_str();
}

PageElement& ZRFpage::NewElement() {
    // The list keeps its zero entry at the end; it grows in steps of 25 entries.
    if (elements_.empty()) elements_.emplace_back();
    if (elements_.size() == elements_.capacity()) elements_.reserve(elements_.size() + kElementStep);
    // Inserted in front of the zero entry, which moves up by one. The returned reference holds
    // only until the next insertion, which may move the whole array.
    elements_.insert(elements_.begin() + elementCount_, PageElement{});
    return elements_[size_t(elementCount_++)];
}

int ZRFpage::AppendControls(int count, double dx, double dy, double x, double y, double w, double h,
                            const char* bitmap, int32_t style, int id, const char* name,
                            std::initializer_list<const char*> captions, bool copyCaptions) {
    const std::string baseName = name ? name : "";
    for (int i = 0; i < count; ++i) {
        PageElement& e = NewElement();
        // Ids and names count up together: three controls from id 100 named "Key" become 100
        // "Key", 101 "Key+1" and 102 "Key+2".
        e.id = int16_t(id + i);
        e.count = 1;
        e.x = x + i * dx;
        e.y = y + i * dy;
        e.w = w;
        e.h = h;
        e.bitmap = bitmap;
        e.style = style;
        e.owner = contributingPage ? contributingPage : this;
        if (i == 0) {
            // The first control keeps the caller's own pointer, even when captions are copied, so
            // the name must outlive the list.
            e.name = name ? name : Own("");
        } else {
            e.name = Own(baseName + "+" + std::to_string(i));
            e.owned |= PageElement::kOwnsName;
        }
        const char* caption = CaptionOf(captions, i);
        if (copyCaptions) {
            e.caption = Own(caption);
            e.owned |= PageElement::kOwnsCaption;
        } else {
            e.caption = caption;
        }
        // The extents are the farthest right and bottom edges of the controls added so far.
        extentX = std::max(extentX, e.x + e.w);
        extentY = std::max(extentY, e.y + e.h);
    }
    return elementCount_;
}

// Keeps the caption pointers as given, so the texts must outlive the list, as literals do.
int ZRFpage::AddControls(int count, double dx, double dy, double x, double y, double w, double h,
                         const char* bitmap, int32_t style, int id, const char* name,
                         std::initializer_list<const char*> captions) {
    return AppendControls(count, dx, dy, x, y, w, h, bitmap, style, id, name, captions, false);
}

// For captions built in temporary buffers: each text is copied into the page before the call
// returns.
int ZRFpage::AddControlsCopy(int count, double dx, double dy, double x, double y, double w, double h,
                             const char* bitmap, int32_t style, int id, const char* name,
                             std::initializer_list<const char*> captions) {
    return AppendControls(count, dx, dy, x, y, w, h, bitmap, style, id, name, captions, true);
}

// With a null target it just counts. Both passes must walk the definitions alike, because the
// first result sizes the array that the second one fills.
int ZRFpage::CollectElements(const PageElement* definitions, PageElement* target, double dx, double dy) {
    int n = 0;
    for (const PageElement* d = definitions; d && d->caption; ++d) {
        if (d->style == PageElement::kGroupStyle) {
            // Each group overwrites this, so the last one visited decides.
            selectedId = d->id;
            // A group's members are placed at the group's own position: offsets of enclosing groups
            // do not add up.
            n += CollectElements(d->group, target ? target + n : nullptr, d->x, d->y);
            continue;
        }
        // A count of 0 or less stands for a single control.
        const int count = std::max<int>(d->count, 1);
        if (!target) {
            n += count;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            PageElement& e = target[n++];
            e = *d;
            e.count = 1;
            e.group = nullptr;
            e.owner = this;
            // With x 10, stepX 5 and a group at 100, the third control lies at 10 + 2 * 5 + 100 =
            // 120.
            e.x = d->x + i * d->stepX + dx;
            e.y = d->y + i * d->stepY + dy;
            // A repeated definition gets its own ids, names and caption pieces; a single one keeps
            // pointing at the definition's texts and owns nothing.
            if (count > 1) {
                const std::string baseName = d->name ? d->name : "";
                e.id = int16_t(d->id + i);
                e.name = Own(i == 0 ? baseName : baseName + "+" + std::to_string(i));
                e.caption = Own(CaptionPiece(d->caption, i));
                e.owned = PageElement::kOwnsName | PageElement::kOwnsCaption;
            } else {
                e.owned = 0;
            }
            extentX = std::max(extentX, e.x + e.w);
            extentY = std::max(extentY, e.y + e.h);
        }
    }
    return n;
}

void ZRFpage::AppendDefinitions(const PageElement* definitions) {
    const int existing = elementCount_;
    const int added = CollectElements(definitions, nullptr, 0, 0);
    // Resizing may move the array, so data() is taken only afterwards. With 4 elements and 3 new
    // ones the size is 8: the first new element overwrites the old zero entry at 4, and the new
    // one is at 7.
    elements_.resize(size_t(existing + added) + 1);
    elements_[size_t(existing + added)] = PageElement{};
    elementCount_ = existing + CollectElements(definitions, elements_.data() + existing, 0, 0);
}

void ZRFpage::ApplyLayoutOverrides(PageElement* elements) {
    if (!elements) return;
    for (LayoutOverride& o : overrides_) {
        PageElement* match = nullptr;
        for (PageElement* e = elements; e->caption; ++e) {
            // An override with an id is matched by id, one without by name.
            if (o.id != 0 ? e->id == o.id : (e->name && o.name == e->name)) {
                match = e;
                break;
            }
            // A search by id stops at the first element whose id is 0, so elements behind it are
            // not reached by id.
            if (o.id != 0 && e->id == 0) break;
        }
        if (!match) continue;
        // An override found by name takes over the element's id and is matched by id from then on.
        if (o.id == 0) o.id = match->id;
        match->x = o.x;
        match->y = o.y;
        match->w = o.w;
        match->h = o.h;
        // Bits in kLayoutKeptStyleMask stay as the element has them; the others come from the
        // override.
        match->style = int32_t((uint32_t(match->style) & kLayoutKeptStyleMask) |
                               (uint32_t(o.style) & ~kLayoutKeptStyleMask));
    }
}

// Holds one override per id: a second call for the same id replaces the values. Position and size
// are narrowed to 16 bits.
void ZRFpage::SetLayoutOverride(int id, int x, int y, int w, int h, int style) {
    auto found =
        std::find_if(overrides_.begin(), overrides_.end(), [id](const auto& o) { return o.id == id; });
    LayoutOverride& o = found != overrides_.end() ? *found : overrides_.emplace_back();
    o.id = id;
    o.x = int16_t(x);
    o.y = int16_t(y);
    o.w = int16_t(w);
    o.h = int16_t(h);
    o.style = style;
    // The name is taken from the live widget, so without a window it stays empty and the override
    // can be matched by id alone.
    o.name = window ? window->GetWidget(id)->name : std::string();
}

void ZRFpage::RemoveLayoutOverride(int id) {
    auto found =
        std::find_if(overrides_.begin(), overrides_.end(), [id](const auto& o) { return o.id == id; });
    if (found != overrides_.end()) overrides_.erase(found);
}

// Uses the name as Register cut it: a page "Main" gets Layout/Main.pld below the skin folder.
std::string ZRFpage::LayoutPath() const {
    return os::mapDrivePath(ZRFskin::Instance().SkinFolder() + "/Layout/" + name_ + ".pld").string();
}
