// The media profile store against an independent reader and writer of the profile files (Python struct
// and zlib.crc32 in data/data_files.py): the files it writes, the conversion of the older format, the
// checks and corrections of a load, the name list.
#include "machine/data/media_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/tests/data_files_script.h"

namespace {

namespace fs = std::filesystem;
using data_script::ExpectFields;
using data_script::Fields;

// Reaches the store through its host callback. It is both the width of a newly made Default and
// the upper limit for a loaded profile, so a 3000 in a file becomes 1800.
constexpr int kPrintingWidth = 1800;

struct RaisedError {
    int code;
    std::string detail;
};

// Gives each test a Media folder and a store whose callbacks write into the vectors below, so that
// errors and failed saves can be checked in the order they were reported.
class MediaStoreTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(8);
        fs::create_directory("Media");
    }

    static double Parm(int id) { return ZRFparm::ById(id).Value(); }
    static void SetParm(int id, double value) { ZRFparm::ById(id).SetValue(value); }
    // The keys are the record number, a dot and the field, such as 0.Width. A matching checksum is
    // reported as ok, not as a number.
    static Fields Read(const std::string& name) { return data_script::Read("media", "Media/" + name); }
    static void Make(const std::string& kind, const std::string& name) {
        data_script::Make(kind, "Media/" + name);
    }
    static std::string Current() { return ZRFparm::ById(media::kCurrentNameParameter).GetText(); }
    // The fixture profile "Cotton" made current.
    void LoadCotton() {
        // The file has to exist before the scan. A failed ASSERT ends just this helper, so the
        // calling test would go on.
        Make("media", "Cotton");
        store_.Scan(true);
        ASSERT_EQ(store_.Load("Cotton"), 0);
    }

    std::vector<RaisedError> errors_;
    std::vector<std::string> published_;
    // The name list is copied because a span only borrows its strings, and each call replaces the
    // previous list. updatePages stays null, so the store has to work without that callback.
    MediaStore store_{MediaStore::Host{
        .printingWidth = [] { return kPrintingWidth; },
        .raiseError =
            [this](int code, const std::string& detail) {
                errors_.push_back({code, detail});
            },
        .namesChanged =
            [this](std::span<const std::string> names) { published_.assign(names.begin(), names.end()); },
        .updatePages = nullptr,
        .saveFailed = [this](const std::string& name,
                             const std::string& reason) { notSaved_.push_back(name + ": " + reason); },
    }};
    std::vector<std::string> notSaved_;
};

// The parameters of the profile that data_files.py's "media" fixture holds.
void ExpectFixtureLoaded() {
    // Among these ids, 176 is the Width field of the file, 178 the Tension and 181 the HeadHeight.
    const std::vector<std::pair<int, double>> expected = {{176, 1600}, {181, 2.5}, {195, 1.25}, {187, 10},
                                                          {188, -20},  {189, 30},  {190, -40},  {204, 5},
                                                          {203, 80},   {178, 60},  {179, 70},   {180, 1}};
    for (const auto& [id, value] : expected) EXPECT_DOUBLE_EQ(ZRFparm::ById(id).Value(), value) << id;
}

TEST_F(MediaStoreTest, ScanCreatesDefaultFromItsOwnRecordAndListsTheProfilesInByteOrder) {
    // Chosen to differ from the Default record: if Default were written from the current
    // parameters, its width would read 1234 instead of 1800 and its head height 4.5 instead of 1.
    SetParm(176, 1234);
    SetParm(181, 4.5);
    for (const char* name : {"b", "A", "a"}) Make("media", name);
    Make("media", ".hidden");
    Make("media", std::string(64, 'x'));
    fs::create_directory("Media/folder");
    store_.Scan(true);

    // The 108 bytes are 104 of record and 4 of CRC-32. The 79 spare bytes are printed as two hex
    // digits each, hence 158 zeros.
    ExpectFields(Read("Default"), {{"0.Size", "108"},
                                   {"0.Width", "1800"},
                                   {"0.HeadHeight", "1"},
                                   {"0.Tension", "0"},
                                   {"0.Spare", std::string(79 * 2, '0')},
                                   {"0.Crc", "ok"}});
    // The current profile is not the new Default's.
    EXPECT_DOUBLE_EQ(Parm(176), 1234);
    EXPECT_DOUBLE_EQ(Parm(181), 4.5);
    // Default leads whatever its letter; in byte order it would stand between A and a. The hidden
    // file, the name of 64 characters and the folder are left out.
    const std::vector<std::string> expected = {"Default", "A", "a", "b"};
    EXPECT_EQ(store_.Names(), expected);
    EXPECT_EQ(published_, expected);
}

