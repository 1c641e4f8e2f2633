/*
 * Turns a face name into a FreeType face and renders its characters as coverage bitmaps.
 * Font::create asks resolveFontFile for a file, first in the list of privately registered fonts
 * and then through fontconfig, and fromFile opens it and fixes the pixel size and metrics.
 * Font::glyph renders on first use and caches the result; extent adds up the cached advances.
 * Opening and closing faces is serialised by the library's mutex, the private list has a mutex of
 * its own, and each Font locks its own face and cache.
 */
#include "oslayer/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "oslayer/process/sanitizers.h"
#include "oslayer/text/unicode.h"

namespace os {

namespace {

// The process's FreeType library. FreeType allows faces of one library to be used from several
// threads as long as each face is used by one thread at a time and creation is serialised.
struct Library {
    // If this is null after the constructor, openFace returns null, so no font can be created or
    // registered.
    FT_Library handle = nullptr;
    std::mutex mutex;
    Library() { FT_Init_FreeType(&handle); }
    ~Library() = delete;  // lives until the process ends: fonts may outlive static destruction
};

Library& library() {
    static Library* lib = new Library;  // never destroyed (see above)
    return *lib;
}

struct PrivateFont {
    std::string family;
    bool bold = false;
    bool italic = false;
    std::filesystem::path file;
};

// Guards the list behind privateFonts(). That function does not lock, so its callers take this
// mutex first.
std::mutex privateMutex;
std::vector<PrivateFont>& privateFonts() {
    static std::vector<PrivateFont> fonts;
    return fonts;
}

// Compares byte by byte. The casts to unsigned char are needed because std::tolower is undefined
// for negative values other than EOF.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

FT_Face openFace(const std::filesystem::path& file) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    if (!lib.handle) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(lib.handle, file.c_str(), 0, &face) != 0) return nullptr;
    // Bitmap-only faces are refused, since fromFile requests arbitrary pixel sizes. The face is
    // closed directly: closeFace would lock the mutex already held here.
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

void closeFace(FT_Face face) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    FT_Done_Face(face);
}

std::optional<std::filesystem::path> findPrivate(std::string_view face, bool bold, bool italic) {
    std::lock_guard lock(privateMutex);
    const PrivateFont* best = nullptr;
    // An exact style match ends the search. Otherwise an entry of the right boldness replaces the
    // first one of the family: for bold italic with regular and bold registered, regular is taken
    // first and then gives way to bold.
    for (const PrivateFont& f : privateFonts()) {
        if (!equalNoCase(f.family, face)) continue;
        if (f.bold == bold && f.italic == italic) return f.file;
        if (!best || (f.bold == bold)) best = &f;
    }
    if (best) return best->file;
    return std::nullopt;
}

std::optional<std::filesystem::path> findWithFontconfig(std::string_view face, int weight, bool italic) {
    static std::mutex fcMutex;  // fontconfig's default configuration is not thread-safe to build
    std::lock_guard lock(fcMutex);
    if (!FcInit()) return std::nullopt;
#if defined(KOA_ASAN_BUILD)
    // The leak check at the end of a sanitizer build's process finds nothing of fontconfig's to match
    // against its suppressions: matching a leak loads the symbols of the whole program, which costs
    // every process that looked up a font a good part of a second.
    static const bool releasedAtExit = std::atexit([] {
                                           std::lock_guard last(fcMutex);
                                           FcFini();
                                       }) == 0;
    (void)releasedAtExit;
#endif
    // fontconfig needs a terminated string, which a string_view does not promise.
    const std::string name(face);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the match: the first applies the configured aliases, the
    // second fills in what the pattern leaves open. FcFontMatch then gives the closest font, which
    // may be of another family than the one asked for.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<std::filesystem::path> file;
    FcChar8* path = nullptr;
    // The path belongs to `match`, so it is copied into `file` before the pattern is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = std::filesystem::path(reinterpret_cast<const char*>(path));
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// Rounds 26.6 fixed point (64 units a pixel) up to whole pixels: 64 gives 1, 65 gives 2.
int ceilPixels(FT_Pos v) {
    return int((v + 63) >> 6);
}

}  // namespace

struct Font::Face {
    FT_Face handle = nullptr;
    ~Face() {
        if (handle) closeFace(handle);
    }
};

