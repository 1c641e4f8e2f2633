/*
 * Builds update packages and checks how the reader opens, extracts or refuses them. Test entries
 * go through Build, which lays out compressed streams, a directory and a trailer; the bytes are
 * written to a package in the work folder and opened with the fixture's reader. Results are then
 * read back as file contents, a list of the files present and the last log line. Optional fields
 * replace single stored values, so a package can be damaged in one place while the rest stays
 * valid. A package written by a separate Python script serves as a second source beside Build.
 */
#include "frameworklib/system/update_package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

struct TestEntry {
    TestEntry(uint8_t k, std::string p, std::string c) : kind(k), path(std::move(p)), content(std::move(c)) {}

    uint8_t kind;
    std::string path;
    std::string content;
    std::optional<int32_t> dataSize;    // replaces the size of the compressed stream
    std::optional<int32_t> dataOffset;  // replaces the offset of the stream
    bool garbage = false;               // stores the content itself instead of a zlib stream
};

// Takes and returns the entry by value, so a damaged entry can be written inline in a table of
// cases. The stream stays whole in the package; just its stated size changes.
TestEntry WithSize(TestEntry entry, int32_t size) {
    entry.dataSize = size;
    return entry;
}

TestEntry WithOffset(TestEntry entry, int32_t offset) {
    entry.dataOffset = offset;
    return entry;
}

TestEntry Garbage(TestEntry entry) {
    entry.garbage = true;
    return entry;
}

struct TestPackage {
    explicit TestPackage(std::vector<TestEntry> e = {}) : entries(std::move(e)) {}

    std::vector<TestEntry> entries;
    std::string text = "Vantrell HC";
    std::string version = "1.2.3.4";
    // Replaces the count in the trailer while the directory keeps one record for each entry, so
    // the two can disagree.
    std::optional<int16_t> entryCount;
    std::optional<int32_t> directoryOffset;
};

// Writes the lowest byte first: 0x01020304 in 4 bytes is stored as 04 03 02 01. The bytes must
// already exist in `out`, as nothing is appended.
void PutInt(std::string& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::string Compress(const std::string& data) {
    // compressBound gives the largest size the stream can need. compress2 then puts the real
    // length into `size`, and the string is cut to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              data.size(), 9);
    out.resize(size);
    return out;
}

// The package's bytes, laid out field by field: streams, directory, trailer. Texts are copied into
// their fields as given, so a text of the field's full size has no terminating zero.
std::string Build(const TestPackage& package) {
    // These 13 bytes make the first stream start at offset 13, so a reader has to use the stored
    // offsets instead of counting from 0.
    std::string out = "leading bytes";
    std::string directory;
    for (const TestEntry& e : package.entries) {
        const std::string stream = e.garbage ? e.content : Compress(e.content);
        std::string record(PackageEntry::kSize, '\0');
        record[0] = static_cast<char>(e.kind);
        // Taken before the stream is appended, when out.size() is still the place where the stream
        // will begin. A replacement of -1 is stored as FF FF FF FF.
        PutInt(record, 4, static_cast<uint32_t>(e.dataOffset.value_or(static_cast<int32_t>(out.size()))), 4);
        PutInt(record, 8, static_cast<uint32_t>(e.dataSize.value_or(static_cast<int32_t>(stream.size()))), 4);
        // As many bytes are taken out as are put in, at most kPathSize, so the record keeps its
        // length. A shorter path is followed by the zeros the record was filled with.
        record.replace(16, std::min(e.path.size(), PackageEntry::kPathSize), e.path, 0,
                       PackageEntry::kPathSize);
        directory += record;
        out += stream;
    }
    std::string trailer(PackageTrailer::kSize, '\0');
    // The length 8 is given because a string made from the bare literal would end before its zero.
    // Seven bytes would then replace eight, and the later fields would move down by one.
    trailer.replace(0, 8, std::string("VRNINST\0", 8));
    trailer.replace(8, std::min<size_t>(package.text.size(), 64), package.text, 0, 64);
    trailer.replace(72, std::min<size_t>(package.version.size(), 44), package.version, 0, 44);
    PutInt(trailer, 116,
           static_cast<uint32_t>(package.directoryOffset.value_or(static_cast<int32_t>(out.size()))), 4);
    // The count takes two bytes, so a replacement of -1 is stored as FF FF.
    PutInt(trailer, 124,
           static_cast<uint16_t>(package.entryCount.value_or(static_cast<int16_t>(package.entries.size()))),
           2);
    return out + directory + trailer;
}

// The fixed seed gives the same bytes in each run, as the C++ standard lays down the output of
// std::mt19937.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() % 7);  // compressible, yet many chunks of output
    return out;
}

