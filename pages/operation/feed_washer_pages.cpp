/*
 * Builds two settings pages for a running printer and turns their button presses and list choices
 * into parameter writes. The ids of the input rows are also parameter ids, so a field and the
 * value it edits are found by the same number. Each page's BuildControls leaves out controls that
 * do not apply to the machine, judged by the printer's model and the option parameters. Changes
 * handled on the feed page end in a save of the current media profile, while the washer page
 * writes its settings and saves no profile. Without a current printer nothing is saved or
 * requested.
 */
#include "pages/operation/feed_washer_pages.h"

#include <algorithm>
#include <cmath>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/model_sets.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

constexpr const char* kFeedName = "FeedCompAndWasher";
constexpr const char* kWasherName = "WasherOptions";

// The anti-foam parameters of the media profile and the shot button.
constexpr int kAntifoamInterval = 203;  // metres
constexpr int kAntifoamDuration = 204;  // seconds
constexpr int kAntifoamShot = 68;

constexpr uint32_t kLabel = UI_CENTER | UI_FONT_MEDIUM;
constexpr uint32_t kField = kKindInput | UI_CENTER | UI_FONT_NONE;
constexpr uint32_t kSmallField = kKindInput | UI_CENTER;

constexpr PageElement kFeedRows[] = {
    kit::Row(0, nullptr, kKindGroupFrame, {1, 4.5, 6, 0.75}, nullptr, "<Feeding compensation>"),
    kit::Row(196, "ID_FEEDING_COMP_TEXT", kLabel, {1, 4.6, 0, 0.55}, nullptr, "<Compensation value>"),
    kit::Row(195, "ID_FEEDING_COMP", kField, {-1, 4.6, 1, 0.55}, nullptr, "<Compensation value>"),
    kit::Row(109, "ID_MEDIA_COMP_LESS", kKindButton | UI_FONT_BIG, {5, 4.5, 1, 0.75},
             "Icon_MediaFeed_Less[51,30]"),
    kit::Row(108, "ID_MEDIA_COMP_MORE", kKindButton | UI_FONT_MEDIUM, {6, 4.5, 1, 0.75},
             "Icon_MediaFeed_More[51,30]"),
};
constexpr PageElement kAntifoamRows[] = {
    kit::Row(0, nullptr, kKindGroupFrame, {1, 5.75, 6, 0.75}, nullptr, "<Anti foam>"),
    kit::Row(200, "ID_ANTIFOAM_TEXT1", kLabel, {1, 5.85, 0, 0.55}, nullptr, "<Active for>"),
    kit::Row(kAntifoamDuration, "ID_ANTIFOAM_DURATION", kSmallField, {-1, 5.85, 0.5, 0.55}),
    kit::Row(201, "ID_ANTIFOAM_TEXT2", kLabel, {-1, 5.85, 0, 0.55}, nullptr, "<seconds every>"),
    kit::Row(kAntifoamInterval, "ID_ANTIFOAM_FREQUENCY", kSmallField, {-1, 5.85, 0.5, 0.55}),
    kit::Row(202, "ID_ANTIFOAM_TEXT3", kLabel, {-1, 5.85, 0, 0.55}, nullptr, "<meters>"),
    kit::Row(kAntifoamShot, "ID_ANTIFOAM", kKindButton | kStyleMomentary | UI_CENTER | UI_FONT_SMALL,
             {6, 5.75, 1, 0.75}, nullptr, "<Anti foam>"),
};

// The washer's settings the lists feed.
constexpr const char* kWaterFlow = "Settings.Washer.WaterFlow";
constexpr const char* kBrushSpeed = "Settings.Washer.BrushSpeed";
constexpr const char* kBladeCleaning = "Settings.Washer.BladeCleaningFrequency";
// The lists hand over an entry's index, not its value, so the steps and counts here have to agree
// with the entries the lists show. Ten percent entries run from 10 to 100, seven metre entries
// from 0 to 300.
constexpr int kPercentStep = 10, kPercentEntries = 10;
constexpr int kMetresStep = 50, kMetresEntries = 7;

