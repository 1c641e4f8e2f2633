/*
 * Implements the stream interface by passing each operation to the platform layer together with a
 * C run-time handle. An open call turns the mode flags into a mode text and stores the handle; the
 * other operations need both that handle and a running platform, and otherwise return a neutral
 * result such as 0 or false. Closing is the exception, as it falls back to the C run-time when the
 * platform is gone.
 */
#include "corelib/io/file.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "corelib/system/platform_manager.h"

namespace zr::io {
namespace {

// The platform layer of the running core library; null before core_initialize and after
// core_finalize, when no file can be opened.
system::IPlatform* platform() {
    return system::PlatformManager::instance();
}

// Unknown origins count as the beginning, so the platform sees just the three known values.
int32_t knownOrigin(int32_t origin) {
    return origin == SeekCurrent || origin == SeekEnd ? origin : SeekBegin;
}

// Moves count bytes in pieces of at most File::kPieceSize; stops at the first short piece.
template <typename Move>
uint32_t movePieces(uint32_t count, Move move) {
    // A count of 0x280000 moves as 0x100000, 0x100000 and 0x80000. If the second piece yields only
    // 0x40000, the loop ends with a total of 0x140000.
    uint32_t total = 0;
    while (total < count) {
        const uint32_t piece = std::min(count - total, File::kPieceSize);
        const auto moved = static_cast<uint32_t>(move(total, piece));
        total += moved;
        if (moved < piece) break;
    }
    return total;
}

}  // namespace

std::string File::modeText(uint32_t mode) {
    // Append matters only together with Write: Read | Append gives plain "r", and Append alone
    // gives no mode at all. Read | Write without Append gives "w+", which empties an existing
    // file.
    const bool append = (mode & Append) != 0;
    std::string_view access;
    switch (mode & (Read | Write)) {
        case Read:
            access = "r";
            break;
        case Write:
            access = append ? "a" : "w";
            break;
        case Read | Write:
            access = append ? "a+" : "w+";
            break;
        default:
            return {};
    }
    std::string text(access);
    text.push_back((mode & Text) != 0 ? 't' : 'b');
    return text;
}

bool File::open(const std::string& path, uint32_t mode) {
    // Closes first, so a reopened object never leaks its old handle and is left closed if the mode
    // or path is refused.
    close();
    const std::string text = modeText(mode);
    if (text.empty() || platform() == nullptr) return false;
    handle_ = platform()->openFile(path, text);
    return handle_ != nullptr;
}

bool File::open(const std::wstring& path, uint32_t mode) {
    close();
    const std::string text = modeText(mode);
    if (text.empty() || platform() == nullptr) return false;
    // The mode text is pure ASCII, so widening it character by character is exact.
    handle_ = platform()->openFile(path, std::wstring(text.begin(), text.end()));
    return handle_ != nullptr;
}

bool File::close() {
    if (handle_ == nullptr) return true;
    // A file left open past the platform's end is still closed.
    const bool closed = platform() != nullptr ? platform()->closeFile(handle_) : std::fclose(handle_) == 0;
    // Cleared even when closing reports failure, because the handle must not be used or closed
    // again. A second close then returns true.
    handle_ = nullptr;
    return closed;
}

uint32_t File::read(void* destination, uint32_t count) {
    if (handle_ == nullptr || platform() == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    return movePieces(count, [&](uint32_t done, uint32_t piece) {
        // Continues behind the bytes already moved, so the pieces land back to back in the
        // destination.
        return platform()->readFile(handle_, out + done, piece);
    });
}

uint32_t File::write(const void* source, uint32_t count) {
    if (handle_ == nullptr || platform() == nullptr) return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    return movePieces(count, [&](uint32_t done, uint32_t piece) {
        return platform()->writeFile(handle_, in + done, piece);
    });
}

bool File::seek(int64_t offset, int32_t origin) {
    if (handle_ == nullptr || platform() == nullptr) return false;
    return platform()->seekFile(handle_, offset, knownOrigin(origin));
}

int64_t File::tell() {
    if (handle_ == nullptr || platform() == nullptr) return 0;
    return platform()->tellFile(handle_);
}

int64_t File::size() {
    if (handle_ == nullptr) return 0;
    // Measures by seeking to the end and then back to this saved position, so the file must be
    // seekable; when the first seek fails the result is 0.
    const int64_t at = tell();
    if (!seek(0, SeekEnd)) return 0;
    const int64_t end = tell();
    seek(at, SeekBegin);
    return end;
}

bool File::flush() {
    return handle_ != nullptr && platform() != nullptr && platform()->flushFile(handle_);
}

bool File::eof() {
    // A closed file counts as being at its end, so loops that read until eof stop.
    return handle_ == nullptr || platform() == nullptr || platform()->isEndOfFile(handle_);
}

bool File::writeBom(int32_t kind) {
    static constexpr std::array<uint8_t, 3> kUtf8{0xEF, 0xBB, 0xBF};
    static constexpr std::array<uint8_t, 2> kUtf16LE{0xFF, 0xFE};
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (kind == BomUtf8) {
        bytes = kUtf8.data(), count = kUtf8.size();
    } else if (kind == BomUtf16LE) {
        bytes = kUtf16LE.data(), count = kUtf16LE.size();
    } else {
        // An unknown kind is refused before anything is written.
        return false;
    }
    for (size_t i = 0; i < count; ++i) write(bytes + i, 1);
    return true;
}

bool File::fileTimes(boost::posix_time::ptime* creation, boost::posix_time::ptime* modification,
                     boost::posix_time::ptime* access) {
    if (handle_ == nullptr || platform() == nullptr) return false;
    return platform()->fileTimes(handle_, creation, modification, access);
}

bool File::fileTimes(const std::string& path, boost::posix_time::ptime* creation,
                     boost::posix_time::ptime* modification, boost::posix_time::ptime* access) {
    // The local file closes its handle on every return path through its destructor.
    File file;
    if (!file.open(path, Read)) return false;
    return file.fileTimes(creation, modification, access);
}

}  // namespace zr::io
