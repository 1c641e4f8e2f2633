// Arbitrary bytes as "errors.index" and as "history.index", read into the rows of the log page. Every row
// has all its fields, none reaches past its line, and sizes and error counts are whole numbers of bytes
// and lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frameworklib/http/resources/log_index_rows.h"

namespace {

bool OnOneLine(std::string_view field) {
    return !field.empty() && field.find('\n') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const web::ErrorIndexRow& row : web::ParseErrorsIndex(text)) {
        for (std::string_view field : {row.file, row.line, row.date, row.time, row.message})
            if (!OnOneLine(field) || field.find_first_of("<>") != std::string_view::npos) __builtin_trap();
        if (row.file.find(';') != std::string::npos) __builtin_trap();
    }
    for (const web::HistoryIndexRow& row : web::ParseHistoryIndex(text)) {
        if (!OnOneLine(row.file) || row.file.find(';') != std::string::npos) __builtin_trap();
        if (row.size < 0 || row.errors < 0 || row.description.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