bool registerPrivateFont(const std::filesystem::path& file) {
    FT_Face face = openFace(file);
    if (!face) return false;
    // The face is opened just to read its family and style. The name belongs to the face, so it is
    // copied before closeFace.
    PrivateFont entry{face->family_name ? face->family_name : "",
                      (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                      (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, file};
    closeFace(face);
    std::lock_guard lock(privateMutex);
    privateFonts().push_back(std::move(entry));
    return true;
}

void clearPrivateFonts() {
    std::lock_guard lock(privateMutex);
    privateFonts().clear();
}

std::optional<std::filesystem::path> resolveFontFile(std::string_view face, int weight, bool italic) {
    // A private font of the family wins even when its style differs. The private list knows just
    // bold or not, so 600 counts as not bold there, while fontconfig gets the exact weight.
    if (auto own = findPrivate(face, weight >= kFontWeightBold, italic)) return own;
    return findWithFontconfig(face, weight, italic);
}

std::shared_ptr<Font> Font::create(std::string_view face, int height, int weight, bool italic) {
    const auto file = resolveFontFile(face, weight, italic);
    if (!file) return nullptr;
    return fromFile(*file, height, weight);
}

std::shared_ptr<Font> Font::fromFile(const std::filesystem::path& file, int height, int weight) {
    FT_Face handle = openFace(file);
    if (!handle) return nullptr;
    std::shared_ptr<Font> font(new Font);
    font->face_ = std::make_unique<Face>();
    // From here the Font owns the handle, so the early return below closes it through ~Face.
    font->face_->handle = handle;
    font->file_ = file;
    font->family_ = handle->family_name ? handle->family_name : "";
    // Bold was asked for but the file is not a bold face: glyph() then thickens the outlines
    // itself.
    font->emboldenMissingWeight_ = weight >= kFontWeightBold && !(handle->style_flags & FT_STYLE_FLAG_BOLD);
    FT_Size_RequestRec request{};
    // A positive height is the whole cell like the original's font heights; negative the em size.
    request.type = height > 0 ? FT_SIZE_REQUEST_TYPE_REAL_DIM : FT_SIZE_REQUEST_TYPE_NOMINAL;
    // The size is in 26.6 units, so a height of -12 asks for 12 * 64 = 768. The width stays 0,
    // which makes FreeType scale it like the height.
    request.height = FT_Long(height == 0 ? 16 : std::abs(height)) * 64;
    if (FT_Request_Size(handle, &request) != 0) return nullptr;
    font->ascent_ = ceilPixels(handle->size->metrics.ascender);
    // FreeType's descender is normally negative, below the baseline; the sign is turned so that
    // height() can add it to the ascent.
    font->descent_ = ceilPixels(-handle->size->metrics.descender);
    return font;
}

Font::~Font() = default;

Glyph Font::glyph(char32_t c) const {
    // Held through loading and rendering, because a face has a single glyph slot that the next
    // load overwrites.
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(c); it != cache_.end()) return it->second;
    Glyph g;
    FT_Face face = face_->handle;
    if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0) {
        // Thickening works on the outline, so it comes before rendering. It also widens the
        // advance, which is read afterwards.
        if (emboldenMissingWeight_ && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_GlyphSlot_Embolden(face->glyph);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            g.width = int(bm.width);
            g.height = int(bm.rows);
            g.left = face->glyph->bitmap_left;
            g.top = face->glyph->bitmap_top;
            // Coverage is stored without row padding, while FreeType's rows lie `pitch` bytes
            // apart; hence the copy row by row.
            g.coverage.resize(size_t(g.width) * size_t(g.height));
            for (int y = 0; y < g.height; ++y)
                std::copy_n(bm.buffer + ptrdiff_t(y) * bm.pitch, g.width,
                            g.coverage.begin() + ptrdiff_t(y) * g.width);
        }
        // Rounds 26.6 to the nearest pixel: 610 (about 9.5) gives 642 >> 6 = 10. It is set even
        // when rendering fails, so the pen still moves.
        g.advance = int((face->glyph->advance.x + 32) >> 6);
    }
    // A character that failed to load is cached too, as an empty glyph with advance 0, and is not
    // tried again.
    return cache_.emplace(c, std::move(g)).first->second;
}

// No kerning is applied. Empty text has width 0 but still the full font height.
Size Font::extent(std::u32string_view text) const {
    int width = 0;
    for (char32_t c : text) width += glyph(c).advance;
    return {width, height()};
}

std::u32string toCodePoints(std::string_view utf8) {
    if (auto wide = utf8ToWide(utf8)) return toCodePoints(std::wstring_view(*wide));
    // Not UTF-8: read the bytes as Latin-1 rather than lose the text.
    std::u32string out;
    // Without the cast a signed char would be sign-extended: byte 0xE9 must become U+00E9, not
    // 0xFFFFFFE9.
    for (char ch : utf8) out.push_back(char32_t(static_cast<unsigned char>(ch)));
    return out;
}

// Each wchar_t becomes one code point, which fits platforms with a 32-bit wchar_t such as Linux;
// surrogate pairs are not joined.
std::u32string toCodePoints(std::wstring_view wide) {
    std::u32string out;
    out.reserve(wide.size());
    for (wchar_t ch : wide) out.push_back(char32_t(ch));
    return out;
}

}  // namespace os
