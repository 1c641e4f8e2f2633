/*
 * Takes parameter backups through their whole path: building an image from files, writing it,
 * reading or unpacking it, and extracting the files again. BuildSample gives an image made from
 * real files, while Craft assembles file bytes by hand, so that lists, sizes and streams can be
 * wrong in chosen ways. Refusals are compared with the reason in backup_errors, and extraction
 * with what is on disk afterwards. An image is packed when built and plain after reading, and only
 * a packed one can be written. Paths are relative to the fixture's work folder.
 */
#include "frameworklib/app/parameters_backup.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"
#include "oslayer/time/clock.h"

namespace {

namespace errors = backup_errors;
namespace fs = std::filesystem;

const std::string kSettings = "Settings.Skin=Blue\r\nSettings.Language=2\r\n";
// The length is given because the text holds a zero byte, at which the plain constructor would
// stop: 10 bytes up to the line end, 3 binary ones and 7 for " binary" make 20.
const std::string kMedia = std::string("Speed=12\r\n\0\x01\xff binary", 20);
const std::string kUsers = "users record";

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

class BackupTest : public ::testing::Test {
  protected:
    WorkFolder folder_{"zrf_backup"};
    // This fixed time is what the backup's creation time is compared with; the modification times
    // of the entries come from the files instead.
    os::TestClock clock_{true, std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000))};

    // Two existing files and one missing one under the marker rows the restore pages show.
    std::unique_ptr<ParametersBackup> BuildSample() {
        WorkFolder::Write("Settings.par", kSettings);
        WorkFolder::Write("Media/Cotton", kMedia);
        // Of these seven rows four become entries: both markers and both existing files.
        // Missing.par is dropped, and the row with an empty path ends the list, so the second
        // Settings.par is not taken.
        const std::vector<BackupEntry> rows = {
            {kBackupTitleMarker, "Parameters"}, {"Settings.par", "Machine settings"},
            {"Missing.par", "Never there"},     {kBackupColumnMarker, ""},
            {"Media/Cotton", "Cotton"},         {"", ""},
            {"Settings.par", "after the end"},
        };
        return ZRFapp::BuildBackup("Sample backup", rows, clock_);
    }

    // A backup file made by hand: header, entries, empty spare and the zlib stream of `data`, with
    // the header's data size given separately so that it can disagree with the stream.
    static std::vector<uint8_t> Craft(const std::vector<BackupEntry>& entries, const std::string& data,
                                      uint32_t dataSize) {
        ParametersBackup image;
        image.entries = entries;
        image.dataSize = dataSize;
        // compressBound gives the worst-case size for the buffer; compress2 then sets packed to
        // the length really used, and the buffer is cut to it. packedSize has to be set before
        // SerializeHead, which writes it into the header.
        uLongf packed = compressBound(static_cast<uLong>(data.size()));
        image.data.resize(packed);
        compress2(image.data.data(), &packed, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9);
        image.data.resize(packed);
        image.packedSize = static_cast<uint32_t>(packed);
        std::vector<uint8_t> file = image.SerializeHead();
        file.insert(file.end(), image.data.begin(), image.data.end());
        return file;
    }
};

TEST_F(BackupTest, BuildLeavesOutMissingFilesAndKeepsMarkers) {
    const auto image = BuildSample();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->entries.size(), 4u);
    EXPECT_EQ(image->entries[0].path, "[TITLE]");
    EXPECT_EQ(image->entries[1].path, "Settings.par");
    EXPECT_EQ(image->entries[2].path, "[COLUMN]");
    EXPECT_EQ(image->entries[3].path, "Media/Cotton");
    EXPECT_EQ(image->entries[3].size, kMedia.size());
    // Markers carry no data, so the size is that of the two files alone: 41 + 20 = 61 bytes.
    EXPECT_EQ(image->dataSize, kSettings.size() + kMedia.size());
    EXPECT_EQ(image->created, 1'765'000'000u);
    EXPECT_TRUE(image->packed);
}

