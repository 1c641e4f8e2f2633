#include "machine/data/order_number.h"

#include <fmt/format.h>
#include <cctype>
#include <string_view>

namespace {

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Skips to the next digit and reads the number there; -1 when none is left. Large numbers stop
// growing beyond every range that counts.
long ReadNumber(std::string_view text, size_t& at) {
    while (at < text.size() && !IsDigit(text[at])) ++at;
    if (at == text.size()) return -1;
    long value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at)
        value = std::min(value * 10 + (text[at] - '0'), 1'000'000L);
    return value;
}

}  // namespace

int NormaliseOrderNumber(std::string& text) {
    size_t at = 0;
    const long year = ReadNumber(text, at);
    if (year < 1000 || year > 9999) return 2;
    long a = -1, b = -1;
    for (int i = 0; i < 2; ++i) {
        const long n = ReadNumber(text, at);
        if (n >= 1 && n <= 4) a = n;
        if (n >= 8 && n <= 29) b = n;
    }
    if (b < 0) return 2;
    const std::string normal =
        a >= 0 ? fmt::format("{}-{:02}/{:02}", year, a, b) : fmt::format("{}/{:02}", year, b);
    if (normal == text) return 0;
    text = normal;
    return 1;
}
