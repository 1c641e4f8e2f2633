/*
 * Joins, splits, searches and formats texts, converts hexadecimal digits, and keeps no state
 * between calls. The narrow and wide join() share one template; split() and split_unique() share
 * one scanner and differ only in the container that takes the tokens. Several functions answer
 * unusable input with a neutral value, such as an empty text, -1 or '?', in place of an error.
 */
#include "corelib/utils/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace zr::utils {
namespace {

// Only the end of the first text is looked at: with "/" as separator, "a/" and "b" give "a/b",
// while "a" and "/b" give "a//b".
template <class S>
S join_texts(const S& first, const S& second, const S& separator) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    S result = first;
    if (!separator.empty() && !boost::algorithm::iends_with(first, separator)) result += separator;
    result += second;
    return result;
}

// Calls emit(begin, end) for each maximal run of characters that are not separators.
template <class Emit>
void for_each_token(const std::string& text, const std::string& separators, Emit emit) {
    std::size_t start = text.find_first_not_of(separators);
    while (start != std::string::npos) {
        // The last token has no separator after it, so npos is cut down to the text size to keep
        // the next search in range. For ",a,,b" and ",", the runs are [1,2) and [4,5), giving "a"
        // and "b". With no separators at all, the whole text is one token.
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        emit(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
}

}  // namespace

std::string join(const std::string& first, const std::string& second, const std::string& separator) {
    return join_texts(first, second, separator);
}

std::wstring join(const std::wstring& first, const std::wstring& second, const std::wstring& separator) {
    return join_texts(first, second, separator);
}

uint32_t split(const std::string& text, StringVector& tokens, const std::string& separators,
               bool /*skipEmpty*/) {
    // The text must not be an element of the output container, because it would be destroyed here
    // before it is scanned.
    tokens.clear();
    for_each_token(text, separators, [&](std::string token) { tokens.push_back(std::move(token)); });
    return static_cast<uint32_t>(tokens.size());
}

uint32_t split_unique(const std::string& text, StringSet& tokens, const std::string& separators,
                      bool /*skipEmpty*/) {
    tokens.clear();
    for_each_token(text, separators, [&](std::string token) { tokens.insert(std::move(token)); });
    return static_cast<uint32_t>(tokens.size());
}

const uint8_t* find_bytes(const uint8_t* data, uint32_t length, const std::string& pattern) {
    const uint8_t* const end = data + length;
    if (pattern.empty()) return data;
    if (pattern.size() > length) return end;
    const auto* first = reinterpret_cast<const uint8_t*>(pattern.data());
    return std::search(data, end, first, first + pattern.size());
}

std::string format(const char* format, ...) {
    if (format == nullptr) return {};
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args fresh
    // for the writing pass.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (size > 0) {
        // vsnprintf also writes a terminating zero, which needs one more place. For "%d" with 42
        // the size is 2, the buffer 3, and the text is cut back to 2 afterwards.
        text.resize(static_cast<std::size_t>(size) + 1);
        const int written = std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(written == size ? static_cast<std::size_t>(size) : 0);
    }
    va_end(args);
    return text;
}

int32_t hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char hex_char(int32_t value) {
    if (value < 0 || value > 15) return '?';
    return "0123456789ABCDEF"[value];
}

bool is_hex(char c) {
    return hex_value(c) >= 0;
}

void reverse_bytes(void* data, uint32_t length) {
    if (data == nullptr || length < 2) return;
    auto* bytes = static_cast<uint8_t*>(data);
    std::reverse(bytes, bytes + length);
}

std::string random_uuid_string() {
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace zr::utils
