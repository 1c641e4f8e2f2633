/*
 * Converts between UTF-8 and wide text in two ways: a strict pair that turns a failed conversion
 * into PathConversionError, and a display conversion that hands the text's pointer and length to
 * the core library, so it needs no terminating zero.
 */
#include "frameworklib/system/text_helpers.h"

#include "corelib/text.h"
#include "oslayer/text/unicode.h"

namespace {

const char* const kInvalidUnicode = "found invalid unicode in a string";

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::optional<std::wstring> wide = os::utf8ToWide(text);
    if (!wide) throw PathConversionError(kInvalidUnicode);
    return std::move(*wide);
}

std::string WideToUtf8(std::wstring_view text) {
    std::optional<std::string> narrow = os::wideToUtf8(text);
    if (!narrow) throw PathConversionError(kInvalidUnicode);
    return std::move(*narrow);
}

std::wstring ToWideString(std::string_view text) {
    return zr::text::utf8_to_wide(text.data(), static_cast<int32_t>(text.size()));
}
