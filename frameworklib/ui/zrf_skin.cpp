/*
 * Turns picture specs such as "Name[17,17]#FF00FF00+Other(3,4)" into bitmaps and keeps the fonts
 * of the current skin. GetSkinBitmap asks the cache, searches the folders, then fits and dyes the
 * picture; a spec with '+' goes to ComposeSkinBitmap, which calls GetSkinBitmap again for each
 * part. LoadElements and LoadFonts read the folders that SetSkin and SetFrameworkFolder store, so
 * they have to run again after a change of skin. cacheMutex_ guards the bitmap cache and the set
 * of missing names, fontMutex_ the font table and the font files.
 */
#include "frameworklib/ui/zrf_skin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/files.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/image.h"

namespace {

constexpr int kMaxSpecSize = 4096;
constexpr const char* kFrameworkPrefix = "ZRF";
// The position of a name here is the index of its font in fonts_, so "SMALL" fills the slot that
// Font(2) returns. Reordering the names moves the fonts.
constexpr std::array<const char*, kSkinFontCount> kFontSlots = {"DEFAULT", "TINY", "SMALL", "MEDIUM",
                                                                "BIG",     "HUGE", "BOOT",  "NONE"};
constexpr int kMaxFontHeight = 500;

// Joins like the skin search needs it: an empty part on either side gives the right part.
std::string JoinSkinPath(std::string_view left, std::string_view right) {
    if (left.empty() || right.empty()) return std::string(right);
    return JoinPath(left, right);
}

// The whole text must be a decimal number: empty text, a leading '+' or space, trailing characters
// and a value beyond int all give nullopt. A leading '-' is accepted.
std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "a,b" followed by `close`, at the start of `text`.
std::optional<os::Size> ParsePair(std::string_view text, char close) {
    // The first closing character and the first comma count, and the comma must come first.
    // "17,13]#FF" with ']' gives w = 17, h = 13; what follows the bracket is ignored.
    const size_t end = text.find(close);
    const size_t comma = text.find(',');
    if (end == std::string_view::npos || comma == std::string_view::npos || comma > end) return std::nullopt;
    const auto a = ParseInt(text.substr(0, comma));
    const auto b = ParseInt(text.substr(comma + 1, end - comma - 1));
    if (!a || !b) return std::nullopt;
    return os::Size{*a, *b};
}

// Reads four pairs of hex digits into the fields of SkinTint in their declared order. Text after
// the eighth digit is ignored, so another suffix may follow. A pair with only one hex digit stops
// early and fails the end check.
std::optional<SkinTint> ParseTint(std::string_view text) {
    if (text.size() < 8) return std::nullopt;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, ec] = std::from_chars(first, first + 2, bytes[i], 16);
        if (ec != std::errc() || end != first + 2) return std::nullopt;
    }
    return SkinTint{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The hue counts sixths of the colour circle, from 0 up to but not including 6, rather than
// degrees; s and v run from 0 to 1.
struct Hsv {
    double h = 0, s = 0, v = 0;
};

// Takes channels from 0 to 1. (1, 0.5, 0) has v = 1 and delta = 1, so gc = 0.5, bc = 1 and h =
// 0.5, halfway through the first sector.
Hsv ToHsv(double r, double g, double b) {
    Hsv out;
    out.v = std::max({r, g, b});
    const double delta = out.v - std::min({r, g, b});
    out.s = out.v == 0 ? 0 : delta / out.v;
    // Grey has no hue: h stays 0, and returning here avoids a division by a delta of 0.
    if (out.s == 0) return out;
    const double rc = (out.v - r) / delta, gc = (out.v - g) / delta, bc = (out.v - b) / delta;
    if (r == out.v)
        out.h = bc - gc;
    else if (g == out.v)
        out.h = 2 + rc - bc;
    else
        out.h = 4 + gc - rc;
    // Hues between magenta and red come out negative: (1, 0, 1) gives bc - gc = -1, which becomes
    // 5.
    if (out.h < 0) out.h += 6;
    // A tiny negative hue plus 6 can round to exactly 6. FromHsv would then take its default
    // branch with f = 0 and give magenta instead of red.
    if (out.h == 6) out.h = 0;
    return out;
}

// The inverse of ToHsv, with the hue split into its whole sector and the fraction f. Sector 0 with
// f = 0.5, s = 1, v = 1 gives t = 0.5 and p = 0, hence (1, 0.5, 0). Sector 5 is the default
// branch.
std::array<double, 3> FromHsv(int sector, double f, double s, double v) {
    const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    switch (sector) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

uint32_t TintPixel(uint32_t pixel, const SkinTint& tint, const Hsv& hsv) {
    const unsigned a = os::alphaOf(pixel);
    // A tint with alpha 0 paints a flat colour in the shape of the picture: the pixel keeps its
    // alpha and loses its own colour. The tint's channels are scaled by that alpha, so 200 at
    // alpha 128 becomes 100.
    if (tint.a == 0)
        return os::argb(uint8_t(a), uint8_t(tint.r * a / 255), uint8_t(tint.g * a / 255),
                        uint8_t(tint.b * a / 255));
    // The colour is weighted with the pixel's alpha on a scale of 0 to 1: red 255 at alpha 128
    // counts as about 0.5, and a fully transparent pixel as black.
    const double pr = os::redOf(pixel) * double(a) / 255 / 255;
    const double pg = os::greenOf(pixel) * double(a) / 255 / 255;
    const double pb = os::blueOf(pixel) * double(a) / 255 / 255;
    const double pv = std::max({pr, pg, pb});
    const double pmin = std::min({pr, pg, pb});
    // Saturation and brightness are the products of the pixel's and the tint's, while the hue
    // comes from the tint alone. The test for pv = 0 keeps black from dividing by zero.
    const double s = (pv == 0 ? 0 : (pv - pmin) / pv) * hsv.s;
    const double v = hsv.v * pv;
    std::array<double, 3> rgb;
    if (s == 0) {
        // Reached when the pixel or the tint is grey, so a grey pixel stays grey under a coloured
        // tint. The mean brightness is doubled and capped at 0.9: a mean of 0.25 with hsv.v = 1
        // gives 0.5, and opaque white gives 0.9.
        const double grey = std::min(0.9, 2 * hsv.v * (pr + pg + pb) / 3);
        rgb = {grey, grey, grey};
    } else {
        const int sector = int(hsv.h);
        rgb = FromHsv(sector, hsv.h - sector, s, v);
    }
    // The tint's alpha scales the colour channels as well as the pixel's alpha below, so both fade
    // together. Clamping comes before the cast because a double outside the range of uint8_t has
    // no defined conversion.
    auto channel = [&](double c) { return uint8_t(std::clamp(c * 255 * tint.a / 255, 0.0, 255.0)); };
    return os::argb(uint8_t(a * tint.a / 255), channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

// The image fitted into the target size, centred, aspect kept.
os::Surface FitImage(const os::Surface& image, os::Size size) {
    os::Surface out(size.w, size.h);
    // Without a picture the surface still has the requested size, and nothing is drawn on it. This
    // also keeps the scale below from dividing by zero.
    if (image.empty() || out.empty()) return out;
    // The smaller ratio wins, so the whole picture fits: 64 × 32 into 16 × 16 scales by 0.25 to 16
    // × 8 and is drawn at (0, 4).
    const double scale = std::min(double(size.w) / image.width(), double(size.h) / image.height());
    const int dw = int(image.width() * scale), dh = int(image.height() * scale);
    const os::Surface scaled = os::scaleBicubic(image, dw, dh);
    os::DrawContext dc(&out);
    dc.copy(int((size.w - dw) * 0.5), int((size.h - dh) * 0.5), scaled, scaled.bounds());
    return out;
}

}  // namespace

// Splits one part of a spec, without '+', into base name and suffixes. Each suffix is looked up on
// its own, so their order does not matter, and one that is malformed or out of range is left unset
// while the rest still counts.
SkinSpecPart ParseSkinSpecPart(std::string_view part) {
    SkinSpecPart out;
    const size_t end = part.find_first_of("#([");
    out.base = std::string(part.substr(0, end));
    if (const size_t at = part.find('['); at != std::string_view::npos) {
        const auto size = ParsePair(part.substr(at + 1), ']');
        // A size must be 1 to 4096 in both directions because it becomes the size of a surface. An
        // offset may also be zero or negative.
        if (size && size->w > 0 && size->h > 0 && size->w <= kMaxSpecSize && size->h <= kMaxSpecSize)
            out.size = size;
    }
    if (const size_t at = part.find('#'); at != std::string_view::npos)
        out.tint = ParseTint(part.substr(at + 1));
    if (const size_t at = part.find('('); at != std::string_view::npos) {
        const auto offset = ParsePair(part.substr(at + 1), ')');
        if (offset && std::abs(offset->w) <= kMaxSpecSize && std::abs(offset->h) <= kMaxSpecSize)
            out.offset = offset;
    }
    return out;
}

// Recolours the bitmap in place. The tint is converted to HSV once here, since it is the same for
// every pixel.
void TintBitmap(os::Surface& bitmap, const SkinTint& tint) {
    const Hsv hsv = ToHsv(tint.r / 255.0, tint.g / 255.0, tint.b / 255.0);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            bitmap.setPixel(x, y, TintPixel(bitmap.pixel(x, y), tint, hsv));
}

// Returns null only when mustExist is set and no usable picture was found; otherwise a missing
// picture gives an empty bitmap, or an undrawn one of the requested size. The bitmap is shared
// with the cache when useCache is set, so drawing on it would change what later callers get.
SkinBitmap GetSkinBitmap(std::string_view spec, bool useCache, bool mustExist) {
    ZRFskin& skin = ZRFskin::Instance();
    if (useCache)
        if (SkinBitmap cached = skin.FindCached(spec)) return cached;
    // Composed specs leave before mustExist is looked at; their missing parts count as empty
    // pictures.
    if (spec.find('+') != std::string_view::npos) return ComposeSkinBitmap(spec);
    const SkinSpecPart part = ParseSkinSpecPart(spec);
    std::optional<os::Surface> image;
    // A base name over the limit is not searched for and counts as missing.
    if (part.base.size() <= kSkinBaseNameLength) {
        for (const auto& path : skin.SearchPaths(part.base)) {
            const auto found = os::findCaseInsensitive(path);
            if (std::error_code ec; !std::filesystem::is_regular_file(found, ec)) continue;
            image = os::loadImage(found);
            // The first regular file ends the search, even when it yields no picture; later
            // folders are not tried then.
            break;
        }
    }
    // This comes before NoteMissing, so a caller that only probes for a picture and has a fallback
    // leaves no log line.
    if (mustExist && (!image || image->empty())) return nullptr;
    if (!image && !part.base.empty()) skin.NoteMissing(part.base);
    os::Surface picture = image ? std::move(*image) : os::Surface();
    auto bitmap =
        std::make_shared<os::Surface>(part.size ? FitImage(picture, *part.size) : std::move(picture));
    // Dyeing follows fitting, so it works on the final pixels. The part's offset is not used here;
    // ComposeSkinBitmap applies it.
    if (part.tint) TintBitmap(*bitmap, *part.tint);
    if (useCache) skin.Cache(spec, bitmap);
    return bitmap;
}

// The first part is the canvas and sets the size; the others are blended over it from left to
// right at their own size and offset. "A+B(3,4)" puts the top left corner of B at (3, 4) on A. An
// offset on the first part has no effect.
SkinBitmap ComposeSkinBitmap(std::string_view spec) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t plus = spec.find('+', start);
        // For the last part plus is npos, and substr cuts the oversized count at the end of the
        // spec.
        parts.push_back(spec.substr(start, plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Loaded past the cache on purpose: the layers are drawn straight onto this bitmap, and a
    // cached one would be changed for everyone who holds it.
    SkinBitmap base = GetSkinBitmap(parts.front(), false, false);
    os::DrawContext dc(base.get());
    for (size_t i = 1; i < parts.size(); ++i) {
        const SkinBitmap layer = GetSkinBitmap(parts[i], false, false);
        const auto offset = ParseSkinSpecPart(parts[i]).offset.value_or(os::Size{0, 0});
        dc.alphaBlend({offset.w, offset.h, layer->width(), layer->height()}, *layer, layer->bounds(), 255,
                      true);
    }
    // Stored under the full spec, whatever useCache was in GetSkinBitmap.
    ZRFskin::Instance().Cache(spec, base);
    return base;
}

// Takes the first file whose family name equals the face exactly. Without a match the result is a
// sans-serif font of the same size and weight. Only the exact style "Bold" gives bold.
std::shared_ptr<os::Font> MakePrivateFont(std::string_view face, int size, std::string_view style,
                                          const std::vector<std::filesystem::path>& fontFiles) {
    const int weight = style == "Bold" ? os::kFontWeightBold : os::kFontWeightNormal;
    for (const auto& file : fontFiles) {
        auto font = os::Font::fromFile(file, -size, weight);
        if (font && font->family() == face) return font;
    }
    return os::Font::create("sans-serif", -size, weight);
}

ZRFskin& ZRFskin::Instance() {
    static ZRFskin skin;
    return skin;
}

ZRFskin::ZRFskin() {
    SetSkin("");
    SetFrameworkFolder(ZRFapp::kDefaultFrameworkPath, false);
}

// An empty name means the default skin. Cached bitmaps, loaded elements and fonts stay as they
// are; ClearCache, LoadElements and LoadFonts renew them.
void ZRFskin::SetSkin(std::string_view name) {
    skinFolder_ = JoinSkinPath("Skins", name.empty() ? "Default" : name);
    defaultSkinFolder_ = JoinSkinPath("Skins", "Default");
    std::lock_guard lock(cacheMutex_);
    // A name already reported for the previous skin may be reported once more for this one.
    missing_.clear();
}

void ZRFskin::SetFrameworkFolder(std::string folder, bool embedded) {
    frameworkFolder_ = std::move(folder);
    embedded_ = embedded;
}

// Lists the candidates in order of preference: paths without a prefix before the framework folder,
// the skin before the default skin, and .png before .jpg before .tif. That makes 18 paths, or 9
// when embedded. For an empty folder JoinSkinPath drops the prefix too, so the last three of the
// 18 repeat the bare file name.
std::vector<std::filesystem::path> ZRFskin::SearchPaths(std::string_view baseName) const {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> prefixes{""};
    if (!embedded_) prefixes.push_back(frameworkFolder_);
    for (const auto& prefix : prefixes)
        for (const std::string& folder : {skinFolder_, defaultSkinFolder_, std::string()})
            for (const char* extension : {".png", ".jpg", ".tif"})
                paths.push_back(os::mapDrivePath(
                    JoinSkinPath(JoinSkinPath(prefix, folder), std::string(baseName) + extension)));
    return paths;
}

// The key is the exact text of the spec, so the same picture with its suffixes in another order is
// another entry.
SkinBitmap ZRFskin::FindCached(std::string_view spec) {
    std::lock_guard lock(cacheMutex_);
    const auto it = cache_.find(spec);
    return it == cache_.end() ? nullptr : it->second;
}

bool ZRFskin::Cache(std::string_view spec, const SkinBitmap& bitmap) {
    std::lock_guard lock(cacheMutex_);
    if (spec.size() > kBitmapCacheSpecLength) return false;
    // The lookup comes before the size check, so a known spec can be replaced even when the cache
    // is full. Nothing is evicted: a new spec is refused then, and its caller simply keeps its own
    // bitmap.
    if (auto it = cache_.find(spec); it != cache_.end()) {
        it->second = bitmap;
        return true;
    }
    if (cache_.size() >= kBitmapCacheSize) return false;
    cache_.emplace(std::string(spec), bitmap);
    return true;
}

// Returns true and logs only the first time a name is missing. The inner block releases the lock
// before the log is written, so cache users do not wait for it.
bool ZRFskin::NoteMissing(std::string_view baseName) {
    {
        std::lock_guard lock(cacheMutex_);
        if (!missing_.emplace(baseName).second) return false;
    }
    LogPrintf(GetLog(), 0, "Skin: no picture \"%.*s\" in %s or the default skin", int(baseName.size()),
              baseName.data(), skinFolder_.c_str());
    return true;
}

// Bitmaps still held elsewhere live on through their shared pointers.
void ZRFskin::ClearCache() {
    std::lock_guard lock(cacheMutex_);
    cache_.clear();
}

size_t ZRFskin::CacheSize() {
    std::lock_guard lock(cacheMutex_);
    return cache_.size();
}

namespace {

std::string Framework(std::string_view name) {
    return JoinPath(kFrameworkPrefix, name);
}

// Never null: a missing element becomes an empty bitmap and is noted in the log.
SkinBitmap Element(std::string_view name) {
    return GetSkinBitmap(Framework(name), false, false);
}

// Loads names such as "Button1_pressed". The array and the list of states share N, so a list of
// the wrong length does not compile.
template <size_t N>
void LoadNumbered(std::array<SkinBitmap, N>& out, std::string_view base, int number,
                  const char* const (&states)[N]) {
    for (size_t i = 0; i < N; ++i)
        out[i] = Element(std::string(base) + std::to_string(number) + "_" + states[i]);
}

}  // namespace

void ZRFskin::LoadElements() {
    SkinElements& e = elements_;
    // A skin may bring its own background outside the "ZRF" folder; the null from mustExist
    // selects the framework's one without a log line.
    e.background = GetSkinBitmap("BackGround", false, true);
    if (!e.background) e.background = Element("BackGround");
    e.popupGround = Element("Popup_ground");
    e.popupFrame = Element("Popup_frame");
    e.popupSeparator = Element("Popup_separator");
    const std::array<const char*, 7> scrollbars = {
        "Scrollbar_container", "Scrollbar_handle_h", "Scrollbar_handle", "Scrollbar_up",
        "Scrollbar_down",      "Scrollbar_left",     "Scrollbar_right"};
    for (size_t i = 0; i < scrollbars.size(); ++i) e.scrollbar[i] = Element(scrollbars[i]);
    e.errorGround = Element("Error_ground");
    e.errorFrame = Element("Error_frame");
    e.confirmGround = Element("Confirm_ground");
    e.confirmFrame = Element("Confirm_frame");
    e.infoGround = Element("Info_ground");
    e.infoFrame = Element("Info_frame");
    e.messageBoxPicture = nullptr;
    // The slots follow the order of the states; "enabled" stands twice, so slots 1 and 2 show the
    // same picture.
    for (int v = 0; v < 2; ++v)
        LoadNumbered(e.buttonFace[size_t(v)], "Button", v + 1,
                     {"disabled", "enabled", "enabled", "pressed", "hilight"});
    const std::array<const char*, 5> ledColours = {"FFD0D0D1", "FF00FF00", "FFFF0000", "FFFFFF00",
                                                   "FF0000FF"};
    for (size_t i = 0; i < ledColours.size(); ++i) {
        e.buttonLed[i] = Element(std::string("Button_led#") + ledColours[i]);
        e.buttonVled[i] = Element(std::string("Button_vled#") + ledColours[i]);
    }
    e.buttonLock = Element("Button_lock");
    e.buttonMenu = Element("Button_menu");
    e.buttonClock = Element("Button_clock");
    for (int v = 0; v < 2; ++v) {
        LoadNumbered(e.inputField[size_t(v)], "InputField", v + 1, {"disabled", "enabled"});
        LoadNumbered(e.rectFrame[size_t(v)], "Rect", v + 1, {"empty", "filled"});
    }
    for (int k = 0; k < 3; ++k) LoadNumbered(e.bevel[size_t(k)], "Bevel", k + 1, {"empty", "filled"});
    const std::array<const char*, 6> roundColours = {"80808080", "FF00EE00", "FFFF0000",
                                                     "FFFFFF00", "FF0000FF", "FFB0B0B0"};
    // One round picture serves all colours, at 17 × 17 in slot 0 and 13 × 13 in slot 1.
    for (size_t i = 0; i < roundColours.size(); ++i) {
        e.ledRound[i][0] = Element(std::string("Led_Round[17,17]#") + roundColours[i]);
        e.ledRound[i][1] = Element(std::string("Led_Round[13,13]#") + roundColours[i]);
    }
    e.keyboardGround = GetSkinBitmap(Framework("Keyboard_ground"), false, true);
    // Both members then point to the same bitmap.
    if (!e.keyboardGround) e.keyboardGround = e.background;
}

// A file under the plain relative path wins over the one in the framework folder. When embedded,
// the plain path is returned even if nothing exists there, and the framework path is not checked
// either, so callers must cope with a missing file.
std::filesystem::path ZRFskin::FrameworkFile(const std::string& relative) const {
    std::error_code ec;
    const auto own = os::findCaseInsensitive(os::mapDrivePath(relative));
    if (embedded_ || std::filesystem::exists(own, ec)) return own;
    return os::findCaseInsensitive(os::mapDrivePath(JoinSkinPath(frameworkFolder_, relative)));
}

// The order matters: old private fonts go first, the files are registered next, and only then does
// ReadFontList create fonts by face name, which may be a face from those files.
void ZRFskin::LoadFonts() {
    const auto folder = FrameworkFile(JoinPath(skinFolder_, "Fonts"));
    {
        std::lock_guard lock(fontMutex_);
        fontFiles_.clear();
    }
    os::clearPrivateFonts();
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || entry.is_directory(ec)) continue;
        files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes it predictable which files get into the
    // limited list below.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (!os::registerPrivateFont(file)) continue;
        std::lock_guard lock(fontMutex_);
        // Files beyond the limit are still registered, just not listed in fontFiles_.
        if (fontFiles_.size() < kSkinFontFileCount) fontFiles_.push_back(file);
    }
    ReadFontList(FrameworkFile(JoinPath(skinFolder_, "Fonts.txt")));
    // Warm-up: the first text in each font is then drawn as fast as the rest.
    os::Surface scratch(10, 10);
    os::DrawContext dc(&scratch);
    for (int i = 0; i < kSkinFontCount; ++i) {
        dc.setFont(Font(i));
        os::Rect r{0, 0, 10, 10};
        dc.drawText(U"x", r, os::kTextLeft);
    }
}

void ZRFskin::ReadFontList(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    // Read without blocking (a pipe in the list's place); a list that cannot be read leaves the table
    // as it was.
    const os::WholeFile whole = os::readWholeFile(file);
    if (whole.status == os::FileRead::kUnreadable) return;
    std::istringstream in(whole.content);
    // A line of 130 characters becomes pieces of 63, 63 and 4, each parsed on its own; an empty
    // line gives one empty piece.
    for (std::string line; std::getline(in, line);) {
        // The list is read 63 characters at a time: a longer line counts as several.
        for (size_t at = 0; at < line.size() || at == 0; at += 63) lines.push_back(line.substr(at, 63));
    }
    // Each entry reads slot,face,height: "SMALL,Sans,-14" sets slot 2. Lines that do not parse are
    // skipped, slots without a valid line keep their font, and the last line for a slot wins.
    for (std::string& line : lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const size_t c1 = line.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string slot = line.substr(0, c1);
        const std::string face = line.substr(c1 + 1, c2 - c1 - 1);
        std::string heightText = line.substr(c2 + 1);
        // Text of spaces only ends up empty, which ParseInt then rejects.
        heightText.erase(0, heightText.find_first_not_of(' '));
        heightText.erase(heightText.find_last_not_of(' ') + 1);
        const auto slotIt = std::find(kFontSlots.begin(), kFontSlots.end(), slot);
        const auto height = ParseInt(heightText);
        if (slotIt == kFontSlots.end() || face.empty() || !height || std::abs(*height) > kMaxFontHeight)
            continue;
        auto font = os::Font::create(face, *height);
        // The font is created before the lock is taken, so Font() waits only for the pointer swap.
        std::lock_guard lock(fontMutex_);
        fonts_[size_t(slotIt - kFontSlots.begin())] = std::move(font);
    }
}

// Returns a shared pointer copied under the lock, so the caller's font survives a reload that
// replaces the slot. An index outside the table gives null.
std::shared_ptr<const os::Font> ZRFskin::Font(int index) const {
    if (index < 0 || index >= kSkinFontCount) return nullptr;
    std::lock_guard lock(fontMutex_);
    return fonts_[size_t(index)];
}
