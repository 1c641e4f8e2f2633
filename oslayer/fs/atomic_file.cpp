#include "oslayer/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace os {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::error_code writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

fs::path folderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::error_code syncFile(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    return {};
}

std::error_code syncFolder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return lastError();
    return {};
}

std::error_code replaceFileAtomically(const fs::path& path, std::string_view content) {
    std::string temp = path.string() + ".tmpXXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    auto fail = [&](std::error_code ec) {
        ::unlink(temp.c_str());
        return ec;
    };
    if (auto ec = writeAll(fd.get(), content)) return fail(ec);
    if (::fchmod(fd.get(), 0644) != 0) return fail(lastError());
    if (::fsync(fd.get()) != 0) return fail(lastError());
    if (::close(fd.release()) != 0) return fail(lastError());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(lastError());
    return syncFolder(folderOf(path));
}

}  // namespace os
