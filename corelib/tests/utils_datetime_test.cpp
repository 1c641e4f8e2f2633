/*
 * Checks conversions of Boost ptime values to and from timestamp text, calendar fields,
 * milliseconds since 1970, time_t and local time. Most tests walk through a table and compare with
 * a ptime built by at(). Bad input to the parsing and building functions gives not-a-date-time,
 * while ptime_to_epoch_milliseconds and utc_to_local throw. The local time tests change the TZ
 * variable of the process, so their fixture saves it before and restores it after each test.
 */
#include "corelib/utils/datetime.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_io.hpp>

#include "corelib/exception.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::minutes;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using zr::utils::ptime;

// Two not-a-date-time values compare equal, so this can stand in a table as the expected result.
const ptime kNotATime(boost::posix_time::not_a_date_time);
const ptime kEpoch(date(1970, 1, 1));

ptime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    // Milliseconds are added separately, because the fourth argument of time_duration counts ticks
    // of the library's own resolution and not milliseconds.
    return ptime(date(y, mo, d), time_duration(h, mi, s) + milliseconds(ms));
}

TEST(UtilsTimestamp, Parse) {
    // The digits after the point are a count of milliseconds and not a decimal fraction: ".5" is 5
    // ms and ".500" is 500 ms. They are read only after a point, so "x123" is ignored. An hour of
    // 25 runs on into the next day, but hour 99 on the last day of 9999 leaves the supported range
    // and gives not-a-date-time.
    const struct {
        const char* text;
        ptime expected;
    } cases[] = {
        {"20240229235959", at(2024, 2, 29, 23, 59, 59)},
        {"20230229235959", kNotATime},
        {"20240101120000.5", at(2024, 1, 1, 12, 0, 0, 5)},
        {"20240101120000.50", at(2024, 1, 1, 12, 0, 0, 50)},
        {"20240101120000.500", at(2024, 1, 1, 12, 0, 0, 500)},
        {"20240101120000.", at(2024, 1, 1, 12, 0, 0)},
        {"20240101120000x123", at(2024, 1, 1, 12, 0, 0)},
        {"2024010112000", kNotATime},                 // 13 characters
        {"20240101120000.1234", kNotATime},           // 19 characters
        {"00000101120000", kNotATime},                // year 0
        {"2024ab01120000", kNotATime},                // month not a number counts as 0
        {"13990101000000", kNotATime},                // before the date library's range
        {"20240101250000", at(2024, 1, 2, 1, 0, 0)},  // the time of day is not range-checked
        {"99991231990000", kNotATime},
    };
    for (const auto& c : cases) EXPECT_EQ(zr::utils::timestamp_to_ptime(c.text), c.expected) << c.text;
}

TEST(UtilsTimestamp, FormatAndRoundTrip) {
    // Milliseconds are written without leading zeros and left out when 0, which matches how the
    // parser reads them: 5 ms becomes ".5".
    const struct {
        ptime time;
        const char* expected;
    } cases[] = {
        {at(2024, 1, 2, 3, 4, 5), "20240102030405"},
        {at(2024, 1, 2, 3, 4, 5, 123), "20240102030405.123"},
        {at(2024, 1, 2, 3, 4, 5, 5), "20240102030405.5"},
        {at(2024, 1, 2, 3, 4, 5, 50), "20240102030405.50"},
        {at(1400, 1, 1, 0, 0, 0), "14000101000000"},
        {at(2024, 1, 2, 3, 4, 5) + microseconds(999), "20240102030405"},
        {kNotATime, ""},
    };
    for (const auto& c : cases) {
        const std::string text = zr::utils::ptime_to_timestamp(c.time);
        EXPECT_EQ(text, c.expected);
        // A special value has an empty text and no seconds to cut, so the round trip is skipped.
        if (c.time.is_special()) continue;
        // The text holds nothing finer than milliseconds. The row with 999 extra microseconds
        // therefore comes back without them, and the expected time is cut in the same way.
        const ptime toMillisecond =
            zr::utils::truncate_to_seconds(c.time) + milliseconds(zr::utils::milliseconds_of_second(c.time));
        EXPECT_EQ(zr::utils::timestamp_to_ptime(text), toMillisecond);
    }
}

