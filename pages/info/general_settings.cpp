/*
 * Lays out the settings page from one table, kRows, whose entries each carry a condition on the
 * machine. Current takes a snapshot of the model and options, Present tests a row against it, and
 * ForEachRow walks the table in order, moving down one step per present row so that absent ones
 * leave no gap. BuildControls and Fields both go through that walk, so the places Fields reports
 * match the controls built. The snapshot is taken once per build, so a changed option shows when
 * the page is next built.
 */
#include "pages/info/general_settings.h"

#include <span>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/model/model_sets.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

using Machine = UI_PAGE_GeneralSettings::Machine;
using Field = UI_PAGE_GeneralSettings::Field;

constexpr const char* kName = "GeneralSettings";
constexpr const char* kLabelName = "label++";

constexpr uint32_t kCaptionStyle = kKindPlain | UI_FONT_MEDIUM | UI_RIGHT;
constexpr uint32_t kUnitStyle = kKindPlain | UI_FONT_MEDIUM | UI_LEFT;
constexpr uint32_t kNumberStyle = kKindInput | UI_FONT_NONE | UI_CENTER;
constexpr uint32_t kChoiceStyle = kKindInput | UI_FONT_NONE | UI_LEFT;
constexpr uint32_t kPaneStyle = kKindInput | UI_FONT_NONE | UI_BOTTOMLEFT;

// A caption ends at 1.25 + 3.95 = 5.2, just left of the fields at 5.25; a narrow field ends at
// 5.25 + 0.75 = 6, where the unit label begins.
constexpr double kCaptionX = 1.25, kCaptionW = 3.95, kFieldX = 5.25, kUnitX = 6, kUnitW = 1, kRowH = 0.55;
// The raised start lies exactly one row step above the normal one (0.7 - 0.6 = 0.1), which makes
// room for one more row without moving the last.
constexpr double kFirstY = 0.7, kRaisedFirstY = 0.1, kRowStep = 0.6;
// A wide field reaches from 5.25 to 7.25, across the unit's place at 6, so the wide rows of the
// table carry no unit.
constexpr double kNarrow = 0.75, kWide = 2;
// The overrun row holds two narrow fields, 5.25 to 6 and 6.05 to 6.8, so its unit moves right to
// 6.85.
constexpr double kSecondOverrunX = 6.05, kOverrunUnitX = 6.85;

// The late models start their rows higher when the static bars' or the pressure roll's row is added.
constexpr model::Set kRaisedModels{model::kVq4_16, model::kVq4Evo17, model::kMiniVesto, model::kVqk20,
                                   model::kVq3Evo};
constexpr model::Set kWasherTimeout{model::kVqk,    model::kVq6,       model::kVqk2,
                                    model::kVqkEvo, model::kVq5Evo,    model::kVq6Evo,
                                    model::kVq7,    model::kMiniVesto, model::kVqk20};
constexpr model::Set kOverrun{model::kMiniVesto, model::kVqk20};
constexpr model::Set kNearEndDiameter{model::kVq3Evo, model::kVq4_16, model::kVq4Evo17};
constexpr model::Set kGlueModels{model::kVqk,    model::kVq6,    model::kVqk2,
                                 model::kVq5Evo, model::kVq6Evo, model::kVq7};

// The condition that puts a row on the page. Present needs a case for each value; a value without
// one falls through to false and its rows stay hidden.
enum class When {
    Always,
    HeadRows,
    Washer,
    Dryer,
    StaticBars,
    PressureRoll,
    Overrun,
    InkDust,
    NearEnd,
    Simulator
};

// Entries are initialised by position, so the order of the members matters and a new member
// belongs at the end, with a default.
struct Row {
    When when;
    const char* caption;
    int id;
    const char* name;
    double width = kNarrow;
    uint32_t style = kNumberStyle;
    bool prompt = true;  // the field's caption (the keyboard's prompt) is the row's
    const char* unit = nullptr;
};

