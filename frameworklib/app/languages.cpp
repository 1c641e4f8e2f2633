/*
 * Parses a separated text table into rows sorted by key and replaces bracketed keys in texts with
 * the current column's entry. The first line gives the column names, the second their display
 * names, and the rest are translations. Loading builds everything in local variables and swaps it
 * in under the exclusive lock, while readers share the lock. Each row holds one text per column
 * and the language index is clamped to the columns, so a lookup can index a row without a check.
 */
#include "frameworklib/app/languages.h"

#include <algorithm>
#include <iterator>

#include "corelib/text.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/fs/whole_file.h"

namespace {

constexpr std::string_view kSeparators = ",;";
constexpr std::wstring_view kWideSeparators = L",;";

std::wstring utf8ToWide(std::string_view text) {
    return zr::text::utf8_to_wide(text.data(), static_cast<int32_t>(text.size()));
}

// The lines as a text-mode reader with a 1024-byte line buffer gives them: CR LF read as LF, at most
// 1023 bytes per line (a longer line continues as the next one), without their LF.
std::vector<std::string> readLines(std::string_view content) {
    std::string text;
    text.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        text.push_back(content[i]);
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t lineEnd = lf == std::string::npos ? text.size() : lf + 1;
        // The LF counts towards the limit: a line of exactly 1023 characters is cut before its LF,
        // which then gives an extra empty line.
        const std::size_t end = std::min(lineEnd, at + LanguageTable::kMaxLineChunk);
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
        at = end;
    }
    return lines;
}

// Splits at runs of separators, never giving an empty piece (the header lines).
template <class String>
std::vector<String> splitNames(const String& text, std::basic_string_view<typename String::value_type> seps) {
    std::vector<String> out;
    std::size_t at = text.find_first_not_of(seps);
    while (at != String::npos) {
        const std::size_t end = text.find_first_of(seps, at);
        out.push_back(text.substr(at, end == String::npos ? String::npos : end - at));
        // When no separator followed, end is npos and this search gives npos too, which ends the
        // loop.
        at = text.find_first_not_of(seps, end);
    }
    return out;
}

// The first `count` fields of a row, each ending at the next separator; missing fields are absent.
std::vector<std::wstring> splitFields(const std::wstring& line, std::size_t count) {
    std::vector<std::wstring> fields;
    std::size_t at = 0;
    while (fields.size() < count) {
        const std::size_t end = line.find_first_of(kWideSeparators, at);
        fields.push_back(line.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        if (end == std::wstring::npos) break;
        at = end + 1;
    }
    return fields;
}

// A table row is a single line, so '|' stands for a line break inside a text.
std::wstring withLineBreaks(std::wstring text) {
    std::replace(text.begin(), text.end(), L'|', L'\n');
    return text;
}

// The key keeps a '#' suffix that the shown text loses: "Open#valve,Offen" has the key
// "Open#valve", the first text "Open" and the second "Offen". Two rows can thus share the same
// first text under different keys. An empty or absent column falls back to the first text, so
// texts always has `columns` entries.
LanguageRow translationRow(const std::string& line, std::size_t columns) {
    std::vector<std::wstring> fields = splitFields(utf8ToWide(line), columns);
    std::wstring first = fields.empty() ? std::wstring() : fields[0];
    first = withLineBreaks(first.substr(0, first.find(L'#')));
    LanguageRow row;
    // Cut from the unconverted bytes, because FindRow compares it with the bytes of the program's
    // text.
    row.key = line.substr(0, line.find_first_of(kSeparators));
    for (std::size_t j = 0; j < columns; ++j) {
        const bool given = j > 0 && j < fields.size() && !fields[j].empty();
        row.texts.push_back(given ? withLineBreaks(fields[j]) : first);
    }
    return row;
}

}  // namespace

bool LanguageTable::LoadLanguages(const std::filesystem::path& path) {
    // The same limit as the parameter files: a huge file is refused before it is read.
    const os::WholeFile file = os::readWholeFile(path, os::kMaxDataFileSize);
    if (file.status == os::FileRead::kUnreadable) {
        LogPrintf(GetLog(), 0, "%s: cannot read: %s", path.c_str(), file.error.message().c_str());
    }
    // Runs after a failed read too, so the previous table is replaced rather than kept.
    LoadLanguagesFromText(file.content);
    return file.status == os::FileRead::kOk;
}

