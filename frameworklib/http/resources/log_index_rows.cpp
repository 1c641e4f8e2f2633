/*
 * Turns the two index files of the log folder into rows for the log page. ReadIndexFile loads a
 * file whole, up to a size limit; a parser then walks the text through EachLine, cuts each line at
 * its separators and appends a row only when the fields pass its checks. The rows own copies of
 * their fields, so they outlive the text they came from.
 */
#include "frameworklib/http/resources/log_index_rows.h"

#include <charconv>
#include <optional>

#include "frameworklib/app/languages.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/fs/whole_file.h"

namespace web {

namespace {

// Far beyond the index of a machine's whole life of logs.
constexpr uint64_t kMaxIndexFile = 64u << 20;

// Calls `take` with each line of the text, without its line end.
template <typename Take>
void EachLine(std::string_view text, Take take) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        take(text.substr(0, end));
        // A last line without a newline is still taken: the whole remainder is removed and the
        // loop ends. "a\nb" and "a\nb\n" both give the two lines "a" and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// A whole number that is all of the field, not negative and in range of T.
template <typename T>
std::optional<T> Count(std::string_view field) {
    T value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars also succeeds on a leading part, so the end position is compared too: "12KB",
    // "-1", an empty field and a number too large for T are refused, "0" is accepted.
    if (error != std::errc() || end != field.data() + field.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::vector<ErrorIndexRow> ParseErrorsIndex(std::string_view text) {
    std::vector<ErrorIndexRow> rows;
    EachLine(text, [&](std::string_view raw) {
        // The field views point into this string, so it has to live until the row is stored.
        const std::string line = LanguageTable::StripBrackets(raw);
        FieldSplitter split(line);
        // The time is cut at a space before any cut at a colon, so its own colons do no harm.
        // Source and part are only required to be there, not kept.
        const std::string_view file = split.Next(';'), number = split.Next(';'), date = split.Next(' '),
                               time = split.Next(' '), source = split.Next(':'), part = split.Next(':');
        const std::string_view message = split.Rest();
        if (file.empty() || number.empty() || date.empty() || time.empty() || source.empty() ||
            part.empty() || message.empty())
            return;
        rows.push_back({std::string(file), std::string(number), std::string(date), std::string(time),
                        std::string(message)});
    });
    return rows;
}

std::vector<HistoryIndexRow> ParseHistoryIndex(std::string_view text) {
    std::vector<HistoryIndexRow> rows;
    EachLine(text, [&](std::string_view line) {
        std::vector<std::string_view> fields;
        FieldSplitter split(line);
        // The first empty field ends the loop, so a line with a gap such as "a;1;;text" ends up
        // short of four fields and is dropped.
        for (std::string_view field; !(field = split.Next(';')).empty();) fields.push_back(field);
        if (!fields.empty() && fields.back().back() == '\r') fields.back().remove_suffix(1);
        if (fields.size() != 4) return;
        const auto size = Count<int64_t>(fields[1]);
        const auto errors = Count<int32_t>(fields[2]);
        if (!size || !errors) return;
        rows.push_back({std::string(fields[0]), *size, *errors, std::string(fields[3])});
    });
    return rows;
}

std::string ReadIndexFile(const std::filesystem::path& path) {
    os::WholeFile file = os::readWholeFile(path, kMaxIndexFile);
    if (file.status == os::FileRead::kUnreadable)
        LogPrintf(GetLog(), 0, "Log index '%s' cannot be read: %s", path.c_str(),
                  file.error.message().c_str());
    return std::move(file.content);
}

}  // namespace web
