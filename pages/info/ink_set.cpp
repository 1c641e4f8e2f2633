/*
 * Lets the operator pick an ink and a colour for each channel and carries the choice through to
 * the print modes and the heads. A changed ink or colour passes OnEvent twice: the first pass
 * scans the ink set, rebuilds the print modes, shows the page again and posts the same id; the
 * second, asynchronous one runs DownloadWaveforms. Installing runs apart from this: OnUpdate fills
 * waveforms_ from drive D:, OfferInstallation lets the operator choose one of them, and
 * InstallWaveform copies it before the printer scans its waveforms again.
 */
#include "pages/info/ink_set.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/files.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/services/waveforms.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "printer/printer.h"
#include "printer/views/ink_columns.h"

namespace {

using Page = UI_PAGE_InkSet;

constexpr const char* kName = "InkSet";
constexpr const char* kDrivePattern = "D:/Waveforms/*.wf";
constexpr int kPopupRowHeight = 35;

constexpr int32_t kChoiceField = kKindInput | UI_FONT_DEFAULT | UI_LEFT;
constexpr int32_t kInkField = kChoiceField | kit::AccessLevel(2);
constexpr int32_t kNozzleField =
    kKindInput | UI_FONT_TINY | UI_RIGHT | UI_SMALL | kit::AccessLevel(Page::kNozzleLevel);

constexpr const char* kImageNames[Page::kMaxChannels] = {"ID_COLOR1",   "ID_COLOR1+1", "ID_COLOR1+2",
                                                         "ID_COLOR1+3", "ID_COLOR1+4", "ID_COLOR1+5",
                                                         "ID_COLOR1+6", "ID_COLOR1+7"};

constexpr PageElement kDualCmykRows[] = {
    kit::Row(Page::kDualCmykLabel, "ID_TEXT10", kKindPlain | UI_FONT_MEDIUM | UI_RIGHT, {1.5, 0.1, 2.9, 0.5},
             nullptr, "<Dual CMYK mode>"),
    kit::Row(Page::kDualCmyk, "ID_ENABLE_DUAL_CMYK_MODE", kChoiceField, {4.5, 0, 1.5, 0.6}, nullptr, ""),
};
constexpr PageElement kNozzleRows[] = {
    kit::Row(Page::kNozzleLabel, "ID_TEXT11", kKindPlain | UI_RIGHT, {3.4, 9.55, 1.5, 0.5}, nullptr,
             "Nozzle activation"),
    kit::Row(Page::kFire6Duration, "ID_FIRE6_DURATION", kNozzleField, {4.9, 9.25, 0.75, 0.75}, nullptr,
             "Count"),
    kit::Row(Page::kFire6Interval, "ID_FIRE6_INTERVAL", kNozzleField, {5.65, 9.25, 0.75, 0.75}, nullptr,
             "Distance"),
    kit::Row(Page::kFire6Density, "ID_FIRE6_DENSITY", kNozzleField, {6.4, 9.25, 0.75, 0.75}, nullptr,
             "Density"),
    kit::Row(Page::kFire6Pulses, "ID_FIRE6_PULSES", kNozzleField, {7.15, 9.25, 0.75, 0.75}, nullptr,
             "Pulses"),
};
constexpr PageElement kInstallRow =
    kit::Row(Page::kInstallWaveform, "ID_INSTALL_WAVEFORM", kKindButton | UI_CENTER, {1.5, 9.25, 2, 0.75},
             nullptr, "Install waveform");

// A name the drive listing gave: one path component, nothing that leads elsewhere.
bool BareFileName(std::string_view name) {
    // The colon is refused along with the slashes because it can name a drive, and an embedded NUL
    // because a C string would end there while the std::string goes on. So "a.wf" and "..a.wf"
    // pass, while "..", "x/a.wf" and "d:a.wf" do not.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Control ids count up with the channel from each block's first id, so channel 2 has kFirstInk + 2
// and kFirstColour + 2. channels must not exceed kMaxChannels: kImageNames and the label texts
// hold eight entries.
void AddChannelRows(ZRFpage& into, int channels, const printer::Printer* printer) {
    if (channels <= 0) return;
    into.AddControls(channels, 0, 1, 1, 1.25, 0.4, 0.5, nullptr, kKindPlain | UI_FONT_MEDIUM | UI_RIGHT,
                     Page::kFirstLabel, "ID_TEXT1", {"1", "2", "3", "4", "5", "6", "7", "8"});
    into.AddControls(channels, 0, 1, 1.5, 0.75, 3, 1, nullptr, kInkField, Page::kFirstInk, "ID_INKWAVEFORM1",
                     {"<Ink type>"});
    into.AddControls(channels, 0, 1, 4.5, 0.75, 1.5, 1, nullptr, kInkField, Page::kFirstColour,
                     "ID_INKCOLOR1", {"<Colour>"});
    const auto inks = printer != nullptr ? printer->InkChannels()
                                         : std::array<printer::InkChannel, printer::kInkChannels>{};
    for (int c = 0; c < channels; ++c) {
        if (!inks[static_cast<size_t>(c)].inUse) continue;
        const int colour = static_cast<int>(ZRFparm::ById(Page::kFirstColour + c));
        // The drop is placed by hand for each channel in use: channel 2 gets y = 2 + 0.75 + 0.35 =
        // 3.1. Its bitmap is chosen from the colour at build time, so a new colour shows only once
        // the page is built again.
        into.AddControls(1, 0, 0, 6, c + 0.75 + static_cast<double>(0.35f), 0, 0, kit::InkDropBitmap(colour),
                         0, Page::kFirstImage + c, kImageNames[c], {""});
    }
    into.AddControls(channels, 0, 1, 6.5, 1.2, 1, 0.55, nullptr, kKindButton | UI_RIGHT | kit::kRed,
                     Page::kFirstDisable, "ID_DISABLE_INK1", {"<Disable>"});
}

}  // namespace

UI_PAGE_InkSet::UI_PAGE_InkSet() {
    Register(this, kName);
}

std::vector<std::string> UI_PAGE_InkSet::DriveWaveforms() {
    std::vector<std::string> names;
    for (const FileListEntry& file : ListFiles(kDrivePattern))
        if (BareFileName(file.name)) names.push_back(file.name);
    return names;
}

bool UI_PAGE_InkSet::InstallWaveform(const std::string& name) {
    if (!BareFileName(name)) {
        LogPrintf(GetLog(), kit::LogSource(), "Waveform not installed: \"%s\" is not a file name",
                  name.c_str());
        return false;
    }
    // Where the ink list and the heads' downloads look for it.
    const std::filesystem::path folder = kInksFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path target = folder / name;
    // The whole source is in memory before the target is touched, so a drive pulled out or a
    // failed read leaves an installed file of the same name as it was.
    const os::WholeFile source = os::readWholeFile(os::mapDrivePath("d:") / "Waveforms" / name);
    if (source.status != os::FileRead::kOk)
        error = source.error;
    else
        error = os::replaceFileAtomically(target, source.content);
    if (error) {
        LogPrintf(GetLog(), kit::LogSource(), "Waveform %s not installed: %s", name.c_str(),
                  error.message().c_str());
        return false;
    }
    CommitReplacedFile(target.string());
    LogPrintf(GetLog(), kit::LogSource(), "Waveform %s installed in %s", name.c_str(), kInksFolder);
    return true;
}

void UI_PAGE_InkSet::DownloadWaveforms(printer::Printer& printer, bool flag) {
    const printer::HeadTables table = printer.HeadTable();
    // The parameter is clamped to the table's rows, and the channels are limited to its columns,
    // so an oversized setting cannot index outside table.ports. With 4 channels and 2 heads per
    // colour at most 8 downloads follow; ports that do not decode as valid are skipped.
    const int rows = std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.HeadsPerColor")), 0,
                                printer::HeadTables::kRows);
    const int channels = std::min(views::InkColumnCount(), printer::HeadTables::kColumns);
    for (int c = 0; c < channels; ++c) {
        const std::string ink = ZRFparm::ById(kFirstInk + c).GetText();
        const int colour = static_cast<int>(ZRFparm::ById(kFirstColour + c));
        for (int r = 0; r < rows; ++r)
            if (printer::DecodeHeadPort(table.ports[static_cast<size_t>(c)][static_cast<size_t>(r)]).valid())
                printer.DownloadHeadWaveform(c, r, ink, colour, flag);
    }
}