constexpr uint32_t kList = kKindInput | UI_CENTER | UI_ALTERNATE_SKIN;
constexpr uint32_t kWasherButton = kKindButton | UI_CENTER | UI_ALTERNATE_SKIN | UI_FONT_MEDIUM;

bool MovingBlade() {
    return !ZRFparm::Find("Options.WasherMovingBlade").IsZero();
}

bool AirBlade() {
    return !ZRFparm::Find("Options.BeltAirBlade").IsZero();
}

int Log() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// The setting a list feeds and the value of its entry; false for another id or an entry out of range.
bool ListSetting(int id, int index, const char*& setting, int& value) {
    switch (id) {
        case UI_PAGE_WasherOptions::kWaterFlowList:
        case UI_PAGE_WasherOptions::kBrushSpeedList:
            // Water flow and brush speed share the percent scale and differ only in the setting
            // written.
            setting = id == UI_PAGE_WasherOptions::kWaterFlowList ? kWaterFlow : kBrushSpeed;
            value = UI_PAGE_WasherOptions::PercentOf(index);
            // Both outputs are already filled when the range check fails, so the caller may use
            // them only on true. Index 10 gives 110 here and is refused.
            return index >= 0 && index < kPercentEntries;
        case UI_PAGE_WasherOptions::kBladeCleaningList:
            setting = kBladeCleaning;
            value = UI_PAGE_WasherOptions::MetresOf(index);
            return index >= 0 && index < kMetresEntries;
        default:
            return false;
    }
}

}  // namespace

UI_PAGE_FeedCompAndWasher::UI_PAGE_FeedCompAndWasher() {
    Register(this, kFeedName);
}

void UI_PAGE_FeedCompAndWasher::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    kit::AddRows(into, kFeedRows);
    const printer::Printer* printer = printer::Current();
    // The anti-foam rows need a known printer whose model is in the washer set; the editor's
    // switch adds them whatever the model, and even with no printer.
    if ((printer != nullptr && model::kWasher.Has(printer->Model())) || kit::EditorShowsAll())
        kit::AddRows(into, kAntifoamRows);
}

void UI_PAGE_FeedCompAndWasher::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    if (printer == nullptr || panel == nullptr) return;
    // Only the shot button follows the washer; the duration and interval fields are left alone
    // here.
    panel->SetWidgetsEnabled(printer->Measured().washerUp, {kAntifoamShot});
}

bool UI_PAGE_FeedCompAndWasher::OnEvent(int id, bool async) {
    // Both fields belong to one profile, so a change of either logs the pair and saves. Other ids,
    // the typed compensation's among them, go to the base page.
    if (id != kAntifoamDuration && id != kAntifoamInterval) return ZRFpage::OnEvent(id, async);
    LogPrintf(GetLog(), Log(), "Antifoam changed: %d seconds every %d meters",
              static_cast<int>(ZRFparm::ById(kAntifoamDuration).Value()),
              static_cast<int>(ZRFparm::ById(kAntifoamInterval).Value()));
    if (printer::Printer* printer = printer::Current()) printer->SaveMedia(printer->Media().current);
    return true;
}

void UI_PAGE_FeedCompAndWasher::StepCompensation(ZRFpanel& panel, int id) {
    ZRFparm& compensation = ZRFparm::ById(kCompensation);
    // Any id other than the + button steps down, so callers have to pass only the two button ids.
    const double step = id == kCompensationMore ? kCompensationStep : -kCompensationStep;
    // Kept to whole hundredths, as the field shows it: repeated steps from a typed value never drift.
    const double value = std::round((compensation.Value() + step) * 100.0) / 100.0;
    // The limit is applied after the rounding, so the stored value stays within the parameter's
    // range: with a maximum of 5, 4.5 + 1 gives 5.5 and is stored as 5.
    compensation.SetValue(std::clamp(value, compensation.min, compensation.max));
    panel.Widget(kCompensation)->UpdateFromParameter();
    panel.UpdatePages(false);
    LogPrintf(GetLog(), Log(), "Feed compensation changed to %.2f", compensation.Value());
    if (printer::Printer* printer = printer::Current()) printer->SaveMedia(printer->Media().current);
}

