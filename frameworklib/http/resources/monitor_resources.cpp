// The browser versions of the diagnostic monitors: the automation loop, one PID controller, the
// state machines and the PDO image of one device. Each page refreshes its cells every 500 ms from
// its JSON resource.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/resources/web_monitors.h"
#include "frameworklib/http/zrf_httpresource.h"

// The connection between these pages and the program's monitors. The one hooks object is shared by
// all callers and handed out for writing, and each hook may be unset, so callers test it before
// the call.
WebMonitorHooks& WebMonitors() {
    static WebMonitorHooks hooks;
    return hooks;
}

namespace {

using web::Html;

constexpr const char* kMonitorHead =
    "<!DOCTYPE HTML>\r\n<html><head>\r\n<meta http-equiv='content-type' "
    "content='text/html;charset=UTF-8'>\r\n<meta http-equiv='cache-control' "
    "content='no-cache'>\r\n<meta "
    "Hhttp-equiv='pragma' content='no-cache'>\r\n<script src='js/jquery-3.3.1.min.js'></script>\r\n<link "
    "href='css/hud.css' rel='stylesheet'/>\r\n";
// The highest level the PDO page offers as a button, and the limit it sets on a level taken from
// the request.
constexpr int kMaxLogLevel = 5;

// The script that refreshes the cells named in the document's array `field` from `url`.
void WriteUpdateScript(ZRFhttpresource& reply, const char* field, const char* setter) {
    // The script element is left open on purpose: the caller adds the line that starts the updates
    // and then closes it.
    reply.Printf("<script>\r\n");
    reply.Printf("function updatePage(url)\r\n");
    reply.Printf("{\r\n");
    reply.Printf("    $.ajax(url)\r\n");
    // With "pair" and "text" the loop runs over data.pair and calls $('#' + id).text(val) for each
    // element. The JSON resource must therefore name its array like `field` and give each element
    // an "id" and a "val".
    reply.Printf(
        "    .done(function(data) { for (var i = 0; i < data.%s.length; ++i) $('#' + "
        "data.%s[i].id).%s(data.%s[i].val); } );\r\n",
        field, field, setter, field);
    // Stands outside the done handler, so the next refresh is scheduled even when a request fails.
    reply.Printf("\tsetTimeout(updatePage, 500, url);\r\n");
    reply.Printf("}\r\n");
}

// Sets the head shared by the monitors and writes a title bar of one cell. The cell must be
// finished markup, as it is not escaped here.
void WriteTitle(ZRFhttpresource& reply, const std::string& cell) {
    reply.SetHead(kMonitorHead);
    reply.Printf("<table width='100%%' style='background-color:#000000; padding:1px;'>\r\n");
    reply.Printf("<tr>\r\n");
    reply.Printf("%s", cell.c_str());
    reply.Printf("</tr>\r\n");
    reply.Printf("</table>\r\n");
}

// Only the name is escaped; the title goes in as it is and should be a fixed text.
std::string TitleCell(const char* title, const std::string& name) {
    return std::string("<td style='color:white; text-align:center;'>") + title + " (" + Html(name) +
           ")</td>\r\n";
}

// Common end of the automation, PID and phase pages. They all refresh from an array called "pair",
// and their start line has to come between the function and the closing script tag.
void EndMonitorPage(ZRFhttpresource& reply, const std::string& startLine) {
    reply.Printf("</body>");
    WriteUpdateScript(reply, "pair", "text");
    reply.Printf("%s", startLine.c_str());
    reply.Printf("</script>\r\n");
    reply.Printf("</html>");
    reply.EndHtml();
}

// The page's cells come from the autoHtml hook, and AutoMonitorData fills them later. The two
// hooks must agree on the ids of the cells, since the script finds a cell by nothing else.
class AutoMonitor : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        WriteTitle(*this, TitleCell("ZRFauto monitor", web::ModuleName()));
        if (WebMonitors().autoHtml) WebMonitors().autoHtml(*this);
        EndMonitorPage(*this, "$(document).ready(updatePage('json/auto_monitor'));");
        return ZRF_HTTP_OK;
    }
};

