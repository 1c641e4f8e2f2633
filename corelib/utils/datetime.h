#pragma once
// Compact timestamps ("YYYYMMDDhhmmss[.mmm]") and conversions of Boost.Date_Time time values:
// counts since 1970-01-01 00:00:00, time-zone shifts through the C library, time spans.
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace zr::utils {

using boost::posix_time::ptime;

// A time span with the layout of the sockets library's timeval of the original platform.
struct TimeVal {
    int32_t seconds = 0;
    int32_t microseconds = 0;  // 0-999,999
};
static_assert(sizeof(TimeVal) == 8);

// 14 digits, optionally '.' and 1-3 digits counting milliseconds ("...05.5" is 5 ms).
// Not-a-date-time for a wrong length or an invalid date; never throws.
ptime timestamp_to_ptime(const std::string& text);
// "YYYYMMDDhhmmss", with ".<milliseconds>" when they are not 0; "" for not-a-date-time.
std::string ptime_to_timestamp(const ptime& time);

// The date must be valid (years 1400-9999); the time of day is added without range checks.
// Not-a-date-time for an invalid date or a result after 9999-12-31; never throws.
ptime make_ptime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                 uint16_t millisecond);

bool is_valid_time(const ptime& time);               // false only for not-a-date-time
uint16_t milliseconds_of_second(const ptime& time);  // 0 for not-a-date-time

// Throws zr::Exception "time must be greater than epoch" unless the time lies after the epoch.
uint64_t ptime_to_epoch_milliseconds(const ptime& time);
// Not-a-date-time when the result would leave the date library's range.
ptime epoch_milliseconds_to_ptime(uint64_t milliseconds);
// Whole seconds since the epoch; 0 for special values and for years before 1970.
int64_t ptime_to_time_t(const ptime& time);
ptime truncate_to_seconds(const ptime& time);

// The process's time zone through the C library. utc_to_local passes on the date library's
// errors ("Cannot convert dates prior to Jan 1, 1970", "could not convert calendar time to
// local time"). local_to_utc applies the zone's offset in effect at the given local time.
ptime utc_to_local(const ptime& time);
ptime local_to_utc(const ptime& time);

TimeVal milliseconds_to_timeval(uint32_t milliseconds);

}  // namespace zr::utils
