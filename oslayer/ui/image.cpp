/*
 * Decodes PNG, JPEG and TIFF pictures into surfaces and writes surfaces as PNG. loadImage reads
 * the file with a size cap, picks a decoder by the first bytes and passes on its result;
 * decodeJpeg enters the JPEG decoder directly with bytes from memory. Each decoder checks the
 * dimensions before it allocates pixels, and delivers 0xAARRGGBB pixels in which no colour exceeds
 * its alpha. savePng goes the other way and divides the alpha out again. Failures give nullopt,
 * with the reason in `error` when the caller supplied one.
 */
#include "oslayer/ui/image.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "oslayer/fs/whole_file.h"

namespace os {

namespace {

// Bounds each side, so a full picture takes at most 8192 * 8192 * 4 = 268435456 bytes, which still
// fits an int.
constexpr long kMaxSide = 8192;
// A file larger than the largest surface uncompressed, with room for its headers, is no picture of ours.
constexpr uint64_t kMaxPictureFileSize = 80u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The text is dropped when the caller passed no `error`. Callers here ignore the result and return
// nullopt themselves.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Zero sides are refused as well. Taking long lets callers pass unsigned 32-bit sizes: a huge one
// is either above the limit or, where long has 32 bits, negative, and fails both ways.
bool sizeAllowed(long w, long h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

// Straight RGBA bytes to a premultiplied pixel.
uint32_t premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100. A colour of
    // 255 gives exactly the alpha, so no result can exceed it.
    auto mul = [a](uint8_t c) { return uint8_t((unsigned(c) * a + 127) / 255); };
    return argb(a, mul(r), mul(g), mul(b));
}

// Uses libpng's simplified interface: the first call reads the header, the format is chosen, and
// the second call decodes and converts to it.
std::optional<Surface> loadPng(const std::vector<uint8_t>& data, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        fail(error, image.message);
        return std::nullopt;
    }
    if (!sizeAllowed(image.width, image.height)) {
        // The decode call that would release libpng's state is not reached on this path, so it is
        // freed here.
        png_image_free(&image);
        fail(error, "picture too large");
        return std::nullopt;
    }
    // Decoded straight into the surface, blue first as its pixels lie, then premultiplied in place.
    image.format = PNG_FORMAT_BGRA;
    Surface out{int(image.width), int(image.height)};
    // A row stride of 0 means rows without gaps, so the surface's rows must lie directly one after
    // another.
    if (!png_image_finish_read(&image, nullptr, out.bytes(), 0, nullptr)) {
        fail(error, image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    for (int y = 0; y < out.height(); ++y) {
        uint32_t* row = out.row(y);
        for (int x = 0; x < out.width(); ++x) {
            // The bytes B, G, R, A read as one little-endian word give 0xAARRGGBB, hence the
            // shifts.
            const uint32_t p = row[x];
            row[x] = premultiplied(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24));
        }
    }
    return out;
}

std::optional<Surface> loadJpeg(std::span<const uint8_t> data, std::string* error) {
    // tjDestroy runs on every return; a failed init leaves null, which the check below catches
    // before use.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (!tj ||
        tjDecompressHeader3(tj.get(), data.data(), data.size(), &w, &h, &subsampling, &colourspace) != 0) {
        fail(error, "not a readable JPEG file");
        return std::nullopt;
    }
    // The header alone gives the size, so an oversized picture is refused before memory is taken
    // for it.
    if (!sizeAllowed(w, h)) {
        fail(error, "picture too large");
        return std::nullopt;
    }
    Surface out(w, h);
    // BGRA with the fourth byte set to 255: exactly the surface's layout.
    if (tjDecompress2(tj.get(), data.data(), data.size(), out.bytes(), w, 0, h, TJPF_BGRA,
                      TJFLAG_ACCURATEDCT) != 0) {
        fail(error, tjGetErrorStr2(tj.get()));
        return std::nullopt;
    }
    return out;
}

// Replaces libtiff's default handlers, which print to stderr. They are set for the whole process,
// so other users of libtiff in it fall silent too.
void quietTiff(const char*, const char*, va_list) {}

// libtiff opens the file by its path; the bytes loadImage has read serve here just to choose this
// decoder.
std::optional<Surface> loadTiff(const std::filesystem::path& file, std::string* error) {
    TIFFSetErrorHandler(quietTiff);
    TIFFSetWarningHandler(quietTiff);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "r"), TIFFClose);
    uint32_t w = 0, h = 0;
    if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h)) {
        fail(error, "not a readable TIFF file");
        return std::nullopt;
    }
    if (!sizeAllowed(w, h)) {
        fail(error, "picture too large");
        return std::nullopt;
    }
    // A fourth sample of an RGB picture without the tag that tells its kind is taken as straight
    // alpha, which libtiff premultiplies (it would pass it through as premultiplied).
    uint16_t samples = 0, photometric = 0, extraCount = 0;
    // Would point into memory that belongs to libtiff, so it is not freed.
    uint16_t* extraKinds = nullptr;
    if (TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 4 &&
        TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_RGB &&
        !TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds)) {
        const uint16_t straight = EXTRASAMPLE_UNASSALPHA;
        // Must be set before the image is read, since the RGBA conversion decides from it how to
        // treat the fourth sample. The file is open for reading, so the tag changes in memory
        // alone.
        TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &straight);
    }
    // libtiff gives ABGR words (red in the low byte), premultiplied, bottom row first.
    std::vector<uint32_t> raster(size_t(w) * h);
    // The requested orientation puts the top row first, so `y` below indexes both raster and
    // surface. The final 0 tells libtiff not to stop at the first read error.
    if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        fail(error, "damaged TIFF file");
        return std::nullopt;
    }
    Surface out{int(w), int(h)};
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const uint32_t p = raster[size_t(y) * w + size_t(x)];
            // Premultiplied data that claims more colour than its alpha allows is held to the alpha.
            const uint8_t a = uint8_t(TIFFGetA(p));
            // For example, red 130 with alpha 100 becomes 100.
            const auto colour = [a](uint32_t c) { return std::min(uint8_t(c), a); };
            out.setPixel(x, y, argb(a, colour(TIFFGetR(p)), colour(TIFFGetG(p)), colour(TIFFGetB(p))));
        }
    return out;
}

}  // namespace

