/*
 * Converts between ptime values, compact digit text and counts since 1970, using Boost.Date_Time
 * for the calendar and the C library for the time zone. Parsed text goes through make_ptime(),
 * which decides whether the fields form a valid time. Functions that build a time from numbers or
 * text report failure as not-a-date-time, while ptime_to_epoch_milliseconds() and local_to_utc()
 * throw. Special values such as infinities are sorted out before their date or time of day is
 * read.
 */
#include "corelib/utils/datetime.h"

#include <cerrno>
#include <ctime>

#include <fmt/format.h>
#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>

#include "corelib/exception.h"
#include "corelib/utils/conversion.h"

namespace zr::utils {
namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

const ptime kEpoch(date(1970, 1, 1));
// The last time the date library can hold.
const ptime kLast(date(9999, 12, 31), time_duration(23, 59, 59, 999'999));

// The low 16 bits of the field converted as uint32 (a field that is not a number counts as 0).
uint16_t field(const std::string& text, std::size_t pos, std::size_t count) {
    // substr() throws when pos lies beyond the text, so callers check the length first; pos equal
    // to the length gives an empty field and thus 0.
    return static_cast<uint16_t>(from_string<uint32_t>(std::string_view(text).substr(pos, count)));
}

// Seconds from the epoch to a calendar time taken as UTC.
int64_t seconds_since_epoch(const ptime& time) {
    return (time - kEpoch).total_seconds();
}

}  // namespace

ptime timestamp_to_ptime(const std::string& text) {
    // 14 is the bare digits, 18 adds '.' and three millisecond digits.
    if (text.size() < 14 || text.size() > 18) return ptime(boost::posix_time::not_a_date_time);
    uint16_t millisecond = 0;
    // Without a '.' in this place the extra characters are ignored.
    if (text.size() >= 15 && text[14] == '.') millisecond = field(text, 15, std::string::npos);
    return make_ptime(field(text, 0, 4), field(text, 4, 2), field(text, 6, 2), field(text, 8, 2),
                      field(text, 10, 2), field(text, 12, 2), millisecond);
}

std::string ptime_to_timestamp(const ptime& time) {
    if (time.is_special()) return {};
    const auto ymd = time.date().year_month_day();
    const time_duration tod = time.time_of_day();
    const std::string text =
        fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", static_cast<int>(ymd.year), static_cast<int>(ymd.month),
                    static_cast<int>(ymd.day), tod.hours(), tod.minutes(), tod.seconds());
    const uint16_t millisecond = milliseconds_of_second(time);
    // The milliseconds are written without padding: 5 ms becomes ".5", which timestamp_to_ptime()
    // reads back as 5 ms. Smaller fractions are dropped.
    return millisecond == 0 ? text : fmt::format("{}.{}", text, millisecond);
}

ptime make_ptime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                 uint16_t millisecond) {
    try {
        const date day_date(year, month, day);
        // Large fields carry over: hour 25 on January 31 gives 01:00 on February 1.
        const int64_t secs = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
        const ptime time(day_date, seconds(secs) + milliseconds(millisecond));
        return time <= kLast ? time : ptime(boost::posix_time::not_a_date_time);
    } catch (const std::out_of_range&) {  // bad year, month or day of month
        return ptime(boost::posix_time::not_a_date_time);
    }
}

bool is_valid_time(const ptime& time) {
    return !time.is_not_a_date_time();
}

uint16_t milliseconds_of_second(const ptime& time) {
    if (time.is_special()) return 0;
    // Counting in microseconds keeps the result independent of the library's tick size: 5.123456 s
    // leaves 123456, hence 123 ms.
    const int64_t micros = time.time_of_day().total_microseconds() % 1'000'000;
    return static_cast<uint16_t>(micros / 1000);
}

uint64_t ptime_to_epoch_milliseconds(const ptime& time) {
    if (time.is_pos_infinity()) ZR_THROW("time is out of range");
    if (time.is_special() || time <= kEpoch) ZR_THROW("time must be greater than epoch");
    // The result can still be 0, for a time less than one millisecond after the epoch.
    return static_cast<uint64_t>((time - kEpoch).total_microseconds() / 1000);
}

ptime epoch_milliseconds_to_ptime(uint64_t count) {
    static const uint64_t kLastCount = static_cast<uint64_t>((kLast - kEpoch).total_milliseconds());
    // Checked before the cast and the multiplication below, so that neither can overflow int64_t.
    if (count > kLastCount) return ptime(boost::posix_time::not_a_date_time);
    return kEpoch + microseconds(static_cast<int64_t>(count) * 1000);
}

int64_t ptime_to_time_t(const ptime& time) {
    if (time.is_special() || time.date().year() < 1970) return 0;
    return seconds_since_epoch(time);
}

ptime truncate_to_seconds(const ptime& time) {
    if (time.is_special()) return time;
    const time_duration tod = time.time_of_day();
    return ptime(time.date(), time_duration(tod.hours(), tod.minutes(), tod.seconds()));
}

ptime utc_to_local(const ptime& time) {
    return boost::date_time::c_local_adjustor<ptime>::utc_to_local(time);
}

ptime local_to_utc(const ptime& time) {
    if (time.is_special()) return time;
    // Let the C library find the zone's offset at that local time (daylight saving included):
    // mktime reads the broken-down local time and answers the matching UTC count.
    std::tm local = boost::posix_time::to_tm(time);
    // A negative value asks mktime to work out itself whether daylight saving applies.
    local.tm_isdst = -1;
    errno = 0;
    const std::time_t utc = std::mktime(&local);
    // -1 is also the valid count for one second before the epoch, so errno, cleared before the
    // call, tells a failure apart.
    if (utc == static_cast<std::time_t>(-1) && errno != 0)
        ZR_THROW("could not convert local time to UTC time");
    // The offset is local time read as UTC minus the true UTC count. In a zone two hours ahead,
    // 12:00 gives 7200 and the result is 10:00. Subtracting it from the original time keeps the
    // fraction of a second.
    const int64_t offset = seconds_since_epoch(truncate_to_seconds(time)) - static_cast<int64_t>(utc);
    return time - seconds(offset);
}

TimeVal milliseconds_to_timeval(uint32_t count) {
    // 1500 gives 1 second and 500,000 microseconds.
    return TimeVal{static_cast<int32_t>(count / 1000), static_cast<int32_t>((count % 1000) * 1000)};
}

}  // namespace zr::utils
