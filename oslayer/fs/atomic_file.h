#pragma once
// Files that must survive a crash: written beside the target, flushed, renamed over it, committed.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace os {

// Replaces `path` with `content` atomically: a reader sees the old file or the new one, never a
// mix. The file and its folder are flushed to the disk before it returns. The replacement keeps the
// mode of the replaced file. Temporaries of `path` that an earlier, interrupted replace left behind
// ("<file>.tmp" and six characters) are removed first; replaces of one file must not run concurrently.
// On failure the old file is untouched, the temporary is removed and the error is returned.
std::error_code replaceFileAtomically(const std::filesystem::path& path, std::string_view content);

// Flushes a file's data to the disk (fsync).
std::error_code syncFile(const std::filesystem::path& path);
// Flushes a folder's entries (renames, creations) to the disk.
std::error_code syncFolder(const std::filesystem::path& folder);

}  // namespace os
