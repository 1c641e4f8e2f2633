#pragma once
// A 32-bit raster: 4 bytes a pixel in the order blue, green, red, alpha (or an unused fourth byte on
// screen surfaces), rows top first without padding. Images with transparency hold premultiplied
// colours: no colour byte exceeds the pixel's alpha.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace os {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool empty() const { return w <= 0 || h <= 0; }
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    // The part of this rectangle that lies inside `other` (empty when they do not meet).
    Rect intersect(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// A pixel as one number: 0xAARRGGBB, which is also its byte order in memory on little-endian hosts.
constexpr uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | uint32_t{b};
}
constexpr uint8_t alphaOf(uint32_t p) {
    return uint8_t(p >> 24);
}
constexpr uint8_t redOf(uint32_t p) {
    return uint8_t(p >> 16);
}
constexpr uint8_t greenOf(uint32_t p) {
    return uint8_t(p >> 8);
}
constexpr uint8_t blueOf(uint32_t p) {
    return uint8_t(p);
}

class Surface {
  public:
    Surface() = default;
    // A surface of w × h pixels, every byte 0. Negative sizes count as 0.
    Surface(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    Rect bounds() const { return {0, 0, width_, height_}; }

    uint32_t pixel(int x, int y) const { return pixels_[index(x, y)]; }
    void setPixel(int x, int y, uint32_t value) { pixels_[index(x, y)] = value; }
    uint32_t* row(int y) { return pixels_.data() + index(0, y); }
    const uint32_t* row(int y) const { return pixels_.data() + index(0, y); }
    // The pixels as bytes, blue first (width × height × 4 bytes).
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels_.data()); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

    void fill(uint32_t value);
    bool operator==(const Surface&) const = default;

  private:
    size_t index(int x, int y) const { return size_t(y) * size_t(width_) + size_t(x); }

    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

// The image scaled to w × h with bicubic interpolation (premultiplied colours, so transparent
// pixels do not bleed their colour into the edges).
Surface scaleBicubic(const Surface& source, int width, int height);

}  // namespace os
