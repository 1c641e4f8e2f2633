/*
 * Runs the operator's cleaning page: it lays out the controls that fit the model, and keeps two
 * sets of colour selections in line with what the machine can clean. The selections live in
 * parameters, and toggles are bound to them, so code that changes a parameter then tells the
 * toggle to read it again. OnEnter settles both sets and the automatic section; OnUpdate leads to
 * Refresh, which tests the manual colours and enables the buttons. OnEvent handles the colour
 * toggles, the automatic kind and the way back, and leaves other ids to ZRFpage.
 */
#include "pages/operation/cleaning_page.h"

#include <cstdio>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "pages/kit/jog_controls.h"
#include "pages/kit/warning_line.h"
#include "printer/views/ink_columns.h"

namespace {

using Page = UI_PAGE_Cleaning;

constexpr const char* kName = "Cleaning";
constexpr int kCappingTypeRevision2 = 2;
constexpr int kBoardsPowerId = 1347;
// One caption for each of the kChannels channels; AddColourToggles passes all eight and lets the
// colour count decide how many are used.
constexpr const char* kCaptions[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
// The machines with a belt washer and its anti-foam.
constexpr model::Set kWasherButtons{0, 1, 2, 3, 4, 5, 6, 12, 13};
// The models whose jog block has no media-up arrow.
constexpr model::Set kNoUpArrow{model::kVq4, model::kVq3, model::kVq4x};
constexpr model::Set kTankPairModels{model::kVq4_16, model::kVq4Evo17, model::kVq3Evo};

constexpr PageElement kCleaningRows[] = {
    kit::Row(Page::kSoftCleaning, "ID_HEAD_CLEANING_SOFT", 0x520, {1.5, 1.5, 2.0, 1.25}, nullptr,
             "<Soft cleaning>"),
    kit::Row(Page::kCleaning, "ID_HEAD_CLEANING", 0x520, {3.5, 1.5, 2.0, 1.25}, nullptr, "<Cleaning>"),
    kit::Row(Page::kStrongPurge, "ID_HEAD_STRONG_PURGE", 0x520, {5.5, 1.5, 2.0, 1.25}, nullptr,
             "<Strong purge>"),
    kit::Row(40, "ID_PRINTSTART", 0x940, {1.5, 3.25, 1.0, 1.0}, nullptr, "<Print start>"),
    kit::Row(Page::kTestDraw, "ID_TESTDRAW", 0x520, {4.5, 3.25, 3.0, 1.25}, nullptr, "<Test draw>"),
};
constexpr PageElement kWasherRows[] = {
    kit::Row(Page::kWasher, "ID_WASHER", 0x501, {1.5, 5.0, 1.25, 1.0}, nullptr, "<Washer>"),
    kit::Row(Page::kAntiFoam, "ID_ANTIFOAM", 0x100500, {2.75, 5.0, 1.25, 1.0}, nullptr, "<Anti foam>"),
};
constexpr PageElement kCappingPumpsRow = kit::Row(Page::kCappingPumps, "ID_CAPPING_PUMPS", 0x502,
                                                  {1.5, 6.15, 2.5, 0.7}, nullptr, "<Enable capping pumps>");
constexpr PageElement kMaintenanceRow =
    kit::Row(Page::kMaintenance, "ID_CARRIAGE_MAINTENANCE", 0x500, {1.5, 7.0, 2.5, 1.0}, nullptr,
             "<Move carriage\nto maintenance position>");
// The last three rows read as one phrase, "every N meters", so OnEnter shows or hides them
// together.
constexpr PageElement kAutoRows[] = {
    kit::Row(Page::kAutoType, "ID_AUTOCLEANTYPE", 0x900, {1.5, 8.0, 3.0, 1.0}),
    kit::Row(Page::kEvery, "ID_TEXT1", 0x118, {4.5, 8.5, 0.75, 0.5}, nullptr, "<every>"),
    kit::Row(Page::kAutoFrequency, "ID_AUTOCLEANFREQUENCY", 0x900, {5.25, 8.0, 0.75, 1.0}),
    kit::Row(Page::kMetres, "ID_TEXT2", 0xD8, {6.0, 8.5, 1.0, 0.5}, nullptr, "<meters>"),
};
constexpr PageElement kBackRow =
    kit::Row(Page::kBack, "ID_BACK_FROM_CLEANING", 0x400, {0, 9.0, 1.0, 1.0}, "Icon_Back");

// Returns a reference, so an assignment such as Parm(id) = 0 writes the parameter itself.
ZRFparm& Parm(int id) {
    return ZRFparm::ById(id);
}

bool IsSet(int id) {
    return Parm(id).Value() != 0;
}

// The range is tested before the array is indexed; a channel outside it counts as not in use.
bool InUse(const printer::PrinterView& printer, int channel) {
    return channel >= 0 && channel < printer::kInkChannels &&
           printer.InkChannels()[static_cast<size_t>(channel)].inUse;
}

bool LoadingDisabled(int channel) {
    char key[64];
    // Channels count from 0 but the parameter names from 1: channel 0 reads
    // InkSupply.Color1.DisableInkLoading.
    std::snprintf(key, sizeof key, "InkSupply.Color%d.DisableInkLoading", channel + 1);
    return ZRFparm::Find(key).Value() != 0;
}

// The colour toggles of one selection: one per colour, 0.75 apart.
void AddColourToggles(ZRFpage& into, int firstId, double y, const char* name) {
    // The toggles start at x = 1.5, so with four colours the last one stands at 1.5 + 3 * 0.75 =
    // 3.75. Channels beyond the count have no toggle, which is why callers test GetWidget for
    // null.
    const int colours = views::InkColumnCount();
    if (colours == 0) return;
    into.AddControlsCopy(colours, 0.75, 0, 1.5, y, 0.75, 0.75, "", 0x2000401, firstId, name,
                         {kCaptions[0], kCaptions[1], kCaptions[2], kCaptions[3], kCaptions[4], kCaptions[5],
                          kCaptions[6], kCaptions[7]});
}

}  // namespace

UI_PAGE_Cleaning::UI_PAGE_Cleaning() {
    Register(this, kName);
}

bool UI_PAGE_Cleaning::MirroredTanks(int model) {
    // Both conditions are needed: the model has to be in the set and the tank parameter has to be
    // 1.
    return kTankPairModels.Has(model) && ZRFparm::Find("InkSupply.NumberOftanks").Value() == 1;
}

// The range test comes first because the ink-low input is found by adding the channel to kInkLow.
// The waste tank is common to the channels, so a full one rules them all out.
bool UI_PAGE_Cleaning::Selectable(const printer::PrinterView& printer, int channel) {
    return channel >= 0 && channel < views::InkColumnCount() && InUse(printer, channel) &&
           !LoadingDisabled(channel) &&
           printer.Status(static_cast<status::Id>(status::kInkLow + channel)) == 0 &&
           printer.Status(status::kWasteTankFull) == 0;
}

bool UI_PAGE_Cleaning::CleaningAllowed(const printer::PrinterView& printer) {
    const uint32_t word = printer.CurrentWarnings().word;
    // Any one of the three warning bits is enough to refuse. Of the job states only aborting
    // refuses, so this test lets a cleaning through while a job is printing.
    return (word & (warnings::kFold | warnings::kCovers | warnings::kWasteTank)) == 0 &&
           printer.JobState() != JOB_ABORTING && printer.InkSupply().active;
}

bool UI_PAGE_Cleaning::TestDrawAllowed(const printer::PrinterView& printer) {
    // Stricter than CleaningAllowed about the job: it has to be idle, not merely free of an abort.
    return printer.JobState() == JOB_IDLE && printer.MachineState() == ST_RUNNING &&
           (printer.CurrentWarnings().word & warnings::kCovers) == 0 &&
           printer.Status(status::kMediaFeeding) == 0 && IsSet(kBoardsPowerId) && printer.InkSupply().active;
}

void UI_PAGE_Cleaning::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    // Without a printer the model counts as 0, which is in kWasherButtons, so the washer rows are
    // then added.
    const int model = printer != nullptr ? printer->Model() : 0;
    AddColourToggles(into, kManualColours, 0.5, "ID_CLEANCOLOR1");
    kit::AddRows(into, kCleaningRows);
    if (kWasherButtons.Has(model) || kit::EditorShowsAll()) kit::AddRows(into, kWasherRows);
    // Capping type 2 has no pump button. The editor overrides this and the washer condition, so
    // that it can show the optional rows whatever the configuration.
    if (ZRFparm::Find("InkSupply.Cleaning.CappingType").Value() != kCappingTypeRevision2 ||
        kit::EditorShowsAll())
        kit::AddRow(into, kCappingPumpsRow);
    kit::AddRow(into, kMaintenanceRow);
    // The jog block is built from the printer, so it is left out when there is none.
    if (printer != nullptr) kit::AddJogControls(into, *printer, 4.5, 5.0, 1.0, true);
    kit::AddRows(into, kAutoRows);
    AddColourToggles(into, kAutoColours, 9.1, "ID_AUTOCLEANCOLOR1");
    kit::AddRow(into, kBackRow);
}

