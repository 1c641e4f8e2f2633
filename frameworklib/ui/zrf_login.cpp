/*
 * Derives the service password from a local date, so the same date gives the same password.
 */
#include "frameworklib/ui/zrf_login.h"

#include <array>
#include <string_view>

namespace {

// The program's own constants of the service password.
constexpr std::string_view kWord = "kiwab";
constexpr std::array<char, 7> kWeekdayCharacters{'Q', 'r', 'M', 'z', 'T', 'h', 'V'};
constexpr std::array<char, 12> kMonthCharacters{'x', 'N', 'p', 'G', 'e', 'W', 'c', 'K', 'u', 'S', 'f', 'J'};

}  // namespace

std::string ServicePassword(const std::tm& localDate) {
    // Fields out of range fall back to the first weekday, day or month, which keeps the table
    // lookups in bounds.
    const int weekday = localDate.tm_wday >= 0 && localDate.tm_wday < 7 ? localDate.tm_wday : 0;
    const int day = localDate.tm_mday >= 1 && localDate.tm_mday <= 31 ? localDate.tm_mday : 1;
    const int month = localDate.tm_mon >= 0 && localDate.tm_mon < 12 ? localDate.tm_mon : 0;
    std::string password(kWord);
    password += kWeekdayCharacters[size_t(weekday)];
    password += std::to_string(day);
    // Weekday 3 on the 17th gives 3 * 7 = 21; Sunday, weekday 0, gives 0.
    password += std::to_string(weekday * (day % 10));
    password += kMonthCharacters[size_t(month)];
    return password;
}
