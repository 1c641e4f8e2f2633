#pragma once
// Text conversions and formatting of the framework's system helpers.
#include <stdexcept>
#include <string>
#include <string_view>

#include "corelib/utils/strings.h"

// A path or text that cannot be converted between UTF-8 and wide text.
class PathConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// UTF-8 to wide text and back; invalid input throws PathConversionError
// ("found invalid unicode in a string"), it is never replaced.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The narrow (UTF-8) text as wide text for display; an invalid sequence becomes U+FFFD. Every call
// gets its own result.
std::wstring ToWideString(std::string_view text);

// printf-style formatting into a text of exactly the needed length; a null format gives "".
template <typename... Args>
std::string StringPrintf(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // the caller's format, passed on
    return zr::utils::format(format, args...);
#pragma GCC diagnostic pop
}
