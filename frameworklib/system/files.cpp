/*
 * Lists files by wildcard or by folder tree, joins and completes paths, and flushes a file system.
 * ListFiles splits its patterns at '|', and each one passes through patternFolder, which finds the
 * folder, and MatchFileName, which tests the names in it. Each pattern's matches are sorted before
 * they join the shared result, so an optional final stable sort can build on that order. The
 * functions keep no state between calls, and most failures show as an empty or false result.
 */
#include "frameworklib/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "frameworklib/system/text_helpers.h"
#include "oslayer/fs/paths.h"

namespace fs = std::filesystem;

namespace {

bool isSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// With "*ab" and "aab" the star first takes nothing and the 'a' matches, but then 'b' meets the
// second 'a'. The star now takes one character, the match restarts at index 1 and succeeds.
bool matchWildcards(std::string_view pattern, std::string_view name) {
    // Greedy match with one backtrack point for the last '*'.
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        // A '*' in the pattern is kept out of the literal comparison, so it acts as a wildcard
        // even when the name has a '*' at that place.
        if (p < pattern.size() &&
            (pattern[p] == '?' || (pattern[p] != '*' && sameLetter(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the star stands and where its run begins, since a later mismatch
            // returns here. An earlier star need not be revisited once a later one is reached.
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The folder of a pattern ("." when it has none), with drive paths mapped and letters case-matched.
fs::path patternFolder(std::string_view pattern, std::string_view& namePattern) {
    const size_t sep = pattern.find_last_of("/\\");
    if (sep == std::string_view::npos) {
        namePattern = pattern;
        return ".";
    }
    namePattern = pattern.substr(sep + 1);
    const std::string_view folder = pattern.substr(0, sep + 1);
    return os::findCaseInsensitive(os::mapDrivePath(folder));
}

void appendMatches(std::string_view pattern, std::vector<FileListEntry>& out) {
    std::string_view namePattern;
    const fs::path folder = patternFolder(pattern, namePattern);
    std::error_code ec;
    std::vector<FileListEntry> found;
    // A folder that cannot be opened gives an end iterator through ec, so its pattern simply adds
    // nothing.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !MatchFileName(namePattern, name)) continue;
        struct stat st {};
        // stat follows symbolic links: a link to a file is listed with its target's size and time,
        // while a link to a folder or to nothing is left out.
        if (::stat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        found.push_back({name, static_cast<uint64_t>(st.st_size), static_cast<uint32_t>(st.st_mtime)});
    }
    // Directory order is unspecified, so each pattern's matches are sorted before they are
    // appended. A file matched by two patterns appears twice.
    std::sort(found.begin(), found.end(), CompareNameAscending);
    out.insert(out.end(), found.begin(), found.end());
}

void listInto(const fs::path& folder, std::vector<std::wstring>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& e : entries) {
        // A symbolic link is listed as an entry itself even when it points to a folder, which
        // keeps a link to a parent folder from causing endless recursion.
        if (e.is_symlink(ec) ? false : e.is_directory(ec)) {
            listInto(e.path(), out);
        } else {
            out.push_back(Utf8ToWide(e.path().string()));
        }
    }
}

// Serves narrow and wide text alike. Separators already present are kept: "Logs/" and "/a.txt"
// give "Logs//a.txt".
template <typename Char>
std::basic_string<Char> joinPath(std::basic_string_view<Char> folder, std::basic_string_view<Char> name) {
    if (folder.empty()) return std::basic_string<Char>(name);
    if (name.empty()) return std::basic_string<Char>(folder);
    std::basic_string<Char> joined(folder);
    if (!isSeparator(folder.back()) && !isSeparator(name.front())) joined += Char('/');
    joined += name;
    return joined;
}

}  // namespace

// This and the comparisons below must be strict, answering false for equal entries, because the
// standard sorts require it.
bool CompareOldestFirst(const FileListEntry& a, const FileListEntry& b) {
    return a.lastWrite < b.lastWrite;
}
bool CompareNewestFirst(const FileListEntry& a, const FileListEntry& b) {
    return a.lastWrite > b.lastWrite;
}
bool CompareNameAscending(const FileListEntry& a, const FileListEntry& b) {
    return a.name < b.name;
}
bool CompareNameDescending(const FileListEntry& a, const FileListEntry& b) {
    return a.name > b.name;
}
bool CompareSizeAscending(const FileListEntry& a, const FileListEntry& b) {
    return a.size < b.size;
}
bool CompareSizeDescending(const FileListEntry& a, const FileListEntry& b) {
    return a.size > b.size;
}

bool MatchFileName(std::string_view pattern, std::string_view name) {
    // "setup.*" fails on "setup" here for want of a dot, then matches below once ".*" is cut off.
    // The second try takes only names without a dot, so "a.b.*" does not match "a.b".
    if (matchWildcards(pattern, name)) return true;
    // "name.*" also takes "name", and "*.*" every name.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           matchWildcards(pattern.substr(0, pattern.size() - 2), name);
}

std::vector<FileListEntry> ListFiles(std::string_view patterns, FileListCompare compare) {
    std::vector<FileListEntry> entries;
    size_t start = 0;
    // The end of the text closes the last pattern, and start then becomes size + 1, which ends the
    // loop. Empty patterns, as in "a||b", are skipped.
    while (start <= patterns.size()) {
        size_t end = patterns.find('|', start);
        if (end == std::string_view::npos) end = patterns.size();
        const std::string_view pattern = patterns.substr(start, end - start);
        if (!pattern.empty()) appendMatches(pattern, entries);
        start = end + 1;
    }
    if (compare) std::stable_sort(entries.begin(), entries.end(), compare);
    return entries;
}

std::vector<std::wstring> ListFilesRecursive(const std::wstring& folder) {
    std::vector<std::wstring> files;
    listInto(fs::path(WideToUtf8(folder)), files);
    return files;
}

bool EnsureDirectory(std::string_view path) {
    std::error_code ec;
    const fs::path folder(path);
    fs::create_directories(folder, ec);
    // The answer rests on what exists afterwards, not on the error from creation: an existing
    // folder counts as success, a plain file of that name does not.
    return fs::is_directory(folder, ec);
}

size_t LastPathSeparator(std::string_view path) {
    const size_t backslash = path.rfind('\\');
    return backslash != std::string_view::npos ? backslash : path.rfind('/');
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    return joinPath(folder, name);
}

std::wstring JoinPathW(std::wstring_view folder, std::wstring_view name) {
    return joinPath(folder, name);
}

std::wstring MakeAbsolutePath(const std::wstring& path) {
    // An empty path is not absolute and gives the current folder itself.
    if (!path.empty() && path.front() == L'/') return path;
    std::error_code ec;
    return JoinPathW(Utf8ToWide(fs::current_path(ec).string()), path);
}

bool FlushVolume(std::string_view path) {
    // The path need not exist yet: the loop climbs to the nearest existing parent, which stands
    // for the file system to flush.
    fs::path target = os::mapDrivePath(path);
    std::error_code ec;
    while (!target.empty() && !fs::exists(target, ec)) target = target.parent_path();
    // A relative name such as "new.bin" that does not exist climbs to an empty path, so the
    // current folder takes its place.
    if (target.empty()) target = ".";
    // syncfs needs just some open descriptor on the file system, so read-only access is enough,
    // for a folder as well.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::syncfs(fd) == 0;
    ::close(fd);
    return flushed;
}
