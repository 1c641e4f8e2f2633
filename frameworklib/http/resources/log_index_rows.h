#pragma once
// The rows of the log folder's index files as the log page shows them: "errors.index" (one logged line
// with "SetError:" each: log file;line index;date time source: part: message) and "history.index" (one
// closed log file each: file;size;errors;description). Lines not of that form are left out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct ErrorIndexRow {
    std::string file;
    std::string line;  // the line's index in the log file
    std::string date;
    std::string time;
    std::string message;
};

struct HistoryIndexRow {
    std::string file;
    int64_t size = 0;    // bytes
    int32_t errors = 0;  // its lines with "SetError:"
    std::string description;
};

// In file order. The angle brackets of language keys are taken out of the error lines.
std::vector<ErrorIndexRow> ParseErrorsIndex(std::string_view text);
std::vector<HistoryIndexRow> ParseHistoryIndex(std::string_view text);

// The text of an index file: empty when it is missing, and, said on the log, when it cannot be read (no
// regular file, a read error, larger than any index).
std::string ReadIndexFile(const std::filesystem::path& path);

}  // namespace web
