#pragma once
// Paths of the original's drives and case-insensitive file look-up.
#include <filesystem>
#include <string>
#include <string_view>

namespace os {

// Folder that stands for drive C: $KOA_DRIVE_ROOT, else "<working directory>/drive_c".
std::filesystem::path driveRoot();

// Maps a drive path of the original ("C:/Updates", "C:\\Windows\\Fonts") to a folder under the drive
// root; other drives go to sibling folders "drive_<letter>". A path without a drive letter is
// returned with its backslashes turned into slashes.
std::filesystem::path mapDrivePath(std::string_view path);

// Finds an existing file whose path equals `path` when letters are compared without case, one
// component at a time ("logs/errors.index" finds "Logs/errors.index"). Returns the existing spelling,
// or `path` unchanged when nothing matches.
std::filesystem::path findCaseInsensitive(const std::filesystem::path& path);

}  // namespace os
