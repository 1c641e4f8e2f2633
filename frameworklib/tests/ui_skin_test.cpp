// Skins: bitmap specs, tints, composition and the cache, the element set of the default skin, and
// the font list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

namespace {

const std::string kFrameworkData = koa_test::SourcePath("frameworklib/data");

class SkinTest : public WorkFolderTest {
  protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        skin().SetSkin("Test");
        skin().SetFrameworkFolder("framework", false);
        skin().ClearCache();
    }
    void TearDown() override {
        skin().ClearCache();
        skin().SetSkin("");
        WorkFolderTest::TearDown();
    }
    static ZRFskin& skin() { return ZRFskin::Instance(); }

    // A picture file of w × h filled with one premultiplied pixel value.
    static void WritePicture(const std::filesystem::path& file, int w, int h, uint32_t pixel) {
        std::filesystem::create_directories(file.parent_path());
        os::Surface s(w, h);
        s.fill(pixel);
        ASSERT_TRUE(os::savePng(s, file));
    }
};

uint32_t Tinted(uint32_t pixel, SkinTint tint) {
    os::Surface s(1, 1);
    s.setPixel(0, 0, pixel);
    TintBitmap(s, tint);
    return s.pixel(0, 0);
}

TEST(SkinSpec, PartsParse) {
    const SkinSpecPart led = ParseSkinSpecPart("Led_Round[17,17]#FFA0A0A0");
    EXPECT_EQ(led.base, "Led_Round");
    ASSERT_TRUE(led.size);
    EXPECT_EQ(*led.size, (os::Size{17, 17}));
    ASSERT_TRUE(led.tint);
    EXPECT_EQ(led.tint->a, 0xFF);
    EXPECT_EQ(led.tint->r, 0xA0);
    const SkinSpecPart icon = ParseSkinSpecPart("ZRF/Icon#80FF0000(10,4)");  // any order
    EXPECT_EQ(icon.base, "ZRF/Icon");
    ASSERT_TRUE(icon.offset);
    EXPECT_EQ(*icon.offset, (os::Size{10, 4}));
    EXPECT_EQ(icon.tint->a, 0x80);
    // Damaged parts are left out rather than misread.
    for (const char* spec : {"A[0,5]", "A[5]", "A[x,y]", "A[99999,5]", "A#12", "A#GG000000", "A(1)"}) {
        const SkinSpecPart p = ParseSkinSpecPart(spec);
        EXPECT_EQ(p.base, "A") << spec;
        EXPECT_FALSE(p.size || p.tint || p.offset) << spec;
    }
}

