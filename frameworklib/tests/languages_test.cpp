/*
 * Checks how a LanguageTable is filled from separated text and how it turns texts with keys in
 * angle brackets into wide text. Most tests follow one path: load a table from a file or a string,
 * choose a column with SetLanguage, then compare both the text from Translate and the colour it
 * returns. The choice has to follow the load, because SetLanguage limits the index to the columns
 * present. Failed or trimmed loads are also checked through the shared log, whose newest entry is
 * read straight after the load.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "frameworklib/app/languages.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

const std::string kFixture = koa_test::SourcePath("frameworklib/tests/data/Languages.csv");

// GoogleTest builds a new object for each test, so a language or check setting changed in one test
// does not reach the next.
class Languages : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on with an empty
        // table.
        ASSERT_TRUE(table_.LoadLanguages(kFixture));
        // With the check off, Translate returns 0 instead of a colour, and the colour comparisons
        // would fail.
        table_.SetCheckLocalization(true);
    }
    LanguageTable table_;
};

TEST_F(Languages, FixtureColumnsAndRowsInByteOrder) {
    // The key column counts too: column 0 holds the keys, and 1 to 3 are English, French and
    // German.
    EXPECT_EQ(table_.LanguageCount(), 4);
    EXPECT_EQ(table_.LanguageKeys(),
              (std::vector<std::string>{"<Key>", "<English>", "<French>", "<German>"}));
    EXPECT_EQ(table_.LanguageNames(),
              (std::vector<std::wstring>{L"Keys", L"English", L"Français", L"Deutsch"}));
    std::vector<std::string> keys;
    // As signed bytes 0xC3 would be -61 and put the last key first.
    for (const LanguageRow& row : table_.Rows()) keys.push_back(row.key);
    // Bytes compared unsigned: the UTF-8 key "Ärger" sorts after every ASCII key.
    EXPECT_EQ(keys, (std::vector<std::string>{"Apple", "Door open|Close it#two lines", "Driver fault!",
                                              "English", "Enter password", "French", "German", "Key",
                                              "Only the key", "Zebra", "\xc3\x84rger"}));
}

TEST_F(Languages, TranslateInTwoLanguagesAndMissingKeys) {
    struct Case {
        int language;
        const char* text;
        const wchar_t* expected;
        uint32_t colour;
    };
    // Each bracketed key is replaced on its own and the text between stays, so in the third case
    // the second '!' at the end is the literal one after the bracket. A single missing key gives
    // the whole text the missing colour, even beside a translated one.
    const Case cases[] = {
        {2, "<Enter password>", L"Entrer le mot de passe", LanguageTable::kTranslatedColour},
        {3, "<Enter password>", L"Passwort eingeben", LanguageTable::kTranslatedColour},
        {3, "<Enter password>: <Driver fault!>!", L"Passwort eingeben: Antriebsfehler!!",
         LanguageTable::kTranslatedColour},
        {0, "<Enter password>", L"Enter password", LanguageTable::kTranslatedColour},
        // An empty field shows the key; missing fields too.
        {2, "<Driver fault!>", L"Driver fault!", LanguageTable::kTranslatedColour},
        {3, "<Only the key>", L"Only the key", LanguageTable::kTranslatedColour},
        {3, "<Apple>", L"Apple", LanguageTable::kTranslatedColour},
        // '|' becomes a line break in the table; the comment after '#' is not shown but is part of the key.
        {0, "<Door open|Close it#two lines>", L"Door open\nClose it", LanguageTable::kTranslatedColour},
        {2, "<Door open|Close it#two lines>", L"Porte ouverte\nFermez-la", LanguageTable::kTranslatedColour},
        // Fields after the last column are ignored; ',' separates as ';' does.
        {2, "<Zebra>", L"Zèbre", LanguageTable::kTranslatedColour},
        {3, "<\xc3\x84rger>", L"Ärger", LanguageTable::kTranslatedColour},
        // Column names are keys too.
        {3, "<French>", L"Français - French", LanguageTable::kTranslatedColour},
        {1, "<Key>", L"Keys", LanguageTable::kTranslatedColour},
        // A missing key shows itself with line breaks; literal text keeps its '|'.
        {2, "x|<No such key|second line>", L"x|No such key\nsecond line", LanguageTable::kMissingColour},
        {2, "<Enter password> <Nope>", L"Entrer le mot de passe Nope", LanguageTable::kMissingColour},
        // A bracket not closed: the whole text unchanged.
        {2, "<Enter password> <open", L"<Enter password> <open", LanguageTable::kMissingColour},
        // No key at all; literal text is UTF-8, as every narrow text in memory.
        {2, "caf\xc3\xa9 \xe2\x82\xac", L"café €", LanguageTable::kNoKeyColour},
        {2, "\xc3\xa9<Zebra>", L"éZèbre", LanguageTable::kTranslatedColour},
        {2, "<Gr\xc3\xbc\xc3\x9f Gott>", L"Grüß Gott", LanguageTable::kMissingColour},
    };
    for (const Case& c : cases) {
        table_.SetLanguage(c.language);
        // Old content shows that Translate replaces the output and does not append to it, also
        // when the text has no key.
        std::wstring out = L"stale";
        EXPECT_EQ(table_.Translate(c.text, out), c.colour) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    table_.SetCheckLocalization(false);
    std::wstring out;
    EXPECT_EQ(table_.Translate("<Nope>", out), 0u);
    EXPECT_EQ(table_.Translate("plain", out), 0u);
}

TEST_F(Languages, SetLanguageIsLimitedToTheColumns) {
    // With four columns the highest index is 3, so 7 becomes 3 and -1 becomes 0.
    table_.SetLanguage(7);
    EXPECT_EQ(table_.Language(), 3);
    table_.SetLanguage(-1);
    EXPECT_EQ(table_.Language(), 0);
    LanguageTable empty;
    // Without columns the highest index would be -1; the lower limit of 0 has to win.
    empty.SetLanguage(5);
    EXPECT_EQ(empty.Language(), 0);
}

TEST(LanguageFile, MissingFileLeavesAnEmptyTable) {
    LanguageTable table;
    EXPECT_FALSE(table.LoadLanguages("no-such-folder/Languages.csv"));
    table.SetCheckLocalization(true);
    std::wstring out;
    EXPECT_EQ(table.Translate("<Driver fault!|Call service>", out), LanguageTable::kMissingColour);
    EXPECT_EQ(out, L"Driver fault!\nCall service");
}

// A file that exists but cannot be read, or is larger than the parameter files may be, leaves an
// empty table, is logged and the program goes on.
TEST(LanguageFile, UnreadableOrHugeFileLeavesAnEmptyTable) {
    // The process id keeps test programs running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("koa-lang-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path huge = folder / "huge.csv";
    // The file starts as a valid table, so its size is the reason for the refusal.
    std::filesystem::copy_file(kFixture, huge);
    std::filesystem::resize_file(huge, os::kMaxDataFileSize + 1);  // sparse: nothing is allocated
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string reason;
    };
    std::vector<Case> cases{{"huge", huge, "File too large"}};
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        // The list already holds the huge file, so the numbers start at 1 and each path is
        // different.
        const std::filesystem::path path = folder / ("Languages-" + std::to_string(cases.size()) + ".csv");
        koa_test::MakeUnreadable(path, how);
        const char* reason = how == koa_test::Unreadable::kFolder ? "Is a directory"
                             : how == koa_test::Unreadable::kPipe ? "Invalid argument"  // no regular file
                                                                  : "Input/output error";
        cases.push_back({koa_test::UnreadableName(how), path, reason});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageTable table;
        // Filled first, so that a count of 0 below proves that a failed load drops the earlier
        // contents.
        table.LoadLanguagesFromText("Key;English\nKeys;English\nA;a\n");
        EXPECT_FALSE(table.LoadLanguages(c.path));
        EXPECT_EQ(table.LanguageCount(), 0);
        ZRFlog::LogEntry entry;
        // Posted() is one past the newest entry, so nothing else may log between the load and this
        // read.
        ASSERT_TRUE(GetLog()->ReadEntry(GetLog()->Posted() - 1, entry));
        EXPECT_EQ(std::string(entry.text), c.path.string() + ": cannot read: " + c.reason);
    }
    std::filesystem::remove_all(folder);
}

TEST(LanguageFile, CrLfLinesLongLinesAndTooManyColumns) {
    std::string header;
    // Gives L0 to L26, which is 27 columns: the table keeps 25, while the log entry names the full
    // number.
    for (int i = 0; i < 27; ++i) header += "L" + std::to_string(i) + ";";
    // 5 + 1100 = 1105 bytes, so the first 1023 make one line and the remaining 82 'x' become a key
    // without fields.
    const std::string longLine = "Long;" + std::string(1100, 'x');
    LanguageTable table;
    const uint32_t posted = GetLog()->Posted();
    table.LoadLanguagesFromText(header + "\r\nNames\r\nA;a1;a2\r\n" + longLine + "\n");
    EXPECT_EQ(table.LanguageCount(), 25);
    ASSERT_GT(GetLog()->Posted(), posted);
    ZRFlog::LogEntry entry;
    ASSERT_TRUE(GetLog()->ReadEntry(GetLog()->Posted() - 1, entry));
    EXPECT_NE(std::string(entry.text).find("27 columns"), std::string::npos) << entry.text;

    // Column 2 is the last field of the row "A", where a leftover CR would show, and is absent
    // from the row "Long", which therefore falls back to its key.
    table.SetLanguage(2);
    EXPECT_EQ(table.Translate("<A>"), L"a2");  // no CR left in the last field
    EXPECT_EQ(table.Translate("<Long>"), L"Long");
    // The line is read as 1023 bytes and then the rest as a line of its own.
    EXPECT_EQ(table.Translate("<" + std::string(1105 - 1023, 'x') + ">"), std::wstring(1105 - 1023, L'x'));
    EXPECT_EQ(table.Translate("<L1>"), L" - L1");  // no display name given
}

TEST(LanguageFile, StripBrackets) {
    EXPECT_EQ(LanguageTable::StripBrackets("$d|<Driver fault!>"), "$d|Driver fault!");
    // An unpaired '>' is removed as well, whereas Translate leaves a text with an unclosed bracket
    // unchanged.
    EXPECT_EQ(LanguageTable::StripBrackets("<a><b>c>"), "abc");
}

}  // namespace

namespace {

TEST(ApplicationLanguages, CheckLocalizationComesFromTheCommandLine) {
    ZRFapp plain;
    // Another option is passed, so the check stays off because its own option is absent and not
    // because the command line is empty.
    const char* plainArgs[] = {"KOAfw", "-window"};
    plain.ParseCommandLine(2, plainArgs);
    EXPECT_FALSE(plain.languages.CheckLocalization());
    ZRFapp checking;
    const char* checkArgs[] = {"KOAfw", "-check_localization"};
    checking.ParseCommandLine(2, checkArgs);
    EXPECT_TRUE(checking.languages.CheckLocalization());
    std::wstring out;
    EXPECT_EQ(checking.languages.Translate("<Missing>", out), LanguageTable::kMissingColour);
}

}  // namespace