// The hook writes the whole data. Without one the answer is empty but still successful.
class AutoMonitorData : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        if (WebMonitors().autoJson) WebMonitors().autoJson(*this);
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// Shows one controller, chosen by its position in the list of names.
class PidMonitor : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const int index = request.GetInt("pid_index", 0);
        const std::vector<std::string> names =
            WebMonitors().pidNames ? WebMonitors().pidNames() : std::vector<std::string>{};
        // The index comes from the request and is checked against the present list before it is
        // used. Outside the list, or with no pidNames hook, the answer is an empty page with the
        // normal status.
        if (index >= 0 && index < static_cast<int>(names.size())) {
            WriteTitle(*this, std::string("<td style='color:white; text-align:center;'>ZRPID monitor (") +
                                  Html(names[size_t(index)]) + ")</td>\r\n");
            if (WebMonitors().pidHtml) WebMonitors().pidHtml(*this);
            // The index is repeated in the address of the data, so that the refresh asks for the
            // same controller as the page.
            EndMonitorPage(*this, "$(document).ready(updatePage('json/pid_monitor?pid_index=" +
                                      std::to_string(index) + "'));");
        } else {
            EndHtml();
        }
        return ZRF_HTTP_OK;
    }
};

// Counterpart of PidMonitor's page; a request that names no controller gets the first.
class PidMonitorData : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        if (WebMonitors().pidJson) WebMonitors().pidJson(*this, request.GetInt("pid_index", 0));
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

class PhaseMonitor : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // Runs before the page is written, so the page can already show the new state. The hook is
        // called on each load and gets -1 when the request asks for no switch.
        if (WebMonitors().phaseToggleLog) WebMonitors().phaseToggleLog(request.GetInt("toggle_log", -1));
        WriteTitle(*this, TitleCell("ZRFphase monitor", web::ModuleName()));
        if (WebMonitors().phaseHtml) WebMonitors().phaseHtml(*this);
        EndMonitorPage(*this, "$(document).ready(updatePage('json/phase_monitor'));");
        return ZRF_HTTP_OK;
    }
};

// Supplies the "pair" array for the phase page, written entirely by the hook.
class PhaseMonitorData : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        if (WebMonitors().phaseJson) WebMonitors().phaseJson(*this);
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// One cell of the PDO image: where it stands and what it shows.
struct PdoCell {
    enum Kind { Module, Pdo, Bit, Value } kind;
    int column, row;
    std::string name;  // module or field name
    std::string text;  // PDO line, bit symbol or value
    int bit = 0;       // a bit's position
};

// Codes of an I/O list: 100 starts a module, 101 to 108 are the receive PDOs 1 to 8, and 111 to
// 118 the transmit PDOs 1 to 8. 0 ends the list, and other codes give the width of a field in
// bits.
constexpr int32_t kModule = 100;
constexpr int32_t kFirstRx = 101, kLastRx = 108, kFirstTx = 111, kLastTx = 118;

// For short texts only, as anything beyond 127 characters is cut off. The longest PDO line, such
// as "TX8: 0x" with 16 digits, takes 23.
std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The cells of a driver's I/O list. A field reads the last PDO's value from the bit after the
// previous field; a field that reaches past the 64 bits of the PDO, or that comes before any PDO, has
// no cell (its row still counts).
std::vector<PdoCell> PdoCells(const WebMonitorDriver& driver) {
    // The page and its JSON resource both build their cells here, so column and row form the same
    // ids on both sides. A change in the counting changes both together.
    std::vector<PdoCell> cells;
    int column = 0, row = 0, position = 0;
    uint64_t value = 0;
    bool havePdo = false;
    for (const WebIOEntry& entry : driver.IOList()) {
        const int32_t code = entry.code;
        if (code == 0) break;
        if (code == kModule) {
            // A module opens a new column and takes row 1 itself; the increment at the end of the
            // loop puts its first entry in row 2.
            ++column;
            row = 1;
            cells.push_back({PdoCell::Module, column, row, entry.name, {}});
        } else if ((code >= kFirstRx && code <= kLastRx) || (code >= kFirstTx && code <= kLastTx)) {
            // Both ranges lead here, so the upper end of the receive range is enough to tell them
            // apart. Code 103 becomes RX 3, code 112 becomes TX 2.
            const bool rx = code <= kLastRx;
            const int number = rx ? code - 100 : code - 110;
            // The value is fetched once and kept for the fields that follow, so the fields of a
            // PDO all come from one reading.
            value = rx ? driver.RxData(number) : driver.TxData(number);
            havePdo = true;
            position = 0;
            cells.push_back({PdoCell::Pdo,
                             column,
                             row,
                             {},
                             Format("%s%d: 0x%016llX", rx ? "RX" : "TX", number,
                                    static_cast<unsigned long long>(value))});
        } else {
            // The sign of a code marks a signed value and the amount is its width. Widening before
            // taking the amount keeps the lowest 32-bit number from overflowing, and the cap of 65
            // makes every oversized field fail the test below without letting the position grow
            // fast.
            const int width = static_cast<int>(std::min<int64_t>(std::llabs(int64_t{code}), 65));
            // At position 60 a field of 8 bits would end at 68 and gets no cell, while one of 4
            // bits just fits.
            if (entry.named && havePdo && position + width <= 64) {
                const uint64_t shifted = static_cast<uint64_t>(static_cast<int64_t>(value) >> position);
                // A shift by 64 is undefined, so a field of full width is taken without a mask; it
                // only fits at position 0. Otherwise the mask also removes the sign bits the shift
                // brought in: 0x1234 at position 8 with width 8 gives 0x12.
                const uint64_t field = width >= 64 ? shifted : shifted & ((uint64_t{1} << width) - 1);
                PdoCell cell{
                    width == 1 ? PdoCell::Bit : PdoCell::Value, column, row, entry.name, {}, position};
                // A single bit becomes '1' or '0', which the writers turn into a symbol. For -8,
                // -16 and -32 the narrow cast restores the sign: the bits 0xFFFE show as -2 with
                // code -16 and as 65534 with code 16.
                if (width == 1)
                    cell.text.assign(1, field != 0 ? '1' : '0');
                else if (code == -32)
                    cell.text = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(field)));
                else if (code == -16)
                    cell.text = std::to_string(static_cast<int16_t>(static_cast<uint16_t>(field)));
                else if (code == -8)
                    cell.text = std::to_string(static_cast<int8_t>(static_cast<uint8_t>(field)));
                else
                    cell.text = std::to_string(static_cast<long long>(field));
                cells.push_back(std::move(cell));
            }
            // Unnamed fields move the position too, which is how a list skips unused bits.
            position += width;
        }
        ++row;
    }
    return cells;
}

