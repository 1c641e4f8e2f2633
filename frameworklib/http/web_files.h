#pragma once
// The static web files: the folder "Http" in the working directory, else "Http" in the framework data
// folder. A name never reaches outside these folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A file's bytes and a terminating NUL; empty (size 0) when the file was not found.
struct WebFile {
    std::string data;
    int32_t size = 0;
};

// The file `name` ("css/site.css" or "/css/site.css") of the web folders: the working directory's
// first, then the framework data folder's. Nothing when it is in neither, is a directory, or the name
// holds a ".." segment or a backslash or leads outside the folder.
std::optional<std::filesystem::path> FindWebFile(std::string_view name);

// The whole file; nothing when it cannot be read.
std::optional<std::string> ReadWebFile(const std::filesystem::path& path);

// FindWebFile and ReadWebFile together; empty when either fails.
WebFile LoadWebFile(std::string_view name);

// The Content-Type of a static file by the exact text after the last '.'; null when there is none.
const char* WebContentType(std::string_view path);