// The order here is the order on the page, and a row's y follows from how many present rows
// precede it. Moving or inserting an entry therefore shifts everything below it.
constexpr Row kRows[] = {
    {When::HeadRows, "<Active heads>", 211, "ID_ACTIVEHEADSROWS"},
    {When::Always, "<Limit carriage speed to>", 212, "ID_CARRIAGE_SPEED_LIMIT", kNarrow, kNumberStyle, true,
     "%"},
    {When::Always, "<Shaded scan lines>", 965, "ID_SHADED_PASS_SIZE"},
    {When::Always, "<Head heater enabled for>", 213, "ID_HEAD_HEATER_TIMEOUT", kNarrow, kNumberStyle, true,
     "<minutes>"},
    {When::Always, "<End of print feeding>", 983, "ID_END_OF_PRINT_FEEDING", kNarrow, kNumberStyle, true,
     "mm"},
    {When::Always, "<SmartBidi feeding lines>", 964, "ID_SMART_BIDIR_SIZE"},
    {When::Washer, "<Washer timeout>", 980, "ID_WASHER_TIMEOUT", kNarrow, kNumberStyle, true, "<seconds>"},
    {When::Dryer, "<Heater/Dryer timeout>", 979, "ID_HEATERS_TIMEOUT", kNarrow, kNumberStyle, true,
     "<seconds>"},
    {When::StaticBars, "<Electrostatic bars timeout>", 214, "ID_STATIC_BARS_TIMEOUT", kNarrow, kNumberStyle,
     true, "<seconds>"},
    {When::PressureRoll, "<Pressure roll timeout>", 982, "ID_PRESSURE_ROLL_TIMEOUT", kNarrow, kNumberStyle,
     true, "<seconds>"},
    {When::Overrun, "<X overrun (start/end)>", 957, "ID_X_OVERRUN_MM_START"},
    {When::InkDust, "<Ink dust exauster>", 920, "ID_ENABLE_INK_DUST_EXAUSTER", kWide, kChoiceStyle},
    {When::NearEnd, "<Roll diameter of media near end warning>", 222, "ID_MEDIA_NEAR_END_DIAMETER", kNarrow,
     kNumberStyle, true, "mm"},
    {When::Always, "<Left info pane>", 217, "ID_LEFT_INFO_PANE", kWide, kPaneStyle, false},
    {When::Always, "<Right info pane>", 218, "ID_RIGHT_INFO_PANE", kWide, kPaneStyle, false},
    {When::Simulator, "Ink consumption computation", 216, "ID_ENABLE_INK_COMPUTATION", kWide, kPaneStyle,
     false},
};
// The table has room for one id per row, so the second field of the overrun row gets its id here
// and is added by hand in both walks.
constexpr int kOverrunEnd = 958;

// Stands at a fixed place below the table's rows. A glue model with all its options shows 14 rows,
// the last at 0.7 + 13 * 0.6 = 8.5 and ending at 9.05, which clears this button at 9.25.
constexpr PageElement kGlueRow = kit::Row(UI_PAGE_GeneralSettings::kGlueMode, "ID_GLUE_APPLICATION_MODE",
                                          kKindButton | UI_FONT_MEDIUM | UI_CENTER | kit::kGreen,
                                          {5, 9.25, 3, 0.75}, nullptr, "<Glue application mode>");

bool Present(When when, const Machine& m) {
    switch (when) {
        case When::Always:
            return true;
        case When::HeadRows:
            return m.headsPerColour >= 2;
        case When::Washer:
            return kWasherTimeout.Has(m.model);
        case When::Dryer:
            return m.dryer;
        case When::StaticBars:
            return m.staticBars;
        case When::PressureRoll:
            return m.pressureRoll;
        case When::Overrun:
            return kOverrun.Has(m.model);
        case When::InkDust:
            return m.inkDustExhauster;
        case When::NearEnd:
            return kNearEndDiameter.Has(m.model);
        case When::Simulator:
            return m.simulator;
    }
    // Leaving out a default case lets the compiler warn about an enumerator that has none.
    return false;
}