// The log line that names the entry that stopped a package, as far as a log line holds it.
std::string NotApplied(const std::string& path) {
    return (path + ": entry cannot be extracted, the package is not applied")
        .substr(0, ZRFlog::kMaxTextLength);
}

class UpdatePackageTest : public WorkFolderTest {
  protected:
    // Overwrites test.pkg and opens it with the same reader, so a test can go through several
    // packages in turn.
    bool OpenBuilt(const std::vector<TestEntry>& entries) {
        WriteFile("test.pkg", Build(TestPackage(entries)));
        return reader_.Open("test.pkg");
    }
    UpdatePackage reader_;
};

TEST_F(UpdatePackageTest, PackageFromIndependentScriptExtractsToTheSameFiles) {
    // Three full chunks and 123 bytes more, so the content does not fit one chunk and does not end
    // on a chunk's border.
    const std::string big = RandomBytes(3 * UpdatePackage::kChunkSize + 123, 1);
    WriteFile("big.bin", big);
    WriteFile("small.txt", "hello\r\n");
    WriteFile("empty.txt", "");
    WriteFile("present.dll", "x");
    const std::string script = koa_test::SourcePath("frameworklib/tests/data/make_update_package.py");
    // After the text and the version, the arguments come in threes: kind, stored path and source
    // file, with "-" for the kind 5 entry, which brings no file.
    const auto rc = os::runProgram({"python3",
                                    script,
                                    (root_ / "script.pkg").string(),
                                    "Dryer package",
                                    "2.7.1",
                                    "7",
                                    "bin\\tool.exe",
                                    (root_ / "big.bin").string(),
                                    "7",
                                    "doc/readme.txt",
                                    (root_ / "small.txt").string(),
                                    "7",
                                    "empty.txt",
                                    (root_ / "empty.txt").string(),
                                    "5",
                                    "present.dll",
                                    "-",
                                    "3",
                                    "other.kind",
                                    (root_ / "small.txt").string()},
                                   std::chrono::seconds(60));
    ASSERT_EQ(rc, 0);
    std::filesystem::create_directory("out");

    ASSERT_TRUE(reader_.Open("script.pkg"));
    EXPECT_EQ(reader_.GetText(), "Dryer package");
    // Each part takes one byte from the top, and the absent fourth part counts as 0.
    EXPECT_EQ(reader_.GetVersion(), 0x02070100u);
    ASSERT_EQ(reader_.Entries().size(), 5u);
    reader_.SetTargetDir((root_ / "out").string());
    EXPECT_TRUE(reader_.ExtractAll(true));

    EXPECT_EQ(ReadFile("out/tool.exe"), big);
    EXPECT_EQ(ReadFile("out/readme.txt"), "hello\r\n");
    EXPECT_TRUE(std::filesystem::exists("out/empty.txt"));
    EXPECT_EQ(ReadFile("out/empty.txt"), "");
    EXPECT_FALSE(std::filesystem::exists("out/present.dll"));  // kind 5 is only tested
    EXPECT_FALSE(std::filesystem::exists("out/other.kind"));   // other kinds are ignored
    // present.dll exists in the work folder but not in `out`, and the target folder is where the
    // reader looks. ExtractAll returned true above all the same, so a missing file of kind 5 is no
    // failure there.
    EXPECT_TRUE(reader_.AnyFileMissing());
    WriteFile("out/present.dll", "x");
    EXPECT_FALSE(reader_.AnyFileMissing());
}

TEST_F(UpdatePackageTest, WithoutTargetFolderEntriesGoToTheirStoredPaths) {
    std::filesystem::create_directories("bin/sub");
    // The kind 5 entry names the first file with forward slashes. It is found after the extraction
    // because the backslashes of the first path were taken as separators.
    ASSERT_TRUE(OpenBuilt({{7, "bin\\sub\\a.dll", "A"}, {7, "b.txt", "B"}, {5, "bin/sub/a.dll", ""}}));
    EXPECT_TRUE(reader_.AnyFileMissing());
    EXPECT_TRUE(reader_.ExtractAll(false));
    EXPECT_EQ(ReadFile("bin/sub/a.dll"), "A");
    EXPECT_EQ(ReadFile("b.txt"), "B");
    EXPECT_FALSE(reader_.AnyFileMissing());
}

TEST_F(UpdatePackageTest, TargetFolderKeepsOnlyTheNamePart) {
    std::filesystem::create_directory("Vantrell");
    ASSERT_TRUE(OpenBuilt({{7, "a\\x.dll", "first"},
                           {7, "b\\x.dll", "second"},
                           {7, "bin/tool.exe", "tool"},
                           {7, "plain.cfg", "cfg"}}));
    reader_.SetTargetDir("Vantrell");
    EXPECT_TRUE(reader_.ExtractAll(false));
    EXPECT_EQ(ReadFile("Vantrell/x.dll"), "second");  // the later entry replaces the earlier
    EXPECT_EQ(ReadFile("Vantrell/tool.exe"), "tool");
    EXPECT_EQ(ReadFile("Vantrell/plain.cfg"), "cfg");
    // The full list shows that nothing was written below a, b or bin and that no temporary file
    // stayed behind.
    EXPECT_EQ(FilesBelow(), (std::vector<std::string>{"Vantrell/plain.cfg", "Vantrell/tool.exe",
                                                      "Vantrell/x.dll", "test.pkg"}));
}