TEST_F(MediaStoreTest, OnlyAFileOfExactlyOneRecordTakesTheChecksum) {
    // Old is a bare record of 104 bytes, which the scan extends to 108 with the checksum. Current
    // already has one and must not get a second, and the 110 bytes of Foreign match neither size.
    Make("media104", "Old");
    Make("media", "Current");
    {
        std::ofstream foreign("Media/Foreign", std::ios::binary);
        foreign << std::string(110, 'z');
    }
    store_.Scan(true);
    ExpectFields(Read("Old"), {{"0.Size", "108"}, {"0.Width", "1200"}, {"0.Tension", "70"}, {"0.Crc", "ok"}});
    ExpectFields(Read("Current"), {{"0.Size", "108"}, {"0.Crc", "ok"}});
    EXPECT_EQ(fs::file_size("Media/Foreign"), 110u);
    // The result is -1 both for a file of the wrong size and for one that does not exist.
    EXPECT_EQ(MediaStore::AppendCrc("Media/Foreign", media::kRecordSize), -1);
    EXPECT_EQ(MediaStore::AppendCrc("Media/Missing", media::kRecordSize), -1);
    EXPECT_EQ(store_.Load("Old"), 0);
    EXPECT_DOUBLE_EQ(Parm(195), -0.5);
}

TEST_F(MediaStoreTest, ALoadedProfileSavesUnderAnotherNameWithItsSpareBytes) {
    LoadCotton();
    ExpectFixtureLoaded();
    EXPECT_EQ(Current(), "Cotton");
    EXPECT_TRUE(errors_.empty());

    // One changed value shows that a save takes the parameters as they are now, while the bytes
    // without a parameter come from the profile loaded before.
    SetParm(178, 75);
    ASSERT_TRUE(store_.Save("Silk"));
    Fields saved = Read("Silk");
    Fields original = Read("Cotton");
    EXPECT_EQ(saved["0.Tension"], "75");
    // The tension is the one field meant to differ. The checksum field still matches because it
    // reads ok for both files, although each checksum covers different bytes.
    original.erase("0.Tension");
    ExpectFields(saved, original);  // spare bytes and checksum included
}

TEST_F(MediaStoreTest, ValuesOutOfRangeAreCorrectedBeforeTheyReachTheParameters) {
    Make("media-wild", "Wild");
    store_.Scan(true);
    ASSERT_EQ(store_.Load("Wild"), 0);
    // Not every correction is a cut to the nearest limit: a tension of 5, below the minimum of 10,
    // becomes 50, and a negative head height becomes 10.
    const std::vector<std::pair<int, double>> expected = {{176, kPrintingWidth},  // above the printing width
                                                          {181, 10},              // negative
                                                          {195, 5},
                                                          {187, 1000},
                                                          {190, -1000},
                                                          {204, 15},
                                                          {203, 200},
                                                          {178, 50},  // below 10
                                                          {179, 100},
                                                          {180, 1}};
    for (const auto& [id, value] : expected) EXPECT_DOUBLE_EQ(Parm(id), value) << id;
    // The file stays as it was until a save.
    ExpectFields(Read("Wild"), {{"0.Width", "3000"}, {"0.Tension", "5"}});
}