TEST(UtilsTime, MakePtime) {
    // Date fields are checked strictly, including leap years: 1900 has no 29 February and 2000 has
    // one. Time fields may be too large and carry over: 59 s and 1500 ms make 60.5 s, so the
    // result is one minute and 500 ms.
    const struct {
        uint16_t y, mo, d, h, mi, s, ms;
        ptime expected;
    } cases[] = {
        {2024, 2, 29, 0, 0, 0, 0, at(2024, 2, 29, 0, 0, 0)},
        {2023, 2, 29, 0, 0, 0, 0, kNotATime},
        {1900, 2, 29, 0, 0, 0, 0, kNotATime},
        {2000, 2, 29, 0, 0, 0, 0, at(2000, 2, 29, 0, 0, 0)},
        {2024, 4, 31, 0, 0, 0, 0, kNotATime},
        {2024, 13, 1, 0, 0, 0, 0, kNotATime},
        {2024, 0, 1, 0, 0, 0, 0, kNotATime},
        {2024, 1, 0, 0, 0, 0, 0, kNotATime},
        {1399, 12, 31, 0, 0, 0, 0, kNotATime},
        {10000, 1, 1, 0, 0, 0, 0, kNotATime},
        {9999, 12, 31, 23, 59, 59, 999, at(9999, 12, 31, 23, 59, 59, 999)},
        {2024, 12, 31, 25, 0, 0, 0, at(2025, 1, 1, 1, 0, 0)},
        {9999, 12, 31, 24, 0, 0, 0, kNotATime},  // runs out of the date library's range
        {2024, 1, 1, 0, 0, 59, 1500, at(2024, 1, 1, 0, 1, 0, 500)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::utils::make_ptime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected)
            << c.y << '-' << c.mo << '-' << c.d;
    }
}

TEST(UtilsTime, SmallQueries) {
    EXPECT_FALSE(zr::utils::is_valid_time(kNotATime));
    EXPECT_TRUE(zr::utils::is_valid_time(kEpoch));
    // Infinity counts as valid here; not-a-date-time does not.
    EXPECT_TRUE(zr::utils::is_valid_time(ptime(boost::posix_time::pos_infin)));

    // The 654 microseconds are cut off, not rounded up to 988.
    EXPECT_EQ(zr::utils::milliseconds_of_second(at(2024, 1, 1, 0, 0, 7, 987) + microseconds(654)), 987);
    EXPECT_EQ(zr::utils::milliseconds_of_second(kNotATime), 0);

    EXPECT_EQ(zr::utils::truncate_to_seconds(at(2024, 1, 1, 10, 20, 30, 999)), at(2024, 1, 1, 10, 20, 30));
    EXPECT_TRUE(zr::utils::truncate_to_seconds(kNotATime).is_not_a_date_time());

    const struct {
        uint32_t ms;
        int32_t seconds, micros;
    } spans[] = {{0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {4294967295u, 4294967, 295000}};
    for (const auto& c : spans) {
        const zr::utils::TimeVal tv = zr::utils::milliseconds_to_timeval(c.ms);
        EXPECT_EQ(tv.seconds, c.seconds);
        EXPECT_EQ(tv.microseconds, c.micros);
    }
}

TEST(UtilsTime, EpochMilliseconds) {
    const struct {
        ptime time;
        uint64_t expected;
    } cases[] = {
        {kEpoch + seconds(1), 1000},
        {kEpoch + microseconds(1), 0},
        {kEpoch + microseconds(1999), 1},
        {at(2000, 3, 1, 0, 0, 0, 250), 951868800250},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::utils::ptime_to_epoch_milliseconds(c.time), c.expected);
        // Compared with a time built from the count and not with c.time, whose microseconds are
        // lost on the way.
        EXPECT_EQ(zr::utils::epoch_milliseconds_to_ptime(c.expected),
                  kEpoch + milliseconds(static_cast<int64_t>(c.expected)));
    }
    EXPECT_EQ(zr::utils::epoch_milliseconds_to_ptime(0), kEpoch);
    // This is the last millisecond of the year 9999; one more would be the year 10000, outside the
    // date library's range.
    EXPECT_EQ(zr::utils::epoch_milliseconds_to_ptime(253402300799999), at(9999, 12, 31, 23, 59, 59, 999));
    EXPECT_TRUE(zr::utils::epoch_milliseconds_to_ptime(253402300800000).is_not_a_date_time());
    EXPECT_TRUE(zr::utils::epoch_milliseconds_to_ptime(UINT64_MAX).is_not_a_date_time());
}

