/*
 * Keeps the process-wide registry that maps URL patterns to request handlers, and gives each
 * handler the buffer and writers for its reply. Registering turns a pattern string into entries
 * and publishes a read-only copy of the list; a connection refreshes its View of these copies,
 * matches a path and takes a hold before it touches the resource. The server then calls Handle,
 * reads content type and reply, and calls Reset: the resource's mutex stays locked from Handle to
 * Reset, so one request at a time owns the reply state. The first output writes the document head,
 * so format, title, style and script must be set before it.
 */
#include "frameworklib/http/zrf_httpresource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frameworklib/http/web_files.h"

namespace {

constexpr size_t kReplyStep = 32768;

// Leaves <head> open: Start adds title, style and script and then writes </head>. A head set by a
// resource has to open the element in the same way.
constexpr const char* kDefaultHead =
    "<!DOCTYPE HTML>\r\n<html><head>\r\n"
    "<meta http-equiv=\"content-type\" content=\"text/html;charset=UTF-8\">\r\n"
    "<meta http-equiv=\"cache-control\" content=\"no-cache\">\r\n"
    "<meta Hhttp-equiv=\"pragma\" content=\"no-cache\">\r\n"
    "<link href=\"css/bootstrap.min.css\" rel=\"stylesheet\"/>\r\n"
    "<link href=\"css/bootstrap-theme.min.css\" rel=\"stylesheet\"/>\r\n"
    "<script src=\"js/jquery-3.3.1.min.js\"></script>\r\n"
    "<script src=\"js/bootstrap.min.js\"></script>\r\n";

// Both arrays are indexed by list number, and list 0 is searched before list 1. The mutex guards
// everything but `changes`, which is also read without it. A resource stands once in `resources`
// but has one element in `entries` for each of its patterns.
struct ResourceLists {
    std::mutex mutex;
    std::array<std::vector<ZRFhttpresource*>, 2> resources;
    std::array<std::vector<ResourceEntry>, 2> entries;
    // A copy of each entry list, made anew when it changes: a server thread takes it without copying
    // the list.
    std::array<std::shared_ptr<const std::vector<ResourceEntry>>, 2> snapshots;
    // Counts the changes of the lists: a server thread takes the copies again when it moved.
    std::atomic<uint64_t> changes{1};

