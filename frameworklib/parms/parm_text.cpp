/*
 * Turns text and doubles into values that stay inside their target's range, and decides which
 * printf formats and dotted addresses are acceptable. Each function works on its arguments alone,
 * so calls need no order. Both integer truncations share one saturating template. Both format
 * checks share one scanner, which counts conversions and gives up at the first one the caller's
 * predicate refuses. Bad input is reported through the result: nullopt, false, 0 or an infinity.
 */
#include "frameworklib/parms/parm_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace parmtext {

namespace {

template <typename Int>
Int truncSaturating(double v) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // The largest double below max + 1, so that the cast never overflows.
    constexpr double hiExclusive = -lo;
    if (v <= lo) return std::numeric_limits<Int>::min();
    // The bound is max + 1, a power of two and so exact as a double, while the int64_t maximum is
    // not. For int32_t, 2147483647.5 passes and is cut to 2147483647; 2147483648.0 saturates.
    if (v >= hiExclusive) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Scans one printf conversion starting after '%'; returns its conversion character (or 0 when it is
// malformed) and moves i past it.
char scanConversion(std::string_view f, size_t& i, bool& longModifier) {
    while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
    while (i < f.size() && isDigit(f[i])) ++i;
    if (i < f.size() && f[i] == '.') {
        ++i;
        while (i < f.size() && isDigit(f[i])) ++i;
    }
    longModifier = false;
    // Takes a single 'l' only: in "%lld" the second 'l' comes back as the conversion character, as
    // '*' does in "%*f", and both callers' predicates refuse it.
    if (i < f.size() && f[i] == 'l') {
        longModifier = true;
        ++i;
    }
    return i < f.size() ? f[i++] : 0;
}

// Counts the conversions of a format whose characters all satisfy `allowed`; -1 when one does not.
template <typename Allowed>
int countConversions(std::string_view f, Allowed allowed) {
    int count = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i++] != '%') continue;
        // Only an adjacent "%%" is literal; "%5%" is scanned as a conversion '%' and refused.
        if (i < f.size() && f[i] == '%') {
            ++i;
            continue;
        }
        bool longModifier = false;
        const char c = scanConversion(f, i, longModifier);
        if (!allowed(c, longModifier)) return -1;
        ++count;
    }
    return count;
}

}  // namespace

int32_t TruncToInt32(double v) {
    return truncSaturating<int32_t>(v);
}
int64_t TruncToInt64(double v) {
    return truncSaturating<int64_t>(v);
}

float ToFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // Casting a double beyond the float range is undefined, hence the explicit infinities. NaN
    // fails both tests and stays NaN.
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::optional<double> ReadNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The sign is taken here because from_chars accepts no '+'.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only decimal numbers: no second sign, no "inf" or "nan" words.
    if (i >= text.size() || !(isDigit(text[i]) || text[i] == '.')) return std::nullopt;
    double v = 0;
    // The end pointer is dropped, so trailing text is ignored: "12.5 mm" gives 12.5.
    const auto ec = std::from_chars(text.data() + i, text.data() + text.size(), v).ec;
    // Out of range (too large, or too small to be told from 0): taken as infinity, which no parameter
    // accepts.
    if (ec == std::errc::result_out_of_range)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // A lone "." passes the check above and ends here.
    if (ec != std::errc()) return std::nullopt;
    return negative ? -v : v;
}

bool IsDottedAddress(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        int n = 0;
        // Reading up to four digits lets "1234" be seen as too long, while n never exceeds 9999.
        while (i < text.size() && isDigit(text[i]) && digits < 4) {
            n = n * 10 + (text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || n > 255 || (parts == 0 && n == 0)) return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

Triple ReadTriple(std::string_view text) {
    int values[3] = {0, 0, 0};
    for (size_t k = 0; k < 3; ++k) {
        // Pairs sit at fixed offsets 0, 2 and 4, whatever was read before: "123045" gives 12, 30,
        // 45 and "1230" gives 12, 30, 0. Values are not range-checked and can reach 99.
        const size_t at = 2 * k;
        if (at >= text.size() || !isDigit(text[at])) continue;
        values[k] = text[at] - '0';
        if (at + 1 < text.size() && isDigit(text[at + 1])) values[k] = values[k] * 10 + (text[at + 1] - '0');
    }
    return {values[0], values[1], values[2]};
}

int DaysInMonth(int month) {
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 gives 0, so no day from 1 up fits in it.
    return month >= 1 && month <= 12 ? kDays[month - 1] : 0;
}

bool IsNumberFormat(std::string_view format) {
    const int n = countConversions(format, [](char c, bool) {
        return c != 0 && std::string_view("fFeEgGaA").find(c) != std::string_view::npos;
    });
    // Plain text without a conversion is accepted too; "%d" gives -1 and "%f %f" gives 2, both
    // refused.
    return n == 0 || n == 1;
}

bool IsTextFormat(std::string_view format) {
    // 'l' matters here, unlike for numbers: "%ls" would read the argument as a wide string.
    return countConversions(format, [](char c, bool longModifier) { return c == 's' && !longModifier; }) == 1;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be escaped, breaking UTF-8 text.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace parmtext
