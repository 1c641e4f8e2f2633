#pragma once
// Data files that exist and open but cannot be read, for the tests of every reader: a folder in the
// file's place, and a file whose reads fail with EIO (a link to this process's memory file, whose
// first page is never mapped). Neither fails at the open, whoever runs the test.
#include <filesystem>
#include <string>

namespace koa_test {

enum class Unreadable { kFolder, kReadError };

inline constexpr Unreadable kUnreadableKinds[] = {Unreadable::kFolder, Unreadable::kReadError};

inline void MakeUnreadable(const std::filesystem::path& path, Unreadable how) {
    if (how == Unreadable::kFolder) {
        std::filesystem::create_directories(path / "inside");
        return;
    }
    std::filesystem::create_symlink("/proc/self/mem", path);
}

inline std::string UnreadableName(Unreadable how) {
    return how == Unreadable::kFolder ? "a folder in its place" : "a read error";
}

// Whether the entry still is what MakeUnreadable made, so never replaced.
inline bool StillUnreadable(const std::filesystem::path& path, Unreadable how) {
    if (how == Unreadable::kFolder) return std::filesystem::is_directory(path / "inside");
    return std::filesystem::is_symlink(path) && std::filesystem::read_symlink(path) == "/proc/self/mem";
}

}  // namespace koa_test
