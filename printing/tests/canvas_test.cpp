// The canvas of the test prints: packing, clipping, lines, fills, masks, text and bitmaps. Expected
// pixels are worked out by hand from the drawing rules.
#include "printing/testprint/canvas.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/ui/image.h"

namespace {

using Points = std::set<std::pair<int, int>>;

// Collects the position of every non-zero pixel, so comparing the sets catches stray ink as well
// as missing ink. The level is lost, so tests that depend on it read Pixel or Data too.
Points Inked(const Canvas& canvas) {
    Points points;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y)) points.insert({x, y});
    return points;
}

TEST(CanvasTest, PacksTwoAndFourBitPixelsFirstPixelHigh) {
    Canvas two;
    ASSERT_NE(two.Create(5, 3, 2), nullptr);
    // Five 2-bit pixels take 10 bits, rounded up to 2 bytes, so row 1 starts at Data()[2].
    EXPECT_EQ(two.Stride(), 2);
    EXPECT_EQ(two.PixelsPerByte(), 4);
    two.SetPixel(0, 1, 1, 600, 600, 0, 0);
    two.SetPixel(3, 1, 2, 600, 600, 0, 0);
    two.SetPixel(4, 1, 3, 600, 600, 0, 0);
    EXPECT_EQ(two.Data()[2], 0x42);  // 01 00 00 10
    EXPECT_EQ(two.Data()[3], 0xC0);  // pixel 4 in the next byte's top bits

    Canvas four;
    ASSERT_NE(four.Create(3, 1, 4), nullptr);
    EXPECT_EQ(four.Stride(), 2);
    four.SetPixel(0, 0, 5, 600, 600, 0, 0);
    four.SetPixel(1, 0, 10, 600, 600, 0, 0);
    four.SetPixel(2, 0, 16, 600, 600, 0, 0);  // too wide for the nibble: only the low bits of the byte stay
    EXPECT_EQ(four.Data()[0], 0x5A);
    EXPECT_EQ(four.Data()[1], 0x00);
}

TEST(CanvasTest, WritesReplaceThePixelButWideValuesBleedIntoTheBytesStart) {
    struct Case {
        int first, second, x;
        uint8_t byte;
    };
    // The expected bytes follow from shifting the value to its pixel's place without cutting it to
    // two bits first. At pixel 1 the shift is 4, so 13 gives 0xD0; at pixel 0 it is 6, so 4 gives
    // 0x100, which falls outside the byte.
    const Case cases[] = {
        {2, 1, 0, 0x40},   // 2 then 1 leaves 1
        {0, 13, 1, 0xD0},  // 13 at pixel 1: pixel 1 gets 1, pixel 0 gets 3
        {0, 4, 1, 0x40},   // 4 at pixel 1: the pixel cleared, the low bit of pixel 0 set
        {0, 4, 0, 0x00},   // 4 at pixel 0: shifted out of the byte
        {3, 0, 3, 0x00},
    };
    for (const Case& c : cases) {
        Canvas canvas;
        canvas.Create(4, 1, 2);
        // Two writes to the same pixel show that the old bits are cleared: 2 then 1 would leave 3
        // (0xC0) if they were merely combined.
        canvas.SetPixel(c.x, 0, c.first, 600, 600, 0, 0);
        canvas.SetPixel(c.x, 0, c.second, 600, 600, 0, 0);
        EXPECT_EQ(canvas.Data()[0], c.byte) << c.first << " then " << c.second << " at " << c.x;
    }
}

TEST(CanvasTest, MapsThroughTheResolutionAndClipsOutsidePixels) {
    Canvas canvas;
    canvas.Create(8, 4, 2);
    canvas.SetPixel(10, 6, 1, 300, 300, 1, 0);  // (1 + 10 × 300 / 600, 6 × 300 / 600) = (6, 3)
    canvas.SetPixel(-1, 0, 3, 600, 600, 0, 0);
    canvas.SetPixel(8, 0, 3, 600, 600, 0, 0);
    canvas.SetPixel(0, 4, 3, 600, 600, 0, 0);
    // The offset is added after scaling, so a coordinate inside the raster still ends up at column
    // −1 and is clipped.
    canvas.SetPixel(0, 0, 3, 600, 600, -1, 0);
    canvas.SetPixel(-1, 0, 2, 300, 600, 0, 0);  // −1 × 300 / 600 truncates to 0
    EXPECT_EQ(Inked(canvas), (Points{{6, 3}, {0, 0}}));
    // The clipped writes all carry level 3, so a 2 here proves that the last write landed and none
    // of the others was clamped to the corner.
    EXPECT_EQ(canvas.Pixel(0, 0), 2);
}

