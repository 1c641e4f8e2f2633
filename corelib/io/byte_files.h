#pragma once
// Whole-content transfers between byte containers and streams, shared by Buffer and Block.
#include <cstdint>
#include <optional>
#include <string>

#include "corelib/io/stream.h"

namespace zr::io {

// An open zr::io::File as a stream, or null when the path cannot be opened.
StreamPtr openFileStream(const std::string& path, uint32_t mode);
StreamPtr openFileStream(const std::wstring& path, uint32_t mode);

// The UTF-8 form of a wide text (paths, serialised strings).
std::string toUtf8(const std::wstring& text);

// Bytes from the stream's position to its end; empty when that is negative or beyond 32 bits.
std::optional<uint32_t> remainingBytes(IStream& stream);

// Writes all bytes; true when the stream took all of them (nothing to write is success).
bool writeAll(IStream& stream, const uint8_t* bytes, uint32_t count);

}  // namespace zr::io