std::optional<Surface> decodeJpeg(std::span<const uint8_t> data, std::string* error) {
    return loadJpeg(data, error);
}

std::optional<Surface> loadImage(const std::filesystem::path& file, std::string* error) {
    // Read without blocking: a pipe or a folder in a picture's place is refused, never waited on.
    const WholeFile whole = readWholeFile(file, kMaxPictureFileSize);
    if (whole.status != FileRead::kOk) {
        fail(error, "cannot read " + file.string() + ": " + whole.error.message());
        return std::nullopt;
    }
    const std::vector<uint8_t> data(whole.content.begin(), whole.content.end());
    const std::array<uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length tests come first, so a short or empty file is not read past its end and falls
    // through to the error below.
    if (data.size() >= 8 && std::equal(pngSignature.begin(), pngSignature.end(), data.begin()))
        return loadPng(data, error);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return loadJpeg(data, error);
    // The two TIFF byte orders: "II" stores the number 42 low byte first, "MM" high byte first.
    // BigTIFF uses 43 and is refused.
    if (data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                             (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
        return loadTiff(file, error);
    fail(error, "not a PNG, JPEG or TIFF file");
    return std::nullopt;
}

// Undoes the premultiplication, since PNG stores straight colours. An empty surface is refused
// before any file is written.
bool savePng(const Surface& surface, const std::filesystem::path& file, bool withAlpha) {
    if (surface.empty()) return false;
    const size_t channels = withAlpha ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(surface.width()) * size_t(surface.height()) * channels);
    size_t i = 0;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) {
            const uint32_t p = surface.pixel(x, y);
            // Without alpha the divisor is 255, which leaves each colour unchanged.
            const unsigned a = withAlpha ? alphaOf(p) : 255;
            auto straight = [a](uint8_t c) {
                // Rounded division: 100 at alpha 128 gives (25500 + 64) / 128 = 199, so a colour
                // that was 200 before premultiplying may come back one lower. Alpha 0 would divide
                // by zero and gives black; the minimum holds colours above their alpha to 255.
                return a == 0 ? uint8_t(0) : uint8_t(std::min(255u, (c * 255u + a / 2) / a));
            };
            pixels[i++] = straight(redOf(p));
            pixels[i++] = straight(greenOf(p));
            pixels[i++] = straight(blueOf(p));
            if (withAlpha) pixels[i++] = uint8_t(a);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(surface.width());
    image.height = png_uint_32(surface.height());
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace os