TEST_F(UpdatePackageTest, ReplacedFileKeepsItsPermissions) {
    WriteFile("tool", "old");
    std::filesystem::permissions("tool", std::filesystem::perms(0755));
    ASSERT_TRUE(OpenBuilt({{7, "tool", "new"}, {7, "fresh", "new"}}));
    EXPECT_TRUE(reader_.ExtractAll(false));
    EXPECT_EQ(ReadFile("tool"), "new");
    EXPECT_EQ(std::filesystem::status("tool").permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status("fresh").permissions(), std::filesystem::perms(0644));
}

// A package with an entry that would write outside its folder is not applied: no file of it is
// written, not even its harmless entries, and the log names the entry.
TEST_F(UpdatePackageTest, UnsafeEntryPathsApplyNothing) {
    // Lies below root_, as does the folder `inner` the test moves into, so FilesBelow would list a
    // file that got out through `..` or through this path.
    const std::string absolute = (root_ / "outside-absolute.txt").string();
    std::filesystem::create_directories("inner/target");
    std::filesystem::current_path("inner");
    WriteFile("ok.txt", "old");
    const struct {
        const char* target;  // the target folder; none when empty
        std::string path;
    } cases[] = {
        {"", "../outside-1.txt"},
        {"", "..\\outside-2.txt"},
        {"", absolute},
        {"", "C:\\outside-3.txt"},
        {"", "c:outside-4.txt"},
        {"", "sub/../../outside-5.txt"},
        {"", "folder/"},
        // With a target folder only the name part counts; a name part that is no file name is refused.
        {"target", "x\\.."},
        {"target", "x/.."},
        {"target", "x\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The refused entry stands between two good ones, which shows that neither an entry before
        // it nor one after it is written.
        WriteFile("test.pkg",
                  Build(TestPackage({{7, "ok.txt", "new"}, {7, c.path, "evil"}, {7, "y\\ok.txt", "new"}})));
        ASSERT_TRUE(reader_.Open("test.pkg"));
        reader_.SetTargetDir(c.target);
        EXPECT_FALSE(reader_.ExtractAll(false));
        EXPECT_EQ(LastLogText(), NotApplied(c.path));
        EXPECT_EQ(FilesBelow(), (std::vector<std::string>{"inner/ok.txt", "inner/test.pkg"}));
        EXPECT_EQ(ReadFile("ok.txt"), "old");
    }
}

TEST_F(UpdatePackageTest, RefusedPackagesLeaveTheReaderEmpty) {
    TestPackage unterminatedText;
    unterminatedText.text = std::string(64, 'T');
    TestPackage unterminatedVersion;
    unterminatedVersion.version = std::string(44, '1');
    TestPackage negativeCount({{7, "a", "a"}});
    negativeCount.entryCount = -1;
    // Claims two records where just one is followed by the trailer, so reading the directory runs
    // past the end of the file.
    TestPackage shortDirectory({{7, "a", "a"}});
    shortDirectory.entryCount = 2;
    TestPackage negativeOffset({{7, "a", "a"}});
    negativeOffset.directoryOffset = -516;
    TestPackage unterminatedPath({{7, std::string(500, 'p'), "a"}});

    const struct {
        const char* name;
        std::string bytes;
        const char* message;  // after "test.pkg: "
    } cases[] = {
        {"all-zero trailer", std::string(300, '\0'), "invalid update package!"},
        {"shorter than a trailer", "VRNINST", "invalid update package!"},
        {"unterminated text", Build(unterminatedText), "invalid update package!"},
        {"unterminated version", Build(unterminatedVersion), "invalid update package!"},
        {"negative entry count", Build(negativeCount), "can't read directory!"},
        {"directory beyond the end", Build(shortDirectory), "can't read directory!"},
        {"negative directory offset", Build(negativeOffset), "seek failed!"},
        {"unterminated entry path", Build(unterminatedPath), "invalid update package!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("test.pkg", c.bytes);
        EXPECT_FALSE(reader_.Open("test.pkg"));
        EXPECT_EQ(LastLogText(), std::string("test.pkg: ") + c.message);
        // The cases share one reader, and after a failed Open it must hold neither the entries nor
        // the text of the refused package.
        EXPECT_FALSE(reader_.IsOpen());
        EXPECT_TRUE(reader_.Entries().empty());
        EXPECT_EQ(reader_.GetText(), "");
    }
    EXPECT_FALSE(reader_.Open("missing.pkg"));
    EXPECT_EQ(FilesBelow(), (std::vector<std::string>{"test.pkg"}));
    // A pipe or a folder in the package's place is refused at once.
    for (const koa_test::Unreadable how : {koa_test::Unreadable::kPipe, koa_test::Unreadable::kFolder}) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // The second round finds the pipe of the first under this name. remove_all also accepts a
        // name that does not exist, as in the first round.
        std::filesystem::remove_all("odd.pkg");
        koa_test::MakeUnreadable("odd.pkg", how);
        EXPECT_FALSE(reader_.Open("odd.pkg"));
        EXPECT_FALSE(reader_.IsOpen());
    }
}

// Every entry is inflated whole before any file is replaced: a damaged entry anywhere in the package
// leaves every file as it was and no temporary file behind, and the log names the entry.
TEST_F(UpdatePackageTest, ADamagedEntryAppliesNothing) {
    const std::string content = RandomBytes(UpdatePackage::kChunkSize + 10, 2);
    // The same input compresses to the same bytes, so this is the size Build would store; 20 less
    // ends the entry inside its own stream.
    const int32_t fullSize = static_cast<int32_t>(Compress(content).size());
    // The two bad offsets fail at different steps: -1 is refused by the seek itself, while 1 << 30
    // can be sought and fails when nothing is there to read.
    const struct {
        const char* name;
        TestEntry entry;
        const char* message;
    } cases[] = {
        {"stream cut short", WithSize({7, "cut.bin", content}, fullSize - 20), "can't read"},
        {"zero data size", WithSize({7, "zero.bin", content}, 0), "can't read"},
        {"no zlib stream", Garbage({7, "garbage.bin", "this is not a zlib stream"}), "inflate error"},
        {"negative data offset", WithOffset({7, "offset.bin", content}, -1), "can't seek"},
        {"data beyond the file", WithOffset({7, "beyond.bin", content}, 1 << 30), "can't read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("first.txt", "old first");
        WriteFile("last.txt", "old last");
        ASSERT_TRUE(OpenBuilt({{7, "first.txt", "new first"}, c.entry, {7, "last.txt", "new last"}}));
        // ExtractEntry logs the particular cause. ExtractAll comes after it and ends with its own
        // line about the package, so the last log text is checked after each call.
        EXPECT_FALSE(reader_.ExtractEntry(1, c.entry.path));
        EXPECT_EQ(LastLogText(), c.message);
        EXPECT_FALSE(reader_.ExtractAll(true));
        EXPECT_EQ(LastLogText(), NotApplied(c.entry.path));
        EXPECT_EQ(ReadFile("first.txt"), "old first");
        EXPECT_EQ(ReadFile("last.txt"), "old last");
        EXPECT_EQ(FilesBelow(), (std::vector<std::string>{"first.txt", "last.txt", "test.pkg"}));
    }
}

TEST_F(UpdatePackageTest, OutputThatCannotBeCreatedIsReported) {
    ASSERT_TRUE(OpenBuilt({{7, "a.txt", "a"}}));
    // The second argument is the path to write to, independent of the path stored in the entry.
    EXPECT_FALSE(reader_.ExtractEntry(0, "no-such-folder/a.txt"));
    EXPECT_EQ(LastLogText(), "can't open no-such-folder/a.txt for write");
    EXPECT_FALSE(reader_.ExtractEntry(1, "a.txt"));  // no such entry
}

TEST_F(UpdatePackageTest, EmptyPackageOpensAndHasNothingToDo) {
    ASSERT_TRUE(OpenBuilt(std::vector<TestEntry>{}));
    // With no entries there is nothing that can fail or be missing, so the result is true.
    EXPECT_TRUE(reader_.ExtractAll(true));
    EXPECT_FALSE(reader_.AnyFileMissing());
    reader_.Close();
    reader_.Close();
    EXPECT_FALSE(reader_.IsOpen());
}

TEST(UpdatePackageVersion, VersionTexts) {
    const struct {
        const char* text;
        uint32_t version;
    } cases[] = {
        {"1.2.3.4", 0x01020304},
        {"1.256", 0},
        {"7", 0x07000000},
        {"110", 0x010A0000},
        {"15", 0x01050000},
        {"1.2.3", 0x01020300},
        {"", 0},
        {"1.2", 0x01000000},
        {"255.255.255.255", 0xFFFFFFFF},
        {"abcd", 0},
        {"1.2.x.4", 0x01020000},
        {"2.0.0.1 beta", 0x02000001},
        {"99999999999.1", 0},
        {"a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PackageVersionFromText(c.text), c.version);
    }
}

}  // namespace
