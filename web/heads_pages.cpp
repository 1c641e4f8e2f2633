// The heads history: the page of the installed and the uninstalled heads and its document, both from
// one reading of the installed heads and the history.
#include <string>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "printer/printer.h"
#include "printer/views/heads.h"
#include "printer/views/ink_colours.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

// A removed head's colour: the number of its used ink when the colour table has it, else "Unused".
int RemovedColour(const views::UsedInk& used) {
    // A missing colour and a number at or past kInkColours both end as 0, so with a table of 10
    // colours a stored 12 is written as colour 0.
    const int colour = used.colour.value_or(0);
    return colour < views::kInkColours ? colour : 0;
}

// Without a current printer the result is a default HeadsHistory, so the page and the document
// still write their complete frame. Each request calls this once and takes both of its lists from
// that one result.
views::HeadsHistory Read() {
    const printer::PrinterView* view = printer::Current();
    return view != nullptr ? views::ReadHeadsHistory(*view) : views::HeadsHistory{};
}

// The format ends in a space, which therefore also stands in the table cells: a day in March comes
// out like "05/03/24 ".
std::string Day(int64_t time) {
    return LocalTime(time, "%d/%m/%y ");
}

// Writes the page strictly in output order. Body, NavBar and Panel are each called once with a
// title or name and once more with null arguments after their content, so a new section has to
// keep these pairs nested.
class HeadsPageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        const views::HeadsHistory h = Read();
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
        for (const views::HeadPlace& p : h.places) {
            // Places without a head are skipped here because the row below reads through p.head.
            if (!p.Installed()) continue;
            // Column and row count from 0 in the data and from 1 on the page, so column 0, row 2
            // shows as 1 and 3. The strings made by Html and Day live until the end of the
            // statement, which keeps their c_str() pointers valid during Printf.
            Printf("<tr><td>%d</td><td>%d</td><td>\r\n%s</td>\r\n<td>%s</td>\r\n", p.column + 1, p.row + 1,
                   Html(p.head->serialText).c_str(), Day(p.head->firstSeen).c_str());
            WriteColour(p.colour, "\r\n");
            Printf("<td class='text-left'>%s</td>\r\n</tr>\r\n", Html(p.ink).c_str());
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
        // The number is only the position in this list, counted up before it is printed so that
        // the first row shows 1.
        int number = 0;
        for (const views::RemovedHead& r : h.removed) {
            Printf("<tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td>", ++number,
                   Html(r.record.serialText).c_str(), Day(r.record.firstSeen).c_str(),
                   Day(r.record.lastSeen).c_str());
            // The colour goes through RemovedColour first because a removed head's used ink may
            // have no colour.
            WriteColour(RemovedColour(r.used), "");
            Printf("<td class='text-left'>%s</td></tr>\r\n", Html(r.used.ink).c_str());
        }
        Printf("</table>\r\n");
        Panel(nullptr, nullptr);
        Printf("</div>\r\n</div>\r\n");
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // Both tables share this cell; `end` is the text after it, a line break for the installed
    // heads and nothing for the removed ones.
    void WriteColour(int colour, const char* end) {
        Printf(
            "<td class='text-left'><span class=\"glyphicon glyphicon-tint\" style=\"color: "
            "%s;\"></span>%s</td>%s",
            views::InkColourCode(colour), Html(views::InkColourName(colour)).c_str(), end);
    }
};

// Gives the same heads as the page, but as data: times stay numbers instead of formatted days, and
// texts are passed on without Html. Columns and rows count from 1 here too.
class HeadsDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const views::HeadsHistory h = Read();
        SetDocumentFormat(*this, request);
        BeginObject("PrintheadsHistory");
        BeginArray("Installed");
        for (const views::HeadPlace& p : h.places) {
            if (!p.Installed()) continue;
            BeginObject("Head");
            WriteInt("Column", p.column + 1);
            WriteInt("Row", p.row + 1);
            WriteString("Serial", p.head->serialText.c_str());
            WriteInt("Installed", p.head->firstSeen);
            WriteString("Color", views::InkColourName(p.colour).c_str());
            WriteString("InkType", p.ink.c_str());
            // EndElement names no element, so each Begin call needs its own EndElement, in reverse
            // order of opening.
            EndElement();
        }
        EndElement();
        BeginArray("Uninstalled");
        for (const views::RemovedHead& r : h.removed) {
            BeginObject("Head");
            WriteString("Serial", r.record.serialText.c_str());
            WriteInt("Installed", r.record.firstSeen);
            WriteInt("Removed", r.record.lastSeen);
            WriteString("Color", views::InkColourName(RemovedColour(r.used)).c_str());
            WriteString("InkType", r.used.ink.c_str());
            EndElement();
        }
        // The first call ends the "Uninstalled" array, the second the "PrintheadsHistory" object.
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
