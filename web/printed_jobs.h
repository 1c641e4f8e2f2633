#pragma once
// The printed-jobs page and its CSV export: the job history by month and by name, 500 jobs a page.
#include <array>
#include <cstdint>
#include <string>

namespace web {

// A month of the job history, or every job (entry 0 of the ranges).
struct TimeRange {
    std::string name;
    // From the first second of the month up to the first of the next, which is the next month's: a job
    // that starts on the stroke of midnight is listed in one month only. Unbounded when both are 0.
    int64_t from = 0, to = 0;
};

inline constexpr int kTimeRanges = 32;
inline constexpr int kDefaultTimeRange = 1;  // the current month
inline constexpr int kJobsPerPage = 500;

// "All", then the month of `now` (local time) and the 30 months before it, newest first.
std::array<TimeRange, kTimeRanges> TimeRanges(int64_t now);

// A CSV field in double quotes, the quotes inside doubled.
std::string CsvQuoted(const std::string& text);

}  // namespace web
