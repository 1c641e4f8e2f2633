/*
 * Converts text between 8-bit and wide form and offers case handling, replacement and byte-count
 * formatting on top. A conversion first turns pointer and length into a view, then goes through
 * the Windows-1252 tables or the hand-written UTF-8 coder. The converters that take an encoding
 * check it before they pick one of the two paths. The tables are shared by all callers and loaded
 * on first use; text_initialize forces that load and tells whether it worked.
 */
#include "corelib/text.h"

#include <iconv.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <locale>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "corelib/exception.h"

namespace zr::text {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultAnsiCharacter = '?';

// The Windows-1252 code page as two tables, read once from the system's iconv. The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// value, as Windows does, so that every byte survives a round trip through wide text.
class Cp1252 {
  public:
    // The function static is filled once, even with several threads calling. A failed load is kept
    // as well, so later calls see the same empty result and do not try again.
    static const std::optional<Cp1252>& get() {
        static const std::optional<Cp1252> table = load();
        return table;
    }

    wchar_t toWide(unsigned char byte) const { return toWide_[byte]; }

    char toAnsi(wchar_t c) const {
        // ASCII skips the map. The test for c >= 0 matters because wchar_t can be signed, and a
        // negative value must not pass as ASCII.
        if (c >= 0 && c < 0x80) return static_cast<char>(c);
        const auto it = toAnsi_.find(c);
        return it == toAnsi_.end() ? kDefaultAnsiCharacter : static_cast<char>(it->second);
    }

  private:
    static std::optional<Cp1252> load() {
        const iconv_t cd = iconv_open("WCHAR_T", "CP1252");
        if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        Cp1252 table;
        for (int byte = 0; byte < 256; ++byte) {
            char in = static_cast<char>(byte);
            wchar_t out = static_cast<wchar_t>(byte);  // undefined bytes keep their value
            char* inPtr = &in;
            size_t inLeft = 1;
            char* outPtr = reinterpret_cast<char*>(&out);
            size_t outLeft = sizeof out;
            // Returns the converter to its initial state, so that a failure on one byte cannot
            // influence the next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
                out = static_cast<wchar_t>(byte);
            }
            table.toWide_[byte] = out;
            // emplace keeps an existing entry, so if two bytes gave the same character, the lower
            // byte would win.
            table.toAnsi_.emplace(out, static_cast<unsigned char>(byte));
        }
        iconv_close(cd);
        return table;
    }

    std::array<wchar_t, 256> toWide_{};
    std::unordered_map<wchar_t, unsigned char> toAnsi_;
};

// The input range a conversion works on: a null text is empty, -1 runs to the terminating null,
// and any other negative length is refused (nullopt).
template <typename Char>
std::optional<std::basic_string_view<Char>> inputRange(const Char* text, int32_t length) {
    // Tested before the length, so a null text is empty whatever length comes with it.
    if (text == nullptr) return std::basic_string_view<Char>();
    if (length == -1) return std::basic_string_view<Char>(text);
    if (length < 0) return std::nullopt;
    // An explicit length is taken as given: nulls inside the range are converted like other
    // characters.
    return std::basic_string_view<Char>(text, static_cast<size_t>(length));
}

// Decodes one UTF-8 sequence at the front of in and removes it. An invalid or cut sequence gives
// U+FFFD and removes only its longest valid beginning (at least one byte), so that decoding
// resumes at the first byte that broke it.
char32_t decodeUtf8(std::string_view& in) {
    // The caller must pass a non-empty view, since the lead byte is read without a check.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t value = 0;
    // Only the second byte can have a narrower range than 0x80 to 0xBF; restricting it is enough
    // to shut out overlong forms, surrogates and values past the last code point.
    unsigned char low = 0x80, high = 0xBF;  // range allowed for the second byte
    if (lead < 0x80) {
        in.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5 and above end here.
        in.remove_prefix(1);
        return kReplacementCharacter;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = i < in.size() ? byte(i) : 0;
        const bool ok = i < in.size() && (i == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80);
        if (!ok) {
            // Drops the lead and the continuation bytes accepted so far. For E2 82 41 the loop
            // stops at i = 2, two bytes go, and the next call decodes 41 as "A".
            in.remove_prefix(i);
            return kReplacementCharacter;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 gives
        // U+00E9.
        value = (value << 6) | (next & 0x3F);
    }
    in.remove_prefix(length);
    return value;
}

void appendUtf8(std::string& out, char32_t c) {
    // A negative wchar_t arrives here as a huge unsigned value and is replaced too. A valid
    // example is U+20AC, which becomes E2 82 AC.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const std::ctype<wchar_t>& wideCtype() {
    // The reference stays valid while some locale, here the global one, holds the facet; it is
    // fetched for each operation and not stored.
    return std::use_facet<std::ctype<wchar_t>>(std::locale());
}

// An Encoding can be cast from any integer, so values outside the enumerators have to be expected.
bool isSupported(Encoding encoding) {
    return encoding == Encoding::Ansi || encoding == Encoding::Utf8;
}

}  // namespace

