/*
 * Lays out the settings as caption and field pairs, keeps the two clock fields current and acts on
 * what the operator enters. An update formats the printer's clock into the date and time fields.
 * An entry in one of them goes the other way: its number is taken out of the parameter, merged
 * into the current UTC clock and handed to the printer, with failures going to the log only. Port
 * restarts pass through the event handler twice, first to be posted and then to be run
 * asynchronously. The page holds no state of its own, since the values live in parameters and in
 * the printer.
 */
#include "pages/info/system_settings.h"

#include <ctime>
#include <initializer_list>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

using Page = UI_PAGE_SystemSettings;
using Time = Page::Time;

constexpr const char* kName = "SystemSettings";
constexpr int64_t kDaySeconds = 86400;

constexpr uint32_t kCaptionStyle = kKindPlain | UI_FONT_MEDIUM | UI_RIGHT;
constexpr uint32_t kFieldStyle = kKindInput | UI_FONT_NONE | UI_LEFT;
constexpr double kCaptionX = 1.45, kCaptionW = 3, kFieldX = 4.5, kFieldW = 2, kRowH = 0.55;
constexpr double kFirstY = 0.7, kRowStep = 0.7;

struct Row {
    const char* caption;
    int id;
    const char* name;
    uint32_t style = kFieldStyle;
};

// The order here is the order on the panel and also numbers the captions: the first gets label
// 1628 at y 0.7, the eighth 1635 at 5.6. A row put in between shifts the label ids of those after
// it.
constexpr Row kRows[] = {
    {"<Language>", Page::kLanguage, "ID_LANGUAGE"},
    {"<Printer name>", Page::kPrinterName, "ID_PRINTERNAME"},
    {"<IP address>", Page::kAddress, "ID_IPADDRESS"},
    {"<Network mask>", Page::kMask, "ID_NETMASK"},
    {"<Gateway>", Page::kGateway, "ID_GATEWAY"},
    {"<Connection type>", Page::kRipLink, "ID_PELLIX", kFieldStyle | kit::AccessLevel(3)},
    {"<Current date>", Page::kDate, "ID_DATE"},
    {"<Current time>", Page::kTime, "ID_TIME"},
};
constexpr Row kSkinRow = {"<User interface skin>", Page::kSkin, "ID_SKIN"};

int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "Automat");
    return source;
}

std::tm Calendar(Time time, bool utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm out{};
    if (utc)
        gmtime_r(&t, &out);
    else
        localtime_r(&t, &out);
    return out;
}

// strftime returns 0 when the text does not fit, so the result is then empty rather than an
// unfinished buffer.
std::string Format(Time time, bool utc, const char* format) {
    const std::tm calendar = Calendar(time, utc);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, format, &calendar);
    return std::string(text, n);
}

// The UTC calendar time back to a clock reading; none when it does not convert.
std::optional<Time> FromUtc(std::tm calendar) {
    // timegm reads the fields as UTC, so no daylight saving may be applied. Its failure value -1
    // is also the last second of 1969, which is therefore refused too.
    calendar.tm_isdst = 0;
    const std::time_t t = timegm(&calendar);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// An empty time is logged and the clock stays as it was; `what` only names the field in the log.
void SetClock(printer::Printer& printer, const char* what, std::optional<Time> time) {
    if (!time) {
        LogPrintf(GetLog(), LogSource(), "%s: not a valid clock setting", what);
        return;
    }
    const std::error_code error = printer.SetSystemClock(*time);
    if (error)
        LogPrintf(GetLog(), LogSource(), "%s: SetSystemTime() failed err=%d (%s)", what, error.value(),
                  error.message().c_str());
}

// The entered value of a date or time field; its text is emptied again, so the field shows the clock.
int64_t TakeEntry(int id) {
    // The value has to be read before the text is emptied, as both belong to the same parameter.
    ZRFparm& parameter = ZRFparm::ById(id);
    const auto value = static_cast<int64_t>(parameter.Value());
    parameter.SetText("", true);
    return value;
}

void AddRow(ZRFpage& into, int label, const Row& row, double y) {
    into.AddControls(1, 0, 0, kCaptionX, y, kCaptionW, kRowH, nullptr, static_cast<int32_t>(kCaptionStyle),
                     label, "label++", {row.caption});
    into.AddControls(1, 0, 0, kFieldX, y, kFieldW, kRowH, nullptr, static_cast<int32_t>(row.style), row.id,
                     row.name, {row.caption});
}

}  // namespace

