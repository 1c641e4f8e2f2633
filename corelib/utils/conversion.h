#pragma once
// Text to value and value to text for the numeric types and bool, narrow and wide, and sets of
// unsigned integers written as comma-separated text.
//
// from_string never throws: an empty text, a text that does not convert and a value that does
// not fit the type all give 0 (false for bool). Integers take one optional '+' or '-' and then
// decimal digits only; an unsigned type accepts '-' and answers the negated value modulo 2^N
// ("-1" gives 65535 for uint16_t). float and double follow Boost.LexicalCast.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "corelib/memory/allocator.h"

namespace zr::utils {

// The value types of the conversions: uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
// uint64_t, float, double and bool.
template <class T>
concept ConvertibleValue = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
    std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || std::is_same_v<T, bool>;

template <ConvertibleValue T>
T from_string(std::string_view text);
template <ConvertibleValue T>
T from_string(std::wstring_view text);

// Integers in decimal (a uint8_t as its number); float "%.9g", double "%.17g" ("nan", "inf",
// "-inf"); bool "true"/"false". Both forms give the same characters.
template <ConvertibleValue T>
std::string to_string(T value);
template <ConvertibleValue T>
std::wstring to_wstring(T value);

using UintSet = std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                                   memory::StdAllocator<uint32_t>>;

// "1, 2,x,2" gives {1, 2, 0}: tokens split at ',', trimmed of spaces, converted with from_string.
UintSet parse_uint_set(const std::string& text);
// The elements in the set's iteration order, separated by ","; "" for an empty set.
std::string join_uint_set(const UintSet& values);

}  // namespace zr::utils
