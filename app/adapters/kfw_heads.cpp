/*
 * Answers the head link's questions from machine control's statuses, the application and the
 * parameter catalogue, and builds the link's start options. Answers that depend on start-up have a
 * resting value: the X axis counts as not homed at position 0 until machine control is ready, and
 * rows have no ink until SetCatalogue has been called.
 */
#include "app/adapters/kfw_heads.h"

#include <cstdlib>
#include <cstring>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/services/waveforms.h"
#include "printer/views/ink_colours.h"

namespace {}  // namespace

bool KfwHeadHost::MachineHalted() {
    return control_.GetStatus(status::kEmergency) != 0;
}

bool KfwHeadHost::HeadPowerOn() {
    return control_.GetStatus(status::kHeadsPower) != 0;
}

// The head thread starts with the machine control's start-up, which builds the drives on its own
// thread: the axis is asked only once the machine control is ready.
bool KfwHeadHost::XAxisHomed() {
    return control_.MachineControlReady && control_.GetStatus(status::kXHomed) != 0;
}

int32_t KfwHeadHost::XEncoderPosition() {
    return control_.MachineControlReady ? static_cast<int32_t>(control_.GetStatus(status::kXEncoder)) : 0;
}

void KfwHeadHost::SetOutput(int channel, int value) {
    control_.SetOutput(channel, value);
}

int32_t KfwHeadHost::JobState() {
    return control_.JobState();
}

void KfwHeadHost::RaiseError(int32_t code, int32_t sub1, int32_t sub2) {
    app_.RaiseError(code, sub1, sub2);
}

void KfwHeadHost::AddVersion(const std::string& name, const std::string& version) {
    app_.AddVersion(name, version);
}

bool KfwHeadHost::PackagedInstallation() {
    return EmbeddedWindows();
}

HeadLinkHost::RowInk KfwHeadHost::InkOfRow(int row) {
    // Loaded once, so the pointer that is tested is also the one used, even if another thread sets
    // it meanwhile.
    ParameterCatalogue* const catalogue = catalogue_.load();
    if (!catalogue || row < 0 || row >= ParameterCatalogue::kColours) return {};
    const auto& t = catalogue->tables();
    const size_t r = static_cast<size_t>(row);
    RowInk ink;
    // The name sits in a fixed-size field that may be filled to its end without a terminating
    // zero, so the length is limited to the field's size.
    ink.inkName.assign(t.inkWaveform[r], strnlen(t.inkWaveform[r], sizeof t.inkWaveform[r]));
    ink.colorIndex = t.colorIndex[r];
    // An index beyond the colour table leaves the colour name empty while the index itself is
    // still reported.
    if (ink.colorIndex < views::kInkColours) ink.colorName = views::InkColourName(ink.colorIndex);
    // All three conditions must hold: a row with an ink name but colour index 0 counts as having
    // no ink.
    ink.hasInk = !ink.inkName.empty() && ink.inkName != kInkNotSet && ink.colorIndex != 0;
    return ink;
}

HeadLinkOptions HeadLinkOptionsOf(const ZRFapp& app, int model) {
    HeadLinkOptions o;
    o.model = model;
    o.forceVirtual = app.CommandLineContains("-vh");
    o.noHeads = app.CommandLineContains("-no_heads");
    o.noControl = app.CommandLineContains("-no_ctrl");
    o.simulator = app.CommandLineContains("-simulator");
    const char* program = std::getenv("KOA_HEAD_CONTROLLER_PROGRAM");
    // An unset and an empty variable both lead to the default; the pointer is tested first, so a
    // null one is not dereferenced.
    o.controllerProgram = program && *program ? program : "./Vantrell";
    return o;
}
