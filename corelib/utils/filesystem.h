#pragma once
// File-system helpers over Boost.Filesystem. Paths are wide texts; on this platform they are
// handed to the file system as UTF-8, with '\' taken as a separator like '/'. Every function
// except disk_space turns the file system's errors into a false or empty answer.
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "corelib/memory/allocator.h"

namespace zr::utils {

struct DiskSpace {
    static constexpr uint64_t kUnknown = UINT64_MAX;
    uint64_t capacity = kUnknown;   // size of the volume in bytes
    uint64_t free = kUnknown;       // free bytes
    uint64_t available = kUnknown;  // bytes available to the calling user
    uint64_t used = kUnknown;       // capacity - free, when both are known
};

using FileList = std::list<std::wstring, memory::StdAllocator<std::wstring>>;
// Filters and visitors take a full path; an empty one stands for "none".
using PathPredicate = std::function<bool(const std::wstring&)>;

bool exists(const std::wstring& path);
bool is_directory(const std::wstring& path);
bool is_regular_file(const std::wstring& path);

// True only when the directory was created by this call.
bool create_directory(const std::wstring& path);
// Makes every directory of the path exist; true for an empty path. False when something that is
// not a directory stands in the way or a directory cannot be created.
bool create_directories(const std::wstring& path);

// Copies one file; false when the target exists already (it is left as it was) or on any error
// (a partly written target is removed).
bool copy_file(const std::wstring& from, const std::wstring& to);
// Renames, replacing an existing target file; a file may move to another volume.
bool rename_path(const std::wstring& from, const std::wstring& to);
// Removes one file or empty directory; false when nothing was there or on error.
bool remove_path(const std::wstring& path);
// Removes the path and everything below it; true also when nothing was there.
bool remove_all(const std::wstring& path);

std::wstring current_path();  // empty on error
bool set_current_path(const std::wstring& path);

// base + "/" + tail; the separator is left out when the tail is empty (result: base), the base is
// empty or ends in '/', '\' or ':', or the tail begins with '/' or '\'.
std::wstring join_path(const std::wstring& base, const std::wstring& tail);

// True when the second path, completed against the working directory, is the first path or lies
// below it: whole path components compared with case, after "." and ".." are resolved.
bool is_within(const std::wstring& first, const std::wstring& second);

// Throws boost::filesystem::filesystem_error on failure.
DiskSpace disk_space(const std::wstring& path);

// The entries below the directory in pre-order (each directory before its contents), the full
// paths accepted by the filter. With recursive set every sub-directory is entered, including
// those the filter refused; a directory already being listed (a link loop) is not entered again.
// False when the directory does not exist or on any error.
bool list_files(const std::wstring& directory, FileList& files, const PathPredicate& filter, bool recursive);
// Like list_files, calling the visitor in place of adding to a list; a visitor answer of false
// ends the walk and makes it answer false.
bool walk_directory(const std::wstring& directory, const PathPredicate& visitor, const PathPredicate& filter,
                    bool recursive);

}  // namespace zr::utils
