#pragma once
// Reading a whole data file into memory. Every failure is an answer, never an exception: a file that
// exists but cannot be read (a folder in its place, a read error, more bytes than the caller allows)
// is told apart from a missing one, so that callers never replace such a file with defaults.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace os {

// Far beyond any data file of the framework (parameter groups, accounts, languages, text tables).
inline constexpr uint64_t kMaxDataFileSize = 16u << 20;

enum class FileRead {
    kOk,
    kMissing,     // nothing of that name exists
    kUnreadable,  // it exists, but is no regular file, fails to read or is larger than allowed
};

struct WholeFile {
    FileRead status = FileRead::kMissing;
    std::string content;    // the bytes read; empty unless kOk
    std::error_code error;  // why it is missing or unreadable (EFBIG when too large)
};

// Reads the whole file at `path` (a link is followed), at most `maxSize` bytes.
WholeFile readWholeFile(const std::filesystem::path& path, uint64_t maxSize = kMaxDataFileSize);

// Opens `path` with the open(2) `flags` (O_RDONLY, O_RDWR, O_WRONLY with O_CREAT, O_APPEND ...) as a
// regular file only, never waiting on a pipe or a device in its place: the descriptor (blocking, close
// on exec), or -1 with `error` set (EISDIR for a folder, EINVAL for anything else that is no regular
// file). For readers that cannot take the whole file at once.
int openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error);

}  // namespace os