TEST(SkinTint, FollowsTheHsvRules) {
    struct Case {
        uint32_t pixel;
        SkinTint tint;
        uint32_t expected;  // within 1 per byte (the rules truncate doubles)
    };
    const Case cases[] = {
        // Alpha 0, pure red: every visible pixel red at its own alpha.
        {os::argb(128, 10, 90, 128), {0, 255, 0, 0}, os::argb(128, 128, 0, 0)},
        {os::argb(0, 0, 0, 0), {0, 255, 0, 0}, os::argb(0, 0, 0, 0)},
        // Opaque white (saturation 0): grey levels of twice the brightness, at most 0.9.
        {os::argb(255, 255, 255, 255), {255, 255, 255, 255}, os::argb(255, 229, 229, 229)},
        {os::argb(255, 51, 51, 51), {255, 255, 255, 255}, os::argb(255, 102, 102, 102)},
        // Alpha 0x80 scales alpha and colours by 128/255.
        {os::argb(255, 51, 51, 51), {0x80, 255, 255, 255}, os::argb(128, 51, 51, 51)},
        // A saturated pixel takes the tint's hue: red under green is green (hue sector 2).
        {os::argb(255, 255, 0, 0), {255, 0, 255, 0}, os::argb(255, 0, 255, 0)},
        // Brightness is the product: half-bright blue under red is half-bright red.
        {os::argb(255, 0, 0, 128), {255, 255, 0, 0}, os::argb(255, 128, 0, 0)},
        // Saturation is the product: a half-saturated tint halves the pixel's.
        {os::argb(255, 255, 0, 0), {255, 255, 128, 128}, os::argb(255, 255, 127, 127)},
    };
    for (const Case& c : cases) {
        const uint32_t actual = Tinted(c.pixel, c.tint);
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(int((actual >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 1)
                << std::hex << c.pixel << " tint " << int(c.tint.a) << "," << int(c.tint.r) << ","
                << int(c.tint.g) << "," << int(c.tint.b) << " byte " << shift / 8;
    }
}

TEST_F(SkinTest, SizeFitsAndCentresTheImage) {
    // 34 × 30 fitted into 17 × 17: drawn 17 × 15 at (0, 1).
    WritePicture("Skins/Test/Led_Round.png", 34, 30, os::argb(255, 255, 255, 255));
    const SkinBitmap led = GetSkinBitmap("Led_Round[17,17]", false, true);
    ASSERT_TRUE(led);
    EXPECT_EQ(led->width(), 17);
    EXPECT_EQ(led->height(), 17);
    EXPECT_EQ(os::alphaOf(led->pixel(8, 0)), 0);
    EXPECT_EQ(os::alphaOf(led->pixel(8, 16)), 0);
    EXPECT_EQ(led->pixel(8, 1), os::argb(255, 255, 255, 255));
    EXPECT_EQ(led->pixel(8, 15), os::argb(255, 255, 255, 255));
    EXPECT_EQ(led->pixel(0, 8), os::argb(255, 255, 255, 255));
}

TEST_F(SkinTest, CompositesAreCachedAndServedAgain) {
    WritePicture("Skins/Test/A.png", 30, 20, os::argb(255, 0, 0, 255));
    WritePicture("Skins/Test/B.png", 5, 3, os::argb(255, 255, 0, 0));
    const SkinBitmap first = GetSkinBitmap("A+B(10,4)", true, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 30);
    EXPECT_EQ(first->height(), 20);
    EXPECT_EQ(first->pixel(10, 4), os::argb(255, 255, 0, 0));
    EXPECT_EQ(first->pixel(14, 6), os::argb(255, 255, 0, 0));
    EXPECT_EQ(first->pixel(15, 6), os::argb(255, 0, 0, 255));
    EXPECT_EQ(first->pixel(9, 4), os::argb(255, 0, 0, 255));
    std::filesystem::remove("Skins/Test/A.png");
    EXPECT_EQ(GetSkinBitmap("A+B(10,4)", true, false), first);
    // A plain spec goes into the cache only when asked to.
    WritePicture("Skins/Test/C.png", 2, 2, os::argb(255, 1, 2, 3));
    const size_t before = skin().CacheSize();
    EXPECT_NE(GetSkinBitmap("C", false, false), GetSkinBitmap("C", false, false));
    EXPECT_EQ(skin().CacheSize(), before);
    EXPECT_EQ(GetSkinBitmap("C", true, false), GetSkinBitmap("C", true, false));
    // Specs too long for the cache are served uncached.
    const std::string longSpec = "C#FF" + std::string(6, '0') + std::string(120, 'x');
    EXPECT_NE(GetSkinBitmap(longSpec, true, false), GetSkinBitmap(longSpec, true, false));
}

TEST_F(SkinTest, MissingPicturesGivePlaceholdersOrNull) {
    EXPECT_EQ(GetSkinBitmap("Nothing", false, true), nullptr);
    const SkinBitmap sized = GetSkinBitmap("Nothing[12,7]#FF00FF00", false, false);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width(), 12);
    EXPECT_EQ(sized->height(), 7);
    EXPECT_EQ(sized->pixel(3, 3), 0u);
    const SkinBitmap bare = GetSkinBitmap("Nothing", false, false);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->empty());
    // A file that is no picture counts as missing.
    WorkFolder::Write("Skins/Test/Broken.png", "not a picture");
    EXPECT_EQ(GetSkinBitmap("Broken", false, true), nullptr);
    EXPECT_TRUE(GetSkinBitmap("Broken", false, false)->empty());
    EXPECT_EQ(GetSkinBitmap(std::string(300, 'N'), false, true), nullptr);
}

