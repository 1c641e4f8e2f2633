/*
 * Formats a job's start time and its length, which is stored in millimetres.
 */
#include "printer/views/job_texts.h"

#include <ctime>

#include "corelib/utils/strings.h"

namespace views {

JobTexts TextsOf(const PrintJobRecord& job) {
    const time_t start = static_cast<time_t>(job.startTime);
    std::tm local{};
    char minute[32] = {};
    // If the conversion fails, the zeroed buffer gives an empty start.
    if (localtime_r(&start, &local) != nullptr)
        std::strftime(minute, sizeof minute, "%d/%m/%y %H:%M", &local);
    return {.start = minute, .metres = zr::utils::format("%.1f", job.printedLength / 1000.0)};
}

}  // namespace views