// The written file is parsed by an independent reader of the layout (Python's struct and zlib).
TEST_F(BackupTest, WrittenFileFollowsTheLayout) {
    const auto image = BuildSample();
    ASSERT_TRUE(image);
    ASSERT_TRUE(ZRFapp::WriteBackup("sample.zrfbk", *image));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size("sample.zrfbk")), ZRFapp::GetBackupSize(*image));

    const std::string script = koa_test::SourcePath("frameworklib/tests/data/read_backup.py");
    ASSERT_EQ(os::runProgram({"python3", script, "sample.zrfbk", "listing.txt", "data.bin"},
                             std::chrono::seconds(60)),
              0);
    // The sample files were written just now, so their times cannot be fixed in the expected text
    // and are taken from the image. The 78da at the end of the listing is the zlib header for the
    // strongest compression.
    const uint32_t modified = image->entries[1].modified;
    EXPECT_EQ(WorkFolder::Read("listing.txt"),
              "version=100\ncount=4\nname=Sample backup\ncreated=1765000000\ndataSize=" +
                  std::to_string(kSettings.size() + kMedia.size()) + "\npackedSize=" +
                  std::to_string(image->packedSize) + "\nentry=[TITLE]|Parameters|0|0\nentry=Settings.par|" +
                  "Machine settings|" + std::to_string(modified) + "|" + std::to_string(kSettings.size()) +
                  "\nentry=[COLUMN]||0|0\nentry=Media/Cotton|Cotton|" +
                  std::to_string(image->entries[3].modified) + "|" + std::to_string(kMedia.size()) +
                  "\nzlibHeader=78da\n");
    EXPECT_EQ(WorkFolder::Read("data.bin"), kSettings + kMedia);
}

TEST_F(BackupTest, ReadAndExtractRestoreTheFiles) {
    const auto built = BuildSample();
    ASSERT_TRUE(built && ZRFapp::WriteBackup("sample.zrfbk", *built));
    fs::remove("Settings.par");
    // The folder goes too, so the extraction has to create Media again before it can write Cotton.
    fs::remove_all("Media");

    std::string error;
    const auto image = ZRFapp::ReadBackup("sample.zrfbk", error);
    ASSERT_TRUE(image) << error;
    EXPECT_FALSE(image->packed);
    EXPECT_EQ(image->name, "Sample backup");
    EXPECT_EQ(std::string(image->data.begin(), image->data.end()), kSettings + kMedia);

    const std::string file = WorkFolder::Read("sample.zrfbk");
    // Unpacking the same bytes from memory must give the same result as reading the file by name.
    const auto unpacked =
        ZRFapp::UnpackBackup(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), error);
    ASSERT_TRUE(unpacked) << error;
    EXPECT_EQ(unpacked->data, image->data);
    EXPECT_EQ(unpacked->entries.size(), image->entries.size());

    ASSERT_TRUE(ZRFapp::ExtractBackup(*image));
    EXPECT_EQ(WorkFolder::Read("Settings.par"), kSettings);
    EXPECT_EQ(WorkFolder::Read("Media/Cotton"), kMedia);
}

TEST_F(BackupTest, SelectionLeavesEntriesOut) {
    const auto built = BuildSample();
    ASSERT_TRUE(built && ZRFapp::WriteBackup("sample.zrfbk", *built));
    WorkFolder::Write("Settings.par", "current");
    WorkFolder::Write("Media/Cotton", "current");
    std::string error;
    const auto image = ZRFapp::ReadBackup("sample.zrfbk", error);
    ASSERT_TRUE(image);

    // One byte per entry, markers included, so index 1 is Settings.par. Its 41 bytes still have to
    // be stepped over in the data, or Media/Cotton would receive the wrong ones.
    const std::vector<uint8_t> selection = {1, 0, 1, 1};  // the first file left out
    ASSERT_TRUE(ZRFapp::ExtractBackup(*image, selection));
    EXPECT_EQ(WorkFolder::Read("Settings.par"), "current");
    EXPECT_EQ(WorkFolder::Read("Media/Cotton"), kMedia);
}

