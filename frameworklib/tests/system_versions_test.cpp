/*
 * Checks the packing of four-part versions into 32 bits, the search for a version behind a key,
 * and the reading of a version note from ELF files. Most ELF input is built in memory by
 * ElfWithNotes and Note, so that single fields can be damaged on purpose. VersionOf runs the
 * reader on such bytes and checks that its result and its text agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frameworklib/system/versions.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

TEST(SystemVersions, ParseTable) {
    struct Case {
        const char* text;
        uint32_t version;
    };
    const Case cases[] = {
        {"1.2.3.4", 0x01020304},
        {"2.3", 0x02030000},
        {"7", 0x07000000},
        {"255.255.255.255", 0xFFFFFFFF},
        {"300.1", 0},
        {"1.256", 0},
        {"", 0},
        {"abc", 0},
        {"1.2.3.4.5", 0x01020304},
        {"1.2 beta", 0x01020000},
        {"1.", 0x01000000},
        {" 3.4", 0x03040000},
        {"-1.2", 0},
        {"99999999999.1", 0},
        {"0.0.0.0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVersion(c.text), c.version) << c.text;
    EXPECT_EQ(ParseVersion(nullptr), 0u);
}

TEST(SystemVersions, FormatAndParseRoundTrip) {
    struct Case {
        uint32_t version;
        const char* trimmed;
        const char* full;
    };
    const Case cases[] = {
        {PackVersion(1, 2, 0, 0), "1.2", "1.2.0.0"},
        {0, "0", "0.0.0.0"},
        {PackVersion(1, 0, 3, 0), "1.0.3", "1.0.3.0"},
        {PackVersion(10, 20, 30, 40), "10.20.30.40", "10.20.30.40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatVersion(c.version, true), c.trimmed);
        EXPECT_EQ(FormatVersion(c.version, false), c.full);
        EXPECT_EQ(ParseVersion(c.trimmed), c.version);
        EXPECT_EQ(ParseVersion(c.full), c.version);
    }
    EXPECT_EQ(PackVersion(0x101, 2, 3, 0x1FF), 0x010203FFu);  // each part keeps its low byte
    uint8_t a, b, c, d;
    SplitU32(0x0A0B0C0D, a, b, c, d);
    EXPECT_EQ((std::array<uint8_t, 4>{a, b, c, d}), (std::array<uint8_t, 4>{10, 11, 12, 13}));
}

TEST(SystemVersions, FindVersionAfterAKey) {
    // The length is given because the data contains zero bytes, at which a plain literal would
    // end.
    const std::string data = std::string(
                                 "\x7F"
                                 "ELF\0\0binary",
                                 11) +
                             "installerversion 3.1.4\"rest";
    // The key is found without regard to case, and the version ends at the quotation mark behind
    // it.
    EXPECT_EQ(FindVersionInText(data, "InstallerVersion "), PackVersion(3, 1, 4, 0));
    EXPECT_EQ(FindVersionInText("v=2.5/x", "V="), PackVersion(2, 5, 0, 0));
    EXPECT_EQ(FindVersionInText("v=1.9", "v="), PackVersion(1, 9, 0, 0));  // ends at the end of the data
    EXPECT_EQ(FindVersionInText("v=\t1.9", "v="), 0u);                     // nothing before the tab
    EXPECT_EQ(FindVersionInText("no key here", "InstallerVersion "), 0u);

    const std::string path = ::testing::TempDir() + "koa-version-probe.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << data;
    }
    EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), PackVersion(3, 1, 4, 0));
    // With the file gone the answer is 0, the same as for a file without the key.
    std::remove(path.c_str());
    EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), 0u);
    // A program file that opens but cannot be read has no version, and throws nothing.
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        koa_test::MakeUnreadable(path, how);
        EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), 0u);
        std::filesystem::remove_all(path);
    }
}

// A little-endian ELF file of the given class with one PT_NOTE segment that holds `notes`.
std::string ElfWithNotes(bool wide, const std::string& notes, uint64_t noteAlign = 4) {
    // The layout is the ELF header, one program header and then the notes, which therefore start
    // at byte 120 in the 64-bit form and at 84 in the 32-bit form.
    const size_t header = wide ? 64 : 52, entry = wide ? 56 : 32;
    std::string file(header + entry, '\0');
    // Writes the lowest byte first whatever the byte order of the machine.
    const auto put = [&](size_t at, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file.replace(0, 4,
                 "\x7f"
                 "ELF");
    file[4] = wide ? 2 : 1;                         // class
    file[5] = 1;                                    // little-endian
    file[6] = 1;                                    // version
    put(16, 3, 2);                                  // ET_DYN
    // The two classes hold the same fields at different places and widths, hence the pairs of
    // offsets from here on.
    put(wide ? 0x20 : 0x1C, header, wide ? 8 : 4);  // program headers
    put(wide ? 0x36 : 0x2A, entry, 2);
    put(wide ? 0x38 : 0x2C, 1, 2);
    put(header, 4, 4);  // PT_NOTE
    // The notes are not yet appended, so the current size is the place where they will start.
    put(header + (wide ? 0x08 : 0x04), file.size(), wide ? 8 : 4);
    put(header + (wide ? 0x20 : 0x10), notes.size(), wide ? 8 : 4);
    put(header + (wide ? 0x30 : 0x1C), noteAlign, wide ? 8 : 4);
    return file + notes;
}

// One note: sizes, type, owner and description; owner and description end on the alignment.
std::string Note(const std::string& owner, uint32_t type, const std::string& text, size_t align = 4) {
    std::string note(12, '\0');
    const auto put = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) note[at + i] = static_cast<char>(value >> (8 * i));
    };
    // The owner's size includes its closing zero, 4 for "KOA". The sizes leave out the padding,
    // which the reader has to work out from the alignment.
    put(0, static_cast<uint32_t>(owner.size() + 1));
    put(4, static_cast<uint32_t>(text.size()));
    put(8, type);
    // The outer remainder gives 0 when the end is already aligned. For "2.1" the note has 12 + 4 +
    // 3 = 19 bytes and gets one more.
    const auto pad = [&] { note.append((align - note.size() % align) % align, '\0'); };
    note += owner + '\0';
    pad();
    note += text;
    pad();
    return note;
}

std::string VersionOf(const std::string& bytes) {
    std::istringstream file(bytes);
    // Starts with a stale text to show that a failed read empties it; the check below ties the
    // result to whether a text came back.
    std::string version = "old";
    const bool found = ReadFileVersion(file, version);
    EXPECT_EQ(found, !version.empty());
    return version;
}

TEST(SystemVersions, FileVersionComesFromTheVersionNote) {
    // An unrelated note placed first makes the reader step over it to reach the one it wants.
    const std::string gnu = Note("GNU", 3, std::string(20, '\x11'));  // a build id
    // The text is filled with zeros to 32 bytes, and the reader must leave these out of the
    // version.
    const std::string ours = Note("KOA", 1, std::string("7.78.4.0") + std::string(24, '\0'));
    const struct {
        const char* name;
        std::string file;
        std::string version;
    } cases[] = {
        {"64-bit, after another note", ElfWithNotes(true, gnu + ours), "7.78.4.0"},
        {"32-bit", ElfWithNotes(false, ours), "7.78.4.0"},
        {"short text, filled up to four parts", ElfWithNotes(true, Note("KOA", 1, "2.1")), "2.1.0.0"},
        {"eight-byte aligned notes",
         ElfWithNotes(true, Note("GNU", 5, "abcd", 8) + Note("KOA", 1, "1.2.3.4", 8), 8), "1.2.3.4"},
        {"no note of ours", ElfWithNotes(true, gnu), ""},
        {"other owner", ElfWithNotes(true, Note("KOB", 1, "1.2.3.4")), ""},
        {"other type", ElfWithNotes(true, Note("KOA", 2, "1.2.3.4")), ""},
        {"not a version", ElfWithNotes(true, Note("KOA", 1, "beta")), ""},
        {"part above 255", ElfWithNotes(true, Note("KOA", 1, "1.256")), ""},
        {"segment cut off", ElfWithNotes(true, ours).substr(0, 64 + 56 + 20), ""},
        {"program headers cut off", ElfWithNotes(true, ours).substr(0, 80), ""},
        {"header cut off", ElfWithNotes(true, ours).substr(0, 30), ""},
        {"empty", "", ""},
        {"big-endian",
         [&] {
             // Byte 5 gives the byte order; 2 stands for big-endian, which the reader turns down.
             std::string f = ElfWithNotes(true, ours);
             f[5] = 2;
             return f;
         }(),
         ""},
        {"text, not ELF", "InstallerVersion 1.2.3.4", ""},
    };
    // The cut files end at different depths: at 30 bytes inside the 64-byte header, at 80 inside
    // the program header, and at 140 after 20 of the note's 48 bytes. Each must give an empty
    // version and not a partial one.
    for (const auto& c : cases) EXPECT_EQ(VersionOf(c.file), c.version) << c.name;

    // A note whose sizes point past its segment.
    std::string lying = Note("KOA", 1, "1.2.3.4");
    // This is the low byte of the description's size, which turns 7 into 127 in a segment of 24
    // bytes.
    lying[4] = '\x7f';
    EXPECT_EQ(VersionOf(ElfWithNotes(true, lying)), "");
}

TEST(SystemVersions, OurLibrariesCarryTheirVersionAndOtherFilesNone) {
    std::string version;
    // The version oslayer/CMakeLists.txt gives the version-6 CANopen master library.
    EXPECT_TRUE(GetFileVersion(koa_test::Built("coplib6"), version));
    EXPECT_EQ(version, "6.0.0.0");
    // Set again before each call, as an emptied text would otherwise not show whether this call
    // cleared it.
    version = "old";
    EXPECT_FALSE(GetFileVersion("/bin/sh", version));
    EXPECT_EQ(version, "");
    version = "old";
    EXPECT_FALSE(GetFileVersion("/nonexistent/file", version));
    EXPECT_EQ(version, "");
    // Files that exist but cannot be read answer at once, a pipe without a writer included.
    const WorkFolder folder("system_versions_unreadable");
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // Each kind gets a file name of its own, so none meets what the one before it left behind.
        const std::string path = "lib" + std::to_string(static_cast<int>(how)) + ".so";
        koa_test::MakeUnreadable(path, how);
        version = "old";
        EXPECT_FALSE(GetFileVersion(path, version));
        EXPECT_EQ(version, "");
    }
}

}  // namespace