UI_PAGE_SystemSettings::UI_PAGE_SystemSettings() {
    Register(this, kName);
}

std::string UI_PAGE_SystemSettings::DateText(Time now, bool utc) {
    return Format(now, utc, "%d/%m/%Y");
}

std::string UI_PAGE_SystemSettings::TimeText(Time now, bool utc) {
    return Format(now, utc, "%H:%M:%S");
}

std::optional<Time> UI_PAGE_SystemSettings::WithTimeOfDay(Time now, int64_t seconds) {
    // 86399 is 23:59:59; 86400 would already be the next day.
    if (seconds < 0 || seconds >= kDaySeconds) return std::nullopt;
    std::tm calendar = Calendar(now, true);
    // For 45296 this gives hour 12, minute 754 % 60 = 34 and second 56.
    calendar.tm_hour = static_cast<int>(seconds / 3600);
    calendar.tm_min = static_cast<int>(seconds / 60 % 60);
    calendar.tm_sec = static_cast<int>(seconds % 60);
    return FromUtc(calendar);
}

std::optional<Time> UI_PAGE_SystemSettings::WithDate(Time now, int64_t date) {
    if (date <= 0) return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(date);
    // The entry is split in local time because it stands for a local calendar day: at two hours
    // ahead of UTC, local midnight of 10 May is 22:00 UTC on 9 May, and the day taken must still
    // be the 10th. The time of day stays that of the UTC clock.
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    std::tm calendar = Calendar(now, true);
    calendar.tm_mday = local.tm_mday;
    calendar.tm_mon = local.tm_mon;
    calendar.tm_year = local.tm_year;
    return FromUtc(calendar);
}

void UI_PAGE_SystemSettings::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuSettings", kMenuEntry);
    int label = kFirstLabel;
    double y = kFirstY;
    for (const Row& row : kRows) {
        AddRow(into, label++, row, y);
        y += kRowStep;
    }
    // Without a printer the access level is unknown, so the skin row is left out; otherwise it
    // takes the label and position following the loop's last row.
    const printer::Printer* p = printer::Current();
    if (p != nullptr && p->AccessLevel() >= kSkinLevel) AddRow(into, label, kSkinRow, y);
}

void UI_PAGE_SystemSettings::OnUpdate(bool /*blink*/) {
    const printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    const Time now = p->Now();
    // The same flag decides in OnEvent whether an entry may set the clock, so a clock that can be
    // set here is shown in UTC.
    const bool utc = p->EmbeddedSystem();
    GetWidget(kDate)->SetTextString(DateText(now, utc));
    GetWidget(kTime)->SetTextString(TimeText(now, utc));
}

bool UI_PAGE_SystemSettings::OnEvent(int id, bool async) {
    printer::Printer* p = printer::Current();
    switch (id) {
        case kSkin:
            if (ZRFpanel* panel = ZRFpanel::Main()) {
                panel->LoadSkin(ZRFparm::ById(kSkin).GetText());
                // The status area's ink icons are drawn anew in the new skin.
                panel->UpdatePages(false);
            }
            return true;
        case kRipLink:
        case kAddress:
        case kMask:
            // Stopping the ports waits for their threads: not on the UI thread.
            if (!async) {
                // The same id comes back with async set and then reaches RestartPorts.
                if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
            } else if (p != nullptr) {
                p->RestartPorts();
            }
            return true;
        case kTime:
            if (p != nullptr && p->EmbeddedSystem()) {
                const int64_t seconds = TakeEntry(kTime);
                // The raw number is logged before the range check, so a refused entry can be
                // traced as well.
                LogPrintf(GetLog(), LogSource(), "ID_TIME: %lld", static_cast<long long>(seconds));
                SetClock(*p, "ID_TIME", WithTimeOfDay(p->Now(), seconds));
            }
            return true;
        case kDate:
            // A zero parameter is skipped before TakeEntry, so it is neither emptied nor logged as
            // an invalid setting.
            if (p != nullptr && p->EmbeddedSystem() && !ZRFparm::ById(kDate).IsZero())
                SetClock(*p, "ID_DATE", WithDate(p->Now(), TakeEntry(kDate)));
            return true;
        default:
            return ZRFpage::OnEvent(id, async);
    }
}

const char* SystemSettingsName() {
    return kName;
}
