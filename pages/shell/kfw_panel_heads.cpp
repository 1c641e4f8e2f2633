// The main panel's head status grid (one small head picture per place of the layout, coloured by the
// head's state) and its message box with a picture.
#include <algorithm>
#include <array>
#include <iterator>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/shell/kfw_panel.h"
#include "printer/printer.h"

namespace {

constexpr int kAreaX = 640, kAreaY = 450, kAreaW = 160, kAreaH = 150;
constexpr int kPitch = 16;
constexpr int kUnmappedAlpha = 64;
// The pictures by head state: connecting (controller, board, head), ready, error, warning; the states
// above show as an error.
constexpr const char* kHeadPictures[] = {"Led_PrintHead#FF808080", "Led_PrintHead#FF0000FF",
                                         "Led_PrintHead#FFFFFFFF", "Led_PrintHead#FF00FF00",
                                         "Led_PrintHead#FFFF0000", "Led_PrintHead#FFFFFF00"};
constexpr int kErrorState = 4;

}  // namespace

KfwPanel::Place KfwPanel::HeadStatusPlace(int row, int column, int rows, int model, int screenW,
                                          int screenH) {
    int x = screenW + kPitch * row + (column % 2 == 1 ? kPitch / 2 : 0) - kPitch * rows - 20;
    // The mini model's heads leave a gap after the fourth row.
    if (model == model::kMiniVesto && row >= 4) x += 10;
    return {x, screenH - kPitch * column - 30};
}

void KfwPanel::DrawHeadsStatus(bool visible) {
    const printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    const int32_t state = p->MachineState();
    if (state > ST_INITIALIZING && state != ST_EMERGENCY) return;
    const printer::HeadTables table = p->HeadTable();
    const int rows = std::clamp(static_cast<int>(ZRFparm::ById(parm::kHeadsPerColor).Value()), 0,
                                printer::HeadTables::kRows);
    const int columns = std::clamp(table.columns, 0, printer::HeadTables::kColumns);
    if (rows == 0 || columns == 0) return;  // no layout: what the page shows there stays
    RestoreBackground(kAreaX, kAreaY, kAreaW, kAreaH);
    const SkinBitmap grey = GetSkinBitmap(kHeadPictures[0], true, false);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const Place at = HeadStatusPlace(i, j, rows, p->Model(), screenWidth, screenHeight);
            const printer::HeadAddress a =
                printer::DecodeHeadPort(table.ports[static_cast<size_t>(j)][static_cast<size_t>(i)]);
            if (!a.valid()) {
                WorkDC().DrawBitmap(at.x, at.y, grey.get(), kUnmappedAlpha);
                continue;
            }
            const int status =
                table.heads[static_cast<size_t>(a.controller)][static_cast<size_t>(a.head)].status;
            const int shown = status < static_cast<int>(std::size(kHeadPictures)) ? status : kErrorState;
            const SkinBitmap head = visible ? GetSkinBitmap(kHeadPictures[shown], true, false) : grey;
            WorkDC().DrawBitmap(at.x, at.y, head.get(), 255);
        }
    UpdateScreen(kAreaX, kAreaY, kAreaW, kAreaH);
}

int KfwPanel::ShowMessage(ZRFpanel& panel, const char* text, const char* imageSpec, int x, int y) {
    SkinElements& elements = ZRFskin::Instance().Elements();
    // The picture is the box's for this call only.
    const SkinBitmap before = elements.messageBoxPicture;
    elements.messageBoxPicture = imageSpec != nullptr ? GetSkinBitmap(imageSpec, true, false) : nullptr;
    static constexpr const char* kOk[] = {"Ok", nullptr};
    const int pressed = panel.PictureBox(text, kOk, nullptr, x, y);
    elements.messageBoxPicture = before;
    return pressed;
}
