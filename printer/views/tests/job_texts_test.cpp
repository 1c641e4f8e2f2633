// The texts of a job record as the job lists show them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "printer/views/job_texts.h"

namespace {

PrintJobRecord Job(int64_t start, int32_t millimetres) {
    PrintJobRecord job;
    job.startTime = start;
    job.printedLength = millimetres;
    return job;
}

// The start is a minute of the local time zone, a record without a start included.
TEST(JobTexts, StartIsALocalMinute) {
    const std::pair<const char*, const char*> zones[] = {{"UTC", "30/12/23 23:59"},
                                                         {"America/St_Johns", "30/12/23 20:29"}};
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    for (const auto& [zone, text] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(views::TextsOf(Job(1703980740, 0)).start, text) << zone;
    }
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(views::TextsOf(Job(0, 0)).start, "01/01/70 00:00");
    previous != nullptr ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
}

// The printed length is metres with one decimal, rounded.
TEST(JobTexts, PrintedLengthIsRoundedMetres) {
    const std::pair<int32_t, const char*> lengths[] = {{12345678, "12345.7"}, {999, "1.0"}, {0, "0.0"}};
    for (const auto& [millimetres, metres] : lengths)
        EXPECT_EQ(views::TextsOf(Job(1703980740, millimetres)).metres, metres) << millimetres;
}

}  // namespace
