#pragma once
// Base of every HTTP resource. A resource is one long-lived object that registers its ';'-separated path
// patterns (a trailing '*' matches a prefix) with an access level in list 0 or 1; the server searches
// list 0 before list 1, each in registration order, and calls HandleRequest of the first entry that
// matches. The handler builds its reply in the resource's own reply state: an HTML page (with the page
// head written before the first text), a JSON or XML document, or raw bytes. The server holds the
// resource's mutex from the handler call until Reset, so a resource serves one request at a time.
//
// A resource that goes away while the server runs leaves the lists first (Unregister) and waits until no
// server thread holds it any more. A derived resource calls Unregister at the start of its destructor:
// the base destructor runs after the derived part is gone, too late to keep a handler off it.
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/sync/short_mutex.h"

class HttpRequest;
struct WebFile;

// Result codes of HandleRequest; any other value acts like ZRF_HTTP_DECLINED.
enum : int {
    ZRF_HTTP_DECLINED = 0,       // the search goes on with the next matching entry
    ZRF_HTTP_OK = 1,             // 200 with the resource's reply
    ZRF_HTTP_AUTH_REQUIRED = 3,  // 401 with the Basic challenge
    ZRF_HTTP_UNAUTHORIZED = 4,   // 401 without the challenge
    ZRF_HTTP_ERROR = 5,          // 500, the connection ends
};

class ZRFhttpresource;

// Whether a registered resource is still in the lists, and how many server threads hold it. Its entries
// keep it, so that it outlives the resource for as long as an entry names it; server threads take and
// give back holds without a lock.
class ResourcePresence {
  public:
    // Adds a hold; false when the resource has left the lists.
    bool TryHold();
    void Unhold();
    // Takes no more holds and waits until the last one is given back.
    void Leave();

  private:
    static constexpr uint32_t kGone = 1u << 31;
    std::atomic<uint32_t> state_{0};  // kGone once left, and the count of holds
};

// One registered pattern.
struct ResourceEntry {
    bool prefix = false;                  // the pattern ended with '*'
    std::string pattern;                  // as registered, a trailing '*' included
    size_t compared = 0;                  // characters compared: the pattern length, less the '*'
    ZRFhttpresource* resource = nullptr;  // valid only while the presence takes holds
    std::shared_ptr<ResourcePresence> presence;

    // Whether the path (from its leading '/', the query included) matches this entry.
    bool Matches(std::string_view path) const;
};

class ZRFhttpresource {
    struct Release {
        ResourcePresence* presence = nullptr;
        void operator()(ZRFhttpresource*) const { presence->Unhold(); }
    };

  public:
    // A resource held by a server thread: it stays alive, and its handler callable, until released.
    using Held = std::unique_ptr<ZRFhttpresource, Release>;

    ZRFhttpresource() = default;
    // Unregister, for a resource whose own destructor did not.
    virtual ~ZRFhttpresource();
    ZRFhttpresource(const ZRFhttpresource&) = delete;
    ZRFhttpresource& operator=(const ZRFhttpresource&) = delete;

    // Stores the level and enters one entry per pattern at the end of list `list` (0 or 1; any other
    // value counts as 1). A resource registers once; later calls change nothing.
    void Register(const char* patterns, int level, int list);
    // Leaves the resource lists and waits until no server thread holds the resource; later calls do
    // nothing. A derived resource calls it first in its destructor.
    void Unregister();

    const std::string& Patterns() const { return patterns_; }
    int Level() const { return level_; }
    int List() const { return list_; }

    // The resources of a list in the order they registered.
    static std::vector<ZRFhttpresource*> Resources(int list);
    // The entries of a list in the order they registered.
    static std::vector<ResourceEntry> Entries(int list);

    // A server thread's copy of both entry lists, taken anew only after a registration or removal: a
    // request reads the lists without a lock.
    class View {
      public:
        // Takes the lists again when they changed since the last call.
        void Refresh();
        const std::vector<ResourceEntry>& Entries(int list) const;

      private:
        uint64_t changes_ = 0;  // the lists' changes when they were taken
        std::array<std::shared_ptr<const std::vector<ResourceEntry>>, 2> lists_;
    };

    // Server side: the resource of an entry, held against Unregister; null when the resource has left
    // the lists since the entry was read. The entry is kept until the hold is let go.
    static Held Hold(const ResourceEntry& entry);

