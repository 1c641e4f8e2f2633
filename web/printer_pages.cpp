// The printer's own pages: the main menu, the printer information page with its identity settings, the
// information and usage documents, and the status page. The information page and document are written
// from one reading of the identity, the page's usage panel and the usage document from one reading of
// the counters.
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "frameworklib/app/utilities.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/data/machine_data.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/shell/shell_services.h"
#include "printer/printer.h"
#include "printer/views/usage.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

// ---- Identity ----

// The machine's identity block holds 15 characters of each text.
constexpr size_t kIdentityText = 15;

// What the information page and document show, gathered in one value. A default-constructed one
// stands for a missing printer, and its empty version list then yields an empty panel.
struct PrinterInfo {
    std::string name;
    printer::Identity identity;
    MachineInfo info;
    std::string address, mask, gateway;
};

// Name and network texts come from the parameters, the rest from the printer's view. The network
// lines therefore show what is configured.
PrinterInfo ReadInfo(const printer::PrinterView& view) {
    return {.name = ParameterText("Settings.PrinterName"),
            .identity = view.MachineIdentity(),
            .info = view.Info(),
            .address = ParameterText("Settings.Network.Address"),
            .mask = ParameterText("Settings.Network.SubNetMask"),
            .gateway = ParameterText("Settings.Network.Gateway")};
}

std::string SystemIdText(uint32_t id) {
    // An id of 0 shows as an empty cell on the page; the information document writes the number
    // itself, 0 included.
    return id != 0 ? format("%u", id) : std::string();
}

// ---- Usage ----

// The usage and the number of records in the job history.
struct PrinterUsage {
    views::Usage usage;
    int jobs = 0;
};

PrinterUsage ReadUsage(const printer::PrinterView& view) {
    // The job count is the length of the history, so entries that are no print job are counted
    // too.
    return {.usage = views::ReadUsage(view), .jobs = static_cast<int>(view.Jobs(false).size())};
}

// "%d days %s hours": the whole days and the rest as a clock.
std::string PowerOnText(int32_t seconds) {
    // The integer division drops the part of a day: 200000 s gives 2 days.
    return format("%d days %s hours", seconds / 86400, Clock(seconds).c_str());
}

// ---- Pages ----

// The empty reply of a command: the page head and its end.
void EmptyPage(ZRFhttpresource& out) {
    // The commands answer with this whether or not they acted, so the effect has to be read from
    // the printer's state, for instance in the job page's detail document.
    out.Printf("%s", "");
    out.EndHtml();
}

