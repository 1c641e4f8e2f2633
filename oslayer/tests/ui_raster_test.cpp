// The UI stand-ins' raster side: surfaces and drawing contexts, image files, fonts and text.
#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <unistd.h>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

namespace {

// Initialised with the program's globals, before the tests run, so SourceFolder() must not depend
// on another source's globals being set up first.
const std::filesystem::path kData = std::filesystem::path(koa_test::SourcePath("oslayer/tests/data/ui"));

// Compares byte by byte, lowest first, because a tolerance on the whole word would mean nothing:
// 0x0100 and 0x00FF differ by 1 as numbers, but by 255 in their lowest byte.
void ExpectPixelNear(uint32_t actual, uint32_t expected, int tolerance, const std::string& where) {
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(int((actual >> shift) & 0xFF), int((expected >> shift) & 0xFF), tolerance)
            << where << " byte " << shift / 8 << std::hex << " actual " << actual << " expected " << expected;
}

// Premultiplies straight RGBA the way the fixtures' description gives them.
uint32_t Premultiplied(int r, int g, int b, int a) {
    // Rounds to nearest: 200, 100, 50 at alpha 128 become 100, 50, 25 (200 * 128 / 255 = 100.4).
    // At alpha 0 every colour becomes 0, whatever the file holds.
    auto m = [a](int c) { return uint8_t(std::lround(c * a / 255.0)); };
    return os::argb(uint8_t(a), m(r), m(g), m(b));
}

TEST(UiImage, PngAndTiffLoadPremultipliedInRowOrder) {
    // The pixels written by make_images.py (straight alpha).
    const int straight[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},    {0, 0, 255, 255},
                                {255, 255, 255, 0}, {200, 100, 50, 128}, {10, 20, 30, 255}};
    // The last is the TIFF without the tag that tells what its fourth sample is: straight alpha too.
    for (const char* name : {"pixels.png", "pixels.tif", "pixels-no-extra-samples.tif"}) {
        std::string error;
        const auto image = os::loadImage(kData / name, &error);
        ASSERT_TRUE(image) << name << ": " << error;
        // The size must be right before the loop below reads pixels, hence ASSERT and not EXPECT.
        ASSERT_EQ(image->width(), 3);
        ASSERT_EQ(image->height(), 2);
        // Six pixels in rows of three: number 4 is column 1 of row 1. All six differ once
        // premultiplied, so swapped rows or columns show up.
        for (int i = 0; i < 6; ++i) {
            const auto& p = straight[i];
            ExpectPixelNear(image->pixel(i % 3, i / 3), Premultiplied(p[0], p[1], p[2], p[3]), 1,
                            std::string(name) + " pixel " + std::to_string(i));
        }
    }
}

TEST(UiImage, JpegLoadsOpaque) {
    // A flat colour encoded by libjpeg-turbo comes back within the codec's rounding.
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 40, rgb[i + 1] = 160, rgb[i + 2] = 220;
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, which is why tjFree
    // has to release it. The pitch of 0 means tightly packed rows, here 16 * 3 bytes. Quality 95
    // without chroma subsampling keeps the loss small enough for the tolerance below.
    ASSERT_EQ(tjCompress2(tj, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    // The process id keeps test programs that run at the same time from writing to each other's
    // file.
    const auto file =
        std::filesystem::temp_directory_path() / ("koa_ui_" + std::to_string(getpid()) + ".jpg");
    {
        // The stream lives in its own block so that it is flushed and closed before loadImage
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg), std::streamsize(size));
    }
    tjFree(jpeg);
    tjDestroy(tj);
    const auto image = os::loadImage(file);
    std::filesystem::remove(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 16);
    // Red 40 and blue 220 lie far apart, so exchanged channels fail in spite of the tolerance.
    // Alpha is compared too: JPEG carries none, so it has to come back as 255.
    ExpectPixelNear(image->pixel(7, 9), os::argb(255, 40, 160, 220), 3, "jpeg");
}