void UI_PAGE_Cleaning::OnEnter() {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool automatic = IsSet(kAutoType);
    const int colours = views::InkColumnCount();
    const auto inks = printer->InkChannels();
    for (int c = 0; c < kChannels; ++c) {
        const bool inUse = inks[static_cast<size_t>(c)].inUse;
        // Only the ink's presence is checked here for the manual colours; Refresh clears those
        // that fail the other conditions, such as a low ink.
        if (!inUse) Parm(kManualColours + c) = 0;
        // An automatic selection the operator could not see or change any more is cleared: the
        // automatic cleaning would go on cleaning that channel.
        if (!inUse || c >= colours) Parm(kAutoColours + c) = 0;
        // Toggles take their drop image and value after the clearing above, so none shows a
        // selection that has just been removed.
        const std::string drop = kit::InkDropImage(views::InkColumnColour(c), kit::kSmallDrop);
        for (const int id : {kManualColours + c, kAutoColours + c})
            if (ZRFwidget* toggle = GetWidget(id)) {
                toggle->SetImage(drop.c_str(), false);
                toggle->UpdateFromParameter();
            }
        // The automatic toggles are enabled here and not in Refresh, so their state follows the
        // automatic kind as it was on entry.
        if (ZRFwidget* toggle = GetWidget(kAutoColours + c)) toggle->SetEnabled(inUse && automatic);
    }
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr) return;
    panel->SetWidgetsVisible(automatic, {kAutoFrequency, kEvery, kMetres});
    // The arrow is disabled rather than removed on the models listed in kNoUpArrow.
    panel->SetWidgetsEnabled(!kNoUpArrow.Has(printer->Model()), {control::kUp});
}