// The two optional groups depend on the printer at build time; the install button is built in
// every case, because OnEnter and OnUpdate reach for its widget without a test.
void UI_PAGE_InkSet::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuSettings", kMenuEntry);
    const printer::Printer* printer = printer::Current();
    AddChannelRows(into, views::InkColumnCount(), printer);
    if (printer != nullptr && printer->DualCmykPossible()) kit::AddRows(into, kDualCmykRows);
    if (printer != nullptr && printer->AccessLevel() >= kNozzleLevel) kit::AddRows(into, kNozzleRows);
    kit::AddRow(into, kInstallRow);
}

void UI_PAGE_InkSet::OnEnter() {
    waveforms_.clear();
    GetWidget(kInstallWaveform)->SetVisible(false);
}

void UI_PAGE_InkSet::OnUpdate(bool /*blink*/) {
    waveforms_ = DriveWaveforms();
    GetWidget(kInstallWaveform)->SetVisible(!waveforms_.empty());
}

void UI_PAGE_InkSet::OnLeave() {
    waveforms_.clear();
    if (printer::Printer* printer = printer::Current()) printer->SaveCounters();
}

void UI_PAGE_InkSet::OfferInstallation() {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr || waveforms_.empty()) return;
    // The popup gets bare pointers into these strings. OnUpdate replaces waveforms_, so the copy
    // keeps the pointers and the chosen index valid should an update run while the popup is open.
    // Names beyond kMaxOffered are left out.
    const std::vector<std::string> names(
        waveforms_.begin(),
        waveforms_.begin() + static_cast<std::ptrdiff_t>(std::min(waveforms_.size(), kMaxOffered)));
    std::vector<const char*> items;
    for (const std::string& name : names) items.push_back(name.c_str());
    items.push_back(nullptr);
    const int chosen = ZRFpopup::ShowModal(*GetWidget(kInstallWaveform), "Select waveform to install",
                                           items.data(), nullptr, kPopupRowHeight);
    // The answer counts from 1: with three names 1 takes names[0] and 3 takes names[2], while 0, a
    // negative value or 4 installs nothing.
    if (chosen <= 0 || static_cast<size_t>(chosen) > names.size()) return;
    const std::string& name = names[static_cast<size_t>(chosen - 1)];
    const std::string question = "Installing waveform|" + name;
    if (!kit::AskYesNo(*panel, question.c_str())) return;
    if (InstallWaveform(name))
        if (printer::Printer* printer = printer::Current()) printer->ScanWaveforms();
}

bool UI_PAGE_InkSet::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    const bool inkOrColour = id >= kFirstInk && id < kFirstColour + kMaxChannels;
    if (id == kInstallWaveform) {
        OfferInstallation();
        return true;
    }
    if (id == kDualCmyk) {
        if (printer != nullptr) printer->RebuildPrintModes();
        return true;
    }
    // Of the nozzle values only the pulses lead to a download; the other three go to the base
    // class like an ordinary control.
    if (!inkOrColour && id != kFire6Pulses) return ZRFpage::OnEvent(id, async);
    if (printer == nullptr) return true;
    // This test has to come before the scan and the post below: the posted event carries the same
    // id, and if it went further it would post itself again without end. The flag passed on is
    // true only for the pulses.
    if (async) {
        DownloadWaveforms(*printer, id == kFire6Pulses);
        return true;
    }
    if (inkOrColour) {
        printer->ScanInkSet();
        printer->RebuildPrintModes();
    }
    kit::ShowPage(nullptr);
    // The downloads talk to the head controllers: on the executor, after the page was built again.
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
    return true;
}

const char* InkSetName() {
    return kName;
}
