#pragma once
// Text helpers of the parameter store: the checks and conversions behind ZRFparm::SetText, Format and
// ToJson, free of any parameter state.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace parmtext {

// Truncation toward zero that never overflows: NaN gives 0, values beyond the range give its ends.
int32_t TruncToInt32(double v);
int64_t TruncToInt64(double v);
// Rounding to float; values beyond the float range give the infinity of their sign.
float ToFloat(double v);

// The number at the start of the text, as printf's "%lf" reader takes it: leading blanks, an optional
// sign, then a decimal number. nullopt when none can be read; infinity when it is out of range.
std::optional<double> ReadNumber(std::string_view text);

// Four decimal numbers of 1 to 3 digits separated by '.', each 0..255, the first not 0.
bool IsDottedAddress(std::string_view text);

// Three numbers of two digits each from the start of a text (hours, minutes, seconds or day, month,
// year); a pair that does not begin with a digit counts as 0.
struct Triple {
    int first = 0, second = 0, third = 0;
};
Triple ReadTriple(std::string_view text);

// Days of a month 1..12, February always 29.
int DaysInMonth(int month);

// Whether a printf format is safe for one argument of the parameter's kind: at most one conversion
// ("%f", "%e", "%g", "%a" with an optional 'l') for a number, exactly one "%s" for a text; flags, width
// and precision allowed, '*' and every other conversion refused; "%%" anywhere.
bool IsNumberFormat(std::string_view format);
bool IsTextFormat(std::string_view format);

// JSON string contents: quotes, backslashes and control characters escaped, everything else as is.
std::string JsonEscape(std::string_view text);

}  // namespace parmtext
