/*
 * Performs file and directory operations on wide-character paths through Boost.Filesystem and, for
 * copying, plain POSIX calls. Paths pass through to_fs() on the way in and from_fs() on the way
 * out. The public functions that answer bool do their work inside guarded(), directly or through
 * walk_directory(), so a failure arrives as false without a reason; disk_space() instead lets the
 * library's exceptions through. Listing runs from list_files() over walk_directory() to
 * DirectoryWalk, and rename_path() falls back to copying when the target is on another volume.
 */
#include "corelib/utils/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "corelib/text.h"

namespace zr::utils {
namespace {

namespace bfs = boost::filesystem;
using boost::system::error_code;

// Both slashes count as separators, so "logs\a" and "logs/a" name the same file.
bfs::path to_fs(const std::wstring& path) {
    std::wstring portable = path;
    std::replace(portable.begin(), portable.end(), L'\\', L'/');
    return bfs::path(text::wide_to_utf8(portable.c_str(), static_cast<int32_t>(portable.size())));
}

std::wstring from_fs(const bfs::path& path) {
    const std::string& native = path.native();
    return text::utf8_to_wide(native.c_str(), static_cast<int32_t>(native.size()));
}

// With the error code a missing path gives a "not found" status instead of an exception. Links are
// followed, so a link whose target is missing counts as not existing.
bfs::file_status status_of(const std::wstring& path) {
    error_code ec;
    return bfs::status(to_fs(path), ec);
}

// Runs an operation of the file-system library; any exception it throws answers false.
template <class Operation>
bool guarded(Operation&& operation) noexcept {
    // The function is noexcept: an exception not derived from std::exception ends the process.
    // Callbacks given to a walk fall under this rule too.
    try {
        return operation();
    } catch (const std::exception&) {
        return false;
    }
}

// Device and inode of a directory, to notice a link that leads back into a directory that is
// being listed already.
using DirectoryId = std::pair<dev_t, ino_t>;

// Walks depth first, with level() and entries() calling each other for each subdirectory. The
// predicates are held by reference, so the object must not outlive the arguments it was built
// from.
class DirectoryWalk {
  public:
    DirectoryWalk(const bfs::path& top, const PathPredicate& filter, const PathPredicate& visit,
                  bool recursive)
        : top_(top), filter_(filter), visit_(visit), recursive_(recursive) {}

    bool run() { return level(bfs::path()); }

  private:
    bool level(const bfs::path& relative) {
        const bfs::path directory = relative.empty() ? top_ : top_ / relative;
        struct stat info {};
        if (::stat(directory.c_str(), &info) != 0) return false;
        const DirectoryId id{info.st_dev, info.st_ino};
        if (!open_.insert(id).second) return true;  // a link loop: already being listed
        const bool done = entries(directory, relative);
        // The set holds just the chain of directories now being listed. A directory reached again
        // through a separate link is therefore listed again, while a link to one of its own
        // parents is not followed.
        open_.erase(id);
        return done;
    }

    bool entries(const bfs::path& directory, const bfs::path& relative) {
        for (const bfs::directory_entry& entry : bfs::directory_iterator(directory)) {
            // Paths are rebuilt from the top directory, so the visitor sees them beginning with
            // the directory the caller gave.
            const bfs::path entryRelative = relative / entry.path().filename();
            const std::wstring full = from_fs(top_ / entryRelative);
            // The filter decides only what is visited; a rejected directory is still entered when
            // the walk is recursive. An empty filter accepts everything, and a visitor that
            // answers false ends the whole walk.
            if ((!filter_ || filter_(full)) && visit_ && !visit_(full)) return false;
            error_code ec;
            // An entry whose type cannot be read counts as no directory and is passed over. A
            // subdirectory that fails in level() ends the walk with false.
            if (recursive_ && bfs::is_directory(entry.path(), ec) && !level(entryRelative)) return false;
        }
        return true;
    }

    const bfs::path top_;
    const PathPredicate& filter_;
    const PathPredicate& visit_;
    const bool recursive_;
    std::set<DirectoryId> open_;
};

// The path completed against the working directory, as its components with "." and ".."
// resolved.
std::vector<std::string> components(const std::wstring& path) {
    std::vector<std::string> parts;
    for (const bfs::path& part : bfs::absolute(to_fs(path))) {
        const std::string& name = part.native();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") {
            // ".." at the root stays at the root. The resolution is textual: links are not
            // followed, so "/a/link/.." becomes "/a" wherever the link leads.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(name);
        }
    }
    return parts;
}

bool is_separator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Writes all of the buffer; false on a write error.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop goes on with the rest; an
        // interrupted call is simply repeated.
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Copies the bytes from one descriptor to the other; false on a read or write error.
bool copy_bytes(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    }
}

// Copies a regular file with plain reads and writes (the library's copy does not cross file
// systems on every kernel). The target is created new (exclusive) or replaced, gets the
// source's permission bits, and is removed again when the copy fails half way.
bool copy_regular_file(const bfs::path& from, const bfs::path& to, bool replace) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info {};
    // The type and mode are read from the open descriptor, so they belong to the very file being
    // copied. Anything but a regular file is refused before the target is touched.
    const int out = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode)
                        ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL),
                                 info.st_mode & 07777)
                        : -1;
    // Returns ahead of the unlink below, so an existing target that O_EXCL refused is left in
    // place.
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The mode given to open() is reduced by the umask and ignored for an existing file. With
    // umask 022 a source of 0666 would become 0644, so the bits are set again here.
    bool copied = copy_bytes(in, out) && ::fchmod(out, info.st_mode & 07777) == 0;
    // close() stands first so that it runs even after a failed copy; it can also report a delayed
    // write error.
    copied = ::close(out) == 0 && copied;
    ::close(in);
    if (!copied) ::unlink(to.c_str());
    return copied;
}

