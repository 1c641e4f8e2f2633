#pragma once
// Data files that exist but cannot be read, for the tests of every reader: a folder in the file's
// place, a file whose reads fail with EIO (a link to this process's memory file, whose first page is
// never mapped), and a pipe without a writer, whose blocking open would never return.
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace koa_test {

enum class Unreadable { kFolder, kReadError, kPipe };

inline constexpr Unreadable kUnreadableKinds[] = {Unreadable::kFolder, Unreadable::kReadError,
                                                  Unreadable::kPipe};

inline void MakeUnreadable(const std::filesystem::path& path, Unreadable how) {
    if (how == Unreadable::kFolder) {
        std::filesystem::create_directories(path / "inside");
        return;
    }
    if (how == Unreadable::kPipe) {
        ::mkfifo(path.c_str(), 0644);
        return;
    }
    std::filesystem::create_symlink("/proc/self/mem", path);
}

inline std::string UnreadableName(Unreadable how) {
    switch (how) {
        case Unreadable::kFolder:
            return "a folder in its place";
        case Unreadable::kPipe:
            return "a pipe in its place";
        case Unreadable::kReadError:
            break;
    }
    return "a read error";
}

// Whether the entry still is what MakeUnreadable made, so never replaced.
inline bool StillUnreadable(const std::filesystem::path& path, Unreadable how) {
    if (how == Unreadable::kFolder) return std::filesystem::is_directory(path / "inside");
    if (how == Unreadable::kPipe) return std::filesystem::is_fifo(path);
    return std::filesystem::is_symlink(path) && std::filesystem::read_symlink(path) == "/proc/self/mem";
}

}  // namespace koa_test