std::wstring ansi_to_wide(const char* text, int32_t length) {
    const auto in = inputRange(text, length);
    const auto& table = Cp1252::get();
    // A refused length and a missing code page look the same to the caller: both give an empty
    // text.
    if (!in || !table) return {};
    std::wstring out;
    out.reserve(in->size());
    for (const char c : *in) out += table->toWide(static_cast<unsigned char>(c));
    return out;
}

std::wstring utf8_to_wide(const char* text, int32_t length) {
    auto in = inputRange(text, length);
    if (!in) return {};
    std::wstring out;
    // Enough for any input, since each decoded character uses up at least one byte. That also
    // guarantees the loop ends.
    out.reserve(in->size());
    while (!in->empty()) out += static_cast<wchar_t>(decodeUtf8(*in));
    return out;
}

std::string wide_to_ansi(const wchar_t* text, int32_t length) {
    const auto in = inputRange(text, length);
    const auto& table = Cp1252::get();
    if (!in || !table) return {};
    std::string out;
    out.reserve(in->size());
    for (const wchar_t c : *in) out += table->toAnsi(c);
    return out;
}

std::string wide_to_utf8(const wchar_t* text, int32_t length) {
    const auto in = inputRange(text, length);
    if (!in) return {};
    std::string out;
    out.reserve(in->size());
    // Each character is encoded by itself, so a surrogate pair is not joined; both halves become
    // U+FFFD.
    for (const wchar_t c : *in) appendUtf8(out, static_cast<char32_t>(c));
    return out;
}

namespace {

// Expects a checked encoding, because anything other than Ansi would be read as UTF-8.
std::wstring toWide(const char* text, Encoding encoding, int32_t length) {
    return encoding == Encoding::Ansi ? ansi_to_wide(text, length) : utf8_to_wide(text, length);
}

std::string toEncoded(const wchar_t* text, Encoding encoding, int32_t length) {
    return encoding == Encoding::Ansi ? wide_to_ansi(text, length) : wide_to_utf8(text, length);
}

}  // namespace

// Each public converter throws from its own body, so that the exception names it.
#define ZR_REQUIRE_ENCODING(encoding) \
    if (!isSupported(encoding)) ZR_THROW("unsupported encoding '{}'", static_cast<int32_t>(encoding))

std::wstring encoded_to_unicode(const char* text, Encoding encoding, int32_t length) {
    // Comes before the text is looked at, so a bad encoding throws even for a null text.
    ZR_REQUIRE_ENCODING(encoding);
    return toWide(text, encoding, length);
}

std::wstring encoded_to_wide(const char* text, Encoding encoding, int32_t length) {
    ZR_REQUIRE_ENCODING(encoding);
    return toWide(text, encoding, length);
}

std::string unicode_to_encoded(const wchar_t* text, Encoding encoding, int32_t length) {
    ZR_REQUIRE_ENCODING(encoding);
    return toEncoded(text, encoding, length);
}

std::string wide_to_encoded(const wchar_t* text, Encoding encoding, int32_t length) {
    ZR_REQUIRE_ENCODING(encoding);
    return toEncoded(text, encoding, length);
}

#undef ZR_REQUIRE_ENCODING

bool iequals(const std::wstring& a, const std::wstring& b) {
    // Valid as an early exit because case mapping here goes character by character and cannot
    // change a length.
    if (a.size() != b.size()) return false;
    const auto& ctype = wideCtype();
    for (size_t i = 0; i < a.size(); ++i) {
        if (ctype.toupper(a[i]) != ctype.toupper(b[i])) return false;
    }
    return true;
}

