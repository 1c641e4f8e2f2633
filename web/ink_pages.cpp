// The ink resources: the ink usage page (where the part numbers are set), the ink usage document and the
// ink configuration document. All three read the head columns through one builder.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "printer/printer.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

// Bit 2 of a column's alarms: its ink is low.
constexpr uint32_t kInkLowAlarm = 1u << 2;
// The lowest level that sees the "Waveform editor" button on the ink usage page; higher levels see
// it too.
constexpr int kDeveloperLevel = 5;

// The millilitres a record's cleanings used, by the ink each kind of cleaning takes.
double CleaningMillilitres(const InkUsageRecord& r) {
    // Each count is multiplied by the amount set for that kind: 2 soft cleanings at 5 and 1 normal
    // at 10 give 20. The amounts are read at each call, so changing a setting also changes the
    // figures of old records.
    return r.soft * Parameter("InkSupply.Cleaning.SoftCleanInkUsage") +
           r.normal * Parameter("InkSupply.Cleaning.CleanigInkUsage") +
           r.strong * Parameter("InkSupply.Cleaning.StrongPurgeInkUsage");
}

// The one setting "/inkusage_setpn?" takes: a column's part number, "InkSet.Color%d.InkPartNumber" with
// the column from 1 to 8. Any other name is ignored.
bool IsPartNumberName(std::string_view name) {
    constexpr std::string_view kHead = "InkSet.Color", kTail = ".InkPartNumber";
    // The head and the tail cannot overlap in a name that passes both tests, since no end of
    // "InkSet.Color" begins ".InkPartNumber". The length subtracted below therefore never goes
    // below zero.
    if (!name.starts_with(kHead) || !name.ends_with(kTail)) return false;
    const std::string_view digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
    // "InkSet.Color3.InkPartNumber" leaves "3" and passes; an empty middle, "0" or "10" does not.
    // The comparison with '0' plus the column count works only while that count is a single digit.
    return digits.size() == 1 && digits[0] >= '1' && digits[0] <= '0' + views::kInkColumns;
}

// Looks at the first pair of the request only. The null tests must stay ahead of IsPartNumberName,
// because building a string_view from a null pointer is undefined.
void SetPartNumber(HttpRequest& request) {
    if (request.pairCount == 0) return;
    const HttpRequest::Pair& pair = request.pairs[0];
    if (pair.name == nullptr || pair.value == nullptr || !IsPartNumberName(pair.name)) return;
    // The name comes from the request and picks the parameter to write, so the check above is what
    // confines this to part numbers.
    ZRFparm::Find(pair.name).SetText(pair.value);
}

// The sums of one table, started afresh for each. The counts use a wider type than a single
// record's, and the amounts stay in millilitres until WriteLitres divides them.
struct Totals {
    unsigned long long soft = 0, normal = 0, strong = 0;
    double printed = 0, cleaning = 0;
};

class InkUsagePageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // The new part number is stored before the columns are read below, so the page sent in
        // reply can already show it.
        if (std::string_view(request.path).starts_with("/inkusage_setpn?")) SetPartNumber(request);
        const printer::PrinterView* view = printer::Current();
        SetScript(kScript);
        SetStyle("tr td { padding: 5px !important; }");
        Body("root", "fluid");
        NavBar("Ink Usage", nullptr, nullptr);
        if (request.level >= kDeveloperLevel)
            Printf(
                "<input type='button' class='form-control btn-default' value='Waveform editor' "
                "onclick=\"window.location.href='wfedit';\">\r\n");
        NavBar(nullptr, nullptr, nullptr);
        Printf("<div class=\"row\">\r\n<div class=\"col-xs-12\">\r\n");
        // Without a printer both lists are empty, and the tables still appear with their headings
        // and zero totals.
        const std::vector<InkUsageRecord> records = view ? view->InkUsage() : std::vector<InkUsageRecord>{};
        const std::vector<views::InkColumn> columns =
            view ? views::InkColumns(*view) : std::vector<views::InkColumn>{};
        WriteLoaded(records, columns);
        WriteUnloaded(records);
        Printf("</div>\r\n</div>\r\n");
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // GetPN asks for a part number with the current one filled in. Cancelling or leaving it
    // unchanged sends nothing; otherwise the browser goes to "inkusage_setpn?" with the
    // parameter's name and the value, which brings the request back to HandleRequest above.
    static constexpr const char* kScript =
        "function GetPN(name,parm,def)\r\n{\r\n\tvar msg=\"Enter ink part/number for \"+name;\tvar "
        "value=prompt(msg,def);\tif (value!=null && value!=def) { window.location.href = "
        "'inkusage_setpn?'+parm+'='+value; } \r\n}\r\n";

    // Goes through the columns rather than the records, so the rows follow the column order and a
    // column without a record gets no row.
    void WriteLoaded(const std::vector<InkUsageRecord>& records,
                     const std::vector<views::InkColumn>& columns) {
        Totals totals;
        OpenTable("Currently loaded inks");
        for (const views::InkColumn& column : columns) {
            // The last record loaded in this column.
            const InkUsageRecord* loaded = nullptr;
            // A record's channel counts from 1 and a column's index from 0, so index 0 looks for
            // channel 1. The loop has no break: a later record for the same channel replaces an
            // earlier one, which then appears in neither table.
            for (const InkUsageRecord& r : records)
                if (r.channel == column.index + 1) loaded = &r;
            if (loaded != nullptr) WriteRow(*loaded, &column, totals);
        }
        CloseTable(totals);
    }

    // Channel 0 marks a record whose ink is in no column. Passing a null column makes WriteRow
    // print a plain name instead of the link.
    void WriteUnloaded(const std::vector<InkUsageRecord>& records) {
        Totals totals;
        OpenTable("Unloaded inks");
        for (const InkUsageRecord& r : records)
            if (r.channel == 0) WriteRow(r, nullptr, totals);
        CloseTable(totals);
    }

    // Leaves the panel and the table open; CloseTable must follow to end them. The spans of the
    // first heading row, 2 + 3 + 3, make eight columns, and WriteRow and CloseTable have to fill
    // the same eight.
    void OpenTable(const char* title) {
        Printf(
            "<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\"><span class=\"glyphicon "
            "glyphicon-tint\"></span>&nbsp;%s</div>\r\n<table class=\"table table-striped "
            "table-bordered\">\r\n<thead>\r\n",
            title);
        Printf(
            "<tr><th class=\"text-center\" colspan=\"2\">Ink</th> <th class=\"text-center\" "
            "colspan=\"3\">Cleanings</th> <th class=\"text-center\" colspan=\"3\">Ink used (liters)</th> "
            "</tr>\r\n");
        Printf(
            "<tr> <th>Color</th> <th>Type</th> <th class=\"text-center\" style=\"width:70px;\">Soft</th> "
            "<th class=\"text-center\" style=\"width:70px;\">Normal</th> <th class=\"text-center\" "
            "style=\"width:70px;\">Strong</th> <th class=\"text-center\" style=\"width:80px;\">To "
            "print</th> <th class=\"text-center\" style=\"width:80px;\">To clean</th> <th "
            "class=\"text-center\" style=\"width:80px;\">Total</th> </tr>\r\n</thead>\r\n");
    }

    // A record's row; `column` is the column it is loaded in, null for an unloaded ink.
    void WriteRow(const InkUsageRecord& r, const views::InkColumn* column, Totals& totals) {
        // Worked out once and used for both the row and the totals, so the two agree.
        const double cleaning = CleaningMillilitres(r);
        Printf(
            "<tr>\r\n<td><span class='glyphicon glyphicon-tint' style='color: %s;'></span>&nbsp;%s</td>\r\n",
            views::InkColourCode(r.color), Html(views::InkColourName(r.color)).c_str());
        if (column != nullptr) {
            // The part number is added to the label only when one is set; an empty one leaves the
            // ink name alone.
            const std::string partNumber =
                column->partNumber.empty() ? std::string() : " (PN: " + Html(column->partNumber) + ")";
            // Values inside the onclick script go through JsString, while the visible text goes
            // through Html. The part number is needed in both forms, as the prompt's default and
            // as part of the label.
            Printf("<td><a href=\"#\" onclick=\"GetPN('%s','%s','%s');return false;\">%s%s</a></td>\r\n",
                   JsString(r.name).c_str(), JsString(column->partNumberName).c_str(),
                   JsString(column->partNumber).c_str(), Html(column->ink).c_str(), partNumber.c_str());
        } else {
            Printf("<td>%s</td>\r\n", Html(r.name).c_str());
        }
        Printf(
            "<td class='text-center'>%u</td><td class='text-center'>%u</td><td class='text-center'>%u</td>",
            r.soft, r.normal, r.strong);
        WriteLitres(r.total, cleaning);
        Printf("</tr>\r\n");
        totals.soft += r.soft, totals.normal += r.normal, totals.strong += r.strong;
        totals.printed += r.total, totals.cleaning += cleaning;
    }

    // Takes millilitres and prints litres: 1250 printed and 250 for cleaning give 1.250, 0.250 and
    // 1.500. Rows and totals share it, so the sum is made from the unrounded amounts.
    void WriteLitres(double printed, double cleaning) {
        Printf(
            "<td class='text-right'>%.3f</td><td class='text-right'>%.3f</td><td "
            "class='text-right'>%.3f</td>\r\n",
            printed / 1000, cleaning / 1000, (printed + cleaning) / 1000);
    }

    // Ends what OpenTable began, with the label spanning the two ink columns so that the sums
    // stand under their own headings.
    void CloseTable(const Totals& t) {
        Printf("<tfoot><tr>\r\n<td class='text-right' colspan='2'>Totals</td>\r\n");
        Printf(
            "<td class='text-center'>%llu</td><td class='text-center'>%llu</td><td "
            "class='text-center'>%llu</td>",
            t.soft, t.normal, t.strong);
        WriteLitres(t.printed, t.cleaning);
        Printf("</tr></tfoot>\r\n</table></div>\r\n");
    }
};

