#pragma once
// The media and alignments page: the operator chooses, creates and deletes media profiles and edits the
// current one: width and head gap, tension (on the built-in winder of models 10, 11 and 14), the
// bidirectional alignment per speed with its test and check prints, the anti-foam timing or the UV
// lamps, the feed compensation; with access level 4 a test sheet moves in and out. Edits change the
// current profile at once; it is written to its file when the operator leaves with the back button,
// chooses another profile, creates one or edits the head gap.
//
// Two layouts: with "Settings.test_level" 1 the print mode is chosen on the page and only the alignment
// of the chosen mode's speed class can be edited; otherwise every alignment field can.
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"
#include "printer/printer.h"

class UI_PAGE_MediaAndAlignments : public ZRFpage {
  public:
    // Control ids.
    static constexpr int kMediaName = 172;
    static constexpr int kAddMedia = 174;
    static constexpr int kDeleteMedia = 175;
    static constexpr int kWidth = 176;
    static constexpr int kTension = parm::kMediaTension;
    static constexpr int kUvPower = 179;
    static constexpr int kUvLamps = 180;
    static constexpr int kHeadHeight = parm::kMediaHeadHeight;
    static constexpr int kBidirectional = parm::kBidirectionalCorrection;  // + speed class 0 … 3
    static constexpr int kFeedCompensation = 195;
    static constexpr int kAntifoamInterval = 203;
    static constexpr int kAntifoamDuration = 204;
    static constexpr int kSaveMedia = 205;
    static constexpr int kSheetLoad = 207;
    static constexpr int kSheetEject = 208;
    static constexpr int kPrintMode = parm::kPrintMode;
    static constexpr int kAlignmentTest = 1338;
    static constexpr int kAlignmentCheck = 1339;
    static constexpr int kUvPowerLabel = 1628;
    // The test sheet moves this far (belt counts).
    static constexpr int32_t kSheetDistance = 580000;
    static constexpr int kSheetLevel = 4;

    UI_PAGE_MediaAndAlignments();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // Layout A: "Settings.test_level" is 1.
    static bool LayoutA();
    // The tension field is shown: models 10, 11 and 14 with the winder of type 0 and the built-in winder
    // and unwinder not 1.
    static bool TensionShown(int model);
    // The carriage height of a head gap: its Z counts plus "Motion.CarriageHeight.Offset".
    static int32_t CarriageHeight(double headHeight);
    // The fields of the current profile whose edit is done once their parameter holds the value: the
    // profile is written when the operator leaves, chooses, creates or edits the head gap. The page
    // takes their edits; no other handler is asked.
    static bool ProfileField(int id);
    // Whether a speed class's alignment field takes presses: the machine is ready (no job, heads
    // ready) and, in layout A, the field is that of the chosen print mode's class.
    static bool AlignmentActive(const printer::PrinterView& printer, bool layoutA, int speedClass);

  private:
    void ChooseProfile(printer::Printer& printer);
    void MoveToHeadHeight(printer::Printer& printer);
    void NewProfile(printer::Printer& printer);
    void DeleteProfile(printer::Printer& printer);
    void HeadHeightEdited(printer::Printer& printer, bool async);

    std::string remembered_;  // the current profile's name on entry or at the last choice
};

// The name the page is registered under ("MediaAndAlignments").
const char* MediaPageName();
