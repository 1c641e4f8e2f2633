/*
 * Parses and formats numbers and bool with templates over the character type, so that narrow and
 * wide text share one parser. from_string() picks the integer, floating or bool path at compile
 * time, and to_wstring() widens what to_string() produced. The templates are defined here and
 * instantiated explicitly for the listed types, while the set functions build on the uint32_t
 * versions.
 */
#include "corelib/utils/conversion.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "corelib/utils/strings.h"

namespace zr::utils {
namespace {

// Collects the magnitude in the unsigned type U and applies the sign last, so no signed overflow
// can occur. A sign without digits, a foreign character or a value that is too large gives 0.
template <class T, class Ch>
T parse_integer(std::basic_string_view<Ch> text) {
    using U = std::make_unsigned_t<T>;
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == Ch('+') || text[0] == Ch('-'))) {
        negative = text[0] == Ch('-');
        i = 1;
    }
    if (i == text.size()) return 0;
    // The largest magnitude the digits may have: for a signed type one more below zero.
    U limit = static_cast<U>(std::numeric_limits<T>::max());
    // For int16_t the limit is 32767, or 32768 after '-', so "-32768" converts while "32768" gives
    // 0.
    if (std::is_signed_v<T> && negative) limit = static_cast<U>(limit + 1u);
    U value = 0;
    for (; i < text.size(); ++i) {
        const Ch c = text[i];
        if (c < Ch('0') || c > Ch('9')) return 0;
        const U digit = static_cast<U>(c - Ch('0'));
        // Tests before multiplying whether value * 10 + digit would pass the limit. For uint8_t
        // with value 25, digit 5 gives (255 - 5) / 10 = 25 and is accepted, but digit 6 gives 24
        // and the text is refused.
        if (value > static_cast<U>((limit - digit) / 10u)) return 0;
        value = static_cast<U>(value * 10u + digit);
    }
    if (negative) value = static_cast<U>(U(0) - value);  // modulo 2^N, two's complement for signed
    return static_cast<T>(value);
}

template <class T, class Ch>
T parse_floating(std::basic_string_view<Ch> text) {
    T value{};
    // The whole text must convert, so surrounding spaces also lead to 0.
    if (!boost::conversion::try_lexical_convert(std::basic_string<Ch>(text), value)) return 0;
    return value;
}

template <class T, class Ch>
T parse(std::basic_string_view<Ch> text) {
    if constexpr (std::is_same_v<T, bool>) {
        constexpr Ch kTrue[] = {Ch('t'), Ch('r'), Ch('u'), Ch('e')};
        // The match is exact: "1" and "TRUE" are false.
        return text == std::basic_string_view<Ch>(kTrue, 4);
    } else if constexpr (std::is_floating_point_v<T>) {
        return parse_floating<T>(text);
    } else {
        return parse_integer<T>(text);
    }
}

// 9 significant digits for float and 17 for double are enough to read the same value back. The
// longest such text has about 24 characters, well within the buffer.
template <class T>
std::string format_floating(T value, int precision) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

template <ConvertibleValue T>
T from_string(std::string_view text) {
    return parse<T>(text);
}
template <ConvertibleValue T>
T from_string(std::wstring_view text) {
    return parse<T>(text);
}

template <ConvertibleValue T>
std::string to_string(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
        return format_floating(value, 9);
    } else if constexpr (std::is_same_v<T, double>) {
        return format_floating(value, 17);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return std::to_string(static_cast<unsigned>(value));
    } else {
        return std::to_string(value);
    }
}
template <ConvertibleValue T>
std::wstring to_wstring(T value) {
    const std::string text = to_string(value);
    // Copying character by character is enough because the text is plain ASCII.
    return std::wstring(text.begin(), text.end());
}

#define ZR_CONVERSIONS(T)                         \
    template T from_string<T>(std::string_view);  \
    template T from_string<T>(std::wstring_view); \
    template std::string to_string<T>(T);         \
    template std::wstring to_wstring<T>(T);
// A further type needs a line here as well as a place in the concept, or its callers will not
// link.
ZR_CONVERSIONS(uint8_t)
ZR_CONVERSIONS(int16_t)
ZR_CONVERSIONS(uint16_t)
ZR_CONVERSIONS(int32_t)
ZR_CONVERSIONS(uint32_t)
ZR_CONVERSIONS(int64_t)
ZR_CONVERSIONS(uint64_t)
ZR_CONVERSIONS(float)
ZR_CONVERSIONS(double)
ZR_CONVERSIONS(bool)
#undef ZR_CONVERSIONS

UintSet parse_uint_set(const std::string& text) {
    StringVector tokens;
    split(text, tokens, ",", true);
    UintSet values;
    for (std::string& token : tokens) {
        boost::algorithm::trim(token);
        values.insert(from_string<uint32_t>(token));
    }
    return values;
}

std::string join_uint_set(const UintSet& values) {
    std::string text;
    for (const uint32_t value : values) {
        // Works as a test for the first element because each number adds at least one digit.
        if (!text.empty()) text += ',';
        text += to_string(value);
    }
    return text;
}

}  // namespace zr::utils
