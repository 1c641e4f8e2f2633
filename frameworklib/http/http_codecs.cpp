/*
 * Converts between raw bytes and their URL and Base64 text forms, keeping no state between calls
 * and reporting no error for malformed input.
 */
#include "frameworklib/http/http_codecs.h"

#include <array>
#include <cstdint>

namespace {

// -1 for a byte that is not a hexadecimal digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Padding still yields bytes: "TQ==" decodes to 'M' and two NULs, which ParseAuthorization
    // cuts off.
    return 0;
}

}  // namespace

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would otherwise shift to a negative index into
        // kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

size_t UrlDecode(const char* text, char* out) {
    size_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '+') {
            out[n++] = ' ';
            continue;
        }
        if (*p == '%') {
            const int high = HexValue(p[1]);
            // p[2] is read only after a valid first digit, so a '%' at the very end never reads
            // past the NUL.
            const int low = high < 0 ? -1 : HexValue(p[2]);
            if (low >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, 'A'; "%00" puts a NUL inside the result, so the
                // returned length can exceed strlen.
                out[n++] = static_cast<char>(high * 16 + low);
                p += 2;
                continue;
            }
        }
        out[n++] = *p;
    }
    out[n] = '\0';
    return n;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        uint32_t group = 0;
        // "TWFu" gives 19, 22, 5, 46, packed into 0x4D616E, "Man".
        for (size_t k = 0; k < 4; ++k) group = group << 6 | static_cast<uint32_t>(Base64Value(text[i + k]));
        out += static_cast<char>(group >> 16);
        out += static_cast<char>(group >> 8 & 0xFF);
        out += static_cast<char>(group & 0xFF);
    }
    return out;
}
