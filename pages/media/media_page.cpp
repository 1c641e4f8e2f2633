/*
 * Builds the media page's controls to suit the current printer, enables or disables them as its
 * state changes, and carries out presses. BuildControls picks the rows by layout, model, options
 * and access level; OnUpdate then refreshes which of them take presses. OnEvent hands a press to a
 * private handler or acts on it directly. The handlers share remembered_, which OnEnter must have
 * set before a profile is chosen, because ChooseProfile saves the old values under that name.
 * Moves of the belt, and of the carriage on kLegacyMotion models, run in a second, asynchronous
 * pass of the same control id.
 */
#include "pages/media/media_page.h"

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "pages/kit/jog_controls.h"
#include "pages/operation/mode_pages.h"
#include "pages/shell/shell_services.h"

namespace {

using Page = UI_PAGE_MediaAndAlignments;

constexpr const char* kName = "MediaAndAlignments";
constexpr const char* kDefaultProfile = "Default";
constexpr int kPercent = 100;

constexpr PageElement Frame(double x, double y, double w, double h, const char* caption) {
    return kit::Row(0, "", 0x1400, {x, y, w, h}, nullptr, caption);
}
// `count` alignment fields side by side, `step` apart, with their labels in `font`.
constexpr PageElement Alignments(double y, double w, int count, double step, const char* captions,
                                 uint32_t font = UI_FONT_DEFAULT) {
    // The labels come as one string separated by '|', so it must hold as many labels as `count`.
    return kit::Repeated(kit::Row(UI_PAGE_MediaAndAlignments::kBidirectional, "ID_BIDIR1",
                                  int32_t(0x940 | font), {3, y, w, 0.75}, nullptr, captions),
                         count, {step, 0});
}

// Header row.
constexpr PageElement kHeaderFrame = Frame(1, 1.1, 6, 1, "<Media>");
constexpr PageElement kNameWide =
    kit::Row(Page::kMediaName, "ID_MEDIANAME", 0x8C0, {1, 1.25, 3, 0.75}, nullptr, "<Media name>");
constexpr PageElement kNameNarrow =
    kit::Row(Page::kMediaName, "ID_MEDIANAME", 0x8C0, {1, 1.25, 2.25, 0.75}, nullptr, "<Media name>");
constexpr PageElement kTensionRow =
    kit::Row(Page::kTension, "ID_MEDIA_TENSION", 0x8C0, {3.25, 1.25, 0.75, 0.75}, nullptr, "<Tensioning>");
constexpr PageElement kHeaderRows[] = {
    kit::Row(Page::kHeadHeight, "ID_HEAD_HEIGHT", 0x940, {4, 1.25, 1, 0.75}, nullptr, "<Head gap>"),
    kit::Row(Page::kWidth, "ID_MEDIA_WIDTH", 0x940, {5, 1.25, 1, 0.75}, nullptr, "<Width>"),
    kit::Row(Page::kAddMedia, "ID_ADDMEDIA", 0x528, {6, 1.5, 0.5, 0.5}, "Icon_Add[24,24]", ""),
    kit::Row(Page::kDeleteMedia, "ID_DELMEDIA", 0x528, {6.5, 1.5, 0.5, 0.5}, "Icon_Trash[24,24]", ""),
};

// Feeding compensation and the test sheet.
constexpr PageElement kFeedRows[] = {
    Frame(1, 7, 4, 0.75, "<Feeding compensation>"),
    kit::Row(196, "ID_FEEDING_COMP_TEXT", 0x118, {1, 7.1, 0, 0.55}, nullptr, "<Compensation value>"),
    kit::Row(Page::kFeedCompensation, "ID_FEEDING_COMP", 0x938, {-1, 7.1, 1, 0.55}, nullptr,
             "<Compensation value>"),
};
constexpr PageElement kSheetRows[] = {
    kit::Row(1637, "ID_TEXT10", 0x158, {1.5, 9.35, 1.5, 0.5}, nullptr, "Test sheet"),
    kit::Row(Page::kSheetLoad, "ID_FEEDING_SHEET_FWD", 0x510, {3, 9.25, 1, 0.75}, nullptr, "Load"),
    kit::Row(Page::kSheetEject, "ID_FEEDING_SHEET_BCK", 0x510, {4, 9.25, 1, 0.75}, nullptr, "Eject"),
};
// The back button bears the save id: OnEvent writes the current profile and then leaves the page.
constexpr PageElement kBackRow =
    kit::Row(Page::kSaveMedia, "ID_SAVEMEDIA", 0x400, {0, 9, 1, 1}, "Icon_Back", "");

// Both conditions must hold: a running job or heads that are not ready block the name, width, test
// and alignment controls.
bool Ready(const printer::PrinterView& printer) {
    return printer.JobState() == JOB_IDLE && printer.Heads().state == printer::HeadLinkState::Ready;
}

// Layout A needs a frame of height 2 instead of 1, since the print mode row sits above the
// alignment fields; y moves down from 3.25 to 4 for the same reason. Whatever the number of
// fields, they span 3 to 6 (2 × 1.5, 4 × 0.75 or 3 × 1), which leaves column 6 to the check
// button.
void AddBidirectional(ZRFpage& into, const printer::PrinterView& printer, bool layoutA) {
    const double y = layoutA ? 4 : 3.25;
    kit::AddRow(into, Frame(1, layoutA ? 2.8 : 3.1, 6, layoutA ? 2 : 1, "<Bidirectional alignment>"));
    if (layoutA)
        kit::AddRow(into, kit::Row(Page::kPrintMode, "ID_FULLDENSITY_PRINTMODE", 0x8C0, {1, 2.8, 6, 1},
                                   nullptr, "Print mode"));
    kit::AddRow(into, kit::Row(40, "ID_PRINTSTART", 0x940, {1, y, 1, 0.75}, nullptr, "<Print start>"));
    kit::AddRow(into, kit::Row(Page::kAlignmentTest, "ID_BIDIR_ALIGNMENT_TEST", 0x510,
                               {2, layoutA ? 4.25 : 3.5, 1, 0.5}, nullptr, "<Test>"));
    if (printer.Options().uv) {
        kit::AddRow(into,
                    kit::Row(Page::kBidirectional, "ID_BIDIR1", 0x940, {3, 3, 1.5, 1}, nullptr, "StdSpeed"));
        // The id skips one: with UV there is no field for speed class 1, and "MaxSpeed" belongs to
        // class 2, as it does in the three-field row below.
        kit::AddRow(into, kit::Row(Page::kBidirectional + 2, "ID_BIDIR3", 0x940, {4.5, 3, 1.5, 1}, nullptr,
                                   "MaxSpeed"));
    } else if (model::kSetB.Has(printer.Model())) {
        // Four narrow fields: all four labels in the small font (in the default one only "FastSpeed" and
        // "MaxSpeed" shrank to fit, beside larger neighbours).
        kit::AddRow(into, Alignments(y, 0.75, 4, 0.75, "StdSpeed|HiSpeed|FastSpeed|MaxSpeed", UI_FONT_SMALL));
    } else {
        kit::AddRow(into, Alignments(y, 1, 3, 1, "StdSpeed|HiSpeed|MaxSpeed"));
    }
    kit::AddRow(into, kit::Row(Page::kAlignmentCheck, "ID_BIDIR_ALIGNMENT_VERIFICATION", 0x510,
                               {6, layoutA ? 4.25 : 3.5, 1, 0.5}, nullptr, "<Check>"));
}

void AddFoamOrLamps(ZRFpage& into, const printer::PrinterView& printer, bool layoutA) {
    const double y0 = layoutA ? 5.5 : 5.0, y = y0 + 0.1;
    const int model = printer.Model();
    if (printer.Options().uv) {
        kit::AddRow(into, Frame(1, y0, 6, 0.75, "UV lamps"));
        kit::AddRow(into,
                    kit::Row(Page::kUvPowerLabel, "ID_TEXT1", 0x118, {1, y, 0, 0.55}, nullptr, "<Power>"));
        kit::AddRow(
            into, kit::Row(Page::kUvPower, "ID_UV_LAMPS_POWER", 0x978, {-1, y, 1, 0.55}, nullptr, "<Power>"));
        kit::AddRow(into, kit::Row(1629, "ID_TEXT2", 0x118, {-1, y, 0, 0.55}, nullptr, "<Light>"));
        kit::AddRow(
            into, kit::Row(Page::kUvLamps, "ID_UV_BOTH_LAMPS", 0x938, {-1, y, 1, 0.55}, nullptr, "<Light>"));
        // A UV printer gets the lamp fields in the place of the anti-foam fields, never both.
        return;
    }
    // Models from kVq4 on have no anti-foam fields, except those in kVqk20Config; the space then
    // stays empty.
    if (model >= model::kVq4 && !model::kVqk20Config.Has(model)) return;
    kit::AddRow(into, Frame(1, y0, 6, 0.75, "<Anti foam>"));
    kit::AddRow(into, kit::Row(200, "ID_ANTIFOAM_TEXT1", 0x118, {1, y, 0, 0.55}, nullptr, "<Active for>"));
    kit::AddRow(into, kit::Row(Page::kAntifoamDuration, "ID_ANTIFOAM_DURATION", 0x900, {-1, y, 0.5, 0.55},
                               nullptr, ""));
    kit::AddRow(into,
                kit::Row(201, "ID_ANTIFOAM_TEXT2", 0x118, {-1, y, 0, 0.55}, nullptr, "<seconds every>"));
    kit::AddRow(into, kit::Row(Page::kAntifoamInterval, "ID_ANTIFOAM_FREQUENCY", 0x900, {-1, y, 0.5, 0.55},
                               nullptr, ""));
    kit::AddRow(into, kit::Row(202, "ID_ANTIFOAM_TEXT3", 0x118, {-1, y, 0, 0.55}, nullptr, "<meters>"));
}

// Does nothing while there is no main panel.
void SetActive(bool on, std::initializer_list<int> ids) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->SetWidgetsEnabled(on, ids);
}

}  // namespace