TEST_F(MediaStoreTest, ADamagedProfileIsRefusedWith202AndThePreviousProfileStays) {
    struct Case {
        const char* kind;
        const char* detail;
    };
    for (const Case& c : {Case{"media-short", "Incomplete structure"}, Case{"media-nocrc", "Missing CRC"},
                          Case{"media-corrupt", "CRC mismatch"}}) {
        SCOPED_TRACE(c.kind);
        // Bad is made before LoadCotton, whose scan therefore meets it and must leave it damaged.
        // Loading Cotton again in each round also restores the parameters for the next case.
        Make(c.kind, "Bad");
        LoadCotton();
        errors_.clear();

        EXPECT_EQ(store_.Load("Bad"), -1);
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].code, 202);
        EXPECT_EQ(errors_[0].detail, std::string("Media: Bad\n") + c.detail);
        EXPECT_DOUBLE_EQ(Parm(181), 10);  // the heads lifted
        // Put back by hand, as the head height is the one fixture value that a refused load
        // changes; the check after it then covers the others.
        SetParm(181, 2.5);
        ExpectFixtureLoaded();
        EXPECT_EQ(Current(), "Cotton");
    }
}

TEST_F(MediaStoreTest, AMissingProfileChangesNothing) {
    LoadCotton();
    // Unlike a damaged profile, a missing one raises no error and does not lift the heads, so 181
    // is still 2.5. A name with a path in it is turned down in the same way.
    EXPECT_EQ(store_.Load("Gone"), -1);
    EXPECT_EQ(store_.Load("../Motion.par"), -1);
    EXPECT_TRUE(errors_.empty());
    ExpectFixtureLoaded();
    EXPECT_EQ(Current(), "Cotton");
}

TEST_F(MediaStoreTest, DefaultRemovedWhileRunningIsRecreatedWithoutTouchingTheCurrentProfile) {
    LoadCotton();
    fs::remove("Media/Default");
    // Cotton holds a width of 1600 and a head height of 2.5, so the 1800 and 1 read below cannot
    // come from the current profile.
    store_.Scan(false);
    ExpectFields(Read("Default"), {{"0.Width", "1800"}, {"0.HeadHeight", "1"}, {"0.Crc", "ok"}});
    ExpectFixtureLoaded();
    EXPECT_EQ(Current(), "Cotton");
}

TEST_F(MediaStoreTest, ACurrentNameWithoutFileFallsBackToDefault) {
    // The name parameter can outlive its file, and the scan corrects it without a call of Load.
    ZRFparm::ById(media::kCurrentNameParameter).SetText("Vanished");
    store_.Scan(true);
    EXPECT_EQ(Current(), "Default");
}

TEST_F(MediaStoreTest, NewProfilesTakeOnlyNamesThatCanBeFiles) {
    SetParm(176, 900);
    // 63 characters is the longest name accepted; one more is refused here and skipped by the
    // scan.
    const std::string longest(63, 'n');
    for (const std::string& refused : {std::string(".dot"), std::string(64, 'n'), std::string("a/b"),
                                       std::string("a*"), std::string("")}) {
        EXPECT_FALSE(store_.Create(refused)) << refused;
    }
    store_.Scan(true);
    // Create writes the current parameters, hence the width of 900, and makes the new profile the
    // current one. The scan before it made Default without disturbing that 900.
    ASSERT_TRUE(store_.Create(longest));
    EXPECT_EQ(Current(), longest);
    ExpectFields(Read(longest), {{"0.Width", "900"}, {"0.Crc", "ok"}});
    EXPECT_EQ(store_.Names(), (std::vector<std::string>{"Default", longest}));
}

