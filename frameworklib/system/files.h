#pragma once
// File listing, path joining and volume flushing of the framework's system helpers. Paths use '/';
// '\' is recognised as a separator as well, and drive paths ("C:/Updates") map to their folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FileListEntry {
    std::string name;        // bare file name
    uint64_t size = 0;       // bytes
    uint32_t lastWrite = 0;  // seconds since 1970
};

using FileListCompare = bool (*)(const FileListEntry& a, const FileListEntry& b);
bool CompareOldestFirst(const FileListEntry& a, const FileListEntry& b);
bool CompareNewestFirst(const FileListEntry& a, const FileListEntry& b);
bool CompareNameAscending(const FileListEntry& a, const FileListEntry& b);  // byte-wise, unsigned
bool CompareNameDescending(const FileListEntry& a, const FileListEntry& b);
bool CompareSizeAscending(const FileListEntry& a, const FileListEntry& b);
bool CompareSizeDescending(const FileListEntry& a, const FileListEntry& b);

// The files matching any of the '|'-separated patterns ("Logs/*.log|*.par"): a folder part and a name
// with the wildcards '*' and '?', matched without regard to case. Folders and names beginning with '.'
// are left out. Matches of each pattern come in name order, the patterns in their order; with
// `compare` the whole list is sorted by it (equal entries keep that order). Empty when nothing matches.
std::vector<FileListEntry> ListFiles(std::string_view patterns, FileListCompare compare = nullptr);

// Whether `name` matches the wildcard pattern ('*' any run, '?' one character; case ignored; a final
// ".*" also matches names without an extension).
bool MatchFileName(std::string_view pattern, std::string_view name);

// Every file below `folder`, depth first: a subfolder's files come at the subfolder's place in name
// order. Symbolic links to folders are not followed.
std::vector<std::wstring> ListFilesRecursive(const std::wstring& folder);

// True when the folder exists or could be created, with its parents.
bool EnsureDirectory(std::string_view path);

// Position of the last '\' in the path, else of the last '/'; npos when there is none.
size_t LastPathSeparator(std::string_view path);

// The folder and the name joined by one '/' (none added when one of them already has a separator
// there); an empty folder gives the name, an empty name the folder.
std::string JoinPath(std::string_view folder, std::string_view name);
std::wstring JoinPathW(std::wstring_view folder, std::wstring_view name);

// A relative path joined to the current folder; an absolute one unchanged.
std::wstring MakeAbsolutePath(const std::wstring& path);

// Writes the buffered data of the file system that holds `path` (a drive path like "C:" maps to its
// folder) to the disk. False when no part of the path exists or the flush failed.
bool FlushVolume(std::string_view path);