void UI_PAGE_Cleaning::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // While a cleaning runs the page changes nothing: its buttons keep the state they had.
    if (printer->CurrentActivity().cleaning) return;
    Refresh(*printer);
}

void UI_PAGE_Cleaning::Refresh(const printer::PrinterView& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr) return;
    const bool stopped = (printer.CurrentWarnings().word & warnings::kCovers) != 0;
    panel->SetWidgetsEnabled(printer.JobState() == JOB_IDLE && !stopped, {kMaintenance});
    panel->SetWidgetsEnabled(TestDrawAllowed(printer), {kTestDraw});
    for (int c = 0; c < kChannels; ++c) {
        const bool selectable = Selectable(printer, c);
        // The parameter is written only when it is set, so a channel that stays unavailable is not
        // written at each update. Clearing comes with the disabling: a disabled toggle that stayed
        // selected could not be switched off by the operator.
        if (!selectable && IsSet(kManualColours + c)) {
            Parm(kManualColours + c) = 0;
            if (ZRFwidget* toggle = GetWidget(kManualColours + c)) toggle->UpdateFromParameter();
        }
        if (ZRFwidget* toggle = GetWidget(kManualColours + c)) toggle->SetEnabled(selectable);
    }
    // These three share one condition, which concerns the machine as a whole and not the single
    // channels.
    panel->SetWidgetsEnabled(CleaningAllowed(printer), {kStrongPurge, kCleaning, kSoftCleaning});
}

bool UI_PAGE_Cleaning::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (id >= kManualColours && id < kManualColours + kChannels) {
        // Colour ids are consumed even without a printer, so they do not reach the base class.
        if (printer == nullptr) return true;
        if (MirroredTanks(printer->Model())) {
            // The partner is counted from the other end: id 133 is channel 2, and 131 + 8 - 1 - 2
            // = 136 is channel 5. With eight channels none is its own partner.
            const int mirror = kManualColours + kChannels - 1 - (id - kManualColours);
            // Copies the value instead of toggling the partner, so the pair ends up equal even if
            // it differed before. This relies on the pressed toggle having already stored its new
            // value.
            Parm(mirror) = static_cast<int>(Parm(id).Value());
            if (ZRFwidget* toggle = GetWidget(mirror)) toggle->UpdateFromParameter();
        }
        // Runs the checks at once, so a partner that may not be chosen is cleared again without
        // waiting for the next update; during a cleaning OnUpdate leaves things as they are.
        OnUpdate(false);
        return true;
    }
    switch (id) {
        case kAutoType:
            // Switching the automatic cleaning off drops its colours, so switching it on later
            // starts with none selected.
            if (!IsSet(kAutoType))
                for (int c = 0; c < kChannels; ++c) Parm(kAutoColours + c) = 0;
            // The interval controls and automatic toggles depend on the kind just chosen, and
            // Refresh does not touch them.
            kit::ShowPage(nullptr);
            return true;
        case kBack:
            // The automatic settings are handed to the printer once, on leaving by this button,
            // and not after each change on the page.
            if (printer != nullptr) printer->ApplyAutoCleaning();
            kit::ShowPage("LocalModePage");
            return true;
        default:
            return ZRFpage::OnEvent(id, async);
    }
}