double FirstY(const Machine& m) {
    // Both parts must hold: a raised model without static bars and pressure roll starts at 0.7
    // like the others.
    return kRaisedModels.Has(m.model) && (m.staticBars || m.pressureRoll) ? kRaisedFirstY : kFirstY;
}

// The present rows, each with its y.
template <class Each>
void ForEachRow(const Machine& machine, Each each) {
    double y = FirstY(machine);
    for (const Row& row : kRows) {
        // Skipping before the step keeps the rows closed up: y grows only for a row that was
        // passed to the callback.
        if (!Present(row.when, machine)) continue;
        each(row, y);
        y += kRowStep;
    }
}

// Takes the next label id and advances the caller's counter. The ids thus run in building order
// and depend on the rows present, so a given caption has no fixed id.
void AddLabel(ZRFpage& into, int& nextLabel, double x, double y, double w, uint32_t style, const char* text) {
    into.AddControls(1, 0, 0, x, y, w, kRowH, nullptr, static_cast<int32_t>(style), nextLabel++, kLabelName,
                     {text});
}

void AddField(ZRFpage& into, const Row& row, int id, const char* name, double x, double y,
              const char* prompt) {
    into.AddControls(1, 0, 0, x, y, row.width, kRowH, nullptr, static_cast<int32_t>(row.style), id, name,
                     {prompt});
}

}  // namespace

UI_PAGE_GeneralSettings::UI_PAGE_GeneralSettings() {
    Register(this, kName);
}

// Without a printer the model is -1 and the simulator flag false, while the remaining options
// still come from the parameters.
Machine UI_PAGE_GeneralSettings::Current() {
    const printer::Printer* p = printer::Current();
    return {.model = p != nullptr ? p->Model() : -1,
            .headsPerColour = static_cast<int>(ZRFparm::Find("HeadsLayout.HeadsPerColor")),
            .dryer = !ZRFparm::Find("Options.EnableDryer").IsZero(),
            .staticBars = !ZRFparm::Find("Options.EnableStaticBars").IsZero(),
            .pressureRoll = !ZRFparm::Find("Options.PressureRoll").IsZero(),
            .inkDustExhauster = !ZRFparm::Find("Options.InkDustExauster").IsZero(),
            .simulator = p != nullptr && p->Options().simulator};
}

std::vector<Field> UI_PAGE_GeneralSettings::Fields(const Machine& machine) {
    std::vector<Field> fields;
    ForEachRow(machine, [&](const Row& row, double y) {
        fields.push_back({row.id, kFieldX, y});
        // Must mirror the overrun branch of BuildControls, or the reported places would miss the
        // second field.
        if (row.when == When::Overrun) fields.push_back({kOverrunEnd, kSecondOverrunX, y});
    });
    return fields;
}

void UI_PAGE_GeneralSettings::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuSettings", kMenuEntry);
    const Machine machine = Current();
    int nextLabel = kFirstLabel;
    ForEachRow(machine, [&](const Row& row, double y) {
        AddLabel(into, nextLabel, kCaptionX, y, kCaptionW, kCaptionStyle, row.caption);
        if (row.when == When::Overrun) {
            AddField(into, row, row.id, row.name, kFieldX, y, "<X start overrun>");
            AddField(into, row, kOverrunEnd, "ID_X_OVERRUN_MM_END", kSecondOverrunX, y, "<X end overrun>");
            AddLabel(into, nextLabel, kOverrunUnitX, y, kUnitW, kUnitStyle, "mm");
            return;
        }
        // An empty prompt is passed rather than a null pointer when the row's caption is not to
        // serve as one.
        AddField(into, row, row.id, row.name, kFieldX, y, row.prompt ? row.caption : "");
        if (row.unit != nullptr) AddLabel(into, nextLabel, kUnitX, y, kUnitW, kUnitStyle, row.unit);
    });
    if (kGlueModels.Has(machine.model)) kit::AddRow(into, kGlueRow);
}

// Hands out the same string the constructor registers, so the two cannot drift apart.
const char* GeneralSettingsName() {
    return kName;
}