// Shows the information page and takes the settings made from it. A setting is stored first and
// the page is then written from a fresh reading, so the reply already shows the new value.
// Addresses other than these two are declined.
class InfoPageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const std::string_view path = request.path;
        // The question mark is part of the match because the path still carries its query here;
        // "/info_set" without one is declined.
        if (path.starts_with("/info_set?")) {
            // A refusal has to return before any output, so that no half-written page goes with
            // it.
            if (const int refused = Set(request); refused != ZRF_HTTP_OK) return refused;
        } else if (path != "/info.html") {
            return ZRF_HTTP_DECLINED;
        }
        const printer::Printer* printer = printer::Current();
        SetScript(kScript);
        Body("root", "fluid");
        NavBar("Printer info", nullptr, nullptr);
        Printf("<div class=\"form-group\">\r\n</div>\r\n");
        NavBar(nullptr, nullptr, nullptr);
        Printf("<div class=\"row\">\r\n<div class=\"col-xs-6\">\r\n");
        // Read once outside the condition, because the identity in the left column and the
        // versions in the right one both use it.
        const PrinterInfo info = printer != nullptr ? ReadInfo(*printer) : PrinterInfo{};
        if (printer != nullptr) {
            WriteIdentity(info);
            WriteUsage(ReadUsage(*printer));
        }
        Printf("</div>\r\n<div class=\"col-xs-6\">\r\n");
        WriteVersions(info.identity.versions);
        Printf("</div>\r\n</div>\r\n");
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // The three prompts behind the labels of the identity panel. Cancelling gives null and an
    // unchanged text equals the default; in both cases nothing is sent. The parameter names in the
    // addresses must match those that Set reads.
    static constexpr const char* kScript =
        "function GetParm(title,name,def){\tvar parm=prompt(title,def);\tif (parm!=null && parm!=def) { "
        "window.location.href = 'info_set?Settings.PrinterName='+parm; } }"
        "function GetSerial(def){\tvar serial=prompt('Enter Serial Number',def);\tif (serial!=null && "
        "serial!=def) { window.location.href = 'info_set?SerialNumber='+serial; } }"
        "function GetOrderID(def){\tvar order=prompt('Enter Order Number',def);\tif (order!=null && "
        "order!=def) { window.location.href = 'info_set?OrderNumber='+order; } }";

    // The settings of "/info_set?": the printer name from level 3, the identity from level 4.
    static int Set(HttpRequest& request) {
        // The address selects the setting: "PrinterName" in it means the name, anything else the
        // identity.
        printer::Printer* printer = printer::Current();
        if (std::strstr(request.path, "PrinterName") != nullptr) {
            if (request.level < 3) return ZRF_HTTP_AUTH_REQUIRED;
            ZRFparm& name = ZRFparm::Find("Settings.PrinterName");
            // The present name serves as the default, so a request without the parameter leaves it
            // as it was. This setting is a parameter and works without a printer.
            const std::string current = name.GetText();
            name.SetText(request.GetString("Settings.PrinterName", current.c_str(), true));
            return ZRF_HTTP_OK;
        }
        // The level is tested before the printer, so a user below it is refused even when no
        // printer is present.
        if (request.level < 4) return ZRF_HTTP_AUTH_REQUIRED;
        if (printer == nullptr) return ZRF_HTTP_OK;
        // A prompt sends either the serial or the order number, but SetMachineInfo takes both. The
        // present values fill in for the missing one; without them, changing one would clear the
        // other.
        const MachineInfo info = printer->Info();
        std::string serial = request.GetString("SerialNumber", info.manufacturingId.c_str(), true);
        std::string order = request.GetString("OrderNumber", info.orderNumber.c_str(), true);
        // Cuts to the length the identity block holds. The minimum matters because resize also
        // lengthens: 20 characters become 15, while 9 stay 9 instead of being padded with null
        // characters.
        serial.resize(std::min(serial.size(), kIdentityText));
        order.resize(std::min(order.size(), kIdentityText));
        printer->SetMachineInfo(serial, order);
        return ZRF_HTTP_OK;
    }

    // The three labels that Link makes open a prompt for a new value. Values are passed as
    // arguments to "%s" and not as the format, so a percent sign in a name stays a plain
    // character, and Html keeps their special characters from being read as markup.
    void WriteIdentity(const PrinterInfo& i) {
        TablePanel("Identification", "barcode");
        const std::string name = Html(i.name);
        TableRow(Link("GetParm('Enter Machine Name','Settings.PrinterName',", i.name, "Name:").c_str(), "%s",
                 name.c_str());
        TableRow("Model:", "%s %s", Html(i.identity.modelName).c_str(),
                 Html(i.identity.modelOptions).c_str());
        TableRow(Link("GetSerial(", i.info.manufacturingId, "Manufacturing ID:").c_str(), "%s",
                 Html(i.info.manufacturingId).c_str());
        TableRow(Link("GetOrderID(", i.info.orderNumber, "Order number/Serial number:").c_str(), "%s",
                 Html(i.info.orderNumber).c_str());
        TableRow("System ID:", "%s", SystemIdText(i.identity.systemId).c_str());
        TableRow("Network IP config:", "%s/%s", Html(i.address).c_str(), Html(i.mask).c_str());
        TablePanel(nullptr, nullptr);
    }

    // A label that asks for a new value: the call's head, then the current value as the script's last
    // argument.
    static std::string Link(const char* call, const std::string& current, const char* label) {
        // The call's head must stop where the last argument begins: "GetSerial(" with the value
        // A12 becomes GetSerial('A12'), and the head for GetParm ends in a comma for the same
        // reason. JsString prepares the value for its place inside the quotes.
        const std::string script = std::string(call).append("'").append(JsString(current)).append("')");
        // "return false" keeps the browser from following the "#" link after the prompt has
        // closed.
        return format("<a href=\"#\" style=\"text-decoration:none\" onclick=\"%s;return false;\">%s</a>",
                      script.c_str(), label);
    }

    // Writes the counters for people, with units and the power-on time in days. The capping row
    // appears only where the usage says that these motions are counted, the same condition as in
    // the usage document.
    void WriteUsage(const PrinterUsage& u) {
        const MachineCounters& c = u.usage.counters;
        TablePanel("Usage", "time");
        TableRow("Installation date:", "%s", u.usage.installationDate.c_str());
        TableRow("Power cycles:", "%d", c.powerCycles);
        TableRow("Power on time:", "%s", PowerOnText(c.powerOnTime).c_str());
        TableRow("Printed jobs:", "%d", u.jobs);
        TableRow("Printed meters:", "%.2f linear / %.2f square", c.printedMetres, c.printedSquareMetres);
        TableRow("Carriage scans:", "%d / %.2f meters", c.carriageScans, u.usage.carriageTravelMetres);
        if (u.usage.countsCapping) TableRow("Capping motion:", "%d", c.cappingMotions);
        TablePanel(nullptr, nullptr);
    }

    void WriteVersions(const std::vector<std::string>& versions) {
        TablePanel("Firmware / Devices", "hdd");
        for (const std::string& entry : versions) {
            // The first empty text ends the list; entries after it are not shown, even if they
            // hold something.
            if (entry.empty()) break;
            TableRow("", "%s", Html(entry).c_str());
        }
        TablePanel(nullptr, nullptr);
    }
};