// A fresh working folder has no "Media": the start makes it, and Default with it.
TEST_F(MediaStoreTest, TheFolderIsMadeWhereItIsMissingAndDefaultIsLoadedFromIt) {
    fs::remove_all("Media");
    ASSERT_TRUE(store_.MakeFolder());
    ASSERT_TRUE(store_.MakeFolder());  // kept as it is
    store_.Scan(true);
    ASSERT_EQ(store_.Load(Current()), 0);
    EXPECT_EQ(Current(), "Default");
    EXPECT_DOUBLE_EQ(Parm(176), kPrintingWidth);
    EXPECT_DOUBLE_EQ(Parm(181), 1);
    SetParm(176, 1500);
    ASSERT_TRUE(store_.Save("Default"));
    ExpectFields(Read("Default"), {{"0.Width", "1500"}, {"0.Crc", "ok"}});
    EXPECT_TRUE(notSaved_.empty());

    fs::remove_all("Media");
    // The temporary stream closes at the end of the statement, so the plain file is already in
    // place when MakeFolder runs.
    std::ofstream("Media") << "a file in the folder's place";
    EXPECT_FALSE(store_.MakeFolder());
}

// The operator is told of every save that did not reach the file, whichever way it failed.
TEST_F(MediaStoreTest, AFailedSaveIsReported) {
    // A directory with something in it occupies the name. The save cannot put a file there, and
    // the directory has to survive the attempt.
    fs::create_directories("Media/Blocked/inside");
    EXPECT_FALSE(store_.Save("Blocked"));
    EXPECT_TRUE(fs::is_directory("Media/Blocked"));
    EXPECT_FALSE(store_.Create(".hidden"));
    fs::remove_all("Media");
    EXPECT_FALSE(store_.Save("Default"));
    ASSERT_EQ(notSaved_.size(), 3u);
    // Just the start is compared, as the reason depends on how the system refuses the write. The
    // refused name has a fixed text, and the missing folder gives the system's text for ENOENT.
    EXPECT_TRUE(notSaved_[0].starts_with("Blocked: ")) << notSaved_[0];
    EXPECT_EQ(notSaved_[1], ".hidden: not a profile name");
    EXPECT_EQ(notSaved_[2], std::string("Default: ") + std::strerror(ENOENT));
}

TEST_F(MediaStoreTest, DeletingTheCurrentProfileLoadsDefault) {
    LoadCotton();
    ASSERT_TRUE(store_.DeleteCurrent());
    EXPECT_FALSE(fs::exists("Media/Cotton"));
    EXPECT_EQ(Current(), "Default");
    EXPECT_DOUBLE_EQ(Parm(176), kPrintingWidth);
    EXPECT_DOUBLE_EQ(Parm(181), 1);
    EXPECT_EQ(store_.Names(), (std::vector<std::string>{"Default"}));
    // Default is the current profile by now, and it cannot be deleted: the call returns false and
    // the file stays.
    EXPECT_FALSE(store_.DeleteCurrent());
    EXPECT_TRUE(fs::exists("Media/Default"));
}

TEST_F(MediaStoreTest, TheListHoldsAtMost511Names) {
    // Numbers from 1000 up keep the names equally long, so byte order is also number order. The
    // files are empty and are listed all the same.
    for (int i = 0; i < 520; ++i) {
        std::ofstream(fs::path("Media") / ("m" + std::to_string(1000 + i)), std::ios::binary);
    }
    store_.Scan(false);
    const std::vector<std::string> names = store_.Names();
    // Default takes the first place, which leaves 510 for the others: m1000 to m1509. The last ten
    // files are dropped.
    ASSERT_EQ(names.size(), 511u);
    EXPECT_EQ(names[1], "m1000");
    EXPECT_EQ(names[510], "m1509");
}

TEST_F(MediaStoreTest, TheHeadGapOfAJobIsTheHeadHeightInTenths) {
    SetParm(181, 2.46);
    // 2.46 * 10 is 24.6, which is rounded to 25; cutting off the fraction would give 24.
    EXPECT_EQ(store_.HeadGapTenths(), 25);
}

}  // namespace
