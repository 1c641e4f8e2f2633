#pragma once
// Skins: bitmap specs turned into premultiplied 32-bit bitmaps, the bitmap cache, the framework's
// skin elements and the font table.
//
// A bitmap spec names an image of the skin and optionally its size, tint and further images drawn on
// top: "Led_Round[17,17]#FFA0A0A0" is the round LED fitted into 17 × 17 pixels and tinted grey;
// "Icon_a+Icon_b(10,4)" draws Icon_b at (10, 4) over Icon_a. Images are PNG, JPEG or TIFF files
// searched in the skin folder, the default skin folder and the current folder, first as they are
// and then under the framework data folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/ui/font.h"
#include "oslayer/ui/surface.h"

using SkinBitmap = std::shared_ptr<os::Surface>;

// A tint: alpha, red, green, blue.
struct SkinTint {
    uint8_t a = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// One part of a spec, parsed.
struct SkinSpecPart {
    std::string base;                // the image's name, up to the first '#', '(' or '['
    std::optional<os::Size> size;    // "[w,h]": fit into w × h (1 to 4096 each)
    std::optional<SkinTint> tint;    // "#AARRGGBB"
    std::optional<os::Size> offset;  // "(x,y)": where a composed part goes (x in w, y in h)
};
SkinSpecPart ParseSkinSpecPart(std::string_view part);

// Tints a premultiplied bitmap in place: its hue becomes the tint's, its saturation and brightness
// the products of both, and the tint's alpha scales the result. Alpha 0 colours every pixel with
// the tint colour at the pixel's own alpha.
void TintBitmap(os::Surface& bitmap, const SkinTint& tint);

// The bitmap of a spec. With useCache a bitmap asked for before is served from the cache and a new
// one goes into it. A missing image gives null with mustExist, else a cleared bitmap of the spec's
// size (an empty one without size).
SkinBitmap GetSkinBitmap(std::string_view spec, bool useCache, bool mustExist);
// The composite case of GetSkinBitmap ("A+B(x,y)+..."); always cached.
SkinBitmap ComposeSkinBitmap(std::string_view spec);

// A font built from one of the given font files whose family is `face`, else the generic sans-serif
// face; bold when style is exactly "Bold"; `size` is the character height in pixels.
std::shared_ptr<os::Font> MakePrivateFont(std::string_view face, int size, std::string_view style,
                                          const std::vector<std::filesystem::path>& fontFiles);

inline constexpr int kSkinFontCount = 8;
inline constexpr size_t kSkinFontFileCount = 7;
inline constexpr size_t kBitmapCacheSize = 512;
inline constexpr size_t kBitmapCacheSpecLength = 119;
inline constexpr size_t kSkinBaseNameLength = 255;

// The framework's skin elements, loaded by ZRFskin::LoadElements. Every entry is set (a placeholder
// when its file is missing), except the message-box picture, which the application sets.
struct SkinElements {
    SkinBitmap background;
    SkinBitmap popupGround, popupFrame, popupSeparator;
    std::array<SkinBitmap, 7> scrollbar;  // container, handle_h, handle, up, down, left, right
    SkinBitmap errorGround, errorFrame, confirmGround, confirmFrame, infoGround, infoFrame;
    SkinBitmap messageBoxPicture;
    std::array<std::array<SkinBitmap, 5>, 2>
        buttonFace;  // [variant − 1][disabled, enabled, enabled, pressed, hilight]
    std::array<SkinBitmap, 5> buttonLed, buttonVled;  // grey, green, red, yellow, blue
    SkinBitmap buttonLock, buttonMenu, buttonClock;
    std::array<std::array<SkinBitmap, 2>, 2> inputField;  // [variant − 1][disabled, enabled]
    std::array<std::array<SkinBitmap, 2>, 2> rectFrame;   // [variant − 1][empty, filled]
    std::array<std::array<SkinBitmap, 2>, 3> bevel;       // [kind − 1][empty, filled]
    std::array<std::array<SkinBitmap, 2>, 6> ledRound;    // [colour][17 × 17, 13 × 13]
    SkinBitmap keyboardGround;
};

// The process's skin: folders, bitmap cache, elements and fonts.
class ZRFskin {
  public:
    static ZRFskin& Instance();

    // Selects the skin folders: "Skins/<name>" (name empty: "Default") and "Skins/Default".
    void SetSkin(std::string_view name);
    const std::string& SkinFolder() const { return skinFolder_; }
    const std::string& DefaultSkinFolder() const { return defaultSkinFolder_; }
    // The framework data folder and whether it is searched (not on embedded systems). Taken from
    // the application object when there is one.
    void SetFrameworkFolder(std::string folder, bool embedded);

    // Where an image of that base name is looked for, in order.
    std::vector<std::filesystem::path> SearchPaths(std::string_view baseName) const;

    SkinBitmap FindCached(std::string_view spec);
    // Keeps the bitmap under the spec; false (not cached) when the cache is full or the spec longer
    // than 119 characters.
    bool Cache(std::string_view spec, const SkinBitmap& bitmap);
    void ClearCache();
    // Logs a picture that a widget names and the skin lacks, once per name and skin (the log would
    // fill with it on every repaint otherwise). False when it was logged already.
    bool NoteMissing(std::string_view baseName);
    size_t CacheSize();

    // Loads the element set of the current skin.
    void LoadElements();
    const SkinElements& Elements() const { return elements_; }
    SkinElements& Elements() { return elements_; }

    // Registers the skin's font files and builds the font table from its "Fonts.txt".
    void LoadFonts();
    // Reads a font list: lines "SLOT,Face,height"; unknown slots and short lines change nothing.
    void ReadFontList(const std::filesystem::path& file);
    // The font of a slot (0 to 7); null when the slot has none or the index is out of range.
    std::shared_ptr<const os::Font> Font(int index) const;
    const std::vector<std::filesystem::path>& FontFiles() const { return fontFiles_; }

  private:
    ZRFskin();
    std::filesystem::path FrameworkFile(const std::string& relative) const;

    std::string skinFolder_;
    std::string defaultSkinFolder_;
    std::string frameworkFolder_;
    bool embedded_ = false;
    std::mutex cacheMutex_;
    std::map<std::string, SkinBitmap, std::less<>> cache_;
    std::set<std::string, std::less<>> missing_;  // under cacheMutex_
    SkinElements elements_;
    mutable std::mutex fontMutex_;
    std::array<std::shared_ptr<os::Font>, kSkinFontCount> fonts_;
    std::vector<std::filesystem::path> fontFiles_;
};
