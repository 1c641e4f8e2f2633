#pragma once
// Text encodings and text helpers of the core library.
//
// Narrow text is 8-bit: UTF-8 in memory, or "ANSI", the 8-bit code page Windows-1252. Wide text is
// std::wstring (32-bit wchar_t, one code point per character). Conversion lengths count input
// units (bytes of narrow input, characters of wide input); -1 means "up to the terminating null".
#include <cstdint>
#include <string>

namespace zr::text {

enum class Encoding : int32_t {
    Ansi = 0,  // Windows-1252
    Utf8 = 1,
};

// Converters selected by encoding. Any encoding other than Ansi and Utf8 throws zr::Exception
// "unsupported encoding '<number>'". A null text converts to an empty one.
std::wstring encoded_to_unicode(const char* text, Encoding encoding, int32_t length = -1);
std::wstring encoded_to_wide(const char* text, Encoding encoding, int32_t length = -1);
std::string unicode_to_encoded(const wchar_t* text, Encoding encoding, int32_t length = -1);
std::string wide_to_encoded(const wchar_t* text, Encoding encoding, int32_t length = -1);

// The per-encoding conversions. They never throw for bad input: bytes that are not valid UTF-8
// become U+FFFD, characters that Windows-1252 cannot hold become '?', and a negative length other
// than -1 gives an empty text.
std::wstring ansi_to_wide(const char* text, int32_t length = -1);
std::wstring utf8_to_wide(const char* text, int32_t length = -1);
std::string wide_to_ansi(const wchar_t* text, int32_t length = -1);
std::string wide_to_utf8(const wchar_t* text, int32_t length = -1);

// Case handling by the global locale.
bool iequals(const std::wstring& a, const std::wstring& b);
std::wstring to_lower(const std::wstring& text);
std::wstring to_upper(const std::wstring& text);

// Replaces every occurrence of from by to, left to right, without searching replaced text again.
// Mode 1 compares ignoring case; any other mode compares exactly.
void replace_all(std::wstring& text, const wchar_t* from, const wchar_t* to, int32_t mode);

// A byte count as text: "1023 byte", "9.99 KB", "100 KB", "0.97 MB", "1.00 TB"... (cut, not rounded).
std::string format_bytes(uint64_t count);

// Start and finish of the text layer. The start answers false when the system's converter
// cannot provide the Windows-1252 code page.
bool text_initialize();
void text_finalize();

}  // namespace zr::text
