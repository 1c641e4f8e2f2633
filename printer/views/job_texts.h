#pragma once
// The texts of a job record as the job lists of the pages and the web show them.
#include <string>

#include "machine/data/data_records.h"

namespace views {

struct JobTexts {
    std::string start;   // the start time, "%d/%m/%y %H:%M" in local time
    std::string metres;  // the printed length in metres, "%.1f"
};

JobTexts TextsOf(const PrintJobRecord& job);

}  // namespace views
