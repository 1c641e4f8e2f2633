#include "oslayer/fs/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "oslayer/fs/unique_fd.h"

namespace os {

namespace {

constexpr std::size_t kReadStep = 16 * 1024;

std::error_code errnoCode(int value) {
    return std::error_code(value, std::generic_category());
}

WholeFile unreadable(int value) {
    return WholeFile{FileRead::kUnreadable, {}, errnoCode(value)};
}

}  // namespace

WholeFile readWholeFile(const std::filesystem::path& path, uint64_t maxSize) {
    // Non-blocking, so that a pipe in place of the file cannot hold the caller at the open.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) return WholeFile{FileRead::kMissing, {}, errnoCode(error)};
        return unreadable(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return unreadable(errno);
    if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
    if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);
    if (static_cast<uint64_t>(info.st_size) > maxSize) return unreadable(EFBIG);

    // The size is a hint only: the file is read to its end, which may come earlier or later.
    WholeFile file{FileRead::kOk, {}, {}};
    file.content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[kReadStep];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(errno);
        }
        if (file.content.size() + static_cast<std::size_t>(n) > maxSize) return unreadable(EFBIG);
        file.content.append(buffer, static_cast<std::size_t>(n));
    }
    return file;
}

}  // namespace os
