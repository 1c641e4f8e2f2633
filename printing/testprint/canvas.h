#pragma once
// The raster of one ink channel on which a test print is drawn before its rows go to the print engine.
// Pixels are drop levels of 2 bits (four to a byte, the first pixel in the two high bits) or of 4 bits
// (two to a byte, the first pixel in the high nibble). Drawing coordinates are 600-dpi units mapped to
// device pixels through a resolution pair; pixels that land outside the raster are dropped.
//
// A written value is not masked to the pixel depth: a wider value also sets bits of the pixels before
// it in the same byte, or loses its high bits. The slant-test title relies on it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Flags of Canvas::Text.
inline constexpr int32_t kTextAlignLeft = 0x0;
inline constexpr int32_t kTextAlignCentre = 0x1;
inline constexpr int32_t kTextAlignRight = 0x2;
inline constexpr int32_t kTextAlongY = 0x10000000;    // text runs toward +y, glyph tops toward +x
inline constexpr int32_t kTextTurned = 0x20000000;    // turned by 180°
inline constexpr int32_t kTextAgainstY = 0x30000000;  // text runs toward −y, glyph tops toward −x
inline constexpr int32_t kTextRotationMask = 0x30000000;
inline constexpr int32_t kTextBold = 0x40000000;

class Canvas {
  public:
    // The text scales are the print resolutions in force (x, y); drawing starts at 600 × 600.
    explicit Canvas(int32_t textScaleX = 600, int32_t textScaleY = 600)
        : textScaleX(textScaleX), textScaleY(textScaleY) {}
    virtual ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    Canvas(Canvas&&) = default;
    Canvas& operator=(Canvas&&) = default;

    // A zeroed raster of width × height pixels of `depth` bits (2; anything else makes 4-bit pixels).
    // Null when it cannot be had (no memory, or a size that is not positive or too large).
    uint8_t* Create(int32_t width, int32_t height, int32_t depth);
    void Free();
    void Clear();
    // Copies the first width / pixelsPerByte bytes of the row (a partial last byte is left out) into
    // `destination`, at most its size. A row outside the raster copies nothing.
    void GetRow(int32_t row, std::span<uint8_t> destination) const;

    void SetPixel(int32_t x, int32_t y, int32_t value, int32_t rx, int32_t ry, int32_t ox, int32_t oy);
    // A straight line covering both end points; the dash pattern is read cyclically, "_" a gap.
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t value, std::string_view pattern = ".");
    void Fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t value, std::string_view columns = ".",
              std::string_view rows = ".");
    // The byte mask (mw × mh, row after row) is tiled over the rectangle; non-zero bytes draw.
    void MaskFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t mw, int32_t mh, int32_t value,
                  std::span<const uint8_t> mask);
    // One line of text in the box (boxWidth × boxHeight at cell height boxHeight), placed at the device
    // pixel (x, y) and scaled by the text scales; flags: alignment, rotation and bold bits above.
    void Text(int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight, int32_t value, std::string_view text,
              int32_t flags);
    void SetTextScale(int32_t x, int32_t y) { textScaleX = x, textScaleY = y; }
    void SetResolution(int32_t x, int32_t y) { resolutionX = x, resolutionY = y; }
    // A 2-bit canvas (10 pixels wider than the bitmap) from the named skin bitmap: the pure black and
    // the dark greys of luminance 19, 62 and 124 print at level 3, everything else stays blank.
    bool LoadBitmap(std::string_view name);

    bool Empty() const { return data.empty(); }
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    int32_t Stride() const { return stride; }
    int32_t PixelsPerByte() const { return pixelsPerByte; }
    std::span<const uint8_t> Data() const { return data; }
    // The value stored at a device pixel (0 outside the raster).
    int32_t Pixel(int32_t x, int32_t y) const;

  private:
    void Write(int32_t px, int32_t py, int32_t value);

    std::vector<uint8_t> data;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t pixelsPerByte = 4;
    int32_t textScaleX = 600;
    int32_t textScaleY = 600;
    int32_t resolutionX = 600;
    int32_t resolutionY = 600;
};