// Shows the PDO image of one driver, with switches for its logging. A switch reloads this page
// with an extra parameter, which is carried out before the page is drawn, so the new state is what
// appears.
class PdoMonitor : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const int id = request.GetInt("id", 0);
        // A negative id never reaches the hook. An unknown driver gives an empty page with the
        // normal status.
        const auto driver = id >= 0 && WebMonitors().driver ? WebMonitors().driver(id) : nullptr;
        if (!driver) {
            EndHtml();
            return ZRF_HTTP_OK;
        }
        const int level = request.GetInt("log_level", -1);
        // An absent or negative level leaves the setting alone; anything above 5 becomes 5.
        if (level >= 0) driver->SetLogLevel(std::min(level, kMaxLogLevel));
        const char* toggle = request.GetString("toggle", "");
        // Only the first letter counts, so "toggle=rx" switches the receive log and "toggle=tx"
        // the transmit log. Without the parameter neither matches.
        if (toggle[0] == 'r') driver->ToggleRxLog();
        if (toggle[0] == 't') driver->ToggleTxLog();
        const std::vector<PdoCell> cells = PdoCells(*driver);
        if (!driver->IOList().empty()) WriteTable(*driver, id, cells);
        Printf("</tbody></table></td>\r\n");
        Printf("</tr></table></body>");
        // The field name must be the array name that PdoMonitorData writes.
        WriteUpdateScript(*this, "bits", "html");
        Printf("$(document).ready(updatePage('json/pdo_monitor?id=%d'));", id);
        Printf("</script>\r\n");
        Printf("</html>");
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // One clickable cell. Its class shows the present state, and a click replaces the page by one
    // that carries the action, so the browser's history does not fill with switches.
    void Switch(bool on, int id, const char* action, const char* label) {
        Printf("<td class='%s' onclick='location.replace(\"pdo_monitor?id=%d&%s\")'>&nbsp;%s&nbsp;</td>\r\n",
               on ? "on" : "off", id, action, label);
    }

    void WriteTable(const WebMonitorDriver& driver, int id, const std::vector<PdoCell>& cells) {
        const std::string name = Html(driver.Name());
        SetHead(kMonitorHead);
        const std::string title = "PDOmonitor: " + name + " (" + Html(web::ModuleName()) + ")";
        SetTitle(title.c_str());
        Printf("<table width='100%%' style='background-color:#000000; padding:1px;'>\r\n");
        Printf("<tr>\r\n");
        Printf("<td id='dev-name' style='color:white;'>%s</td>\r\n", name.c_str());
        Printf("<td width=100%%></td>\r\n");
        const int level = driver.LogLevel();
        // LOG is lit at any level but 0, and a click on it always sends level 0. Of the numbered
        // cells, only the one for the present level is lit.
        Switch(level != 0, id, "log_level=0", "LOG");
        for (int n = 1; n <= kMaxLogLevel; ++n) {
            const std::string action = "log_level=" + std::to_string(n), label = std::to_string(n);
            Switch(level == n, id, action.c_str(), label.c_str());
        }
        Switch(driver.TxLog(), id, "toggle=tx", "TX");
        Switch(driver.RxLog(), id, "toggle=rx", "RX");
        Printf("</tr>\r\n");
        Printf("</table>\r\n");
        Printf("<table><tr>\r\n");
        for (const PdoCell& cell : cells) {
            switch (cell.kind) {
                case PdoCell::Module:
                    // Each module has its own table in a cell of the outer row. From the second
                    // on, the table before it is closed first and a thin separator added; the last
                    // one is closed by HandleRequest.
                    if (cell.column > 1) {
                        Printf("</tbody></table></td>\r\n");
                        Printf(
                            "<td style='background-color: white; padding:0; border: none;' "
                            "width='1px'></td>\r\n");
                    }
                    Printf("<td style='vertical-align:top;'><table width='180px'><tbody>\r\n");
                    Printf("<tr><td class='left' colspan=3>%s</td></tr>", Html(cell.name).c_str());
                    break;
                case PdoCell::Pdo:
                    Printf("<tr><td id=c%dr%d class='left' colspan=3>%s</td></tr>\r\n", cell.column, cell.row,
                           cell.text.c_str());
                    break;
                case PdoCell::Bit:
                    // The symbol is chosen from the text '1' or '0'. Its cell carries the id, so a
                    // refresh replaces the symbol and leaves the name and bit number alone.
                    Printf(
                        "<tr><td class='item'>%s</td><td class='bit' id=c%dr%d width='15px'>%s</td><td "
                        "width='65px'>bit %d</td></tr>\r\n",
                        Html(cell.name).c_str(), cell.column, cell.row,
                        cell.text == "1" ? "&#x2B24" : "&#x25EF", cell.bit);
                    break;
                case PdoCell::Value:
                    Printf(
                        "<tr><td class='item'>%s</td><td colspan=2 id=c%dr%d width='80px'>%s</td></tr>\r\n",
                        Html(cell.name).c_str(), cell.column, cell.row, cell.text.c_str());
                    break;
            }
        }
    }
};

