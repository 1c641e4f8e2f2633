#pragma once
// The machine's usage as the information page and the web's usage page and document show it: the
// installation date and the counters, with the capping motions only on the models that count them.
#include <string>

#include "machine/data/data_records.h"

namespace printer {
class PrinterView;
}

namespace views {

struct Usage {
    std::string installationDate;  // day/month/four-digit year and a blank; "00/00/0000" when unset
    MachineCounters counters;
    double carriageTravelMetres = 0;
    bool countsCapping = false;  // the model counts its capping motions
};

Usage ReadUsage(const printer::PrinterView& view);

}  // namespace views