UI_PAGE_MediaAndAlignments::UI_PAGE_MediaAndAlignments() {
    Register(this, kName);
}

bool UI_PAGE_MediaAndAlignments::LayoutA() {
    return parm::Int("Settings.test_level") == 1;
}

// The model must be in kSetD and both settings must agree; BuildControls uses the answer to choose
// between the narrow and the wide name field.
bool UI_PAGE_MediaAndAlignments::TensionShown(int model) {
    return model::kSetD.Has(model) && parm::Int("Motion.Winder.Type") == 0 &&
           parm::Int("Options.BuiltinWinderUnwinder") != 1;
}

// The offset is added in counts, after the conversion: a gap that converts to 2000 counts with an
// offset of 150 gives 2150.
int32_t UI_PAGE_MediaAndAlignments::CarriageHeight(double headHeight) {
    return ZCounts(headHeight) + parm::Int(parm::kHeightOffset);
}

// The head gap is left out on purpose, as its edit needs a save and perhaps a move. The alignment
// range is half open: kBidirectional + 3 belongs to it, + 4 does not.
bool UI_PAGE_MediaAndAlignments::ProfileField(int id) {
    switch (id) {
        case kWidth:
        case kTension:
        case kUvPower:
        case kUvLamps:
        case kFeedCompensation:
        case kAntifoamInterval:
        case kAntifoamDuration:
            return true;
        default:
            return id >= kBidirectional && id < kBidirectional + 4;
    }
}

