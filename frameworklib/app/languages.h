#pragma once
// The language table and translatable texts. A text the program shows is English with the parts to
// be translated in angle brackets; each such part is a key of the table read from "Languages.csv".
// Translate replaces each key by its text in the current language.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

// One translation row: the key and the text of each language column.
struct LanguageRow {
    std::string key;                  // 8-bit, compared byte by byte
    std::vector<std::wstring> texts;  // one per column
};

class LanguageTable {
  public:
    static constexpr int kMaxColumns = 25;
    static constexpr std::size_t kMaxLineChunk = 1023;  // longer lines are read as several lines
    static constexpr std::size_t kMaxColumnTextLength = 79;

    // Colours of Translate under the localisation check (0x00BBGGRR).
    static constexpr uint32_t kTranslatedColour = 0x010101;  // every key found
    static constexpr uint32_t kMissingColour = 0x0000FF;     // a key missing or a bracket not closed
    static constexpr uint32_t kNoKeyColour = 0x0064A0;       // the text has no key at all

    // Reads the table from the file; a file that is missing, cannot be read or is larger than the
    // parameter files may be leaves the table empty (false). An unreadable file is logged.
    bool LoadLanguages(const std::filesystem::path& path = "Languages.csv");
    // Reads the table from the content of a "Languages.csv" file.
    void LoadLanguagesFromText(std::string_view content);

    // Selects the current language column, limited to the columns there are.
    void SetLanguage(int index);
    int Language() const { return language_.load(std::memory_order_relaxed); }
    int LanguageCount() const;
    // "<name>" per column: a translatable text showing the column's display name.
    std::vector<std::string> LanguageKeys() const;
    std::vector<std::wstring> LanguageNames() const;
    std::vector<LanguageRow> Rows() const;

    // The command line's "-check_localization": Translate then reports its colour.
    void SetCheckLocalization(bool on) { checkLocalization_ = on; }
    bool CheckLocalization() const { return checkLocalization_; }

    // Writes the translation of `text` (8-bit code page) into `out`; returns the colour when the
    // localisation check is on, else 0.
    uint32_t Translate(std::string_view text, std::wstring& out) const;
    std::wstring Translate(std::string_view text) const;

    // The text without any '<' or '>'.
    static std::string StripBrackets(std::string_view text);

  private:
    const LanguageRow* FindRow(std::string_view key) const;
    uint32_t TranslateKeys(std::string_view text, std::wstring& out) const;

    mutable std::shared_mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> keys_;
    std::vector<std::wstring> displayNames_;
    std::vector<LanguageRow> rows_;
    std::atomic<int> language_{0};
    std::atomic<bool> checkLocalization_{false};
};