void LanguageTable::LoadLanguagesFromText(std::string_view content) {
    const std::vector<std::string> lines = readLines(content);
    std::vector<std::string> names =
        lines.empty() ? std::vector<std::string>() : splitNames(lines[0], kSeparators);
    if (names.size() > kMaxColumns) {
        LogPrintf(GetLog(), 0, "Languages.csv: %zu columns, the columns after %d are ignored", names.size(),
                  kMaxColumns);
        names.resize(kMaxColumns);
    }
    std::vector<std::wstring> displayNames =
        lines.size() < 2 ? std::vector<std::wstring>() : splitNames(utf8ToWide(lines[1]), kWideSeparators);
    // Pads missing display names with empty ones and drops surplus ones, so that displayNames[i]
    // below is valid for every column.
    displayNames.resize(names.size());

    std::vector<std::string> keys;
    std::vector<LanguageRow> rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys.push_back("<" + names[i] + ">");
        std::wstring text = i == 0 ? displayNames[i] : displayNames[i] + L" - " + utf8ToWide(names[i]);
        text.resize(std::min(text.size(), kMaxColumnTextLength));
        // The same text goes into every column, so a language's name reads alike whichever
        // language is current.
        rows.push_back({names[i], std::vector<std::wstring>(names.size(), text)});
    }
    for (std::size_t l = 2; l < lines.size() && !names.empty(); ++l) {
        rows.push_back(translationRow(lines[l], names.size()));
    }
    // FindRow's binary search needs this order. The sort is stable and the search finds the first
    // match, so of duplicate keys the earliest in the file wins, and a language name wins over a
    // translation row.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LanguageRow& a, const LanguageRow& b) { return a.key < b.key; });

    std::unique_lock lock(mutex_);
    names_ = std::move(names);
    keys_ = std::move(keys);
    displayNames_ = std::move(displayNames);
    rows_ = std::move(rows);
    // The new table may have fewer columns than the old one. With no columns the index becomes 0,
    // which is harmless as there are then no rows either.
    language_ = std::clamp(language_.load(), 0, std::max(0, static_cast<int>(names_.size()) - 1));
}

void LanguageTable::SetLanguage(int index) {
    // A shared lock is enough because names_ is only read and language_ is atomic; it keeps a load
    // from changing the column count between the clamp and the store.
    std::shared_lock lock(mutex_);
    language_ = std::clamp(index, 0, std::max(0, static_cast<int>(names_.size()) - 1));
}

int LanguageTable::LanguageCount() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(names_.size());
}

std::vector<std::string> LanguageTable::LanguageKeys() const {
    std::shared_lock lock(mutex_);
    return keys_;
}

std::vector<std::wstring> LanguageTable::LanguageNames() const {
    std::shared_lock lock(mutex_);
    return displayNames_;
}

std::vector<LanguageRow> LanguageTable::Rows() const {
    std::shared_lock lock(mutex_);
    return rows_;
}

// Takes no lock itself: the caller must hold mutex_ for as long as it uses the returned pointer,
// since a load replaces the rows.
const LanguageRow* LanguageTable::FindRow(std::string_view key) const {
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), key,
                                     [](const LanguageRow& row, std::string_view k) { return row.key < k; });
    return it != rows_.end() && it->key == key ? &*it : nullptr;
}

// Appends to `out`, which Translate has cleared. Text outside the brackets is copied as it is, and
// one missing key is enough to turn the colour of the whole text.
uint32_t LanguageTable::TranslateKeys(std::string_view text, std::wstring& out) const {
    uint32_t colour = kTranslatedColour;
    std::shared_lock lock(mutex_);
    // Read under the lock, so the index belongs to the same table as the rows.
    const std::size_t language = static_cast<std::size_t>(Language());
    std::size_t at = 0;
    for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', at)) {
        out += utf8ToWide(text.substr(at, open - at));
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) {
            // Drops what was translated so far: "<Start> <now" comes out whole and unchanged, even
            // when "Start" is in the table.
            out = utf8ToWide(text);
            return kMissingColour;
        }
        const std::string_view key = text.substr(open + 1, close - open - 1);
        if (const LanguageRow* row = FindRow(key)) {
            out += row->texts[language];
        } else {
            // A missing key is shown itself, without its brackets but with any '#' suffix.
            out += withLineBreaks(utf8ToWide(key));
            colour = kMissingColour;
        }
        at = close + 1;
    }
    out += utf8ToWide(text.substr(at));
    return colour;
}

uint32_t LanguageTable::Translate(std::string_view text, std::wstring& out) const {
    out.clear();
    uint32_t colour = kNoKeyColour;
    if (text.find('<') == std::string_view::npos) {
        out = utf8ToWide(text);
    } else {
        colour = TranslateKeys(text, out);
    }
    // The colour is worked out in either case; with the check off the caller gets 0.
    return checkLocalization_ ? colour : 0;
}

std::wstring LanguageTable::Translate(std::string_view text) const {
    std::wstring out;
    Translate(text, out);
    return out;
}

std::string LanguageTable::StripBrackets(std::string_view text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return c != '<' && c != '>'; });
    return out;
}
