/*
 * Filters device errors, tracks the winder in use and gives back the machine's driver references.
 * An error passes through OnError, which may raise the carriage before its result tells whether
 * the error goes on. SetActiveWinder holds a separate reference, which ReleaseDrivers leaves to
 * the destructor.
 */
#include "machine/model/plotter.h"

#include <array>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"

namespace {

constexpr double kMillimetresPerInch = 25.4;

}  // namespace

PLOTTER::PLOTTER() = default;

PLOTTER::PLOTTER(ZRFauto::Options options) : ZRFauto(options) {}

PLOTTER::~PLOTTER() {
    ReleaseDrivers();
    ReleaseDriver(&activeWinderDrv);
    ReleaseDriver(&extUnwinderPlc);
    ReleaseDriver(&extWinderPlc);
    ReleaseDriver(&beltHeaterDrv);
}

bool PLOTTER::OnError(ErrorRecord* record) {
    if (record == nullptr) return false;
    // The lift comes before the model filter, so a fold raises the carriage even on models whose
    // filter then rejects the error.
    if (record->code == kFoldDetected) LiftCarriageAboveWiping();
    if (model::kVqk20Config.Has(modelId)) return !modelErrorFilter || modelErrorFilter(record);
    return true;
}

void PLOTTER::LiftCarriageAboveWiping() {
    if (zAxisDrv == nullptr) return;
    const double resolution = ZRFparm::Find("Motion.CarriageHeight.EncoderResolution").Value();
    const double wipingZ = ZRFparm::Find("Motion.Carriage.WipingPositionZ").Value();
    // Each term is cut to whole counts on its own: at 1000 counts per inch, 4 mm gives 157, and a
    // wiping height of 5000 makes the target 5157.
    const auto target = static_cast<int32_t>(kFoldLiftMillimetres * resolution / kMillimetresPerInch) +
                        static_cast<int32_t>(wipingZ);
    MoveAndWait(zAxisDrv, 0, target, kKeep, kKeep, kKeep, kKeep);
}

void PLOTTER::OnProgress(const char* text) {
    if (progress) progress(text);
}

void PLOTTER::SetActiveWinder(ZRFdrv* drive) {
    // Without this return, setting the same drive again would release the held reference before
    // taking a new one, perhaps the last.
    if (drive == activeWinderDrv) return;
    ReleaseDriver(&activeWinderDrv);
    activeWinderDrv = drive != nullptr ? RefDriver(drive) : nullptr;
}

void PLOTTER::ReleaseDrivers() {
    // The graph's channels read the drivers' values: gone before the drivers are.
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->graph.AddChannel(nullptr, nullptr, 0, 0, 0);
    for (ZRFdrv** slot : {&xAxisDrv, &yAxisDrv, &zAxisDrv, &carriageDrv, &pmuDrv, &iss2Drv, &wiperDrv,
                          &winderDrv, &frontWinderDrv})
        ReleaseDriver(slot);
    // With two unwinders the one in use is a second reference to one of them: cleared, not released.
    ZRFdrv* unwinder = unwinderDrv.exchange(nullptr);
    if (unwinderDrvs[0] != nullptr || unwinderDrvs[1] != nullptr) {
        ReleaseDriver(&unwinderDrvs[0]);
        ReleaseDriver(&unwinderDrvs[1]);
    } else {
        // With a single unwinder the pointer taken out of the atomic carries the reference itself,
        // so it is released through the local copy, while other threads already read null.
        ReleaseDriver(&unwinder);
    }
    for (ZRFdrv** slot :
         {&feederDrv, &legacyMotionDrv, &legacyInkDrv, &inkHeaterDrv[0], &inkHeaterDrv[1], &ioModuleDrv,
          &dryerPlc, &washerDrv, &movingRollDrv, &keypadDrv, &afsIoDrv, &safetyPlcDrv})
        ReleaseDriver(slot);
}

PLOTTER& thePlotter() {
    static PLOTTER plotter;
    return plotter;
}
