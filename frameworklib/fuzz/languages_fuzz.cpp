// Reads arbitrary bytes as a "Languages.csv" file and translates texts built from the same bytes:
// nothing may crash, every row must have one text per column, and the rows must stay sorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frameworklib/app/languages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    LanguageTable table;
    table.LoadLanguagesFromText(content);
    const auto rows = table.Rows();
    const auto columns = static_cast<std::size_t>(table.LanguageCount());
    if (columns > LanguageTable::kMaxColumns) abort();
    for (const LanguageRow& row : rows) {
        if (row.texts.size() != columns) abort();
    }
    if (!std::is_sorted(rows.begin(), rows.end(),
                        [](const LanguageRow& a, const LanguageRow& b) { return a.key < b.key; })) {
        abort();
    }
    table.SetCheckLocalization(true);
    for (int language = -1; language <= static_cast<int>(columns); ++language) {
        table.SetLanguage(language);
        table.Translate(content.substr(0, 1023));
        for (const LanguageRow& row : rows) table.Translate("<" + row.key + ">");
    }
    return 0;
}