// A picture that a widget names and the skin lacks is logged once per name, however often it is asked
// for and in whatever size; a picture the skin has, or one only probed for, is not.
TEST_F(SkinTest, AMissingPictureIsLoggedOncePerName) {
    WritePicture("Skins/Test/There.png", 4, 4, 0xFF102030u);
    const uint32_t mark = GetLog()->Posted();
    for (const char* spec : {"Absent", "Absent[20,20]", "Absent", "Other", "There", "Probed"})
        GetSkinBitmap(spec, false, std::string_view(spec) == "Probed");
    std::vector<std::string> lines;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        if (GetLog()->ReadEntry(k, entry) && std::string(entry.text).starts_with("Skin: no picture"))
            lines.emplace_back(entry.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"Absent\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"Other\""), std::string::npos) << lines[1];
}

TEST_F(SkinTest, SearchGoesThroughSkinDefaultCurrentThenFramework) {
    // Each candidate in turn is the first one that exists.
    const std::vector<std::string> order = {"Skins/Test/P.jpg", "Skins/Default/P.png", "P.tif",
                                            "framework/Skins/Test/P.png", "framework/Skins/Default/P.png"};
    const auto paths = skin().SearchPaths("P");
    ASSERT_EQ(paths.size(), 18u);
    for (const std::string& file : order) {
        const auto it = std::find(paths.begin(), paths.end(), std::filesystem::path(file));
        EXPECT_NE(it, paths.end()) << file;
    }
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        const auto a = std::find(paths.begin(), paths.end(), std::filesystem::path(order[i]));
        const auto b = std::find(paths.begin(), paths.end(), std::filesystem::path(order[i + 1]));
        EXPECT_LT(a, b) << order[i] << " before " << order[i + 1];
    }
    WritePicture("framework/Skins/Default/P.png", 3, 3, os::argb(255, 9, 9, 9));
    EXPECT_EQ(GetSkinBitmap("P", false, true)->pixel(1, 1), os::argb(255, 9, 9, 9));
    WritePicture("Skins/Default/P.png", 3, 3, os::argb(255, 7, 7, 7));
    EXPECT_EQ(GetSkinBitmap("P", false, true)->pixel(1, 1), os::argb(255, 7, 7, 7));
    // Embedded systems never look into the framework folder.
    skin().SetFrameworkFolder("framework", true);
    EXPECT_EQ(skin().SearchPaths("P").size(), 9u);
}

TEST_F(SkinTest, DefaultSkinGivesEveryElement) {
    skin().SetSkin("Default");
    skin().SetFrameworkFolder(kFrameworkData, false);
    skin().LoadElements();
    const SkinElements& e = skin().Elements();
    ASSERT_TRUE(e.background);
    EXPECT_EQ(e.background->width(), 800);
    EXPECT_EQ(e.background->height(), 600);
    const std::vector<const SkinBitmap*> all = {
        &e.popupGround,   &e.popupFrame,   &e.popupSeparator, &e.errorGround, &e.errorFrame,
        &e.confirmGround, &e.confirmFrame, &e.infoGround,     &e.infoFrame,   &e.buttonLock,
        &e.buttonMenu,    &e.buttonClock,  &e.keyboardGround};
    for (const SkinBitmap* b : all) EXPECT_TRUE(*b && !(*b)->empty());
    for (const auto& b : e.scrollbar) EXPECT_TRUE(b && !b->empty());
    for (const auto& variant : e.buttonFace)
        for (const auto& b : variant) {
            ASSERT_TRUE(b);
            EXPECT_GE(b->width(), 21);  // frames keep 10-pixel borders
        }
    EXPECT_EQ(e.buttonFace[0][1], e.buttonFace[0][1]);
    for (const auto& led : e.ledRound) {
        EXPECT_EQ(led[0]->width(), 17);
        EXPECT_EQ(led[1]->width(), 13);
    }
    // The green LED is green, the red one red.
    const uint32_t green = e.ledRound[1][0]->pixel(8, 8), red = e.ledRound[2][0]->pixel(8, 8);
    EXPECT_GT(os::greenOf(green), 2 * os::redOf(green));
    EXPECT_GT(os::redOf(red), 2 * os::greenOf(red));
    EXPECT_EQ(e.messageBoxPicture, nullptr);
}