// Sends the present content of the cells PdoMonitor drew, under the same "c<column>r<row>" ids. An
// unknown driver gives an empty array, so the page's script still gets valid JSON and keeps
// running.
class PdoMonitorData : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const int id = request.GetInt("id", 0);
        const auto driver = id >= 0 && WebMonitors().driver ? WebMonitors().driver(id) : nullptr;
        SetDataFormat("application/json", nullptr);
        BeginObject("PDOmonitorData");
        BeginArray("bits");
        if (driver) {
            bool first = true;
            for (const PdoCell& cell : PdoCells(*driver)) {
                // The elements are printed by hand, so the comma between them is written by hand
                // too, before each one but the first.
                if (!first) Printf(",\r\n");
                first = false;
                // Bits go out as JSON escapes of the two circle characters the page first showed
                // as HTML entities. Numbers and PDO lines contain nothing that needs escaping.
                const std::string val = cell.kind == PdoCell::Module ? EscapeValue(cell.name)
                                        : cell.kind == PdoCell::Bit
                                            ? (cell.text == "1" ? "\\u2B24" : "\\u25EF")
                                            : cell.text;
                Printf("{ \"id\" : \"c%dr%d\", \"val\" : \"%s\" }", cell.column, cell.row, val.c_str());
            }
        }
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

// Entry points for the registration table, one for each class above. A page and its data resource
// are separate objects and share no state but the hooks.
ZRFhttpresource& AutoMonitorResource() {
    return web::Instance<AutoMonitor>();
}
ZRFhttpresource& AutoMonitorDataResource() {
    return web::Instance<AutoMonitorData>();
}
ZRFhttpresource& PidMonitorResource() {
    return web::Instance<PidMonitor>();
}
ZRFhttpresource& PidMonitorDataResource() {
    return web::Instance<PidMonitorData>();
}
ZRFhttpresource& PhaseMonitorResource() {
    return web::Instance<PhaseMonitor>();
}
ZRFhttpresource& PhaseMonitorDataResource() {
    return web::Instance<PhaseMonitorData>();
}
ZRFhttpresource& PdoMonitorResource() {
    return web::Instance<PdoMonitor>();
}
ZRFhttpresource& PdoMonitorDataResource() {
    return web::Instance<PdoMonitorData>();
}