TEST_F(BackupTest, AdministratorsFileIsNeverRestored) {
    // The name is matched without regard to case and in subfolders too. The skipped entries still
    // use up their 5 + 5 bytes, so users.dat starts at offset 10 of the 22. Leaving them out is no
    // failure: the extraction still returns true, and the folder Sub is not even created.
    const std::vector<uint8_t> file =
        Craft({{"admins.dat", "", 0, 5}, {"Sub/ADMINS.DAT", "", 0, 5}, {"users.dat", "", 0, 12}},
              "AAAAABBBBB" + kUsers, 22);
    WorkFolder::Write("admins.dat", "mine");
    std::string error;
    const auto image = ZRFapp::UnpackBackup(file, error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(ZRFapp::ExtractBackup(*image));
    EXPECT_EQ(WorkFolder::Read("admins.dat"), "mine");
    EXPECT_FALSE(fs::exists("Sub"));
    EXPECT_EQ(WorkFolder::Read("users.dat"), kUsers);
}

// A backup made on a system whose file names are in the 8-bit code page: every entry is written
// back, with its name's bytes as they are, and the later entries too.
TEST_F(BackupTest, EntriesNamedInThe8BitCodePageAreAllExtracted) {
    // The bytes e9 and ef are no valid UTF-8 here, so a conversion of the names could fail or
    // change them. The 12 data bytes split into 5, 4 and 3: "cafe ", "naiv" and "end".
    const std::vector<uint8_t> file =
        Craft({{"Media/Caf\xe9", "", 0, 5}, {"Media/Na\xefve", "", 0, 4}, {"after.par", "", 0, 3}},
              "cafe naivend", 12);
    std::string error;
    const auto image = ZRFapp::UnpackBackup(file, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(ZRFapp::ExtractBackup(*image));
    EXPECT_EQ(WorkFolder::Read("Media/Caf\xe9"), "cafe ");
    EXPECT_EQ(WorkFolder::Read("Media/Na\xefve"), "naiv");
    EXPECT_EQ(WorkFolder::Read("after.par"), "end");
}

struct UnsafeListCase {
    const char* name;
    std::vector<BackupEntry> entries;
};

class UnsafeListTest : public BackupTest, public ::testing::WithParamInterface<UnsafeListCase> {};

// A list that would write outside the working folder or past the data is refused whole: nothing of
// it is written, not even its harmless entries.
TEST_P(UnsafeListTest, IsRefusedAndWritesNothing) {
    // A harmless entry comes first, so that a check made entry by entry while writing would leave
    // first.par behind and be noticed at the end.
    std::vector<BackupEntry> entries = {{"first.par", "", 0, 3}};
    entries.insert(entries.end(), GetParam().entries.begin(), GetParam().entries.end());
    const std::vector<uint8_t> file = Craft(entries, "abcdefgh", 8);
    std::string error;
    EXPECT_FALSE(ZRFapp::UnpackBackup(file, error));
    EXPECT_EQ(error, errors::kInvalidList);

    // ExtractBackup has to make the check itself, as an image need not come from UnpackBackup.
    ParametersBackup image;  // the same list handed to the extraction directly
    image.entries = entries;
    image.dataSize = 8;
    image.data = Bytes("abcdefgh");
    image.packed = false;
    std::string extractError;
    EXPECT_FALSE(ZRFapp::ExtractBackup(image, {}, &extractError));
    EXPECT_EQ(extractError, errors::kInvalidList);
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// The path cases need at most 5 of the 8 data bytes, so the path alone causes the refusal. The
// size cases have good paths: 3 + 6 = 9 is one byte too many, and 3 + 0xFFFFFFFF would wrap to 2
// in 32 bits and seem to fit. An empty path is an error here, not an end mark as in the rows for
// BuildBackup.
INSTANTIATE_TEST_SUITE_P(Lists, UnsafeListTest,
                         ::testing::Values(UnsafeListCase{"ParentFolder", {{"../x", "", 0, 1}}},
                                           UnsafeListCase{"ParentInside", {{"Media/../../x", "", 0, 1}}},
                                           UnsafeListCase{"BackslashParent", {{"..\\x", "", 0, 1}}},
                                           UnsafeListCase{"Absolute", {{"/tmp/x", "", 0, 1}}},
                                           UnsafeListCase{"BackslashRoot", {{"\\x", "", 0, 1}}},
                                           UnsafeListCase{"Drive", {{"C:/x", "", 0, 1}}},
                                           UnsafeListCase{"EmptyPath", {{"", "", 0, 1}, {"y", "", 0, 1}}},
                                           UnsafeListCase{"SizesPastTheData", {{"second.par", "", 0, 6}}},
                                           UnsafeListCase{"SizeOverflow",
                                                          {{"second.par", "", 0, 0xFFFFFFFF}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two dots are refused only as a whole path component, so names that merely begin or end with them
// pass. Backslashes count as separators and become slashes in the file path.
TEST_F(BackupTest, SafePathsAreAccepted) {
    for (const char* path : {"Settings.par", "Media/Cotton", "Media\\Silk", "a/./b", "..name", "dots.."})
        EXPECT_TRUE(IsSafeBackupPath(path)) << path;
    EXPECT_EQ(BackupFilePath("Media\\Silk"), "Media/Silk");
}

struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
};

class DamagedFileTest : public BackupTest, public ::testing::WithParamInterface<DamageCase> {};

// The same damage must give the same reason whether the file is read by name or unpacked from
// memory; the error is cleared in between so that the first result cannot stand in for the second.
TEST_P(DamagedFileTest, IsRefusedWithItsReason) {
    std::vector<uint8_t> file = Craft({{"a.par", "", 0, 5}, {"b.par", "", 0, 5}}, "0123456789", 10);
    GetParam().damage(file);
    WorkFolder::Write("damaged.zrfbk", std::string(file.begin(), file.end()));
    std::string error;
    EXPECT_FALSE(ZRFapp::ReadBackup("damaged.zrfbk", error));
    EXPECT_EQ(error, GetParam().error);
    error.clear();
    EXPECT_FALSE(ZRFapp::UnpackBackup(file, error));
    EXPECT_EQ(error, GetParam().error);
}

// Offsets in the crafted two-entry file: entries at 48, the spare at 224, the data at 312.
constexpr std::size_t kDataAt = 312;

// Stores v with the lowest byte first, as the header has it: 11 becomes 0b 00 00 00.
void SetU32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An entry takes (224 - 48) / 2 = 88 bytes, as does the spare, so 135 is one byte short of header
// and spare, and 200 ends inside the list. Version and count are 16 bits each, at 0 and 2: f[1] =
// 0xFF turns version 100 into -156, and f[3] = 0x80 turns count 2 into -32766. The data size is at
// 40, the packed size at 44. With data size 9 the entries' 10 bytes would not fit either, but the
// stream is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamageCase{"Empty", [](auto& f) { f.clear(); }, errors::kInvalidHeader},
        DamageCase{"InsideHeader", [](auto& f) { f.resize(135); }, errors::kInvalidHeader},
        DamageCase{"InsideList", [](auto& f) { f.resize(200); }, errors::kInvalidList},
        DamageCase{"InsideData", [](auto& f) { f.resize(kDataAt + 4); }, errors::kInvalidData},
        DamageCase{"NegativeCount", [](auto& f) { f[3] = 0x80; }, errors::kInvalidList},
        DamageCase{"VersionBetweenFormats", [](auto& f) { f[0] = 50; }, errors::kInvalidHeader},
        DamageCase{"NegativeVersion", [](auto& f) { f[1] = 0xFF; }, errors::kInvalidHeader},
        DamageCase{"StreamCutShort",
                   [](auto& f) {
                       f.resize(f.size() - 6);
                       // The packed size is made to match the shortened file; otherwise the length
                       // check would refuse it as invalid data before the stream is looked at.
                       SetU32(f, 44, static_cast<uint32_t>(f.size() - kDataAt));
                   },
                   errors::kDecompression},
        DamageCase{"StreamShorterThanDataSize", [](auto& f) { SetU32(f, 40, 11); }, errors::kDecompression},
        DamageCase{"StreamLongerThanDataSize", [](auto& f) { SetU32(f, 40, 9); }, errors::kDecompression},
        DamageCase{"HugeDataSize", [](auto& f) { SetU32(f, 40, 0xFFFFFFF0); }, errors::kDecompression},
        DamageCase{"CorruptStream", [](auto& f) { f[kDataAt + 4] ^= 0xFF; }, errors::kDecompression}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupTest, MissingFileIsNotFound) {
    std::string error;
    EXPECT_FALSE(ZRFapp::ReadBackup("nothing.zrfbk", error));
    EXPECT_EQ(error, errors::kNotFound);
}

// A backup on the drive that exists but cannot be read is refused at once: a pipe named like a backup
// would otherwise hold the restore for ever.
TEST_F(BackupTest, AFileThatCannotBeReadIsRefusedAtOnce) {
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // The kind's number in the name gives each kind a path of its own, so one obstacle is not
        // in the way of the next.
        const std::string name = "unreadable" + std::to_string(static_cast<int>(how)) + ".vqbk";
        koa_test::MakeUnreadable(name, how);
        std::string error;
        EXPECT_FALSE(ZRFapp::ReadBackup(name, error));
        EXPECT_EQ(error, errors::kInvalidData);
    }
}

TEST_F(BackupTest, UnpackedImageIsNotWritten) {
    const auto built = BuildSample();
    ASSERT_TRUE(built && ZRFapp::WriteBackup("sample.zrfbk", *built));
    std::string error;
    const auto image = ZRFapp::ReadBackup("sample.zrfbk", error);
    ASSERT_TRUE(image);
    // After reading, the data is plain while packedSize still describes the stream, so writing it
    // would give a file that contradicts its header. The refusal comes before a file is created.
    EXPECT_FALSE(ZRFapp::WriteBackup("again.zrfbk", *image));
    EXPECT_FALSE(fs::exists("again.zrfbk"));
}

TEST_F(BackupTest, EmptyBackupRoundTrips) {
    // The list holds just its end row. The result is still a full backup, with header, spare and a
    // stream of no bytes, and extracting nothing counts as success.
    const std::vector<BackupEntry> rows = {{"", ""}};
    const auto built = ZRFapp::BuildBackup("nothing", rows, clock_);
    ASSERT_TRUE(built && ZRFapp::WriteBackup("empty.zrfbk", *built));
    std::string error;
    const auto image = ZRFapp::ReadBackup("empty.zrfbk", error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->entries.empty());
    EXPECT_TRUE(ZRFapp::ExtractBackup(*image));
}

// The old single-file parameter format (made by a script from its layout) converts into the
// parameter files under "Parameters", a column break and the media under "Media Settings".
TEST_F(BackupTest, OldFormatIsConverted) {
    const fs::path fixture = fs::path(koa_test::SourcePath("frameworklib/tests/data/old_parameters.bin"));
    std::string error;
    const auto image = ZRFapp::ReadBackup(fixture, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->version, 100);
    EXPECT_EQ(image->name, "Old machine");
    EXPECT_EQ(image->created, 1'600'000'000u);
    // The old file has a fixed head of 3884 bytes, and everything behind it is the packed stream.
    EXPECT_EQ(image->packedSize, fs::file_size(fixture) - 3884);

    struct Expected {
        const char* path;
        const char* title;
        uint32_t modified;
        uint32_t size;
    };
    // The parameter files and media get the backup's own creation time, and markers get 0. The
    // sizes 41, 14, 20 and 9 also place the files in the data, one after the other, as the
    // extraction below confirms.
    const Expected expected[] = {
        {"[TITLE]", "Parameters", 0, 0},           {"Settings.par", "Machine settings", 1'600'000'000, 41},
        {"Heads.par", "Heads", 1'600'000'000, 14}, {"[COLUMN]", "", 0, 0},
        {"[TITLE]", "Media Settings", 0, 0},       {"Media/Cotton", "Cotton", 1'600'000'000, 20},
        {"Media/Silk", "Silk", 1'600'000'000, 9},
    };
    ASSERT_EQ(image->entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image->entries[i].path, expected[i].path);
        EXPECT_EQ(image->entries[i].title, expected[i].title);
        EXPECT_EQ(image->entries[i].modified, expected[i].modified);
        EXPECT_EQ(image->entries[i].size, expected[i].size);
    }

    ASSERT_TRUE(ZRFapp::ExtractBackup(*image));
    EXPECT_EQ(WorkFolder::Read("Settings.par"), "Settings.Skin=Blue\r\nSettings.Language=1\r\n");
    EXPECT_EQ(WorkFolder::Read("Heads.par"), "Heads.Rows=4\r\n");
    EXPECT_EQ(WorkFolder::Read("Media/Cotton"), "Speed=12\r\nPasses=4\r\n");
    EXPECT_EQ(WorkFolder::Read("Media/Silk"), "Speed=8\r\n");
}

TEST_F(BackupTest, DamagedOldFormatIsRefused) {
    const std::string old =
        WorkFolder::Read(fs::path(koa_test::SourcePath("frameworklib/tests/data/old_parameters.bin")));
    // 3000 bytes end inside the 3884-byte head, so the length is at fault. Dropping the last 4
    // bytes removes the checksum that closes a zlib stream, and the third case has a whole head
    // followed by plain text; both fail in decompression.
    const struct {
        std::string bytes;
        const char* error;
    } cases[] = {
        {old.substr(0, 3000), errors::kOldLength},
        {old.substr(0, old.size() - 4), errors::kOldDecompression},
        {old.substr(0, 3884) + "not a zlib stream", errors::kOldDecompression},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ZRFapp::UnpackBackup(Bytes(c.bytes), error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
