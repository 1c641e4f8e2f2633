#pragma once
// TrueType fonts rendered with FreeType. A face name resolves first among the font files this
// process registered for itself, then through fontconfig, which maps the names of common
// proprietary faces to metric-compatible free ones ("Arial" → Liberation Sans).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size&) const = default;
};

// One rendered character: 8-bit coverage, placed relative to the pen on the baseline.
struct Glyph {
    int width = 0;
    int height = 0;
    int left = 0;     // from the pen to the first column
    int top = 0;      // from the baseline up to the first row
    int advance = 0;  // pen movement in whole pixels
    std::vector<uint8_t> coverage;
};

inline constexpr int kFontWeightNormal = 400;
inline constexpr int kFontWeightBold = 700;

// Registers a font file for this process only (other programs do not see it). False when FreeType
// cannot read it. Its family becomes a face name that resolveFontFile finds first.
bool registerPrivateFont(const std::filesystem::path& file);
// Forgets every privately registered font.
void clearPrivateFonts();
// The file that renders `face` at that weight and slant: a private font of that family, else what
// fontconfig chooses. nullopt when neither gives a readable file.
std::optional<std::filesystem::path> resolveFontFile(std::string_view face, int weight = kFontWeightNormal,
                                                     bool italic = false);

class Font {
  public:
    // `height` > 0: the cell height (ascent + descent) in pixels; < 0: the character height (em size)
    // in pixels; 0: a character height of 16. Null when the face cannot be resolved or loaded.
    static std::shared_ptr<Font> create(std::string_view face, int height, int weight = kFontWeightNormal,
                                        bool italic = false);
    static std::shared_ptr<Font> fromFile(const std::filesystem::path& file, int height,
                                          int weight = kFontWeightNormal);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int height() const { return ascent_ + descent_; }
    const std::string& family() const { return family_; }
    const std::filesystem::path& file() const { return file_; }

    // The glyph of a character (cached); a missing character renders as the face's missing glyph.
    Glyph glyph(char32_t c) const;
    // Width of the line (sum of advances) and the font height.
    Size extent(std::u32string_view text) const;

  private:
    struct Face;
    Font() = default;

    std::unique_ptr<Face> face_;
    std::string family_;
    std::filesystem::path file_;
    int ascent_ = 0;
    int descent_ = 0;
    bool emboldenMissingWeight_ = false;
    mutable std::mutex mutex_;
    mutable std::map<char32_t, Glyph> cache_;
};

// UTF-8 and wide text as code points; invalid UTF-8 bytes become U+FFFD.
std::u32string toCodePoints(std::string_view utf8);
std::u32string toCodePoints(std::wstring_view wide);

}  // namespace os