// Outside layout A the speed class plays no part. In layout A with chosen class 2, field 2 is
// active and fields 0, 1 and 3 are not.
bool UI_PAGE_MediaAndAlignments::AlignmentActive(const printer::PrinterView& printer, bool layoutA,
                                                 int speedClass) {
    return Ready(printer) && (!layoutA || printer.ChosenSpeedClass() == speedClass);
}

void UI_PAGE_MediaAndAlignments::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool layoutA = LayoutA();
    kit::AddRow(into, kHeaderFrame);
    if (TensionShown(printer->Model())) {
        kit::AddRow(into, kNameNarrow);
        kit::AddRow(into, kTensionRow);
    } else {
        kit::AddRow(into, kNameWide);
    }
    kit::AddRows(into, kHeaderRows);
    AddBidirectional(into, *printer, layoutA);
    AddFoamOrLamps(into, *printer, layoutA);
    kit::AddRows(into, kFeedRows);
    kit::AddJogControls(into, *printer, 5.5, 6.75, 0.75, true);
    if (printer->AccessLevel() >= kSheetLevel) kit::AddRows(into, kSheetRows);
    kit::AddRow(into, kBackRow);
}

void UI_PAGE_MediaAndAlignments::OnEnter() {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const printer::MediaState media = printer->Media();
    remembered_ = media.current;
    // OnUpdate leaves the delete button alone, so its state is the one found on entry.
    SetActive(media.current != kDefaultProfile && printer->JobState() == JOB_IDLE, {kDeleteMedia});
}

void UI_PAGE_MediaAndAlignments::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool ready = Ready(*printer), layoutA = LayoutA();
    SetActive(ready, {kMediaName, kAddMedia, kWidth, kUvPowerLabel, kAlignmentTest, kAlignmentCheck});
    // Goes through four classes even where the page was built with two or three fields.
    for (int speedClass = 0; speedClass < 4; ++speedClass)
        SetActive(AlignmentActive(*printer, layoutA, speedClass), {kBidirectional + speedClass});
}

// Saving must come before loading, since LoadMedia replaces the values. Going from "A" to "B", the
// edits are written under "A" (remembered_), because the current name already says "B"; saving
// under the current name would overwrite "B" with the values of "A".
void UI_PAGE_MediaAndAlignments::ChooseProfile(printer::Printer& printer) {
    // The widget has made the chosen profile current by name; the values are still the old profile's.
    const std::string chosen = printer.Media().current;
    printer.SaveMedia(remembered_);
    // Any result other than 0 counts as a failed load.
    if (printer.LoadMedia(chosen) != 0) {
        // A profile that could not be loaded does not take the old values under its name: the old
        // profile stays current, as it was saved.
        LogPrintf(GetLog(), kit::LogSource(), "Media '%s' not loaded, '%s' stays", chosen.c_str(),
                  remembered_.c_str());
        printer.LoadMedia(remembered_);
    } else {
        remembered_ = chosen;
    }
    kit::ShowPage(nullptr);
}