    // The handler: builds the reply and answers a result code. The base declines.
    virtual int HandleRequest(HttpRequest& request);

    // Server side: Handle waits for the resource's mutex and calls HandleRequest; Reset (called after
    // the reply was sent or dropped, whatever the result) returns the reply state to its defaults and
    // releases the mutex.
    int Handle(HttpRequest& request);
    void Reset();

    // --- Reply state, for handlers ---
    // Appends printf-formatted text; the first write of an HTML reply writes the page head, of an XML
    // reply the prolog.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args);
    // Leaves HTML mode; XML mode when the content type contains "xml". Null disposition: none.
    void SetDataFormat(const char* contentType, const char* disposition);
    // Replaces the reply by a copy of the bytes and leaves HTML mode.
    void SetBody(const void* data, size_t size);
    void SetBody(const WebFile& file);
    // Texts of the HTML head of this reply; before the first Printf.
    void SetTitle(const char* text) { title_ = text ? text : ""; }
    void SetStyle(const char* text) { style_ = text ? text : ""; }
    void SetScript(const char* text) { script_ = text ? text : ""; }
    void SetHead(const char* text) { head_ = text ? text : ""; }
    // Appends "</html>\r\n" in HTML mode. Every handler calls it last.
    void EndHtml();

    // --- JSON / XML writer ---
    void BeginObject(const char* name);
    void BeginArray(const char* name);
    void EndElement();
    // With a null format the one argument is the text; a format beginning with '#' writes the value raw
    // (unquoted in JSON).
    void WriteValue(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void WriteString(const char* name, const char* text);
    void WriteInt(const char* name, int value);
    void WriteUInt(const char* name, unsigned value);
    void WriteDouble(const char* name, double value);
    void WriteBool(const char* name, bool value);

    // --- HTML building blocks; a null first argument writes the closing form ---
    void Body(const char* id, const char* suffix);
    void NavBar(const char* title, const char* glyph, const char* formAttributes);
    void Panel(const char* title, const char* glyph);
    void TablePanel(const char* title, const char* glyph);
    void TableRow(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Alert(const char* kind, const char* title, const char* text);

    // The reply as the server sends it.
    const std::string& Reply() const { return reply_; }
    // Moves the reply out (the server, before Reset).
    std::string TakeReply() { return std::move(reply_); }
    const std::string& ContentType() const { return contentType_; }
    // Empty when the reply carries no Content-Disposition.
    const std::string& Disposition() const { return disposition_; }

    static constexpr const char* kDefaultTitle = "KOAfw";

  protected:
    os::ShortMutex mutex_;  // serialises the replies of one resource

  private:
    struct Element {
        std::string name;
        bool array = false;
        bool hasChild = false;
    };

    void Start();
    void Append(std::string_view text) { reply_.append(text); }
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void JsonSeparator();
    void GlyphSpan(const char* glyph);
    void WriteText(const char* name, std::string_view text, bool raw);
    int Indent() const { return static_cast<int>(2 * stack_.size()); }

    std::string patterns_;
    int level_ = 0;
    int list_ = -1;        // -1 until registered
    bool listed_ = false;  // under the lists' lock: whether the resource is in the lists
    std::shared_ptr<ResourcePresence> presence_;  // made by Register

    std::string reply_;
    bool started_ = false;  // the head (or prolog) decision has been made
    std::string contentType_ = "text/html";
    std::string disposition_;
    bool html_ = true;
    bool xml_ = false;
    std::string head_, title_, style_, script_;
    std::vector<Element> stack_;
};

// How escaped text writes the apostrophe: the named entity "&apos;" or the numeric "&#39;".
enum class ApostropheEntity : uint8_t { Named, Numeric };
// Escaping for HTML, JSON and XML: < > & " and the apostrophe become entities; with `valueBytes` a
// backslash is also doubled and bytes below 0x20 or above 0x7D become "0X" and two hexadecimal digits.
// Everything else stays as it is.
std::string EscapeMarkup(std::string_view text, ApostropheEntity apostrophe, bool valueBytes);
// JSON and XML escaping of a value: "&apos;" and the value bytes.
inline std::string EscapeValue(std::string_view text) {
    return EscapeMarkup(text, ApostropheEntity::Named, true);
}
