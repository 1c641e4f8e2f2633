#include "corelib/io/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "corelib/io/byte_files.h"

namespace zr::io {
namespace {

int seekWhence(int32_t origin) {
    switch (origin) {
        case SeekCurrent:
            return SEEK_CUR;
        case SeekEnd:
            return SEEK_END;
        default:
            return SEEK_SET;
    }
}

boost::posix_time::ptime fromSeconds(int64_t seconds) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(seconds);
}

void store(boost::posix_time::ptime* out, int64_t seconds) {
    if (out != nullptr) *out = fromSeconds(seconds);
}

// Moves count bytes in pieces of at most File::kPieceSize; stops at the first short piece.
template <typename Move>
uint32_t movePieces(uint32_t count, Move move) {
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
    const bool append = (mode & Append) != 0;
    std::string text;
    switch (mode & (Read | Write)) {
        case Read:
            text = "r";
            break;
        case Write:
            text = append ? "a" : "w";
            break;
        case Read | Write:
            text = append ? "a+" : "w+";
            break;
        default:
            return {};
    }
    return text + ((mode & Text) != 0 ? "t" : "b");
}

bool File::open(const std::string& path, uint32_t mode) {
    close();
    const std::string text = modeText(mode);
    if (text.empty()) return false;
    handle_ = std::fopen(path.c_str(), text.c_str());
    return handle_ != nullptr;
}

bool File::open(const std::wstring& path, uint32_t mode) {
    return open(toUtf8(path), mode);
}

bool File::close() {
    if (handle_ == nullptr) return true;
    const bool closed = std::fclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
}

uint32_t File::read(void* destination, uint32_t count) {
    if (handle_ == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    return movePieces(
        count, [&](uint32_t done, uint32_t piece) { return std::fread(out + done, 1, piece, handle_); });
}

uint32_t File::write(const void* source, uint32_t count) {
    if (handle_ == nullptr) return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    return movePieces(
        count, [&](uint32_t done, uint32_t piece) { return std::fwrite(in + done, 1, piece, handle_); });
}

bool File::seek(int64_t offset, int32_t origin) {
    if (handle_ == nullptr) return false;
    return fseeko(handle_, static_cast<off_t>(offset), seekWhence(origin)) == 0;
}

int64_t File::tell() {
    if (handle_ == nullptr) return 0;
    const off_t at = ftello(handle_);
    return at < 0 ? 0 : static_cast<int64_t>(at);
}

int64_t File::size() {
    if (handle_ == nullptr) return 0;
    const int64_t at = tell();
    if (!seek(0, SeekEnd)) return 0;
    const int64_t end = tell();
    seek(at, SeekBegin);
    return end;
}

bool File::flush() {
    return handle_ != nullptr && std::fflush(handle_) == 0;
}

bool File::eof() {
    return handle_ == nullptr || std::feof(handle_) != 0;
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
        return false;
    }
    for (size_t i = 0; i < count; ++i) write(bytes + i, 1);
    return true;
}

bool File::fileTimes(boost::posix_time::ptime* creation, boost::posix_time::ptime* modification,
                     boost::posix_time::ptime* access) {
    if (handle_ == nullptr) return false;
    struct statx status {};
    if (statx(fileno(handle_), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return false;
    const bool hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    store(creation, hasBirth ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec);
    store(modification, status.stx_mtime.tv_sec);
    store(access, status.stx_atime.tv_sec);
    return true;
}

bool File::fileTimes(const std::string& path, boost::posix_time::ptime* creation,
                     boost::posix_time::ptime* modification, boost::posix_time::ptime* access) {
    File file;
    if (!file.open(path, Read)) return false;
    return file.fileTimes(creation, modification, access);
}

}  // namespace zr::io
