// The entry page, the machine information, the component versions, the activity logs with their
// live feed and download, and the list of registered errors.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "frameworklib/app/languages.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_codecs.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/http/resources/log_index_rows.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/resources/web_monitors.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/log/log_index.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/fs/whole_file.h"

namespace {

using web::FieldSplitter;
using web::Html;

// Both version pages take their entries from here. Without an application object the list is
// empty, so they show a table or an array without entries.
std::vector<std::string> VersionEntries() {
    return ZRFapp::Instance ? ZRFapp::Instance->versions.Entries() : std::vector<std::string>{};
}

// Whole seconds since the epoch of the system clock, as FormatTime takes them for the date in the
// name of the download link.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Serves frame.html as the whole body; nothing in the request changes the answer.
class Root : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        SetBody(LoadWebFile("frame.html"));
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// The page is written strictly from top to bottom, so the order of the calls is the nesting of the
// markup. What NavBar and TablePanel leave open is closed by the plain writes that follow them;
// moving one of those moves the end of an element.
class MachineInfo : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        Printf("<body>\r\n");
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", "root", "fluid");
        NavBar("Machine info", nullptr, "");
        Printf("<div class=\"form-group\">\r\n");
        Printf("</div>\r\n");
        Printf("</form></div></div>\r\n");
        Printf("<div class=\"row\">\r\n");
        Printf("<div class=\"col-xs-6\">\r\n");
        TablePanel("Firmware / Devices", "hdd");
        // An entry is escaped because it lands between tags, and it is passed as an argument of
        // "%s" so that a percent sign in it is printed instead of read as a format.
        for (const std::string& entry : VersionEntries()) TableRow("", "%s", Html(entry).c_str());
        Printf("</table>\r\n</div>\r\n");
        Printf("</div>\r\n");
        Printf("</div>\r\n");
        Printf("</div>\r\n</body>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// One resource for two paths, "/xml/devices" and "/json/devices". The same sequence of writes
// serves both, and only the data format set at the start decides the notation.
class DevicesVersions : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // The format has to be set before the first element is written. A path without "xml" in it
        // gets JSON.
        SetDataFormat(std::strstr(request.path, "xml") ? "application/xml" : "application/json", nullptr);
        BeginArray("Devices");
        for (const std::string& entry : VersionEntries()) WriteString("Device", entry.c_str());
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// A log file name of the folder "Logs": a bare file name, nothing that reaches another folder.
bool IsBareFileName(std::string_view name) {
    // "a.log" passes, while "../a.log", "logs/a.log" and the empty name are refused. Two dots in a
    // row are refused anywhere, so "a..log" fails as well.
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::filesystem::path LogFolder() {
    return GetLog()->Folder();
}

// Whether a driver's I/O list names at least one field.
bool HasPoint(const WebMonitorDriver& driver) {
    // Code 0, the module code 100 and the PDO codes 101 to 118 describe structure and not data, so
    // they do not count. A named entry with code 1 or -16 does.
    for (const WebIOEntry& entry : driver.IOList())
        if (entry.named && entry.code != 0 && entry.code != 100 && (entry.code < 101 || entry.code > 118))
            return true;
    return false;
}

// The log page in four views, chosen by the "mode" parameter. The server writes the rows for
// "errors", "history" and "stored"; for "live", or a mode it does not know, the table goes out
// empty and the page's script is told the mode. The error and history rows link back to this same
// page in "stored" mode, naming the file and, for an error, the line.
class LogActivity : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        std::string backupName, extensions;
        if (ZRFapp::Instance) ZRFapp::Instance->AppBackupFileTypes(backupName, extensions);
        const std::string encodedName = UrlEncode(backupName);
        const std::string mode = request.GetString("mode", "live", true);
        const std::string auth = request.GetString("auth", "", true);
        // The Login button reloads the page with "auth=yes". Below level 4 that is answered by the
        // authentication status, before any part of the page is written; from level 4 on the
        // parameter changes nothing and the page appears as usual.
        if (!auth.empty() && request.level < 4) return ZRF_HTTP_AUTH_REQUIRED;

        // Kept in a local for the rest of the method, so the pointer given to SetScript stays
        // valid until the page is finished.
        const WebFile script = LoadWebFile("js/logs.js");
        SetScript(script.data.c_str());
        SetStyle(
            "tr td { margin:0px; padding-right:15px; padding-top:0px; padding-bottom:0px; "
            "white-space:nowrap; "
            "}\r\na { color:black; }\r\n");
        Printf("<body>\r\n");
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", "root", "fluid");
        // The form's name is what the mode selection submits through document.view_mode, and GET
        // puts the chosen mode into the query, where this method reads it again.
        NavBar("Activity logs", nullptr, "name='view_mode' action='log.html' method='GET'");
        WriteModeSelection(request, mode);
        // The link fits the "/Logs-*" pattern of LogDownload. The name and date in it only give
        // the saved file its name, since that resource does not look at them. The name is
        // URL-encoded because it becomes part of an address.
        Printf(
            "<input type='button' class='form-control btn-default' value='Download Logs' "
            "onclick=\"window.location.href='Logs-%s-%s.zip';\">\r\n",
            encodedName.c_str(), FormatTime(kTimeCompactDate, Now(), 0, false).c_str());
        // Visitors below level 4 get the login button in the place where the others find the menu
        // of debug windows.
        if (request.level < 4)
            Printf(
                "<input type='button' class='form-control btn-default' value='Login' "
                "onclick=\"window.location.href='log.html?auth=yes';\">\r\n");
        else
            WriteDebugMenu(request.level);
        Printf(" </div>");
        Printf("</form></div></div>\r\n");
        // The table scrolls within the window's height; its rows take the window's width.
        Printf(
            "<table id='log_table' style='display: block; width: 100%%; height: calc(100vh - 120px); "
            "min-height: 250px; overflow-y: scroll'><tbody id='log_tbody' style='display: table; width: "
            "100%%'>\r\n");
        if (mode == "errors")
            WriteErrorRows();
        else if (mode == "history")
            WriteHistoryRows();
        else if (mode == "stored")
            WriteStoredRows(request.GetString("file", "", true), request.GetInt("line", -1));
        // From here on the elements opened above are closed in reverse order, then the script
        // starts the page.
        Printf("</tbody></table>\r\n");
        Printf("</div>\r\n</body>\r\n");
        Printf("<script>\r\n");
        // The mode is free text from the request, so it is escaped for a JavaScript string and not
        // for HTML.
        Printf("$(document).ready(initPage('%s'));", web::JsString(mode).c_str());
        Printf("</script>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // Writes the drop-down with the present mode selected. A change submits the form at once,
    // without a button.
    void WriteModeSelection(HttpRequest& request, const std::string& mode) {
        const auto selected = [&](const char* m) { return mode == m ? "selected" : ""; };
        Printf("<div class='dropdown'>");
        Printf("<label class='control-label'>View:</label>\r\n");
        Printf(
            "<select class='form-control' id='mode' name='mode' onChange='document.view_mode.submit()'>\r\n");
        Printf("<option %s value='live'>Debug log</option>\r\n", selected("live"));
        Printf("<option %s value='errors'>Error log</option>\r\n", selected("errors"));
        Printf("<option %s value='history'>Log history</option>\r\n", selected("history"));
        // This option exists only while a stored file is shown; it then stands selected under the
        // file's name. Leaving the view means picking one of the three fixed modes.
        if (mode == "stored")
            Printf("<option selected value='stored'>%s</option>\r\n",
                   Html(request.GetString("file", "Stored.log", true)).c_str());
        Printf("</select>\r\n");
    }

    // Lists the monitor windows that can be opened: two fixed ones, the remote panel from level 5
    // on, then one for each driver with fields and one for each PID controller. Names are escaped
    // because they stand inside the markup, some of them within an onclick attribute.
    void WriteDebugMenu(int level) {
        const std::string module = Html(web::ModuleName());
        Printf(
            "<button class='btn btn-primary dropdown-toggle' type='button' data-toggle='dropdown'>Debug "
            "windows");
        Printf("<span class='caret'></span></button>");
        Printf("<ul class='dropdown-menu'>");
        Printf(
            "<li><a href='#' onclick='window.open(\"auto_monitor\", \"AUTOmon (%s)\", "
            "\"width=260,height=%d,scrollbar=0,location\")'>ZRFauto monitor</a></li>",
            module.c_str(), 800);
        Printf(
            "<li><a href='#' onclick='window.open(\"phase_monitor\", \"PHASEmon (%s)\", "
            "\"width=320,height=%d,scrollbar=0,location\")'>ZRFphase monitor</a></li>",
            module.c_str(), 800);
        // The same level that the "/remote*" resource is registered with, so the entry is offered
        // only to those who may open it.
        if (level >= 5)
            Printf(
                "<li><a href='#' onclick='window.open(\"remote\", \"Rpanel (%s)\", "
                "\"width=%d,height=%d,scrollbar=0,location\")'>Remote Panel</a></li>",
                module.c_str(), GetScreenWidth() + 40, GetScreenHeight() + 40);
        Printf("<li class='divider'></li>");
        const WebMonitorHooks& hooks = WebMonitors();
        // Drivers are asked for by index until the hook returns none, so a gap in the numbering
        // would hide those after it. The upper bound ends the loop even if the hook never returns
        // an empty result.
        for (int index = 0; hooks.driver && index < kMaxDrivers; ++index) {
            const auto driver = hooks.driver(index);
            if (!driver) break;
            // Skipped without renumbering: the index goes into the link as "id", and PdoMonitor
            // hands it to the same hook to find the driver again.
            if (!HasPoint(*driver)) continue;
            int modules = 0, points = 0;
            driver->IOListSize(modules, points);
            const std::string name = Html(driver->Name());
            // The window is sized to the image it will show, 185 pixels for each module and 18 for
            // each point plus 20. Two modules and ten points give 370 by 200.
            Printf(
                "<li><a href='#' onclick='window.open(\"pdo_monitor?id=%d\", \"%s\", "
                "\"width=%d,height=%d,scrollbar=0,location\")'>%s</a></li>",
                index, name.c_str(), 185 * modules, 18 * points + 20, name.c_str());
        }
        const std::vector<std::string> pids = hooks.pidNames ? hooks.pidNames() : std::vector<std::string>{};
        if (!pids.empty()) Printf("<li class='divider'></li>");
        // The position in the list is the controller's "pid_index"; PidMonitor looks it up in a
        // list fetched anew from the same hook.
        for (size_t index = 0; index < pids.size(); ++index) {
            const std::string name = Html(pids[index]);
            Printf(
                "<li><a href='#' onclick='window.open(\"pid_monitor?pid_index=%d\", \"%s\", "
                "\"width=%d,height=%d,scrollbar=0,location\")'>%s</a></li>",
                static_cast<int>(index), name.c_str(), 185, 300, name.c_str());
        }
        Printf("</ul>");
    }

    // Newest first: the lines of the errors index, each linked to its line of the stored log.
    void WriteErrorRows() {
        const auto rows = web::ParseErrorsIndex(web::ReadIndexFile(LogFolder() / kErrorsIndexName));
        // The parser keeps file order, so walking backwards puts the last entries of the file on
        // top.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const std::string f = Html(it->file), n = Html(it->line);
            Printf("<tr>\r\n");
            // The line index is used twice: "line=" makes the stored view colour that row, and
            // "#l" makes the browser scroll to the cell with that id, written by WriteStoredRow.
            Printf(
                "<td><a href='log.html?mode=stored&file=%s&line=%s#l%s'>%s %s &nbsp;<span class='glyphicon "
                "glyphicon-circle-arrow-right'></span></a></td>",
                f.c_str(), n.c_str(), n.c_str(), Html(it->date).c_str(), Html(it->time).c_str());
            Printf("<td>%s</td>", Html(it->message).c_str());
            Printf("</tr>\r\n");
        }
    }

    // Newest first: one row per log file of the history index.
    void WriteHistoryRows() {
        const auto rows = web::ParseHistoryIndex(web::ReadIndexFile(LogFolder() / kHistoryIndexName));
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const std::string file = Html(it->file);
            Printf("<tr>\r\n");
            // An empty log gets a single grey cell across all four columns and no link, as there
            // is nothing to open.
            if (it->size == 0) {
                Printf("<td style='color:lightgray;'colspan=4>%s Empty log</td>", file.c_str());
            } else {
                Printf("<td><a href='log.html?mode=stored&file=%s'>%s</a></td>\r\n", file.c_str(),
                       file.c_str());
                // Whole kilobytes, rounded down: 1500 bytes show as 1 KB, 500 bytes as 0 KB.
                Printf("<td class='text-right'>%lld KB</td>\r\n", static_cast<long long>(it->size / 1024));
                if (it->errors == 0)
                    Printf("<td>No errors</td>\r\n");
                else
                    Printf("<td style='color:red;'>%d error%s</td>\r\n", it->errors,
                           it->errors > 1 ? "s" : "");
                Printf("<td>%s</td>\r\n", Html(it->description).c_str());
            }
            Printf("</tr>\r\n");
        }
    }

    // The rows of a stored log file, the row `highlight` in yellow. Read whole and without blocking, so
    // that a pipe or a device in the log folder cannot hold the page.
    void WriteStoredRows(std::string_view name, int highlight) {
        // The name comes from the request. One that could lead out of the log folder is dropped
        // here, before a path is built from it, and the table stays empty.
        if (!IsBareFileName(name)) return;
        const std::filesystem::path path = LogFolder() / std::string(name);
        const os::WholeFile file = os::readWholeFile(path, kMaxStoredLog);
        // Only a file that cannot be read is reported. The method then goes on with whatever
        // content it has, and with none the loop below writes no rows.
        if (file.status == os::FileRead::kUnreadable)
            LogPrintf(GetLog(), 0, "Stored log '%s' cannot be read: %s", path.c_str(),
                      file.error.message().c_str());
        int row = 0;
        std::string_view rest = file.content;
        while (!rest.empty()) {
            // Without a further newline the search gives npos, and the minimum turns that into the
            // rest of the text, so an unfinished last line is shown too. Each pass removes at
            // least one character, which ends the loop.
            const size_t end = std::min(rest.find('\n'), rest.size());
            std::string_view line = rest.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            WriteStoredRow(line, row, highlight);
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }

    // Writes one line as a table row, or nothing if it lacks a date, time, source or message. The
    // caller's row number advances only for rows written, so ids and highlighting count shown rows
    // and not raw lines.
    void WriteStoredRow(std::string_view line, int& row, int highlight) {
        // Owns the text that the views below point into, so it must stay alive until the row is
        // written.
        const std::string text = LanguageTable::StripBrackets(std::string(line));
        FieldSplitter split(text);
        // The time goes up to a space, which leaves its colons alone; the next colon then ends the
        // source. Later colons stay in the message.
        const std::string_view date = split.Next(' '), time = split.Next(' '), source = split.Next(':');
        const std::string_view message = split.Rest();
        if (date.empty() || time.empty() || source.empty() || message.empty()) return;
        const char* style = row == highlight ? "style='background-color:yellow;'" : "";
        // Date and source cells follow the highlight alone. The message turns red for "SetError:"
        // unless the row is highlighted, so that the yellow remains; the brown of "A.Loop" comes
        // second to that red. A highlight of -1, used when no line was asked for, matches no row.
        const char* messageStyle = style;
        if (message.find("SetError:") != std::string_view::npos && row != highlight)
            messageStyle = "style='color:red;'";
        else if (source == "A.Loop")
            messageStyle = "style='color:brown;'";
        Printf("<tr>\r\n");
        Printf("<td %s>%s %s</td>", style, Html(date).c_str(), Html(time).c_str());
        Printf("<td %s>%s</td>", style, Html(source).c_str());
        Printf("<td %s id=l%d>%s</td>\r\n", messageStyle, row, Html(message).c_str());
        Printf("</tr>\r\n");
        ++row;
    }

    // 64 MiB, the most that is read into memory for one page.
    static constexpr uint64_t kMaxStoredLog = 64u << 20;
    static constexpr int kMaxDrivers = 1024;
};

// The live feed. A client sends the index it has reached and gets the messages from there up to
// the present count, together with that count, which it can send as its next index. At most
// kMaxMessages go into one reply.
class LogDebug : public ZRFhttpresource {
  public:
    static constexpr uint32_t kMaxMessages = 2048;

    int HandleRequest(HttpRequest& request) override {
        ZRFlog& log = *GetLog();
        // Read once, so that the reported count and the end of the loop agree even if messages are
        // posted meanwhile; those come with the next request.
        const uint32_t count = log.Posted();
        const int asked = request.GetInt("index", 0);
        // A negative index counts as 0. One beyond the count, as a page may send after the program
        // restarted, is brought down to it and gives an empty list.
        const uint32_t index = asked < 0 ? 0 : std::min(static_cast<uint32_t>(asked), count);
        SetDataFormat("application/json", nullptr);
        BeginObject("DebugLog");
        WriteInt("count", static_cast<int>(count));
        BeginArray("log");
        // When a client is too far behind, the newest messages win. With a count of 5000 and index
        // 100, n is 2048 and the loop starts at 2952; those between are left out.
        const uint32_t n = std::min(count - index, kMaxMessages);
        ZRFlog::LogEntry entry;
        for (uint32_t k = count - n; k < count; ++k) {
            // An entry that cannot be read is passed over, so the list may hold fewer than n
            // messages.
            if (!log.ReadEntry(k, entry)) continue;
            // Makes sure the text ends within its buffer before it is used as a C string below.
            entry.text[sizeof entry.text - 1] = '\0';
            BeginObject("entry");
            WriteString("time", FormatTime(kTimeDate | kTimeClock | kTimeMilliseconds, entry.time,
                                           entry.millis, false)
                                    .c_str());
            WriteString("mod", log.SourceName(entry.source).c_str());
            WriteString("msg", LanguageTable::StripBrackets(entry.text).c_str());
            EndElement();
        }
        // Closes the "log" array, then the object around it.
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// Builds the archive of the logs anew for each request and holds it in memory whole. The access
// level is not checked here; it comes from the resource's registration.
class LogDownload : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        SetDataFormat("application/octet-stream", nullptr);
        const std::vector<uint8_t> archive = GetLog()->ZipLogs();
        // Passed with its length, because an archive contains zero bytes that would cut a C string
        // short.
        SetBody(archive.data(), archive.size());
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

class ErrorsList : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        if (ZRFapp::Instance) {
            std::string lines;
            dump_errors(*ZRFapp::Instance, &lines);
            // The text is an argument and not the format, so percent signs in error texts are
            // printed as they are.
            Printf("%s", lines.c_str());
        }
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

// The accessors stand outside the unnamed namespace because the registration table points at them
// by name, while the classes themselves stay private to this translation unit.
ZRFhttpresource& RootResource() {
    return web::Instance<Root>();
}
ZRFhttpresource& MachineInfoResource() {
    return web::Instance<MachineInfo>();
}
ZRFhttpresource& DevicesVersionsResource() {
    return web::Instance<DevicesVersions>();
}
ZRFhttpresource& LogActivityResource() {
    return web::Instance<LogActivity>();
}
ZRFhttpresource& LogDebugResource() {
    return web::Instance<LogDebug>();
}
ZRFhttpresource& LogDownloadResource() {
    return web::Instance<LogDownload>();
}
ZRFhttpresource& ErrorsListResource() {
    return web::Instance<ErrorsList>();
}