// The identity as XML or JSON, the format being chosen before the first element is written.
// Without a printer the "Info" object is empty but complete. The options are left out when there
// are none, while the other fields are written even if empty.
class InfoDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        SetDocumentFormat(*this, request);
        BeginObject("Info");
        if (const printer::Printer* printer = printer::Current()) Write(ReadInfo(*printer));
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void Write(const PrinterInfo& i) {
        WriteString("FriendlyName", i.name.c_str());
        WriteString("Model", i.identity.modelName.c_str());
        if (!i.identity.modelOptions.empty()) WriteString("Options", i.identity.modelOptions.c_str());
        WriteString("ManufacturingID", i.info.manufacturingId.c_str());
        WriteString("OrderID", i.info.orderNumber.c_str());
        WriteUInt("SystemID", i.identity.systemId);
        WriteString("NetAddress", i.address.c_str());
        WriteString("NetMask", i.mask.c_str());
        WriteString("Gateway", i.gateway.c_str());
    }
};

// The counters as XML or JSON for other programs to read: figures go out as numbers, and the
// power-on time stays in seconds instead of the page's text. Without a printer the "Usage" object
// is empty.
class UsageDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        SetDocumentFormat(*this, request);
        BeginObject("Usage");
        if (const printer::Printer* printer = printer::Current()) Write(ReadUsage(*printer));
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void Write(const PrinterUsage& u) {
        const MachineCounters& c = u.usage.counters;
        WriteString("InstallationDate", u.usage.installationDate.c_str());
        WriteInt("PowerCycles", c.powerCycles);
        WriteInt("PowerOnTime", c.powerOnTime);
        WriteInt("PrintedJobs", u.jobs);
        WriteDouble("PrintedLinearMeters", c.printedMetres);
        WriteDouble("PrintedSquareMeters", c.printedSquareMetres);
        WriteInt("CarriageScans", c.carriageScans);
        WriteDouble("CarriageTravel", u.usage.carriageTravelMetres);
        if (u.usage.countsCapping) WriteInt("CappingMotion", c.cappingMotions);
    }
};

// ---- Main menu ----

enum class Shown { Always, JobList, Environment, Pellix, Dryer };

