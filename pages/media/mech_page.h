#pragma once
// The mechanical parameters page: the machine's mechanical settings as a tree of sections (see
// mech_catalogue.h), one section open at a time, and beside it a column of device switches with a
// reconnect button. The tree shows 20 lines of half a grid row; when it has more, a scroll bar beside it
// moves them (an opened section is shown from its title), so that every section can be reached. Some
// rows carry action buttons:
// move the carriage height to a stored position, start the carriage speed calibration, find the wiper's
// down position, set a roll diameter sensor from its reading.
#include <cstdint>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "oslayer/time/clock.h"
#include "pages/media/mech_catalogue.h"
#include "printer/printer.h"

class UI_PAGE_MechanicalParametersTree : public ZRFpage {
  public:
    static constexpr int kLines = 20;
    static constexpr int kArrowBase = 1521;  // + section number
    static constexpr int kTitleBase = 1554;  // + section number
    static constexpr int kMaxSections = 32;
    static constexpr int kLabelBase = 1628;  // + line
    static constexpr int kUnitBase = 1660;   // + line
    static constexpr int kReconnect = 1459;
    static constexpr int kStartCalibration = 953;
    static constexpr int kFindWiperDown = 1040;
    static constexpr int kWidener = 992;
    static constexpr int kScroll = 156;
    // The wiper procedure's sensor waits end after this long.
    static constexpr std::chrono::seconds kWiperWaitBound{30};

    UI_PAGE_MechanicalParametersTree();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    // A press on a section's arrow or title opens it, or closes it when it is the open one.
    bool OnCommand(int id, bool async) override;
    bool OnEvent(int id, bool async) override;

    // The open section (1-based, 0 none); it survives leaving the page.
    static int OpenSection() { return openSection_; }
    static void SetOpenSection(int section) { openSection_ = section; }
    // The tree's first line shown (the scroll bar's position); it survives leaving the page.
    static int FirstLine() { return firstLine_; }
    static void SetFirstLine(int line) { firstLine_ = line; }

    // What decides the rows for the current printer and parameters.
    static mech::Context ContextOf(const printer::PrinterView& printer);
    // The "Set" of a diameter sensor: the distance from the sensor's reading (raw × 650 / 10000 mm), and
    // the input scaled to read 74 at that distance and 2 more per millimetre closer. A reading of 0 (no
    // sensor, or none yet) is refused and changes nothing; false then.
    static bool SetDiameterSensor(printer::Printer& printer, int buttonId);
    // The wiper's down position: home, find the sensor's edge at jog speed and again at a twentieth of
    // it from 20 steps past the first find, store the position and home again. Every sensor wait ends
    // after kWiperWaitBound (the jog is stopped and the procedure ends); false when it did not end well.
    static bool FindWiperDownPosition(printer::Printer& printer, os::Clock& clock);

  private:
    // A line of the tree: a section's title (no row) or a row of the open section.
    struct Line {
        const mech::Section* section;
        int number;  // the section's, from 1
        const mech::Row* row;
    };
    static std::vector<Line> Lines(const printer::PrinterView& printer);
    // Whether the winder test panel joins the page: its open section has it, for a service technician.
    static bool WinderTestShown(const printer::PrinterView& printer);
    void AddTree(ZRFpage& into, const printer::PrinterView& printer);
    void AddDeviceColumn(ZRFpage& into, const printer::PrinterView& printer);
    // A row's controls at its place in the tree's window (0 to 19).
    void AddRowControls(ZRFpage& into, const mech::Row& row, int place);
    void AttachKeyboardPages();
    void StartCalibration(printer::Printer& printer, bool async);

    static inline int openSection_ = 0;
    static inline int firstLine_ = 0;
    static inline int lineCount_ = 0;
};

// The name the page is registered under ("MechanicalParametersTree").
const char* MechanicalPageName();