TEST_F(SkinTest, BackgroundFallsBackToTheFrameworkPicture) {
    WritePicture("framework/Skins/Default/ZRF/BackGround.png", 8, 6, os::argb(255, 1, 1, 1));
    WritePicture("framework/Skins/Default/ZRF/Keyboard_ground.png", 8, 6, os::argb(255, 2, 2, 2));
    skin().LoadElements();
    EXPECT_EQ(skin().Elements().background->pixel(0, 0), os::argb(255, 1, 1, 1));
    EXPECT_EQ(skin().Elements().keyboardGround->pixel(0, 0), os::argb(255, 2, 2, 2));
    // A skin of its own wins; a missing keyboard backdrop takes the page background.
    WritePicture("Skins/Test/BackGround.png", 8, 6, os::argb(255, 3, 3, 3));
    std::filesystem::remove("framework/Skins/Default/ZRF/Keyboard_ground.png");
    skin().LoadElements();
    EXPECT_EQ(skin().Elements().background->pixel(0, 0), os::argb(255, 3, 3, 3));
    EXPECT_EQ(skin().Elements().keyboardGround, skin().Elements().background);
}

TEST_F(SkinTest, FontListFillsOnlyKnownSlotsFromCompleteLines) {
    WriteFile("Skins/Test/Fonts.txt",
              "DEFAULT,Arial,18\r\n"
              "BIG,Arial,-30\n"
              "SMALL,Arial\n"         // two fields: nothing
              "UNKNOWN,Arial,12\n"    // no such slot: nothing
              "TINY,Arial,huge\n"     // no height: nothing
              "HUGE,Arial,99999\n");  // beyond any screen: nothing
    skin().LoadFonts();
    ASSERT_TRUE(skin().Font(0));
    EXPECT_NEAR(skin().Font(0)->height(), 18, 1);
    ASSERT_TRUE(skin().Font(4));
    EXPECT_GT(skin().Font(4)->height(), 30);  // −30 is the character height; the cell is larger
    for (int slot : {1, 2, 5, 7}) EXPECT_FALSE(skin().Font(slot)) << slot;
    EXPECT_FALSE(skin().Font(8));
    EXPECT_FALSE(skin().Font(-1));
    // Without a list the table stays as it was.
    std::filesystem::remove("Skins/Test/Fonts.txt");
    skin().LoadFonts();
    EXPECT_TRUE(skin().Font(0));
}

TEST_F(SkinTest, SkinFontFilesAreRegisteredPrivately) {
    const auto serif = os::resolveFontFile("DejaVu Serif");
    ASSERT_TRUE(serif);
    std::filesystem::create_directories("Skins/Test/Fonts");
    std::filesystem::copy_file(*serif, "Skins/Test/Fonts/own.ttf");
    WriteFile("Skins/Test/Fonts/.hidden", "x");
    WriteFile("Skins/Test/Fonts.txt", "MEDIUM,DejaVu Serif,20\n");
    skin().LoadFonts();
    ASSERT_EQ(skin().FontFiles().size(), 1u);
    EXPECT_EQ(skin().FontFiles()[0].filename(), "own.ttf");
    ASSERT_TRUE(skin().Font(3));
    EXPECT_EQ(skin().Font(3)->file().filename(), "own.ttf");
    const auto font = MakePrivateFont("DejaVu Serif", 16, "Bold", skin().FontFiles());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->family(), "DejaVu Serif");
    const auto fallback = MakePrivateFont("No Such Face", 16, "Regular", skin().FontFiles());
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback->family(), "DejaVu Serif");
    os::clearPrivateFonts();
}

}  // namespace
