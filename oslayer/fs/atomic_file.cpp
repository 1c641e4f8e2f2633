/*
 * Replaces files so that a crash leaves either the old content or the new, and tells an installed
 * handler when the disk is full. A writer collects its pieces in a temporary beside the target;
 * committing flushes it, renames it over the target and flushes the folder. The first error sticks
 * to the writer, stops later writes and comes back from the commit. The full-disk notice is shared
 * by the whole process and stays silent after the first report until a write succeeds.
 */
#include "oslayer/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/fs/unique_fd.h"

namespace os {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// write may take fewer bytes than offered, so the rest is offered again: of 10000 bytes with 4096
// taken, 5904 remain. A call interrupted by a signal is repeated.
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

// A bare file name has an empty parent, which could not be opened as a folder; "." stands in for
// it.
fs::path folderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

constexpr std::string_view kTempInfix = ".tmp";
constexpr std::size_t kTempSuffixLength = 6;  // the XXXXXX of mkostemp

// The temporaries that earlier replaces of `path` left behind when they were cut short (a kill or a
// power loss between their creation and their rename). Each is named "<file>.tmp" and six characters.
std::vector<fs::path> staleTemporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTempInfix);
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The exact length spares other files with the same beginning: for data.bin,
        // "data.bin.tmpAb3dE9" matches, but "data.bin.tmp" and "data.bin.tmp-old-copy" do not.
        if (name.size() == prefix.size() + kTempSuffixLength && name.starts_with(prefix)) {
            found.push_back(it->path());
        }
    }
    return found;
}

// The mode a replacement gets: that of the file it replaces, else the usual one of a data file.
mode_t replacementMode(const fs::path& path) {
    struct stat existing {};
    // The mask strips the file type and keeps the permission and special bits: 0100640 becomes
    // 0640.
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return 0644;
}

struct DiskFullWatch {
    std::mutex mutex;
    std::function<void(const fs::path&, std::error_code)> handler;
    std::atomic<bool> told{false};
};

DiskFullWatch& Watch() {
    static DiskFullWatch watch;
    return watch;
}

bool diskFull(std::error_code error) {
    // EDQUOT has no std::errc name, so it is compared by its number.
    return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

}  // namespace

void setDiskFullHandler(std::function<void(const fs::path&, std::error_code)> handler) {
    DiskFullWatch& watch = Watch();
    const std::lock_guard lock(watch.mutex);
    watch.handler = std::move(handler);
    // Lets a new handler hear of a disk that was already reported full to the previous one.
    watch.told = false;
}

void reportWrite(const fs::path& path, std::error_code error) {
    DiskFullWatch& watch = Watch();
    if (!error) {
        watch.told.store(false, std::memory_order_relaxed);
        return;
    }
    // The exchange lets just one of several failing threads go on. Other errors stop at the first
    // test and leave the flag alone. Full, full, success, full calls the handler for the first and
    // the last.
    if (!diskFull(error) || watch.told.exchange(true)) return;
    std::function<void(const fs::path&, std::error_code)> handler;
    {
        const std::lock_guard lock(watch.mutex);
        handler = watch.handler;
    }
    if (handler) handler(path, error);  // outside the lock: it may write and report again
}

std::error_code syncFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    return {};
}

std::error_code syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    // EINVAL means that the file system cannot flush a folder, which is not counted as a failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return lastError();
    return {};
}

std::error_code replaceFileAtomically(const fs::path& path, std::string_view content) {
    AtomicFileWriter writer(path);
    // The result can be ignored because Commit returns the first error of the writer.
    writer.Write(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    return writer.Commit();
}

AtomicFileWriter::AtomicFileWriter(fs::path path) : path_(std::move(path)) {
    // This would also delete the temporary of a writer still at work on the same path, which is
    // why two must not overlap.
    for (const fs::path& stale : staleTemporaries(path_)) ::unlink(stale.c_str());
    // Being in the target's folder keeps the temporary on the same file system, which rename
    // requires. mkostemp fills in the X characters in place, so temp_ then holds the real name.
    temp_ = path_.string() + std::string(kTempInfix) + std::string(kTempSuffixLength, 'X');
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) error_ = lastError();
}

AtomicFileWriter::~AtomicFileWriter() {
    Discard();
}

void AtomicFileWriter::Discard() {
    // A closed descriptor means that there is no temporary left to remove, as after a successful
    // commit.
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(temp_.c_str());
}

std::error_code AtomicFileWriter::Write(std::span<const uint8_t> piece) {
    if (!ok()) return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
    error_ = writeAll(fd_, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    return error_;
}

std::error_code AtomicFileWriter::Commit() {
    const std::error_code error = Finish();
    // A full disk met in Write is reported only here; a writer dropped without Commit reports
    // nothing.
    reportWrite(path_, error);
    return error;
}

std::error_code AtomicFileWriter::Finish() {
    if (!ok()) {
        Discard();
        return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
    }
    auto fail = [&](std::error_code ec) {
        error_ = ec;
        Discard();
        return ec;
    };
    // mkostemp creates the file with mode 0600, so the mode is set before the file takes the
    // target's name.
    if (::fchmod(fd_, replacementMode(path_)) != 0) return fail(lastError());
    // The data must reach the disk before the rename; otherwise a power loss could leave the
    // target's name on incomplete content.
    if (::fsync(fd_) != 0) return fail(lastError());
    if (::close(std::exchange(fd_, -1)) != 0) {
        ::unlink(temp_.c_str());
        return error_ = lastError();
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = lastError();
        ::unlink(temp_.c_str());
        return error_;
    }
    // The new file already has its name here; flushing the folder makes the rename itself last
    // through a power loss.
    return error_ = syncFolder(folderOf(path_));
}

}  // namespace os