// Reads the gap from the current profile, so it must run after the new profile is loaded or the
// edit is stored.
void UI_PAGE_MediaAndAlignments::MoveToHeadHeight(printer::Printer& printer) {
    printer.MoveHeight(CarriageHeight(printer.Media().profile.headHeight));
}

void UI_PAGE_MediaAndAlignments::NewProfile(printer::Printer& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr) return;
    ZRFparm name("", "", 0, "%s", "\\?/@:><%*");
    // A cancelled prompt ends here, with no profile created and the page left as it is.
    if (!panel->EditParameter("<New media>", &name, false)) return;
    printer.NewMedia(name.GetText());
    kit::ShowPage(nullptr);
}

void UI_PAGE_MediaAndAlignments::DeleteProfile(printer::Printer& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    const std::string current = printer.Media().current;
    // The default profile is refused here too, whatever state the button is in.
    if (panel == nullptr || current == kDefaultProfile) return;
    const std::string question = "<Delete media>\n\"" + current + "\"?";
    if (!kit::AskYesNo(*panel, question.c_str())) return;
    printer.DeleteMedia();
    kit::ShowPage(nullptr);
}

// On kLegacyMotion models the first pass just posts the same id again; the second orders the move
// and then saves. Other models save at once and order no move.
void UI_PAGE_MediaAndAlignments::HeadHeightEdited(printer::Printer& printer, bool async) {
    if (model::kLegacyMotion.Has(printer.Model())) {
        if (!async) {
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(kHeadHeight, true);
            return;
        }
        MoveToHeadHeight(printer);
    }
    const printer::MediaState media = printer.Media();
    LogPrintf(GetLog(), kit::LogSource(), "Head height changed to '%.2f'",
              static_cast<double>(media.profile.headHeight));
    printer.SaveMedia(media.current);
}

bool UI_PAGE_MediaAndAlignments::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return ZRFpage::OnEvent(id, async);
    // The jog speed is a percentage of the maximum: 40 with a maximum of 5000 gives 40 × 5000 /
    // 100 = 2000. The multiplication comes first because these are integers: 40 / 100 would be 0.
    const int32_t sheetSpeed =
        parm::Int(parm::kBeltJogSpeed) * parm::Int(parm::kBeltMaxSpeedRange) / kPercent;
    switch (id) {
        case kMediaName:
            // The choice is made in the first pass alone. The asynchronous pass just moves the
            // carriage, so the profiles are not saved and loaded a second time, and by then the
            // new profile's head gap is in place.
            if (!async) ChooseProfile(*printer);
            if (!model::kLegacyMotion.Has(printer->Model())) return true;
            if (async)
                MoveToHeadHeight(*printer);
            else if (ZRFpanel* panel = ZRFpanel::Main())
                panel->PostAsyncEvent(kMediaName, true);
            return true;
        case kAddMedia:
            NewProfile(*printer);
            return true;
        case kDeleteMedia:
            DeleteProfile(*printer);
            return true;
        case kHeadHeight:
            HeadHeightEdited(*printer, async);
            return true;
        case kAlignmentTest:
        case kAlignmentCheck:
            // The id tells the shell which of the two prints to run; without a shell the press is
            // taken and nothing happens.
            if (shell::Services* shell = shell::Current()) shell->RunTestDraw(id);
            return true;
        case kSaveMedia:
            // Edits accepted through ProfileField changed just the current values; this save
            // writes them before the page is left.
            printer->SaveMedia(printer->Media().current);
            kit::ShowPage(LocalModePageName());
            return true;
        case kSheetLoad:
        case kSheetEject:
            // The belt moves from the executor: the UI thread does not wait for it.
            if (!async) {
                if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
                return true;
            }
            // Load and eject cover the same distance at the same speed, with opposite signs.
            printer->MoveBelt(id == kSheetLoad ? kSheetDistance : -kSheetDistance, sheetSpeed);
            return true;
        case kPrintMode:
            printer->RebuildPrintModes();
            kit::ShowPage(nullptr);
            return true;
        default:
            // A profile field ends the search here: the base class is not asked, as the parameter
            // already holds the new value.
            return ProfileField(id) || ZRFpage::OnEvent(id, async);
    }
}

const char* MediaPageName() {
    return kName;
}
