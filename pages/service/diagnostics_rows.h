#pragma once
// How the motion diagnostics page lays out a row: a header that names the drive and its status, the
// row's buttons one after the other, and up to three LEDs stacked at the row's right.
#include <cstdint>

#include "frameworklib/ui/zrf_page.h"
#include "pages/service/diagnostics_page.h"
#include "printer/drive_service.h"
#include "printer/printer.h"

namespace diagnostics {

inline constexpr double kRowTop = 0.5;
inline constexpr double kRowStep = 1.2;
inline constexpr double kCell = 0.75;
inline constexpr double kRowX = 1.5;
inline constexpr double kPixels = 4096;  // a coordinate from here on is in pixels
inline constexpr int32_t kFrameStyle = 0x1400;
// Styles of the rows' controls: LEDs by colour, and buttons that need access level 2 or 4. The buttons'
// captions are in the small font: in the default font "Move To", "Durability" and the like are wider than
// a button of the row.
inline constexpr int32_t kLedStyle = 0x3148;
inline constexpr int32_t kRedLed = kLedStyle | 2, kGreenLed = kLedStyle | 1, kYellowLed = kLedStyle | 3;
inline constexpr int32_t kValueField = 0x402940;
inline constexpr int32_t kButton2 = 0x400400 | 0x10;
inline constexpr int32_t kGreen2 = 0x400401 | 0x10;
inline constexpr int32_t kRed2 = 0x400402 | 0x10;
inline constexpr int32_t kYellow2 = 0x400403 | 0x10;
inline constexpr int32_t kBlue2 = 0x400404 | 0x10;
inline constexpr int32_t kMomentary2 = 0x500400 | 0x10;
inline constexpr int32_t kBlue4 = 0x800404 | 0x10;

// The cell of the panel in pixels and its origin; the main panel's grid when there is one.
int RowTopPixels(double y);
// A machine status by its number.
inline int64_t StatusOf(const printer::MachineView& printer, int id) {
    return printer.Status(status::Id(id));
}

// A button, value field or other control at the next place of the row.
struct Button {
    int id;
    const char* name;
    const char* caption;
    int32_t style;
    double w = kCell;
};

}  // namespace diagnostics

struct UI_PAGE_Diagnostics::Row {
    ZRFpage& into;
    int model;
    bool controlOff;
    int index = -1;
    double y = 0;
    int code = -1;  // the status code that chooses the controls ("-no_ctrl" forces 1)
    bool ready = false;

    // A new row: the counter and the row's y.
    void Next();
    // A new driven row: the header with the drive's status, titled `title`, `width` wide.
    void Driven(printer::DriveService* drives, printer::Drive drive, const char* title, double width);
    // A new row with a plain group frame.
    void Frame(const char* title, double width);
    void Add(const diagnostics::Button& button) const;
    // An LED at column k, offset 0, 14 or 28 pixels below the row's top.
    void AddLed(UI_PAGE_Diagnostics& page, int id, const char* name, const char* caption, int32_t style,
                double k, int offset, int status) const;
};
