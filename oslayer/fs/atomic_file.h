#pragma once
// Files that must survive a crash: written beside the target, flushed, renamed over it, committed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace os {

// Replaces `path` with `content` atomically: a reader sees the old file or the new one, never a
// mix. The file and its folder are flushed to the disk before it returns. The replacement keeps the
// mode of the replaced file. Temporaries of `path` that an earlier, interrupted replace left behind
// ("<file>.tmp" and six characters) are removed first; replaces of one file must not run concurrently.
// On failure the old file is untouched, the temporary is removed and the error is returned.
std::error_code replaceFileAtomically(const std::filesystem::path& path, std::string_view content);

// A write of the program's files that runs into a full disk (ENOSPC or EDQUOT) is told to the handler
// the program installs (so that the operator sees it, not only the log), once: again only after a write
// has succeeded in between (space was freed). Any thread; the handler runs on the writing thread and
// may itself write. An empty handler removes it.
void setDiskFullHandler(
    std::function<void(const std::filesystem::path& path, std::error_code error)> handler);
// How a write of `path` ended (success when `error` is empty). replaceFileAtomically and
// AtomicFileWriter report by themselves; other writers of the program's files call it.
void reportWrite(const std::filesystem::path& path, std::error_code error);

// Flushes a file's data to the disk (fsync).
std::error_code syncFile(const std::filesystem::path& path);
// Flushes a folder's entries (renames, creations) to the disk.
std::error_code syncFolder(const std::filesystem::path& folder);

// The same for content that arrives in pieces (a transfer from the network): the pieces go to the
// temporary, and the file is replaced only by Commit. A writer dropped without Commit removes its
// temporary and leaves the old file as it was.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::filesystem::path path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The temporary could be created, and no write has failed so far.
    bool ok() const { return fd_ >= 0 && !error_; }
    std::error_code error() const { return error_; }
    std::error_code Write(std::span<const uint8_t> piece);
    // Flushes the temporary and renames it over the file; the first error of the writer.
    std::error_code Commit();

  private:
    void Discard();
    std::error_code Finish();

    std::filesystem::path path_;
    std::string temp_;
    int fd_ = -1;
    std::error_code error_;
};

}  // namespace os