std::wstring to_lower(const std::wstring& text) {
    std::wstring out = text;
    wideCtype().tolower(out.data(), out.data() + out.size());
    return out;
}

std::wstring to_upper(const std::wstring& text) {
    std::wstring out = text;
    wideCtype().toupper(out.data(), out.data() + out.size());
    return out;
}

void replace_all(std::wstring& text, const wchar_t* from, const wchar_t* to, int32_t mode) {
    // A null pattern counts as empty and changes nothing, while a null replacement deletes the
    // matches.
    const std::wstring_view pattern = from ? std::wstring_view(from) : std::wstring_view();
    const std::wstring_view replacement = to ? std::wstring_view(to) : std::wstring_view();
    if (pattern.empty()) return;
    // Case-insensitive search runs over upper-cased copies, which keep every position.
    const bool ignoreCase = mode == 1;
    const std::wstring haystack = ignoreCase ? to_upper(text) : text;
    const std::wstring needle = ignoreCase ? to_upper(std::wstring(pattern)) : std::wstring(pattern);

    size_t match = haystack.find(needle);
    if (match == std::wstring::npos) return;
    std::wstring out;
    size_t done = 0;
    while (match != std::wstring::npos) {
        // Copies from the original text, not from the upper-cased copy, so the parts between
        // matches keep their case.
        out.append(text, done, match - done).append(replacement);
        // Continues behind the match, so matches do not overlap: "aaa" with "aa" replaced by "b"
        // gives "ba".
        done = match + needle.size();
        match = haystack.find(needle, done);
    }
    out.append(text, done, std::wstring::npos);
    text = std::move(out);
}

std::string format_bytes(uint64_t count) {
    if (count < 1024) return fmt::format("{} byte", count);
    struct Row {
        uint64_t limit;  // the row applies to counts below this limit
        double divisor;
        double scale;
        int decimals;
        const char* unit;
    };
    // From the TB rows on, the count is taken in MiB and the divisor is in MiB too.
    static constexpr std::array<Row, 16> kRows{{
        {10240ULL, 10.24, 100, 2, " KB"},
        {102400ULL, 102.4, 10, 1, " KB"},
        {1024000ULL, 1024, 1, 0, " KB"},
        {10485760ULL, 10485.76, 100, 2, " MB"},
        {104857600ULL, 104857.6, 10, 1, " MB"},
        {1048576000ULL, 1048576, 1, 0, " MB"},
        {10737418240ULL, 10737418.24, 100, 2, " GB"},
        {107374182400ULL, 107374182.4, 10, 1, " GB"},
        {1073741824000ULL, 1073741824, 1, 0, " GB"},
        {10995116277760ULL, 10485.76, 100, 2, " TB"},
        {109951162777600ULL, 104857.6, 10, 1, " TB"},
        {1099511627776000ULL, 1048576, 1, 0, " TB"},
        {11258999068426240ULL, 10737418.24, 100, 2, " PB"},
        {112589990684262400ULL, 107374182.4, 10, 1, " PB"},
        {1125899906842624000ULL, 1073741824, 1, 0, " PB"},
        {UINT64_MAX, 10995116277.76, 100, 2, " EB"},
    }};
    // Index of the first TB row in the table; it must move if rows are added before it.
    constexpr size_t kFirstMiBRow = 9;
    size_t index = 0;
    while (index + 1 < kRows.size() && count >= kRows[index].limit) ++index;
    const Row& row = kRows[index];
    // The small addend keeps floating-point error from pushing an exact value below its whole
    // number before the floor. For 1536 the first row applies: 1536 / 10.24 is 150, and 150 / 100
    // prints as "1.50 KB".
    const double v = index < kFirstMiBRow ? (static_cast<double>(count) + 0.00001) / row.divisor
                                          : (static_cast<double>(count >> 20) + 0.001) / row.divisor;
    const double value = std::floor(v) / row.scale;
    // The inner call builds the format from the row, "{:.2f}" for two decimals; fmt::runtime is
    // needed because that string is not known at compile time.
    return fmt::format(fmt::runtime(fmt::format("{{:.{}f}}", row.decimals)), value) + row.unit;
}

bool text_initialize() {
    return Cp1252::get().has_value();
}

// Nothing to release: the tables are static and remain usable after this call.
void text_finalize() {}

}  // namespace zr::text
