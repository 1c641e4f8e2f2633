/*
 * Gathers the usage record from the printer view's counters, installation date and model.
 */
#include "printer/views/usage.h"

#include "frameworklib/app/utilities.h"
#include "machine/model/model_sets.h"
#include "printer/printer.h"

namespace views {

Usage ReadUsage(const printer::PrinterView& view) {
    // One copy serves both fields, so the travel matches the counters shown beside it.
    const MachineCounters counters = view.Counters();
    return {.installationDate = FormatTime(kTimeLongDate, view.Info().installationDate, 0, false),
            .counters = counters,
            .carriageTravelMetres = counters.scannedLength / 1000,
            .countsCapping = IsLegacyModel(view.Model())};
}

}  // namespace views
