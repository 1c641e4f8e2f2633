#pragma once
// Image files: PNG (libpng), JPEG (libturbojpeg) and TIFF (libtiff) load into a surface with
// premultiplied alpha; PNG is written for screenshots and reference pictures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "oslayer/ui/surface.h"

namespace os {

// The picture in the file, recognised by its first bytes, not its name. nullopt when the file is
// missing, of another kind, damaged, wider or higher than 8192 pixels or larger than 4096 × 4096
// pixels in all; `error` then says why.
std::optional<Surface> loadImage(const std::filesystem::path& file, std::string* error = nullptr);

// A JPEG held in memory (a remote panel's frame, for one), with the same limits as loadImage.
std::optional<Surface> decodeJpeg(std::span<const uint8_t> data, std::string* error = nullptr);

// Writes the surface as an 8-bit RGBA PNG (colours un-premultiplied), or RGB without alpha when
// `withAlpha` is false (screen surfaces, whose fourth byte means nothing). False on failure.
bool savePng(const Surface& surface, const std::filesystem::path& file, bool withAlpha = true);

}  // namespace os