TEST(CanvasTest, LinesCoverBothEndsAndAdvanceThePatternOnMovingRounds) {
    struct Case {
        int x0, y0, x1, y1;
        const char* pattern;
        Points expected;
    };
    // A '.' inks and a '_' skips, and the pattern starts over when used up: "..__" down column 1
    // inks rows 0 and 1, skips 2 and 3, then inks 4 and 5. A diagonal step uses one character, not
    // one per axis, so "._" to (2, 2) leaves out just (1, 1).
    const Case cases[] = {
        {2, 1, 2, 1, ".", {{2, 1}}},
        {2, 1, 2, 1, "_", {}},
        {0, 0, 5, 0, "_.", {{1, 0}, {3, 0}, {5, 0}}},
        {0, 0, 3, 1, ".", {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, ".", {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {1, 0, 1, 5, "..__", {{1, 0}, {1, 1}, {1, 4}, {1, 5}}},
        {0, 0, 2, 2, "._", {{0, 0}, {2, 2}}},
    };
    for (const Case& c : cases) {
        Canvas canvas;
        canvas.Create(8, 8, 2);
        canvas.Line(c.x0, c.y0, c.x1, c.y1, 1, c.pattern);
        EXPECT_EQ(Inked(canvas), c.expected)
            << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1 << " " << c.pattern;
    }
}

TEST(CanvasTest, FillsThroughDashPatternsAndTiledMasks) {
    Canvas canvas;
    canvas.Create(8, 8, 2);
    // The first pattern runs along x and the second along y, counted from the rectangle's corner:
    // of rows 1 to 4, "._" keeps 1 and 3.
    canvas.Fill(1, 1, 3, 4, 2, ".", "._");
    EXPECT_EQ(Inked(canvas), (Points{{1, 1}, {2, 1}, {3, 1}, {1, 3}, {2, 3}, {3, 3}}));

    canvas.Clear();
    canvas.Fill(0, 0, 4, 1, 2, "_.", ".");
    EXPECT_EQ(Inked(canvas), (Points{{1, 0}, {3, 0}}));

    canvas.Clear();
    const uint8_t mask[] = {1, 0, 0, 1};  // 2 × 2 checkerboard
    // The area is wider and higher than the mask, so column 4 and row 2 repeat the mask's first
    // column and row.
    canvas.MaskFill(2, 0, 3, 3, 2, 2, 1, mask);
    EXPECT_EQ(Inked(canvas), (Points{{2, 0}, {4, 0}, {3, 1}, {2, 2}, {4, 2}}));

    canvas.Clear();
    canvas.MaskFill(0, 0, 3, 3, 2, 2, 1, std::span<const uint8_t>(mask, 3));  // shorter than its size
    canvas.MaskFill(0, 0, 3, 3, 0, 2, 1, mask);
    EXPECT_TRUE(Inked(canvas).empty());
}

TEST(CanvasTest, GetRowCopiesWholeBytesOnlyAndNothingOutsideTheRaster) {
    Canvas canvas;
    canvas.Create(5, 2, 2);
    canvas.Fill(0, 1, 5, 1, 3);
    // The 0xEE filler makes any byte that GetRow should leave alone visible.
    std::vector<uint8_t> row(4, 0xEE);
    canvas.GetRow(1, row);
    EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xEE, 0xEE, 0xEE}));  // 5 / 4 = 1 byte
    canvas.GetRow(2, row);
    canvas.GetRow(-1, row);
    EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xEE, 0xEE, 0xEE}));
    // A destination without room must be tolerated; the test passes if the call returns.
    std::vector<uint8_t> small(0);
    canvas.GetRow(1, small);
}

TEST(CanvasTest, CreateRefusesSizesItCannotHold) {
    Canvas canvas;
    ASSERT_NE(canvas.Create(4, 4, 2), nullptr);
    // A refused size also drops the 4 × 4 raster created before, instead of keeping it.
    EXPECT_EQ(canvas.Create(0, 4, 2), nullptr);
    EXPECT_TRUE(canvas.Empty());
    EXPECT_EQ(canvas.Create(4, -1, 4), nullptr);
    // At 2 bits a pixel this needs 2^28 × 2^20 = 2^48 bytes, a product that would wrap to 0 in 32
    // bits.
    EXPECT_EQ(canvas.Create(1 << 30, 1 << 20, 2), nullptr);
    EXPECT_TRUE(canvas.Empty());
    // Drawing on a canvas without a raster must do nothing, since a generator may reach it after a
    // failed Create.
    canvas.SetPixel(0, 0, 3, 600, 600, 0, 0);
    canvas.Line(0, 0, 10, 10, 3);
    canvas.Clear();
    EXPECT_EQ(canvas.Width(), 0);
}