    // Under the mutex, after a change of the list.
    void Snapshot(size_t index) {
        // The old copy is not altered: a View that holds it goes on reading it undisturbed. Such a
        // View can thus still find an entry of a resource that has left, which is why Hold asks
        // the presence first.
        snapshots[index] = std::make_shared<const std::vector<ResourceEntry>>(entries[index]);
        changes.fetch_add(1, std::memory_order_release);
    }
};

// Built on first use: resources with static storage register from any place of the start.
ResourceLists& Lists() {
    // When a static resource registers in its constructor, this object is complete before the
    // resource is, so it is destroyed after it and the resource's destructor can still unregister.
    static ResourceLists lists;
    return lists;
}

// Any number but 0 means the second list, so the index stays within the two-element arrays.
size_t ListIndex(int list) {
    return list == 0 ? 0 : 1;
}

// printf into a string, measured first: nothing is cut and nothing is written past the text.
std::string VFormat(const char* format, va_list args) {
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and `args` stays fresh for the
    // real formatting.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative size is a formatting error; it gives an empty string, as empty output does.
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    // The size passed counts the terminating NUL: "%d" with 42 measures 2, and a limit of 3 lets
    // both digits through. The NUL lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

bool ResourceEntry::Matches(std::string_view path) const {
    if (prefix) return path.substr(0, compared) == std::string_view(pattern).substr(0, compared);
    if (const size_t query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
    return path == pattern;
}

ZRFhttpresource::~ZRFhttpresource() {
    Unregister();
}

// The state is the number of holds plus the kGone flag. A failed exchange reloads the state, so
// the flag is tested again before each new try and no hold can be added once the resource is
// leaving.
bool ResourcePresence::TryHold() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    do {
        if (state & kGone) return false;
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return true;
}

void ResourcePresence::Unhold() {
    // Only a leaving resource waits for its holds: the wake-up costs nothing before.
    if (state_.fetch_sub(1, std::memory_order_release) == kGone + 1) state_.notify_all();
}

// Sets the flag, which stops new holds, then sleeps until the count is zero and only the flag is
// left. The acquire loads pair with the release in Unhold, so what the last holder wrote is
// visible before the resource is torn down.
void ResourcePresence::Leave() {
    uint32_t state = state_.fetch_or(kGone, std::memory_order_acquire) | kGone;
    while (state != kGone) {
        state_.wait(state, std::memory_order_acquire);
        state = state_.load(std::memory_order_acquire);
    }
}

// Takes the resource out of the lists, then waits for the holds taken earlier. A handler must not
// call this on its own resource: it would wait for its own hold and never return. Calling it again
// later does no harm, as the list part is skipped.
void ZRFhttpresource::Unregister() {
    ResourceLists& all = Lists();
    {
        std::lock_guard lock(all.mutex);
        if (listed_) {
            listed_ = false;
            const size_t index = ListIndex(list_);
            std::erase(all.resources[index], this);
            std::erase_if(all.entries[index], [this](const ResourceEntry& e) { return e.resource == this; });
            all.Snapshot(index);
        }
    }
    // Held resources are listed ones, and a handler's run is short: the wait ends with it.
    if (presence_) presence_->Leave();
}

// Returns null when the resource has left, and the caller then tries the next entry. The releaser
// keeps a plain pointer to the presence, so the entry must outlive the hold; in the server's
// search the View's copy of the list sees to that.
ZRFhttpresource::Held ZRFhttpresource::Hold(const ResourceEntry& entry) {
    // The entry's pointer may name a resource that is gone: only a hold taken makes it safe to use.
    if (!entry.presence || !entry.presence->TryHold()) return nullptr;
    return Held(entry.resource, Release{entry.presence.get()});
}

// Splits the patterns at ';' and adds an entry for each: "a;b*" gives the exact "a" and the prefix
// "b*" with `compared` 1. Null, an empty string or a trailing ';' gives an empty pattern, which
// takes only an empty path.
void ZRFhttpresource::Register(const char* patterns, int level, int list) {
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    // Unregister leaves list_ as it is, so a resource can be registered once in its life.
    if (list_ >= 0) return;  // registered already
    patterns_ = patterns ? patterns : "";
    level_ = level;
    list_ = static_cast<int>(ListIndex(list));
    listed_ = true;
    presence_ = std::make_shared<ResourcePresence>();
    all.resources[ListIndex(list)].push_back(this);
    std::string_view rest = patterns_;
    for (;;) {
        // Without a further ';' find gives npos, which min turns into the length of the rest: the
        // last pattern.
        const size_t end = std::min(rest.find(';'), rest.size());
        ResourceEntry entry;
        entry.pattern = rest.substr(0, end);
        entry.prefix = !entry.pattern.empty() && entry.pattern.back() == '*';
        entry.compared = entry.pattern.size() - (entry.prefix ? 1 : 0);
        entry.resource = this;
        entry.presence = presence_;
        all.entries[ListIndex(list)].push_back(std::move(entry));
        if (end == rest.size()) break;
        rest = rest.substr(end + 1);
    }
    all.Snapshot(ListIndex(list));
}

// The pointers come without a hold, so the caller must know by other means that the resources
// still exist.
std::vector<ZRFhttpresource*> ZRFhttpresource::Resources(int list) {
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    return all.resources[ListIndex(list)];
}

std::vector<ResourceEntry> ZRFhttpresource::Entries(int list) {
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    return all.entries[ListIndex(list)];
}

void ZRFhttpresource::View::Refresh() {
    ResourceLists& all = Lists();
    // The usual case ends here with one atomic read, without lock or copying.
    if (all.changes.load(std::memory_order_acquire) == changes_) return;
    static const auto none = std::make_shared<const std::vector<ResourceEntry>>();
    std::lock_guard lock(all.mutex);
    for (size_t i = 0; i < lists_.size(); ++i) lists_[i] = all.snapshots[i] ? all.snapshots[i] : none;
    // Read under the mutex, under which the count is also raised, so the number belongs to exactly
    // the copies just taken.
    changes_ = all.changes.load(std::memory_order_relaxed);
}

const std::vector<ResourceEntry>& ZRFhttpresource::View::Entries(int list) const {
    static const std::vector<ResourceEntry> none;
    const auto& entries = lists_[ListIndex(list)];
    return entries ? *entries : none;
}

int ZRFhttpresource::HandleRequest(HttpRequest&) {
    return ZRF_HTTP_DECLINED;
}

// Returns with the mutex still locked so that the caller can read the reply undisturbed. Each
// normal return must be followed by one Reset, or the next request for this resource blocks for
// good.
int ZRFhttpresource::Handle(HttpRequest& request) {
    mutex_.lock();
    try {
        return HandleRequest(request);
    } catch (...) {
        Reset();  // the server answers 500; the resource is free for the next request
        throw;
    }
}

void ZRFhttpresource::Reset() {
    reply_ = std::string();
    started_ = false;
    contentType_ = "text/html";
    disposition_.clear();
    html_ = true;
    xml_ = false;
    head_.clear();
    title_.clear();
    style_.clear();
    script_.clear();
    stack_.clear();
    // Unlocked last: another thread's handler may begin at once and must find the cleared state.
    mutex_.unlock();
}

// ---- reply state ----

void ZRFhttpresource::Start() {
    started_ = true;
    reply_.reserve(kReplyStep);
    if (html_) {
        Append(head_.empty() ? kDefaultHead : head_);
        Append("\r\n");
        AppendFormat("<title>%s</title>\r\n", title_.empty() ? kDefaultTitle : title_.c_str());
        if (!style_.empty()) AppendFormat("<style>\r\n%s\r\n</style>\r\n", style_.c_str());
        if (!script_.empty()) AppendFormat("<script>\r\n%s\r\n</script>\r\n", script_.c_str());
        Append("</head>\r\n");
    } else if (xml_) {
        Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    }
}

// Unlike Printf this doesn't begin the reply, so Start can use it to write the head itself.
void ZRFhttpresource::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Append(VFormat(format, args));
    va_end(args);
}

void ZRFhttpresource::VPrintf(const char* format, va_list args) {
    if (!started_) Start();
    Append(VFormat(format, args));
}

void ZRFhttpresource::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

// Must come before the first output: a head already written for HTML stays in the reply.
void ZRFhttpresource::SetDataFormat(const char* contentType, const char* disposition) {
    html_ = false;
    contentType_ = contentType ? contentType : "";
    disposition_ = disposition ? disposition : "";
    xml_ = contentType_.find("xml") != std::string::npos;
}

// Replaces what was written so far. Marking the reply as started keeps a later Printf from adding
// a document head, but the content type stays as it was unless SetDataFormat changes it. With size
// 0 `data` is not read and may be null.
void ZRFhttpresource::SetBody(const void* data, size_t size) {
    html_ = false;
    started_ = true;
    reply_ = std::string();
    reply_.reserve(size + 1024);
    if (size != 0) reply_.assign(static_cast<const char*>(data), size);
}

void ZRFhttpresource::SetBody(const WebFile& file) {
    // The size comes from the file, not from the string, which also holds a terminating NUL.
    SetBody(file.data.data(), static_cast<size_t>(file.size));
}

void ZRFhttpresource::EndHtml() {
    if (html_) Printf("</html>\r\n");
}

// ---- JSON / XML writer ----

void ZRFhttpresource::JsonSeparator() {
    // Ends the line before a new child: the first child gets a bare line break, later ones a comma
    // too. Two values "a" and "b" thus come out as "{", "a": 1, then a comma and "b": 2, with no
    // comma before the closing brace.
    if (stack_.empty()) return;
    Append(stack_.back().hasChild ? ",\r\n" : "\r\n");
    stack_.back().hasChild = true;
}

// In JSON the name is dropped for the outermost object and inside an array, where elements have no
// keys; XML always writes it as the tag.
void ZRFhttpresource::BeginObject(const char* name) {
    if (!started_) Start();
    const char* text = name ? name : "";
    if (xml_) {
        AppendFormat("%*s<%s>\r\n", Indent(), "", text);
    } else if (stack_.empty()) {
        Append("{\r\n");
    } else {
        const bool inArray = stack_.back().array;
        JsonSeparator();
        if (inArray) {
            AppendFormat("%*s{", Indent(), "");
        } else {
            AppendFormat("%*s\"%s\" : {", Indent(), "", text);
        }
    }
    // Pushed after the opening line is written, and EndElement pops before the closing one, so
    // Indent() sees the same stack for both.
    stack_.push_back({text, false, false});
}

void ZRFhttpresource::BeginArray(const char* name) {
    if (!started_) Start();
    const char* text = name ? name : "";
    if (xml_) {
        AppendFormat("%*s<%s>\r\n", Indent(), "", text);
    } else if (stack_.empty()) {
        Append("[\r\n");
    } else {
        JsonSeparator();
        AppendFormat("%*s\"%s\": [", Indent(), "", text);
    }
    stack_.push_back({text, true, false});
}

void ZRFhttpresource::EndElement() {
    if (stack_.empty()) return;
    // Moved out before the pop, since the closing XML tag still needs the name.
    const Element element = std::move(stack_.back());
    stack_.pop_back();
    if (xml_) {
        AppendFormat("%*s</%s>\r\n", Indent(), "", element.name.c_str());
    } else {
        AppendFormat("\r\n%*s%c", Indent(), "", element.array ? ']' : '}');
    }
}

// The common end of all value writers. `raw` leaves out the JSON quotes, for numbers and booleans;
// XML ignores it, and the text is escaped either way.
void ZRFhttpresource::WriteText(const char* name, std::string_view text, bool raw) {
    if (stack_.empty()) return;  // values live inside an element
    if (!started_) Start();
    const std::string escaped = EscapeValue(text);
    const char* key = name ? name : "";
    if (xml_) {
        AppendFormat("%*s<%s>%s</%s>\r\n", Indent(), "", key, escaped.c_str(), key);
        return;
    }
    const bool inArray = stack_.back().array;
    JsonSeparator();
    const char* quote = raw ? "" : "\"";
    if (inArray) {
        AppendFormat("%*s%s%s%s", Indent(), "", quote, escaped.c_str(), quote);
    } else {
        AppendFormat("%*s\"%s\": %s%s%s", Indent(), "", key, quote, escaped.c_str(), quote);
    }
}

// A leading '#' in the format is removed and makes the value raw: "#%d" with 5 writes 5, "%d"
// writes "5" in quotes. With a null format the next argument must be a const char*, which is
// written as it is, without reading '%' in it.
void ZRFhttpresource::WriteValue(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!format) {
        const char* text = va_arg(args, const char*);
        WriteText(name, text ? text : "", false);
    } else {
        const bool raw = format[0] == '#';
        WriteText(name, VFormat(raw ? format + 1 : format, args), raw);
    }
    va_end(args);
}

void ZRFhttpresource::WriteString(const char* name, const char* text) {
    WriteText(name, text ? text : "", false);
}
void ZRFhttpresource::WriteInt(const char* name, int value) {
    WriteValue(name, "#%d", value);
}
void ZRFhttpresource::WriteUInt(const char* name, unsigned value) {
    WriteValue(name, "#%u", value);
}
// Three decimals at all times: 2.5 is written as 2.500.
void ZRFhttpresource::WriteDouble(const char* name, double value) {
    WriteValue(name, "#%.3lf", value);
}
void ZRFhttpresource::WriteBool(const char* name, bool value) {
    WriteValue(name, "#%s", value ? "true" : "false");
}

// Replaces the characters that have a meaning in markup. With `valueBytes` it also doubles
// backslashes and writes control bytes and those above 0x7D as hex text, a line feed as 0X0A;
// without it such bytes pass unchanged.
std::string EscapeMarkup(std::string_view text, ApostropheEntity apostrophe, bool valueBytes) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative; the cast keeps the range
        // test and the two hex digits right.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += apostrophe == ApostropheEntity::Named ? "&apos;" : "&#39;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\\':
                out += valueBytes ? "\\\\" : "\\";
                break;
            default:
                if (valueBytes && (c < 0x20 || c > 0x7D)) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0X%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// ---- HTML building blocks ----

void ZRFhttpresource::GlyphSpan(const char* glyph) {
    if (glyph) Printf("<span class=\"glyphicon glyphicon-%s\"></span>", glyph);
}

// Called in pairs, as are the blocks below: with an id it opens the body and its container, with
// null it closes both.
void ZRFhttpresource::Body(const char* id, const char* suffix) {
    if (!id) {
        Printf("</div>\r\n</body>\r\n");
        return;
    }
    Printf("<body>\r\n");
    if (suffix) {
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", id, suffix);
    } else {
        Printf("<div id=\"%s\" class=\"container\">\r\n", id);
    }
}

void ZRFhttpresource::NavBar(const char* title, const char* glyph, const char* formAttributes) {
    if (!title) {
        // Closes the form, the fluid container and the bar; the header part was closed while
        // opening.
        Printf("</form></div></div>\r\n");
        return;
    }
    Printf(
        "<br><div class=\"navbar navbar-default\" style=\"background: linear-gradient(rgb(223,242,250), "
        "rgb(179,223,243)); border-color: rgb(143,208,236);\">\r\n");
    Printf("   <div class=\"container-fluid\">\r\n");
    Printf("       <div class=\"navbar-header\">\r\n");
    Printf("            <span class=\"navbar-brand\" style=\"color: rgb(49,112,143);\">");
    GlyphSpan(glyph);
    Printf("&nbsp;%s</span>\r\n", title);
    Printf("</div>\r\n");
    Printf("<form class=\"navbar-form navbar-right form-inline\" %s>\r\n",
           formAttributes ? formAttributes : "");
}

void ZRFhttpresource::Panel(const char* title, const char* glyph) {
    if (!title) {
        Printf("</div>\r\n");
        return;
    }
    Printf("<div class=\"panel panel-default\">\r\n");
    Printf("<div class=\"panel-heading\">");
    GlyphSpan(glyph);
    Printf("&nbsp;%s</div>\r\n", title);
}

void ZRFhttpresource::TablePanel(const char* title, const char* glyph) {
    if (!title) {
        // Closes the panel's div as well, so no Panel(nullptr) follows.
        Printf("</table>\r\n</div>\r\n");
        return;
    }
    Panel(title, glyph);
    Printf("<table class=\"table\">\r\n");
}

void ZRFhttpresource::TableRow(const char* label, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted on its own first, then inserted through "%s", so a '%' in the value is not read as
    // a format. The value goes in as markup: plain text needs EscapeMarkup before.
    const std::string value = VFormat(format, args);
    va_end(args);
    Printf("<tr><td class=\"text-right\"><strong>%s</strong></td><td class=\"text-left\">%s</td></tr>\r\n",
           label ? label : "", value.c_str());
}

void ZRFhttpresource::Alert(const char* kind, const char* title, const char* text) {
    Printf("<br><div class=\"alert alert-%s\"><strong>%s</strong> %s</div>\r\n", kind ? kind : "",
           title ? title : "", text ? text : "");
}
