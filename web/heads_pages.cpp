// The heads history: the page of the installed and the uninstalled heads and its document, both from
// one reading of the installed heads and the history.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "printer/printer.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

struct Installed {
    int column = 0, row = 0;  // from 1
    std::string serial;
    int64_t installed = 0;
    int colour = 0;  // the column's
    std::string ink;
};

struct Removed {
    std::string serial;
    int64_t installed = 0, removed = 0;
    int colour = 0;  // from the record's ink text
    std::string ink;
};

struct HeadsHistory {
    std::vector<Installed> installed;
    std::vector<Removed> removed;
};

// An ink text splits at its first '#' into the ink and its colour index; an index that is missing,
// negative or beyond the colour table is 0.
Removed FromInkText(const std::string& text) {
    Removed r;
    const size_t hash = text.find('#');
    r.ink = text.substr(0, hash);
    if (hash == std::string::npos) return r;
    char* end = nullptr;
    const long colour = std::strtol(text.c_str() + hash + 1, &end, 10);
    r.colour = end != text.c_str() + hash + 1 && colour >= 0 && colour < views::kInkColours
                   ? static_cast<int>(colour)
                   : 0;
    return r;
}

// The heads in the columns and rows of the layout are installed; every other head of the history with
// a serial was removed. (A head replaced since it was listed as installed is listed as removed at once.)
HeadsHistory ReadHeads(const printer::PrinterView& view) {
    const std::vector<views::InkColumn> columns = views::InkColumns(view);
    const int rows = static_cast<int>(Parameter("HeadsLayout.HeadsPerColor"));
    HeadsHistory h;
    std::set<int32_t> listed;
    for (const printer::InstalledHead& head : view.InstalledHeads()) {
        if (head.record.serial == 0 || head.column < 0 || head.column >= static_cast<int>(columns.size()) ||
            head.row < 0 || head.row >= rows)
            continue;
        const views::InkColumn& c = columns[static_cast<size_t>(head.column)];
        h.installed.push_back(
            {head.column + 1, head.row + 1, head.record.serialText, head.record.firstSeen, c.colour, c.ink});
        listed.insert(head.record.serial);
    }
    for (const HeadRecord& record : view.HeadsHistory()) {
        if (record.serial == 0 || listed.contains(record.serial)) continue;
        Removed r = FromInkText(record.inkText);
        r.serial = record.serialText;
        r.installed = record.firstSeen, r.removed = record.lastSeen;
        h.removed.push_back(std::move(r));
    }
    return h;
}

HeadsHistory Read() {
    const printer::PrinterView* view = printer::Current();
    return view != nullptr ? ReadHeads(*view) : HeadsHistory{};
}

std::string Day(int64_t time) {
    return LocalTime(time, "%d/%m/%y ");
}

class HeadsPageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        const HeadsHistory h = Read();
        SetStyle("tr td { padding: 5px !important; text-align: center; }");
        Body("root", "fluid");
        NavBar("Printheads History", nullptr, nullptr);
        NavBar(nullptr, nullptr, nullptr);
        Printf("<div class=\"row\">\r\n<div class=\"col-xs-6\">\r\n");
        Panel("Currently installed heads", nullptr);
        Printf(
            "<table class=\"table table-striped table-bordered\">\r\n<thead>\r\n<tr><th "
            "class=\"text-center\">Col.</th> <th class=\"text-center\">Row</th> <th "
            "class=\"text-center\">Serial</th> <th class=\"text-center\">Installed</th> <th "
            "class=\"text-center\">Color</th> <th class=\"text-center\">Ink used</th> </tr>\r\n</thead>\r\n");
        for (const Installed& i : h.installed) {
            Printf("<tr><td>%d</td><td>%d</td><td>\r\n%s</td>\r\n<td>%s</td>\r\n", i.column, i.row,
                   Html(i.serial).c_str(), Day(i.installed).c_str());
            WriteColour(i.colour, "\r\n");
            Printf("<td class='text-left'>%s</td>\r\n</tr>\r\n", Html(i.ink).c_str());
        }
        Printf("</table>\r\n");
        Panel(nullptr, nullptr);
        Printf("</div>\r\n<div class=\"col-xs-6\">\r\n");
        Panel("Uninstalled heads", nullptr);
        Printf(
            "<table class=\"table table-striped table-bordered\">\r\n<thead>\r\n<tr><th "
            "class=\"text-center\">#</th> <th class=\"text-center\">Serial</th> <th "
            "class=\"text-center\">Installed</th> <th class=\"text-center\">Uninstalled</th> <th "
            "class=\"text-center\">Color</th> <th class=\"text-center\">Ink used</th> </tr>\r\n</thead>\r\n");
        int number = 0;
        for (const Removed& r : h.removed) {
            Printf("<tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td>", ++number, Html(r.serial).c_str(),
                   Day(r.installed).c_str(), Day(r.removed).c_str());
            WriteColour(r.colour, "");
            Printf("<td class='text-left'>%s</td></tr>\r\n", Html(r.ink).c_str());
        }
        Printf("</table>\r\n");
        Panel(nullptr, nullptr);
        Printf("</div>\r\n</div>\r\n");
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void WriteColour(int colour, const char* end) {
        Printf(
            "<td class='text-left'><span class=\"glyphicon glyphicon-tint\" style=\"color: "
            "%s;\"></span>%s</td>%s",
            views::InkColourCode(colour), Html(views::InkColourName(colour)).c_str(), end);
    }
};

class HeadsDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const HeadsHistory h = Read();
        SetDocumentFormat(*this, request);
        BeginObject("PrintheadsHistory");
        BeginArray("Installed");
        for (const Installed& i : h.installed) {
            BeginObject("Head");
            WriteInt("Column", i.column);
            WriteInt("Row", i.row);
            WriteString("Serial", i.serial.c_str());
            WriteInt("Installed", static_cast<int>(i.installed));
            WriteString("Color", views::InkColourName(i.colour).c_str());
            WriteString("InkType", i.ink.c_str());
            EndElement();
        }
        EndElement();
        BeginArray("Uninstalled");
        for (const Removed& r : h.removed) {
            BeginObject("Head");
            WriteString("Serial", r.serial.c_str());
            WriteInt("Installed", static_cast<int>(r.installed));
            WriteInt("Removed", static_cast<int>(r.removed));
            WriteString("Color", views::InkColourName(r.colour).c_str());
            WriteString("InkType", r.ink.c_str());
            EndElement();
        }
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

ZRFhttpresource& HeadsPage() {
    return Instance<HeadsPageResource>();
}

ZRFhttpresource& HeadsDocument() {
    return Instance<HeadsDocumentResource>();
}

}  // namespace web
