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

int openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error) {
    // Non-blocking, so that a pipe in place of the file cannot hold the caller at the open; a folder
    // opened for reading is refused by the type check below.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (fd.get() < 0) {
        error = errnoCode(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errnoCode(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = errnoCode(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return -1;
    }
    // A regular file: reads and writes block as usual.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = errnoCode(errno);
        return -1;
    }
    error.clear();
    return fd.release();
}

WholeFile readWholeFile(const std::filesystem::path& path, uint64_t maxSize) {
    std::error_code openError;
    const UniqueFd fd(openRegularFile(path, O_RDONLY, openError));
    if (fd.get() < 0) {
        if (openError == std::errc::no_such_file_or_directory)
            return WholeFile{FileRead::kMissing, {}, openError};
        return WholeFile{FileRead::kUnreadable, {}, openError};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return unreadable(errno);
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