// One line of the menu table, which is read from top to bottom as a run of panels. The first shown
// row of a panel becomes its heading and the row with an empty title closes it. Heading and
// closing row therefore need the same `shown` value; if just one of them were hidden, the markup
// would be left unbalanced or two panels would run together.
struct MenuRow {
    const char* title;  // "" closes the panel; " " with an empty link is a spacer
    const char* link;   // null: none
    Shown shown;
    const char* icon;  // null: none
};

// The dryer kind for which the menu shows the dryer's panel; other kinds, and a missing printer
// with its 0, hide it.
constexpr int kDryerProgram = 6;

// clang-format off
constexpr MenuRow kMenu[] = {
    {"Printer", nullptr, Shown::Always, "print"},
    {"Info", "info.html", Shown::Always, nullptr},
    {"Status", "status", Shown::Always, nullptr},
    {"Printed job list", "pjlist", Shown::JobList, nullptr},
    {"Events", "eventlog", Shown::Always, nullptr},
    {" ", "", Shown::Always, nullptr},
    {"Inks", "inkusage", Shown::Always, nullptr},
    {"Environment", "envgraph.html", Shown::Environment, nullptr},
    {"Printheads", "heads", Shown::Always, nullptr},
    {" ", "", Shown::Always, nullptr},
    {"Logs", "log.html", Shown::Always, nullptr},
    {"Parameters", "parameters", Shown::Always, nullptr},
    {" ", "", Shown::Always, nullptr},
    {"Access control", "access", Shown::Always, nullptr},
    {"", nullptr, Shown::Always, nullptr},
    {"Pellix", nullptr, Shown::Pellix, "picture"},
    {"Info", "pellix/info.html", Shown::Pellix, nullptr},
    {" ", "", Shown::Pellix, nullptr},
    {"Logs", "pellix/log.html", Shown::Pellix, nullptr},
    {"Parameters", "pellix/parameters", Shown::Pellix, nullptr},
    {"", nullptr, Shown::Pellix, nullptr},
    {"BrenX", nullptr, Shown::Dryer, "fire"},
    {"Info", "brenx/info.html", Shown::Dryer, nullptr},
    {" ", "", Shown::Dryer, nullptr},
    {"Logs", "brenx/log.html", Shown::Dryer, nullptr},
    {"Parameters", "brenx/parameters", Shown::Dryer, nullptr},
    {" ", "", Shown::Dryer, nullptr},
    {"Access control", "brenx/access", Shown::Dryer, nullptr},
    {"", nullptr, Shown::Dryer, nullptr},
};
// clang-format on

