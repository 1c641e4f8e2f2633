/*
 * Stateless helpers that pass times as whole 64-bit seconds, so a result of Now() can go straight
 * into LocalTime(), while parameters are looked up by name on each call.
 */
#include "web/web_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "frameworklib/parms/zrf_parm.h"

namespace web {

std::string LocalTime(int64_t seconds, const char* format) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm local{};
    // A time whose year does not fit std::tm gives an empty string.
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string Clock(int64_t seconds) {
    // The remainder of a negative number is negative, so a day is added and reduced again: -1
    // becomes 86399, "23:59:59".
    const int64_t s = ((seconds % 86400) + 86400) % 86400;
    return format("%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
}

std::string DurationText(int64_t seconds) {
    if (seconds == 0) return {};
    const int64_t days = seconds / 86400, rest = seconds % 86400;
    const int h = static_cast<int>(rest / 3600), m = static_cast<int>(rest / 60 % 60),
              s = static_cast<int>(rest % 60);
    // 90061 leaves 1 day and 3661 seconds, "1:01:01:01".
    return days > 0 ? format("%d:%02d:%02d:%02d", static_cast<int>(days), h, m, s)
                    : format("%d:%02d:%02d", h, m, s);
}

int64_t Now() {
    // Wall-clock time, which can jump when the system clock is set.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Parameter(const char* name) {
    return ZRFparm::Find(name).Value();
}

std::string ParameterText(const char* name) {
    return ZRFparm::Find(name).GetText();
}

}  // namespace web