TEST(UiImage, RefusesWhatIsNoPicture) {
    const auto folder = std::filesystem::temp_directory_path() / ("koa_ui_bad_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The binary cases pass their length because a plain C string would end at the first zero
    // byte. The PNG stops right after the name of its first chunk and the JPEG inside its first
    // segment. The TIFF header points to a directory at offset 8, which is exactly where its eight
    // bytes end.
    const Case cases[] = {
        {"text.png", "just some text"},
        {"truncated.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)},
        {"truncated.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10)},
        {"truncated.tif", std::string("II*\0\x08\0\0\0", 8)},
        {"empty.png", ""},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, so the bytes are in the
        // file before it is loaded.
        std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
        // A new string for each case, so that a message left by the previous one cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(os::loadImage(folder / c.name, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    EXPECT_FALSE(os::loadImage(folder / "missing.png"));
    // Nothing in a picture's place is waited on: a pipe without a writer, a folder.
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        // Each kind gets a name of its own, as the entry made for the kind before is still in the
        // folder.
        const auto broken = folder / ("broken" + std::to_string(static_cast<int>(how)) + ".png");
        koa_test::MakeUnreadable(broken, how);
        std::string why;
        EXPECT_FALSE(os::loadImage(broken, &why)) << koa_test::UnreadableName(how);
        // The prefix tells a failure to read from a failure to decode: these entries must be
        // refused before any picture format comes into play.
        EXPECT_TRUE(why.starts_with("cannot read " + broken.string())) << why;
    }
    std::string error;
    EXPECT_FALSE(os::loadImage(kData / "huge.tif", &error));
    // The exact text shows that the size was the reason, and not some other fault found while
    // decoding.
    EXPECT_EQ(error, "picture too large");
    std::filesystem::remove_all(folder);
}

TEST(UiImage, SavedPngReadsBack) {
    os::Surface s(2, 1);
    s.setPixel(0, 0, os::argb(255, 10, 20, 30));
    s.setPixel(1, 0, Premultiplied(200, 100, 50, 128));
    const auto file =
        std::filesystem::temp_directory_path() / ("koa_ui_save_" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(os::savePng(s, file));
    const auto back = os::loadImage(file);
    std::filesystem::remove(file);
    ASSERT_TRUE(back);
    // Loading premultiplies, so saving has to undo it for the pixels to come back the same. Opaque
    // pixels lose nothing by that. At alpha 128 a stored 100 is about 199 as straight colour, and
    // rounding in both directions may cost one step.
    ExpectPixelNear(back->pixel(0, 0), s.pixel(0, 0), 0, "opaque");
    ExpectPixelNear(back->pixel(1, 0), s.pixel(1, 0), 1, "half");
}

TEST(UiDrawContext, AlphaBlendFollowsPremultipliedOver) {
    // Expected: src scaled by c/255, target kept by (255 − scaled alpha)/255 (per-pixel) or
    // (255 − c)/255 (constant only).
    struct Case {
        uint32_t dst, src;
        int constAlpha;
        bool perPixel;
    };
    // First case: the source is (0, 0, 128) at alpha 128, so 127/255 of the target stays and the
    // result is (100, 50, 128) at alpha 255. Third case: the source's alpha of 0 is not used for
    // weighting, the constant 64 alone keeps 191/255 of the target, and the result's alpha drops
    // to 191. The fourth replaces the target outright, and the last leaves it as it was.
    const Case cases[] = {
        {os::argb(255, 200, 100, 0), Premultiplied(0, 0, 255, 128), 255, true},
        {os::argb(255, 200, 100, 0), Premultiplied(0, 0, 255, 128), 128, true},
        {os::argb(255, 200, 100, 0), os::argb(0, 0, 0, 255), 64, false},
        {os::argb(0, 0, 0, 0), os::argb(255, 255, 255, 255), 255, false},
        {os::argb(255, 9, 9, 9), os::argb(0, 0, 0, 0), 255, true},
    };
    for (const Case& c : cases) {
        os::Surface target(1, 1), source(1, 1);
        target.setPixel(0, 0, c.dst);
        source.setPixel(0, 0, c.src);
        os::DrawContext dc(&target);
        dc.alphaBlend({0, 0, 1, 1}, source, {0, 0, 1, 1}, uint8_t(c.constAlpha), c.perPixel);
        // Worked out in floating point and rounded once at the end, so the comparison below allows
        // one step for a blend that rounds in between.
        const double scaledAlpha = os::alphaOf(c.src) * c.constAlpha / 255.0;
        const double keep = (255 - (c.perPixel ? scaledAlpha : c.constAlpha)) / 255.0;
        uint32_t expected = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const double v =
                ((c.src >> shift) & 0xFF) * c.constAlpha / 255.0 + ((c.dst >> shift) & 0xFF) * keep;
            // The cap keeps a sum above 255 from spilling into the next byte of the word.
            expected |= uint32_t(std::min(255L, std::lround(v))) << shift;
        }
        ExpectPixelNear(target.pixel(0, 0), expected, 1, "blend");
    }
}

TEST(UiDrawContext, ClipModesCombineLikeSets) {
    // Clip starts as x in [2, 6); the rectangle [4, 8) combines with it; 1 = drawn.
    struct Case {
        os::ClipMode mode;
        const char* drawn;
    };
    // Each string is the row from x = 0 to 9. Diff takes the new rectangle out of the old clip, so
    // [2, 6) less [4, 8) leaves [2, 4); Copy forgets the old clip and leaves [4, 8).
    const Case cases[] = {{os::ClipMode::And, "0000110000"},
                          {os::ClipMode::Or, "0011111100"},
                          {os::ClipMode::Xor, "0011001100"},
                          {os::ClipMode::Diff, "0011000000"},
                          {os::ClipMode::Copy, "0000111100"}};
    for (const Case& c : cases) {
        os::Surface s(10, 1);
        os::DrawContext dc(&s);
        // Rectangles are given as x, y, width, height: {2, 0, 4, 1} spans x from 2 up to, but not
        // including, 6.
        dc.combineClip({2, 0, 4, 1}, os::ClipMode::Copy);
        dc.combineClip({4, 0, 4, 1}, c.mode);
        dc.fillRect(s.bounds(), 0xFFFFFFFF);
        std::string drawn;
        // A pixel of the new surface that no fill has reached reads 0, and the fill colour is not
        // 0, so a non-zero pixel was drawn.
        for (int x = 0; x < 10; ++x) drawn += s.pixel(x, 0) ? '1' : '0';
        EXPECT_EQ(drawn, c.drawn) << int(c.mode);
    }
    // Without a region the whole surface counts: a difference cuts a hole.
    os::Surface s(4, 1);
    os::DrawContext dc(&s);
    dc.combineClip({1, 0, 2, 1}, os::ClipMode::Diff);
    dc.fillRect(s.bounds(), 1);
    // Each pixel has its own decimal digit, pixel 0 being the lowest: 1001 means that 0 and 3 were
    // drawn and the hole at 1 and 2 was not.
    EXPECT_EQ(s.pixel(0, 0) + s.pixel(1, 0) * 10 + s.pixel(2, 0) * 100 + s.pixel(3, 0) * 1000, 1001u);
}

// A clip with a hole: every drawing call changes exactly the pixels inside it, with runs that start and
// end at the row's edges and within it.
TEST(UiDrawContext, CopyFillAndBlendDrawOnlyInsideTheClip) {
    constexpr int kW = 8, kH = 2;
    // Inside: x in [1, 7) on both rows, less [3, 5) on row 0.
    const auto inside = [](int x, int y) { return x >= 1 && x < 7 && !(y == 0 && x >= 3 && x < 5); };
    os::Surface source(kW, kH);
    // The source is opaque, so no pixel of it is 0, not even at x = 0, and 0 in the target can
    // only mean untouched. The colours differ by column and row, so a run that starts at the wrong
    // source pixel is noticed.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) source.setPixel(x, y, os::argb(255, uint8_t(10 * x), uint8_t(y), 7));
    // One drawing call, with the colour it should leave at a pixel that lies inside the clip.
    struct Case {
        const char* what;
        std::function<void(os::DrawContext&)> draw;
        std::function<uint32_t(int x, int y)> drawn;
    };
    const Case cases[] = {
        {"copy", [&](os::DrawContext& dc) { dc.copy(0, 0, source, source.bounds()); },
         [&](int x, int y) { return source.pixel(x, y); }},
        {"fill",
         [](os::DrawContext& dc) {
             dc.fillRect({0, 0, kW, kH}, 0xFF123456u);
         },
         [](int, int) { return 0xFF123456u; }},
        {"opaque blend",
         [&](os::DrawContext& dc) {
             // With a constant alpha of 255 and no per-pixel alpha nothing of the target is kept,
             // so the blend must equal a plain copy.
             dc.alphaBlend({0, 0, kW, kH}, source, source.bounds(), 255, false);
         },
         [&](int x, int y) { return source.pixel(x, y); }},
    };
    for (const Case& c : cases) {
        os::Surface target(kW, kH);
        os::DrawContext dc(&target);
        dc.combineClip({1, 0, 6, kH}, os::ClipMode::Copy);
        // The rectangle lies wholly inside the clip set before, so Xor removes it. Row 0 is left
        // with two runs, [1, 3) and [5, 7), while row 1 keeps [1, 7), as inside() has it.
        dc.combineClip({3, 0, 2, 1}, os::ClipMode::Xor);
        c.draw(dc);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                EXPECT_EQ(target.pixel(x, y), inside(x, y) ? c.drawn(x, y) : 0u)
                    << c.what << " at " << x << "," << y;
    }
}

// A copy within one surface onto an area that overlaps its source on the row moves the row's pixels
// intact, as a copy through a second surface would.
TEST(UiDrawContext, ACopyOntoAnOverlappingAreaOfItsOwnSurfaceKeepsThePixels) {
    os::Surface s(6, 1);
    for (int x = 0; x < 6; ++x) s.setPixel(x, 0, uint32_t(x + 1));
    os::DrawContext dc(&s);
    // Columns 0 to 4 move to 1 to 5. Copied one pixel at a time from the left, each write would
    // destroy the next pixel to be read, and the whole row would become 1.
    dc.copy(1, 0, s, {0, 0, 5, 1});
    std::vector<uint32_t> row;
    for (int x = 0; x < 6; ++x) row.push_back(s.pixel(x, 0));
    EXPECT_EQ(row, (std::vector<uint32_t>{1, 1, 2, 3, 4, 5}));
}

TEST(UiDrawContext, CopiesAndStretchesStayInsideTheTarget) {
    os::Surface source(4, 1);
    const uint8_t grey[4] = {0, 100, 200, 50};
    for (int x = 0; x < 4; ++x) source.setPixel(x, 0, os::argb(255, grey[x], grey[x], grey[x]));
    os::Surface target(2, 1);
    os::DrawContext dc(&target);
    // Two source columns fall on each target pixel and Halftone has to average them; picking one
    // of the two would give 0 or 100 on the left and 200 or 50 on the right.
    dc.stretch({0, 0, 2, 1}, source, source.bounds(), os::StretchMode::Halftone);
    EXPECT_EQ(os::redOf(target.pixel(0, 0)), 50);   // (0 + 100) / 2
    EXPECT_EQ(os::redOf(target.pixel(1, 0)), 125);  // (200 + 50) / 2
    // Partly outside on every side: what falls outside is dropped, no fault.
    dc.copy(-3, -1, source, {0, 0, 4, 3});
    // The source rectangles here and in the copy above reach past the 4 by 1 source as well, so
    // the calls have the edges of both surfaces to respect.
    dc.alphaBlend({1, 0, 50, 50}, source, {2, 0, 9, 9}, 255, true);
    dc.stretch({-5, -5, 20, 20}, source, source.bounds(), os::StretchMode::Nearest);
    SUCCEED();
}

TEST(UiDrawContext, BicubicScaleKeepsFlatAreasAndAlphaBounds) {
    os::Surface flat(10, 10);
    flat.fill(Premultiplied(30, 60, 90, 200));
    // The width and height are scaled by different ratios, once up and once down. A flat picture
    // must stay flat in each, which holds only if the filter's weights add up to one for every
    // pixel, also at the border, where part of the filter falls outside the picture.
    const os::Surface up = os::scaleBicubic(flat, 17, 23);
    const os::Surface down = os::scaleBicubic(flat, 3, 4);
    for (const os::Surface* s : {&up, &down})
        for (int y = 0; y < s->height(); ++y)
            for (int x = 0; x < s->width(); ++x) ExpectPixelNear(s->pixel(x, y), flat.pixel(0, 0), 1, "flat");
    // A hard edge rings, but no colour may exceed its alpha afterwards.
    os::Surface edge(8, 8);
    // Only the right half is set; the left half stays at 0, fully transparent, which makes both
    // alpha and colour jump at x = 4.
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) edge.setPixel(x, y, os::argb(255, 255, 255, 255));
    const os::Surface scaled = os::scaleBicubic(edge, 21, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const uint32_t p = scaled.pixel(x, y);
            // A premultiplied colour above its alpha stands for no real colour and could push a
            // later blend past 255. The edge is white, with equal channels, so checking red is
            // enough.
            EXPECT_LE(os::redOf(p), os::alphaOf(p));
        }
}

TEST(UiFont, ArialResolvesToAMetricCompatibleFace) {
    const auto file = os::resolveFontFile("Arial");
    ASSERT_TRUE(file);
    EXPECT_NE(file->filename().string().find("LiberationSans"), std::string::npos) << *file;
    // Arial's advance widths in font units of 2048: H 1479, e 1139, l 455, o 1139.
    const auto font = os::Font::create("Arial", -20);
    ASSERT_TRUE(font);
    // The five advances add up to 4667 units, which at 20 pixels per 2048 units is about 45.6
    // pixels. A negative height thus sets the em size, not the cell. The tolerance of 2.5 leaves
    // half a pixel of rounding for each of the five letters.
    const double expected = (1479 + 1139 + 455 + 455 + 1139) * 20.0 / 2048;
    EXPECT_NEAR(font->extent(U"Hello").w, expected, 2.5);
    // A positive height is the whole cell.
    const auto cell = os::Font::create("Arial", 30);
    ASSERT_TRUE(cell);
    EXPECT_NEAR(cell->height(), 30, 1);
    // The cell also holds the part below the baseline, so the ascent alone has to be less than the
    // full 30.
    EXPECT_LT(cell->ascent(), 30);
}

TEST(UiFont, PrivateFontsComeFirst) {
    const auto serif = os::resolveFontFile("DejaVu Serif");
    ASSERT_TRUE(serif);
    // A file that is no font must be refused, and the look-ups that follow must still work.
    EXPECT_FALSE(os::registerPrivateFont(kData / "pixels.png"));
    ASSERT_TRUE(os::registerPrivateFont(*serif));
    // Asked for in lower case, the family must still lead to the registered file: names are
    // matched without regard to case.
    EXPECT_EQ(os::resolveFontFile("dejavu serif"), serif);
    // The registered fonts belong to the process and not to an object in this test, so they would
    // stay in effect for the tests that run later.
    os::clearPrivateFonts();
}

TEST(UiText, DrawsInsideItsRectangleOnly) {
    const auto font = os::Font::create("Arial", -24);
    ASSERT_TRUE(font);
    os::Surface s(120, 40);
    s.fill(0xFFFFFFFF);
    os::DrawContext dc(&s);
    dc.setFont(font);
    dc.setTextColor(0x000000);
    os::Rect rect{10, 5, 30, 30};
    // At this size six W are several times as wide as the rectangle's 30 pixels, so the text would
    // run on past its right edge if it were not cut there.
    dc.drawText(U"WWWWWW", rect, os::kTextLeft | os::kTextSingleLine | os::kTextVCenter);
    int inside = 0, outside = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            // Black text on white: only pixels darker than half count, and dark then adds 0 or 1
            // to the counter for its side.
            const bool dark = os::redOf(s.pixel(x, y)) < 128;
            (x >= rect.x && x < rect.right() && y >= rect.y && y < rect.bottom() ? inside : outside) += dark;
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);

    // The width of 40 cannot hold both words on a line, so the text breaks into two. The rectangle
    // comes back with its x kept and its width set to the longer line, which here means it grows:
    // "words" alone takes about 64 pixels at this size.
    os::Rect measure{7, 9, 40, 0};
    const int height = dc.drawText(U"two words", measure, os::kTextWordBreak | os::kTextCalcRect);
    EXPECT_EQ(height, 2 * font->height());
    EXPECT_EQ(measure.x, 7);
    EXPECT_EQ(measure.w, std::max(font->extent(U"two").w, font->extent(U"words").w));
}

TEST(UiText, AlignmentPlacesTheLine) {
    const auto font = os::Font::create("Arial", -16);
    ASSERT_TRUE(font);
    const int width = font->extent(U"I").w;
    struct Case {
        unsigned format;
        int left;  // expected first column of the glyph's advance box
    };
    // For an advance of 4 pixels the box starts at 0, at (100 - 4) / 2 = 48, or at 96.
    const Case cases[] = {
        {os::kTextLeft, 0}, {os::kTextCenter, (100 - width) / 2}, {os::kTextRight, 100 - width}};
    for (const Case& c : cases) {
        os::Surface s(100, 30);
        os::DrawContext dc(&s);
        dc.setFont(font);
        // White text on a surface that is still all 0, so the red channel shows where the letter
        // has ink.
        dc.setTextColor(0xFFFFFF);
        os::Rect rect{0, 0, 100, 30};
        dc.drawText(U"I", rect, c.format | os::kTextSingleLine);
        int first = -1;
        // Goes column by column from the left and stops after the first one that holds a clearly
        // lit pixel; -1 is left if no text was drawn.
        for (int x = 0; x < 100 && first < 0; ++x)
            for (int y = 0; y < 30; ++y)
                if (os::redOf(s.pixel(x, y)) > 64) first = x;
        // The ink does not begin at the edge of the advance box: the glyph's left bearing lies
        // between them and has to be added.
        EXPECT_NEAR(first, c.left + font->glyph(U'I').left, 1) << c.format;
    }
}

TEST(UiText, InvalidUtf8IsReadAsLatin1) {
    // E9 announces a three-byte sequence, but z cannot continue one, so the text is no UTF-8 and
    // the byte is taken as the Latin-1 letter. C3 A9 is valid and must give that same letter as
    // one code point, not two Latin-1 characters.
    EXPECT_EQ(os::toCodePoints(std::string_view("a\xE9z")), U"a\u00E9z");
    EXPECT_EQ(os::toCodePoints(std::string_view("\xC3\xA9")), U"\u00E9");
}

}  // namespace