UI_PAGE_WasherOptions::UI_PAGE_WasherOptions() {
    Register(this, kWasherName);
    floatingWidth = 2.05;
    floatingHeight = 4.6;
}

int UI_PAGE_WasherOptions::PercentOf(int index) {
    // Index 0 is 10 and index 9 is 100; there is no entry for 0.
    return (index + 1) * kPercentStep;
}

int UI_PAGE_WasherOptions::MetresOf(int index) {
    return index * kMetresStep;
}

double UI_PAGE_WasherOptions::FloatingHeight(int model) {
    // Each addition answers a block of rows in BuildControls and has to change together with it.
    // With all blocks the height is 1.25 + 1 + 1.75 + 1 = 5, and the last button there starts at y
    // = 1.2 + 1 + 2 = 4.2 and ends at 4.7.
    double height = 1.25;
    if (model::kVqk20Config.Has(model)) height += 1;
    if (MovingBlade()) height += 1.75;
    if (AirBlade()) height += 1;
    return height;
}

void UI_PAGE_WasherOptions::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    kit::AddRow(into, kit::Row(kWaterFlowList, "ID_WASHER_WATER_FLOW_LIST", kList, {0.1, 0.2, 1.8, 0.75},
                               nullptr, "<Water flow>"));
    // The top of the next block; each block that is present moves it down, so absent ones leave no
    // gap.
    double y = 1.2;
    const printer::Printer* printer = printer::Current();
    if (printer != nullptr && model::kVqk20Config.Has(printer->Model())) {
        kit::AddRow(into, kit::Row(kBrushSpeedList, "ID_WASHER_BRUSH_SPEED_LIST", kList, {0.1, y, 1.8, 0.75},
                                   nullptr, "<Brushes speed>"));
        y += 1;
    }
    if (MovingBlade()) {
        kit::AddRow(into, kit::Row(kBladeCleaningList, "ID_WASHER_BLADE_CLEANING_LIST", kList,
                                   {0.1, y + 0.2, 1.8, 0.75}, nullptr, "<Blade cleaning>"));
        kit::AddRow(into, kit::Row(kCleanNow, "ID_WASHER_BLADE_CLEAN_NOW", kWasherButton,
                                   {0.1, y + 1.2, 1.8, 0.5}, nullptr, "<Clean now>"));
        y += 2;
    }
    if (AirBlade())
        kit::AddRow(into, kit::Row(kAirBlade, "ID_BELT_AIR_BLADE", kWasherButton | kit::kGreen,
                                   {0.1, y, 1.8, 0.5}, nullptr, "<Air blade>"));
}

bool UI_PAGE_WasherOptions::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    // The button sets a request and is done here, before the list handling; without a printer the
    // press is used up with no effect.
    if (id == kCleanNow) {
        if (printer != nullptr) printer->SetRequest(printer::Request::BladeCleaning, 0, true);
        return true;
    }
    const char* setting = nullptr;
    int value = 0;
    // The list's parameter holds the chosen index; the setting gets the value worked out from it,
    // so index 3 of the blade list is stored as 150.
    const int index = static_cast<int>(ZRFparm::ById(id).Value());
    if (id != kWaterFlowList && id != kBrushSpeedList && id != kBladeCleaningList)
        return ZRFpage::OnEvent(id, async);
    // An entry outside the list (a peer's value) changes nothing.
    if (ListSetting(id, index, setting, value)) ZRFparm::Find(setting) = value;
    return true;
}

const char* FeedCompAndWasherName() {
    return kFeedName;
}

const char* WasherOptionsName() {
    return kWasherName;
}
