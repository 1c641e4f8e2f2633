#pragma once
// Text forms the printer's pages and documents share: times, spans, parameters.
#include <cstdint>
#include <string>

#include "corelib/utils/strings.h"

namespace web {

// printf into a string of any length.
using zr::utils::format;
// A time (seconds since 1970) through strftime in local time.
std::string LocalTime(int64_t seconds, const char* format);
// "%H:%M:%S" of a span of seconds, whole days dropped, without any time-zone shift.
std::string Clock(int64_t seconds);
// A span of seconds as "%d:%02d:%02d", from one day on "%d:%02d:%02d:%02d" with the days first; empty
// for 0.
std::string DurationText(int64_t seconds);
// Seconds since 1970, now.
int64_t Now();

// A parameter's value and text; those of the scratch parameter when there is none of that name.
double Parameter(const char* name);
std::string ParameterText(const char* name);

}  // namespace web