// Bounding box of the ink: left, top, right, bottom.
struct Box {
    // The limits start inside out so that the first point sets all four; without points, right
    // stays below left.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box BoxOf(const Points& points) {
    Box b;
    for (const auto& [x, y] : points) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
    }
    return b;
}

TEST(CanvasTest, TextIsPlacedAlignedTurnedAndScaledByThePrintResolution) {
    Canvas upright(600, 600);
    upright.Create(400, 60, 2);
    upright.Text(0, 0, 400, 40, 3, "Hello", kTextAlignLeft);
    const Points ink = Inked(upright);
    ASSERT_FALSE(ink.empty());
    const Box u = BoxOf(ink);
    EXPECT_LT(u.right, 200);  // left-aligned in the box
    EXPECT_LT(u.bottom, 40);

    Canvas right(600, 600);
    right.Create(400, 60, 2);
    right.Text(0, 0, 400, 40, 3, "Hello", kTextAlignRight);
    const Box r = BoxOf(Inked(right));
    EXPECT_GT(r.left, 200);
    EXPECT_EQ(r.right - r.left, u.right - u.left);  // the same text moved

    Canvas bold(600, 600);
    bold.Create(400, 60, 2);
    bold.Text(0, 0, 400, 40, 3, "Hello", kTextBold);
    EXPECT_GT(Inked(bold).size(), ink.size());

    // Along +y with the text's columns at a y resolution of 150: column c lands on row c / 4, image
    // line l on column (bh − 1 − l), and (x, y) offsets in device pixels.
    Canvas along(600, 150);
    along.Create(100, 200, 2);
    along.Text(10, 20, 400, 40, 3, "Hello", kTextAlongY);
    Points expected;
    for (const auto& [c, l] : ink) expected.insert({10 + 39 - l, 20 + c / 4});
    EXPECT_EQ(Inked(along), expected);

    Canvas turned(600, 600);
    turned.Create(400, 60, 2);
    turned.Text(0, 0, 400, 40, 3, "Hello", kTextTurned);
    Points mirrored;
    // A half turn within the 400 × 40 box reverses both axes, so (0, 0) goes to (399, 39).
    for (const auto& [c, l] : ink) mirrored.insert({399 - c, 39 - l});
    EXPECT_EQ(Inked(turned), mirrored);

    Canvas against(600, 600);
    against.Create(60, 400, 2);
    against.Text(0, 0, 400, 40, 3, "Hello", kTextAgainstY);
    Points back;
    for (const auto& [c, l] : ink) back.insert({l, 399 - c});
    EXPECT_EQ(Inked(against), back);

    Canvas none(600, 600);
    none.Create(100, 60, 2);
    none.Text(0, 0, 100, 40, 3, "", 0);
    none.Text(0, 0, 0, 40, 3, "Hello", 0);
    EXPECT_TRUE(Inked(none).empty());
}

TEST(CanvasTest, LoadBitmapPrintsBlackAndThreeDarkGreysOnly) {
    WorkFolder folder{"canvas_bitmap"};
    os::Surface picture(6, 2);
    // Opaque colours: black, luminance 19 (green 26), grey 62, grey 124, grey 20, white; red (54), grey 63.
    const uint32_t colours[] = {0xFF000000, 0xFF001A00, 0xFF3E3E3E, 0xFF7C7C7C, 0xFF141414, 0xFFFFFFFF,
                                0xFFFF0000, 0xFF3F3F3F, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
    for (int i = 0; i < 12; ++i) picture.setPixel(i % 6, i / 6, colours[i]);
    ASSERT_TRUE(os::savePng(picture, "test_draw.png"));  // the current folder is one the skin searches

    Canvas canvas;
    ASSERT_TRUE(canvas.LoadBitmap("test_draw"));
    EXPECT_EQ(canvas.Width(), 16);
    EXPECT_EQ(canvas.Height(), 2);
    // Luminances 19, 62 and 124 print while their neighbours 20 and 63 do not, so the greys are
    // matched exactly and not by a threshold. Red at 54 stays blank too, although it is darker
    // than the printed 62.
    EXPECT_EQ(Inked(canvas), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(canvas.Pixel(0, 0), 3);
    EXPECT_FALSE(canvas.LoadBitmap("no_such_bitmap"));
}

}  // namespace
