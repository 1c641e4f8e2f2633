#pragma once
// The text codecs of the web server: URL encoding of values, Base64 of the Basic credentials.
#include <string>
#include <string_view>

// Every byte outside A-Z, a-z, 0-9 and "-_.~" becomes '%' and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

// '+' becomes a space, '%' followed by two hexadecimal digits the byte they give; everything else, a
// '%' without two digits after it included, is copied. `out` may be `text` itself (decoding in place),
// since the result is never longer. Returns the decoded length; out is NUL-terminated.
size_t UrlDecode(const char* text, char* out);

// Standard Base64 (A-Z, a-z, 0-9, '+', '/'): each group of four characters gives three bytes; other
// characters, '=' included, count as zero bits; a final group of fewer than four gives nothing.
std::string Base64Decode(std::string_view text);
