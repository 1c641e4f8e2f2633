/*
 * Opens files as shared streams and moves whole contents for byte containers, turning failures
 * into null, empty or false results.
 */
#include "corelib/io/byte_files.h"

#include <limits>

#include <boost/make_shared.hpp>

#include "corelib/io/file.h"
#include "corelib/text.h"

namespace zr::io {
namespace {

template <typename Path>
StreamPtr openAny(const Path& path, uint32_t mode) {
    auto file = boost::make_shared<File>();
    if (!file->open(path, mode)) return {};
    return file;
}

}  // namespace

StreamPtr openFileStream(const std::string& path, uint32_t mode) {
    return openAny(path, mode);
}
StreamPtr openFileStream(const std::wstring& path, uint32_t mode) {
    return openAny(path, mode);
}

std::string toUtf8(const std::wstring& text) {
    return text::wide_to_utf8(text.c_str(), static_cast<int32_t>(text.size()));
}

std::optional<uint32_t> remainingBytes(IStream& stream) {
    const int64_t left = stream.remaining();
    // Zero is a valid count meaning nothing is left, so failure needs the empty optional.
    // 0xFFFFFFFF still passes; one more does not.
    if (left < 0 || left > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(left);
}

bool writeAll(IStream& stream, const uint8_t* bytes, uint32_t count) {
    return count == 0 || stream.write(bytes, count) == count;
}

}  // namespace zr::io
