/*
 * Converts text one code point at a time, using wide characters as the form between UTF-8 and
 * UTF-16. Each public function builds its result in a local string and returns nothing at the
 * first invalid element, so callers never see partial output. Decoding and both encoders share one
 * test for valid code points.
 */
#include "oslayer/text/unicode.h"

#include <cstdint>

namespace os {
namespace {

// Surrogates D800 to DFFF are excluded because they are halves of UTF-16 pairs, not characters.
bool isScalar(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Decodes one sequence at text[i], advancing i; nothing when it is not valid UTF-8.
std::optional<char32_t> decodeOne(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t extra;
    char32_t c;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
        return std::nullopt;
    }
    // The remaining size counts the lead byte too, so it must exceed extra. The caller guarantees
    // i < text.size(), which keeps the subtraction from wrapping.
    if (text.size() - i <= extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest value that needs each number of extra bytes; anything lower is overlong. C0 AF
    // decodes to 0x2F, below 0x80, and is refused.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra] || !isScalar(c)) return std::nullopt;
    i += extra + 1;
    return c;
}

}  // namespace

std::optional<std::wstring> utf8ToWide(std::string_view text) {
    std::wstring out;
    // Enough for any input, since a sequence of one to four bytes yields one wide character.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const std::optional<char32_t> c = decodeOne(text, i);
        if (!c) return std::nullopt;
        out.push_back(static_cast<wchar_t>(*c));
    }
    return out;
}

std::optional<std::string> wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (!isScalar(c)) return std::nullopt;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::u16string> wideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (!isScalar(c)) return std::nullopt;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Subtracting 0x10000 leaves at most 20 bits, ten for each half of the pair.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

}  // namespace os