// What a column's ink used: the cleanings of its last record, the amounts of all its records (those of
// the column's ink name and colour).
struct ColumnUsage {
    uint32_t soft = 0, normal = 0, strong = 0;
    double toPrint = 0, toClean = 0;
};

// Records are matched by ink name and colour, not by channel, so two columns with the same ink and
// colour report the same figures. Cleanings are overwritten and amounts added: records with 2 soft
// and 100 printed, then 5 soft and 40 printed, give 5 and 140. Without a match everything stays
// zero.
ColumnUsage UsageOf(const views::InkColumn& column, const std::vector<InkUsageRecord>& records) {
    ColumnUsage usage;
    for (const InkUsageRecord& r : records) {
        if (r.name != column.ink || r.color != column.colour) continue;
        usage.soft = r.soft, usage.normal = r.normal, usage.strong = r.strong;
        usage.toPrint += r.total;
        usage.toClean += CleaningMillilitres(r);
    }
    return usage;
}

// Reads the records once and reuses them for each column. Columns without an ink or a colour are
// left out, and without a printer the array is empty.
class InkUsageDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::PrinterView* view = printer::Current();
        SetDocumentFormat(*this, request);
        BeginArray("ZRinkusage");
        if (view != nullptr) {
            const std::vector<InkUsageRecord> records = view->InkUsage();
            for (const views::InkColumn& column : views::InkColumns(*view))
                if (column.inUse) Write(column, UsageOf(column, records));
        }
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // The amounts are written as they are held, in millilitres, unlike the page, which divides
    // them by 1000.
    void Write(const views::InkColumn& column, const ColumnUsage& usage) {
        BeginObject("Ink");
        WriteString("Color", views::InkColourName(column.colour).c_str());
        WriteString("Type", column.ink.c_str());
        // Only bit 2 counts: alarms of 4 or 5 report a low level, 3 does not.
        WriteBool("LowLevel", (column.alarms & kInkLowAlarm) != 0);
        BeginObject("Cleanings");
        WriteInt("Soft", static_cast<int>(usage.soft));
        WriteInt("Normal", static_cast<int>(usage.normal));
        WriteInt("Strong", static_cast<int>(usage.strong));
        // "Cleanings" must end here so that "Usage" becomes its neighbour inside "Ink" and not its
        // child.
        EndElement();
        BeginObject("Usage");
        WriteDouble("ToPrint", usage.toPrint);
        WriteDouble("ToClean", usage.toClean);
        EndElement();
        EndElement();
    }
};

// Lists every column InkColumns returns, including those not in use, so its entries can outnumber
// those of the usage document.
class InkConfigResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::PrinterView* view = printer::Current();
        SetDocumentFormat(*this, request);
        BeginObject("InkConfig");
        BeginArray("inks");
        // The range is a temporary vector; the loop keeps it alive until it ends, so the
        // references to its columns stay valid.
        for (const views::InkColumn& column :
             view ? views::InkColumns(*view) : std::vector<views::InkColumn>{}) {
            BeginObject("Ink");
            WriteString("color", views::InkColourName(column.colour).c_str());
            WriteString("type", column.ink.c_str());
            WriteString("rgbcolor", views::InkColourCode(column.colour));
            EndElement();
        }
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

ZRFhttpresource& InkUsagePage() {
    return Instance<InkUsagePageResource>();
}

ZRFhttpresource& InkUsageDocument() {
    return Instance<InkUsageDocumentResource>();
}

ZRFhttpresource& InkConfigDocument() {
    return Instance<InkConfigResource>();
}

}  // namespace web