// Moves a regular file to another volume: a copy beside the target, renamed over it, then the
// source removed. The target is never left half written.
bool move_file_across_volumes(const bfs::path& from, const bfs::path& to) {
    // Lying in the target's own directory, the copy is on the same volume, and the rename can
    // replace the target in one step. A leftover file of this name is overwritten.
    bfs::path temporary = to;
    temporary += ".moving";
    if (!copy_regular_file(from, temporary, true)) return false;
    error_code ec;
    bfs::rename(temporary, to, ec);
    if (ec) {
        bfs::remove(temporary, ec);
        return false;
    }
    // If the source cannot be removed the answer is false, although the target is already
    // complete; both files then exist.
    bfs::remove(from, ec);
    return !ec;
}

}  // namespace

bool exists(const std::wstring& path) {
    return guarded([&] { return bfs::exists(status_of(path)); });
}

bool is_directory(const std::wstring& path) {
    return guarded([&] { return bfs::is_directory(status_of(path)); });
}

bool is_regular_file(const std::wstring& path) {
    return guarded([&] { return bfs::is_regular_file(status_of(path)); });
}

bool create_directory(const std::wstring& path) {
    return guarded([&] {
        error_code ec;
        // False also when the directory already exists, which is why create_directories() checks
        // again with is_directory().
        return bfs::create_directory(to_fs(path), ec) && !ec;
    });
}

bool create_directories(const std::wstring& path) {
    return guarded([&] {
        std::vector<bfs::path> chain;  // the path and its parents, longest first
        // "a/b/c" gives a/b/c, a/b, a; the loop below runs backwards so that each parent exists
        // before its child. An empty path gives an empty chain and the answer true.
        for (bfs::path p = to_fs(path); !p.empty(); p = p.parent_path()) chain.push_back(p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const std::wstring step = from_fs(*it);
            if (is_directory(step)) continue;
            // Another thread or process may create it in between: that is success too.
            if (!create_directory(step) && !is_directory(step)) return false;
        }
        return true;
    });
}

bool copy_file(const std::wstring& from, const std::wstring& to) {
    // The false argument selects exclusive creation: an existing target makes the copy fail.
    return guarded([&] { return copy_regular_file(to_fs(from), to_fs(to), false); });
}

bool rename_path(const std::wstring& from, const std::wstring& to) {
    return guarded([&] {
        error_code ec;
        bfs::rename(to_fs(from), to_fs(to), ec);
        // A rename cannot cross volumes. The fallback handles regular files only, so moving a
        // directory to another volume answers false.
        if (ec == boost::system::errc::cross_device_link)
            return move_file_across_volumes(to_fs(from), to_fs(to));
        return !ec;
    });
}

bool remove_path(const std::wstring& path) {
    return guarded([&] {
        error_code ec;
        // A missing path answers false here, whereas remove_all() counts it as success. A
        // directory must be empty.
        return bfs::remove(to_fs(path), ec) && !ec;
    });
}

bool remove_all(const std::wstring& path) {
    return guarded([&] {
        error_code ec;
        bfs::remove_all(to_fs(path), ec);
        return !ec;
    });
}

std::wstring current_path() {
    try {
        return from_fs(bfs::current_path());
    } catch (const std::exception&) {
        return {};
    }
}

bool set_current_path(const std::wstring& path) {
    return guarded([&] {
        error_code ec;
        bfs::current_path(to_fs(path), ec);
        return !ec;
    });
}

std::wstring join_path(const std::wstring& base, const std::wstring& tail) {
    if (tail.empty()) return base;
    // "a" and "b" give "a/b", but "C:" and "b" give "C:b". An empty base leaves the tail
    // unchanged.
    const bool baseEnds = base.empty() || is_separator(base.back()) || base.back() == L':';
    return baseEnds || is_separator(tail.front()) ? base + tail : base + L'/' + tail;
}

bool is_within(const std::wstring& first, const std::wstring& second) {
    return guarded([&] {
        const std::vector<std::string> outer = components(first);
        const std::vector<std::string> inner = components(second);
        // Comparing whole components keeps "/data/ab" out of "/data/a", and a path lies within
        // itself. The size test must come first, because std::equal reads as many inner components
        // as there are outer ones.
        return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
    });
}

DiskSpace disk_space(const std::wstring& path) {
    const bfs::space_info info = bfs::space(to_fs(path));
    DiskSpace space;
    space.capacity = info.capacity;
    space.free = info.free;
    space.available = info.available;
    // The difference is taken only when both numbers are known; otherwise the field keeps its
    // default.
    if (space.capacity != DiskSpace::kUnknown && space.free != DiskSpace::kUnknown) {
        space.used = space.capacity - space.free;
    }
    return space;
}

bool list_files(const std::wstring& directory, FileList& files, const PathPredicate& filter, bool recursive) {
    // Earlier contents are dropped even if the walk then fails, and a failed walk leaves the
    // entries found so far. Directories are listed too unless the filter rejects them.
    files.clear();
    const PathPredicate add = [&](const std::wstring& path) {
        files.push_back(path);
        return true;
    };
    return walk_directory(directory, add, filter, recursive);
}

bool walk_directory(const std::wstring& directory, const PathPredicate& visitor, const PathPredicate& filter,
                    bool recursive) {
    // The walk object lives only within this expression, so its references to the predicates stay
    // valid.
    return guarded([&] { return DirectoryWalk(to_fs(directory), filter, visitor, recursive).run(); });
}

}  // namespace zr::utils
