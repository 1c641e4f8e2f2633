#pragma once
// Strict conversions between UTF-8, wide text (32-bit wchar_t) and UTF-16. Invalid input (a broken or
// overlong UTF-8 sequence, a surrogate or a value above U+10FFFF) is refused, never replaced.
#include <optional>
#include <string>
#include <string_view>

namespace os {

std::optional<std::wstring> utf8ToWide(std::string_view text);
std::optional<std::string> wideToUtf8(std::wstring_view text);
std::optional<std::u16string> wideToUtf16(std::wstring_view text);

}  // namespace os