TEST(UtilsTime, EpochMillisecondsErrors) {
    // The epoch itself is refused in this direction, although a count of 0 converts to it.
    // Positive infinity does lie after the epoch, so it passes that check and gets the other
    // message.
    const struct {
        ptime time;
        const char* message;
    } cases[] = {
        {kEpoch, "time must be greater than epoch"},
        {at(1969, 12, 31, 23, 59, 59, 999), "time must be greater than epoch"},
        {kNotATime, "time must be greater than epoch"},
        {ptime(boost::posix_time::neg_infin), "time must be greater than epoch"},
        {ptime(boost::posix_time::pos_infin), "time is out of range"},
    };
    for (const auto& c : cases) {
        try {
            (void)zr::utils::ptime_to_epoch_milliseconds(c.time);
            ADD_FAILURE() << "no exception for " << c.time;
        } catch (const zr::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(UtilsTime, TimeT) {
    // Unlike the millisecond form, this one does not throw: times before 1970 and not-a-date-time
    // give 0, the same as the epoch. 2147483648 is one more than a signed 32-bit value can hold.
    const struct {
        ptime time;
        int64_t expected;
    } cases[] = {
        {at(2000, 3, 1, 0, 0, 0), 951868800},
        {at(2000, 3, 1, 0, 0, 0, 999), 951868800},
        {kEpoch, 0},
        {at(2038, 1, 19, 3, 14, 8), 2147483648},
        {at(1969, 12, 31, 23, 59, 59), 0},
        {at(1969, 1, 1, 0, 0, 0), 0},
        {kNotATime, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zr::utils::ptime_to_time_t(c.time), c.expected) << c.time;
    // Same value as the C library's UTC conversion.
    for (const ptime t : {at(1972, 2, 29, 1, 2, 3), at(2100, 3, 1, 0, 0, 0), at(2400, 12, 31, 23, 59, 59)}) {
        std::tm tm = boost::posix_time::to_tm(t);
        EXPECT_EQ(zr::utils::ptime_to_time_t(t), static_cast<int64_t>(timegm(&tm))) << t;
    }
}

// Runs with the process's time zone set to a POSIX TZ rule, restoring it afterwards.
class UtilsTimeZone : public ::testing::Test {
  protected:
    void use(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library takes over a changed TZ here; setting the variable alone need not be
        // enough.
        tzset();
    }
    void SetUp() override {
        // Stays empty when TZ was not set, so that TearDown can remove the variable again and not
        // leave it set to an empty text.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(UtilsTimeZone, UtcToLocalAndBack) {
    // In a POSIX rule the number is what is added to local time to get UTC, so the sign looks
    // reversed: EST5 is five hours behind. 03:00 UTC minus 5 hours is 22:00 on the day before,
    // which also moves the month from June to May.
    const struct {
        const char* tz;
        ptime utc;
        ptime local;
    } cases[] = {
        {"UTC0", at(2024, 6, 1, 12, 0, 0, 5), at(2024, 6, 1, 12, 0, 0, 5)},
        {"EST5", at(2024, 6, 1, 3, 0, 0, 7), at(2024, 5, 31, 22, 0, 0, 7)},
        {"IST-5:30", at(2024, 6, 1, 12, 0, 0), at(2024, 6, 1, 17, 30, 0)},
        // Central European rules: the offset in effect at the given time, not today's.
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(2024, 1, 15, 12, 0, 0, 1), at(2024, 1, 15, 13, 0, 0, 1)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(2024, 7, 15, 12, 0, 0, 1), at(2024, 7, 15, 14, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        // The zone must be in place before both conversions, which read it from the process.
        use(c.tz);
        EXPECT_EQ(zr::utils::utc_to_local(c.utc), c.local) << c.tz;
        EXPECT_EQ(zr::utils::local_to_utc(c.local), c.utc) << c.tz;
    }
    EXPECT_TRUE(zr::utils::local_to_utc(kNotATime).is_not_a_date_time());
}

TEST_F(UtilsTimeZone, UtcToLocalBeforeEpochFails) {
    // A zone without an offset, so the failure comes from the date alone, one second before 1970.
    use("UTC0");
    try {
        (void)zr::utils::utc_to_local(at(1969, 12, 31, 23, 59, 59));
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // This error arrives as std::out_of_range, while ptime_to_epoch_milliseconds reports its
        // errors as zr::Exception; callers have to catch both kinds.
        EXPECT_STREQ(e.what(), "Cannot convert dates prior to Jan 1, 1970");
    }
}

}  // namespace
