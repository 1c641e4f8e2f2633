#pragma once
// Version numbers of four parts packed into 32 bits, one byte each, most significant first.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// "%u.%u.%u.%u": one to four decimal numbers of at most 255 separated by '.', reading stops at the first
// character that does not continue the form; 0 when no number begins the text, a number is above 255,
// or the text is null.
uint32_t ParseVersion(const char* text);
uint32_t PackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// The four parts joined by "."; with `trim`, trailing zero parts are dropped while more than one remains.
std::string FormatVersion(uint32_t version, bool trim);
void SplitU32(uint32_t value, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d);

// The version that follows `key` (found without regard to case) in `data`: the text up to the first
// '/', '\', '"', '\'', CR, LF or tab, parsed with ParseVersion; 0 when the key is absent.
uint32_t FindVersionInText(std::string_view data, std::string_view key);
// The same over a whole file; 0 when it does not exist or cannot be read whole.
uint32_t FindVersionInFile(const std::string& path, std::string_view key);

// The file version of a program or shared library as "%d.%d.%d.%d": the ELF note of owner "KOA" and
// type 1 that the build puts into our programs and libraries (koa_set_file_version in cmake/koa.cmake).
// False, with `version` empty, when the file cannot be read, is no little-endian ELF file or carries
// no such note with a valid version.
bool GetFileVersion(const std::string& path, std::string& version);
// The same from an open stream, read from its start.
bool ReadFileVersion(std::istream& file, std::string& version);
