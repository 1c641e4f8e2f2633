#include "printer/views/usage.h"

#include "frameworklib/app/utilities.h"
#include "machine/model/model_sets.h"
#include "printer/printer.h"

namespace views {

namespace {

// The models whose capping counts its motions.
constexpr model::Set kCappingCounted{model::kVqk, model::kVq6, model::kVqk2};

}  // namespace

Usage ReadUsage(const printer::PrinterView& view) {
    const MachineCounters counters = view.Counters();
    return {.installationDate = FormatTime(kTimeLongDate, view.Info().installationDate, 0, false),
            .counters = counters,
            .carriageTravelMetres = counters.scannedLength / 1000,
            .countsCapping = kCappingCounted.Has(view.Model())};
}

}  // namespace views
