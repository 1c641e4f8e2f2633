#pragma once
// String and byte helpers: join, split, byte search, printf-style formatting, hexadecimal
// digits, byte reversal and a random UUID.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "corelib/memory/allocator.h"

namespace zr::utils {

using StringVector = std::vector<std::string, memory::StdAllocator<std::string>>;
using StringSet = std::set<std::string>;

// The first text, the separator (left out when it is empty or when the first text already ends
// with it, compared without case) and the second text. An empty side gives the other side.
std::string join(const std::string& first, const std::string& second, const std::string& separator);
std::wstring join(const std::wstring& first, const std::wstring& second, const std::wstring& separator);

// Tokens are the maximal non-empty runs between any of the separator characters; empty tokens
// are never produced, so skipEmpty changes nothing. Clears the output first and answers the
// number of tokens (distinct tokens for split_unique).
uint32_t split(const std::string& text, StringVector& tokens, const std::string& separators,
               bool skipEmpty = true);
uint32_t split_unique(const std::string& text, StringSet& tokens, const std::string& separators,
                      bool skipEmpty = true);

// The first position of the pattern's bytes within [data, data + length); data + length when it
// does not occur. An empty pattern matches at data.
const uint8_t* find_bytes(const uint8_t* data, uint32_t length, const std::string& pattern);

// printf-style formatting; "" for a null format, an empty result or a formatting error.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// '0'-'9', 'a'-'f', 'A'-'F' give 0-15; anything else -1.
int32_t hex_value(char c);
// 0-15 give '0'-'9', 'A'-'F'; anything else '?'.
char hex_char(int32_t value);
bool is_hex(char c);

// Reverses the bytes in place; null or fewer than 2 bytes change nothing.
void reverse_bytes(void* data, uint32_t length);

// A random version-4 UUID, 36 characters, lower-case hexadecimal digits.
std::string random_uuid_string();

}  // namespace zr::utils