class MainMenuResource : public ZRFhttpresource {
  public:
    // Builds the menu anew for each request. Without a printer the dryer's panel is hidden, while
    // the remaining conditions rest on parameters and a file and still apply.
    int HandleRequest(HttpRequest& /*request*/) override {
        const printer::Printer* printer = printer::Current();
        const int dryer = printer != nullptr ? printer->MachineIdentity().dryerKind : 0;
        SetStyle("tr td { padding: 2px !important; }\r\n.panel-heading { padding: 3px !important; }");
        Printf("<body>\r\n<div id=\"root\" class=\"container-fluid\">\r\n");
        Printf("<div><br><img alt=\"\" src=\"ZR-Logo.png\"></div><br>\r\n");
        // True while the next shown row has to open a panel: at the start, and again after a
        // closing row. "Printer" opens the first panel and clears it, the following rows become
        // links, and the empty title sets it again for the next panel.
        bool heading = true;
        for (const MenuRow& row : kMenu) {
            // Hidden rows are skipped before they can touch `heading`, so a panel that is hidden
            // as a whole leaves the state ready for the one after it.
            if (!IsShown(row.shown, dryer)) continue;
            // A spacer's title is a single space, so it does not count as a closing row and is
            // drawn as a link row without visible text.
            if (*row.title == '\0') {
                Printf("</table></div>\r\n");
                heading = true;
            } else if (heading) {
                Heading(row);
                heading = false;
            } else {
                // The target names a frame, so the chosen page opens there and the menu stays in
                // place.
                Printf(
                    "<tr><td class=\"text-center\"><a href=\"%s\" "
                    "target=\"formframe\"><strong>%s</strong></a>"
                    "</td></tr>\r\n",
                    row.link != nullptr ? row.link : "", row.title);
            }
        }
        Printf("</div></body>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    static bool IsShown(Shown shown, int dryer) {
        switch (shown) {
            case Shown::Always:
                return true;
            case Shown::JobList:
                return Parameter("Settings.DisablePrintjobList") == 0;
            case Shown::Environment: {
                // With an error code given, exists reports a failure as false instead of throwing,
                // so a log that cannot be looked up hides the row and the menu still appears.
                std::error_code error;
                return std::filesystem::exists(datafiles::kEnvLog, error);
            }
            case Shown::Pellix:
                return Parameter("Devices.Enable.Pellix") != 0;
            case Shown::Dryer:
                return dryer == kDryerProgram;
        }
        return false;
    }

    // Opens the panel and the table inside it; both stay open for the link rows until the closing
    // row writes their two end tags. A row without a link gets its title as plain text.
    void Heading(const MenuRow& row) {
        Printf("<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\">&nbsp;");
        if (row.icon != nullptr) Printf("<span class=\"glyphicon glyphicon-%s\"></span>", row.icon);
        if (row.link != nullptr)
            Printf(
                "<a href=\"%s\" target=\"formframe\" style=\"color: black; text-decoration: "
                "none;\">&nbsp;%s</a>",
                row.link, row.title);
        else
            Printf("&nbsp;%s", row.title);
        Printf("</div>\r\n<table class=\"table\">\r\n");
    }
};

// ---- Status page ----

class StatusPageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        // The page is a file sent as it stands, so it does not depend on a printer being present.
        SetBody(LoadWebFile("status.html"));
        return ZRF_HTTP_OK;
    }
};

// ---- Commands ----

class AbortJobResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        // An idle printer has no job to abort: nothing changes, and no aborting state is left behind
        // for the next job to find.
        printer::Printer* printer = printer::Current();
        if (printer != nullptr && printer->JobState() != JOB_IDLE) {
            // A test print is the printer's own: it ends without leaving remote mode.
            if (printer->Engine().jobFlags == 0) printer->EnterLocalMode(true);
            // Requested for a test print as well; the flags decide only about leaving remote mode,
            // which comes first.
            printer->RequestAbort();
        }
        EmptyPage(*this);
        return ZRF_HTTP_OK;
    }
};

// The main panel's pause and park: remote mode left, the carriage moved home.
class PauseJobResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        // The pause is handed to the shell as a panel code, not made on the printer here. Without
        // a shell nothing is posted and the reply is the same.
        if (shell::Services* shell = shell::Current()) shell->PostPanelCode(panel_code::kPauseAndPark, 0);
        EmptyPage(*this);
        return ZRF_HTTP_OK;
    }
};

class PowerOffResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        printer::Printer* printer = printer::Current();
        // The page disables its button by the same flag, but it may have been loaded a while ago,
        // so the flag is tested again at the moment of the command. If power-off is not allowed,
        // the request is dropped without a message.
        if (printer != nullptr && printer->RequestSet(printer::Request::PowerOffAllowed))
            printer->SetRequest(printer::Request::PowerOffRequest, 0, true);
        EmptyPage(*this);
        return ZRF_HTTP_OK;
    }
};

}  // namespace

ZRFhttpresource& MainMenuPage() {
    return Instance<MainMenuResource>();
}

ZRFhttpresource& InfoPage() {
    return Instance<InfoPageResource>();
}

ZRFhttpresource& InfoDocument() {
    return Instance<InfoDocumentResource>();
}

ZRFhttpresource& UsageDocument() {
    return Instance<UsageDocumentResource>();
}

ZRFhttpresource& StatusPage() {
    return Instance<StatusPageResource>();
}

ZRFhttpresource& AbortJobCommand() {
    return Instance<AbortJobResource>();
}

ZRFhttpresource& PauseJobCommand() {
    return Instance<PauseJobResource>();
}

ZRFhttpresource& PowerOffCommand() {
    return Instance<PowerOffResource>();
}

}  // namespace web
