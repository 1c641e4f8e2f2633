// Paints the framework's default skin: the page background, button faces, frames, bevels, LEDs,
// scroll bar parts, dialog grounds and icons, as PNG files in the sizes the framework draws them.
// Usage: default_skin <skin folder>   (the repository keeps its output in frameworklib/data/Skins/Default)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

namespace {

struct Colour {
    double r, g, b, a = 1;
};

Colour Mix(const Colour& p, const Colour& q, double t) {
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

// Paints `c` with coverage `cover` over the pixel (premultiplied "over").
void Over(os::Surface& s, int x, int y, Colour c, double cover) {
    const double a = std::clamp(c.a * cover, 0.0, 1.0);
    if (a <= 0) return;
    const uint32_t d = s.pixel(x, y);
    auto ch = [&](double src, uint8_t dst) { return uint8_t(std::lround(src * 255 * a + dst * (1 - a))); };
    s.setPixel(x, y,
               os::argb(ch(1, os::alphaOf(d)), ch(c.r, os::redOf(d)), ch(c.g, os::greenOf(d)),
                        ch(c.b, os::blueOf(d))));
}

// Signed distance from the pixel centre to a rounded rectangle (negative inside).
double RoundRectDistance(double px, double py, double x, double y, double w, double h, double r) {
    const double cx = x + w / 2, cy = y + h / 2;
    const double qx = std::fabs(px - cx) - (w / 2 - r), qy = std::fabs(py - cy) - (h / 2 - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

using Shade = std::function<Colour(double fx, double fy)>;  // fx, fy in 0..1 over the shape

// A filled rounded rectangle inset by `inset`, shaded per pixel, with anti-aliased edges.
void FillRound(os::Surface& s, double inset, double radius, const Shade& shade) {
    const double w = s.width() - 2 * inset, h = s.height() - 2 * inset;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const double d = RoundRectDistance(x + 0.5, y + 0.5, inset, inset, w, h, radius);
            Over(s, x, y, shade((x + 0.5 - inset) / w, (y + 0.5 - inset) / h), std::clamp(0.5 - d, 0.0, 1.0));
        }
}

// A ring of `thickness` along a rounded rectangle.
void StrokeRound(os::Surface& s, double inset, double radius, double thickness, Colour c) {
    const double w = s.width() - 2 * inset, h = s.height() - 2 * inset;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const double d =
                std::fabs(RoundRectDistance(x + 0.5, y + 0.5, inset, inset, w, h, radius) + thickness / 2);
            Over(s, x, y, c, std::clamp(thickness / 2 + 0.5 - d, 0.0, 1.0));
        }
}

Shade Vertical(Colour top, Colour bottom) {
    return [=](double, double fy) { return Mix(top, bottom, std::clamp(fy, 0.0, 1.0)); };
}

os::Surface Face(int w, int h, double radius, Colour top, Colour bottom, Colour border) {
    os::Surface s(w, h);
    FillRound(s, 1, radius, Vertical(top, bottom));
    StrokeRound(s, 1, radius, 1.5, border);
    return s;
}

// A round red LED with a highlight at the top left. A tint replaces its hue and keeps the shading;
// a grey tint turns it grey.
os::Surface RoundLed(int size) {
    os::Surface s(size, size);
    const double c = size / 2.0, r = size / 2.0 - 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            const double glow = std::max(0.0, 1 - std::hypot(x + 0.5 - c * 0.7, y + 0.5 - c * 0.6) / r);
            const double light = 0.6 + 0.4 * glow, pale = 0.6 * glow * glow;
            Over(s, x, y, {light, light * pale, light * pale}, std::clamp(r + 0.5 - d, 0.0, 1.0));
            Over(s, x, y, {0.3, 0.05, 0.05}, std::clamp(1.0 - std::fabs(d - r + 0.75), 0.0, 1.0));
        }
    return s;
}

using Painter = std::function<void(os::Surface&, int x, int y)>;

using Inside = std::function<bool(double x, double y)>;

// Paints the pixels of `s` where `inside` holds in the colour `colour` gives each, with `inside`
// taking pixel coordinates.
void Mark(os::Surface& s, const std::function<Colour(int x, int y)>& colour, const Inside& inside) {
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            int hits = 0;  // 4 × 4 supersampling for smooth edges
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (hits > 0) Over(s, x, y, colour(x, y), hits / 16.0);
        }
}

void Mark(os::Surface& s, Colour c, const Inside& inside) {
    Mark(
        s, [c](int, int) { return c; }, inside);
}

const Colour kInk{0.15, 0.15, 0.2};

// A w × h picture painted by a predicate over 0..1 on each side, in `c` on transparent ground.
os::Surface Glyph(int w, int h, Colour c, const Inside& inside) {
    os::Surface s(w, h);
    Mark(s, c, [&](double x, double y) { return inside(x / w, y / h); });
    return s;
}

// An icon painted by a per-pixel predicate in dark grey on transparent ground.
os::Surface Icon(int size, const Inside& inside) {
    return Glyph(size, size, kInk, inside);
}

// Shapes for the predicates, in the icon's 0..1 coordinates.
bool Disc(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) < r;
}

bool Ring(double x, double y, double cx, double cy, double r, double width) {
    return std::fabs(std::hypot(x - cx, y - cy) - r) < width / 2;
}

// A stroke of `width` from (ax, ay) to (bx, by) with round ends.
bool Stroke(double x, double y, double ax, double ay, double bx, double by, double width) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - ax - t * dx, y - ay - t * dy) < width / 2;
}

bool Box(double x, double y, double left, double top, double right, double bottom) {
    return x > left && x < right && y > top && y < bottom;
}

// The distance along direction `a` (0 up, 1 down, 2 left, 3 right) from the side the arrow points
// to, and across it.
double Along(int a, double x, double y) {
    return a < 2 ? (a == 0 ? y : 1 - y) : (a == 2 ? x : 1 - x);
}

double Across(int a, double x, double y) {
    return a < 2 ? x : y;
}

// The jog block's arrow for direction `way` (0 up, 1 down, 2 left, 3 right): a triangle pointing its
// way.
bool JogArrow(int way, double x, double y) {
    const double along = way < 2 ? y : x, across = way < 2 ? x : y;
    const double tip = way % 2 == 0 ? along - 0.22 : 0.78 - along;
    return tip > 0 && tip < 0.5 && std::fabs(across - 0.5) < tip * 0.7;
}

// The signs of the message boxes and badges over -1..1: "!", "?", "i".
bool Sign(int kind, double x, double y) {
    switch (kind) {
        case 0:
            return (std::fabs(x) < 0.09 && y > -0.55 && y < 0.2) || std::hypot(x, y - 0.45) < 0.11;
        case 1: {
            const double d = std::hypot(x, y + 0.25);
            const bool hook = d > 0.2 && d < 0.36 && !(y > -0.25 && x < 0);
            return hook || (std::fabs(x) < 0.08 && y > 0 && y < 0.22) || std::hypot(x, y - 0.45) < 0.11;
        }
        default:
            return (std::fabs(x) < 0.09 && y > -0.15 && y < 0.55) || std::hypot(x, y + 0.42) < 0.11;
    }
}

// The power sign: a ring open at the top and a bar through the gap.
bool Power(double x, double y) {
    const bool ring = Ring(x, y, 0.5, 0.54, 0.3, 0.09) && !(y < 0.5 && std::fabs(x - 0.5) < 0.14);
    return ring || Stroke(x, y, 0.5, 0.14, 0.5, 0.5, 0.09);
}

// A house over u (across, 0 at its middle) and v (down from its top), one unit high: a roof and a
// body with a door.
bool House(double u, double v) {
    const bool roof = v >= 0 && v < 0.4 && std::fabs(u) < v;
    const bool body = v >= 0.4 && v < 0.95 && std::fabs(u) < 0.28 && !(v > 0.65 && std::fabs(u) < 0.08);
    return roof || body;
}

bool Plus(double x, double y) {
    return Box(x, y, 0.2, 0.42, 0.8, 0.58) || Box(x, y, 0.42, 0.2, 0.58, 0.8);
}

bool Minus(double x, double y) {
    return Box(x, y, 0.2, 0.42, 0.8, 0.58);
}

// Three sliders with their knobs.
bool Sliders(double x, double y) {
    bool hit = false;
    for (const auto& [row, knob] : {std::pair{0.28, 0.35}, {0.5, 0.65}, {0.72, 0.45}})
        hit = hit || (x > 0.15 && x < 0.85 && std::fabs(y - row) < 0.03) ||
              std::hypot(x - knob, y - row) < 0.07;
    return hit;
}

// A drop: a disc below and a point above.
bool Drop(double x, double y) {
    return Disc(x, y, 0.5, 0.62, 0.27) || (y > 0.1 && y < 0.62 && std::fabs(x - 0.5) < (y - 0.1) * 0.52);
}

bool Save(const std::filesystem::path& folder, const std::string& name, const os::Surface& s) {
    const auto file = folder / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    if (os::savePng(s, file)) return true;
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return false;
}

const Colour kLight{0.93, 0.94, 0.96}, kMid{0.78, 0.80, 0.84}, kBorder{0.35, 0.38, 0.45};
const Colour kBlue{0.55, 0.72, 0.95}, kDeepBlue{0.25, 0.45, 0.80}, kGrey{0.82, 0.82, 0.82},
    kDarkGrey{0.62, 0.62, 0.62};

os::Surface Background(int w, int h) {
    os::Surface s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = double(y) / h, glow = std::exp(-std::pow((x - w * 0.3) / (w * 0.6), 2));
            Over(s, x, y, Mix({0.58, 0.64, 0.72}, {0.40, 0.46, 0.55}, t - 0.15 * glow), 1);
        }
    return s;
}

// A triangle pointing in one of four directions (0 up, 1 down, 2 left, 3 right) inside [0, 1]².
bool Arrow(int direction, double x, double y, double reach) {
    const double along = direction < 2 ? (direction == 0 ? 1 - y : y) : (direction == 2 ? 1 - x : x);
    const double across = direction < 2 ? x : y;
    return along > 0.5 - reach && along < 0.5 + reach &&
           std::fabs(across - 0.5) < (0.5 + reach - along) * 0.9;
}

// The icons of the media and mechanics pages.
bool PaintMechanicsIcons(const std::filesystem::path& skin) {
    bool ok = true;
    // The small feed arrows of the jog block.
    for (int a = 0; a < 2; ++a)
        ok &= Save(skin, std::string("Arrow_") + (a == 0 ? "up" : "down") + "_small",
                   Icon(24, [a](double x, double y) { return Arrow(a, x, y, 0.22); }));
    // Media: a plus to add a profile, a bin to delete one.
    ok &= Save(skin, "Icon_Add", Icon(40, [](double x, double y) {
                   return (std::fabs(x - 0.5) < 0.08 && std::fabs(y - 0.5) < 0.32) ||
                          (std::fabs(y - 0.5) < 0.08 && std::fabs(x - 0.5) < 0.32);
               }));
    ok &= Save(skin, "Icon_Trash", Icon(40, [](double x, double y) {
                   const bool lid = y > 0.2 && y < 0.28 && x > 0.2 && x < 0.8;
                   const bool handle = y > 0.12 && y < 0.2 && x > 0.4 && x < 0.6;
                   const bool body =
                       y > 0.32 && y < 0.85 && x > 0.27 + (y - 0.32) * 0.1 && x < 0.73 - (y - 0.32) * 0.1;
                   const bool slot = std::fabs(x - 0.5) < 0.03 && y > 0.42 && y < 0.75;
                   return lid || handle || (body && !slot);
               }));
    ok &= Save(skin, "Icon_more", Icon(40, [](double x, double y) {
                   return (std::fabs(x - 0.5) < 0.07 && std::fabs(y - 0.5) < 0.28) ||
                          (std::fabs(y - 0.5) < 0.07 && std::fabs(x - 0.5) < 0.28);
               }));
    ok &= Save(skin, "Icon_less", Icon(40, [](double x, double y) {
                   return std::fabs(y - 0.5) < 0.07 && std::fabs(x - 0.5) < 0.28;
               }));
    // The mechanical tree's section arrows: closed points right, open points down.
    ok &= Save(skin, "Tree_Closed", Icon(16, [](double x, double y) { return Arrow(3, x, y, 0.25); }));
    ok &= Save(skin, "Tree_Open", Icon(16, [](double x, double y) { return Arrow(1, x, y, 0.25); }));
    return ok;
}

// A round badge in `tone` with a white sign (over -1..1 of the disc) and a dark rim.
os::Surface Badge(int size, Colour tone, const Inside& sign) {
    os::Surface s(size, size);
    const double c = size / 2.0, r = size / 2.0 - 1;
    FillRound(s, 1, r, Vertical(Mix(tone, {1, 1, 1}, 0.25), Mix(tone, {0, 0, 0}, 0.15)));
    StrokeRound(s, 1, r, 1.5, Mix(tone, {0, 0, 0}, 0.5));
    Mark(s, {1, 1, 1}, [&](double x, double y) { return sign((x - c) / (r * 0.8), (y - c) / (r * 0.8)); });
    return s;
}

// A blue face with a white picture over 0..1 of its height, centred.
os::Surface MarkedFace(int w, int h, const Inside& mark) {
    os::Surface s = Face(w, h, 10, kBlue, kDeepBlue, kBorder);
    Mark(s, {1, 1, 1}, [&](double x, double y) { return mark((x - (w - h) / 2.0) / h, y / h); });
    return s;
}

// A wrench: a handle to the lower left, an open jaw to the upper right.
bool Wrench(double x, double y) {
    const bool handle = Stroke(x, y, 0.2, 0.8, 0.58, 0.42, 0.14);
    const bool head = Disc(x, y, 0.64, 0.36, 0.2) && !Disc(x, y, 0.74, 0.26, 0.11);
    return handle || head;
}

// A fabric roll seen from its end, the web leaving it to the right and down.
bool FabricRoll(double x, double y) {
    return Ring(x, y, 0.32, 0.42, 0.2, 0.09) || Disc(x, y, 0.32, 0.42, 0.06) ||
           Box(x, y, 0.32, 0.58, 0.86, 0.66) || Box(x, y, 0.78, 0.58, 0.86, 0.9);
}

// The roll of the pressure-roll mode icons, with the mode's sign inside.
bool RollWith(double x, double y, bool sign) {
    return Ring(x, y, 0.5, 0.5, 0.4, 0.08) || sign;
}

// Three heat waves rising from `bottom` to `top`.
bool HeatWaves(double x, double y, double top, double bottom) {
    if (y < top || y > bottom) return false;
    for (const double cx : {0.3, 0.5, 0.7})
        if (std::fabs(x - cx - 0.06 * std::sin((y - top) / (bottom - top) * 2 * std::numbers::pi)) < 0.045)
            return true;
    return false;
}

// The boot picture's ground: a deep blue gradient crossed by a lighter band, the web of the printer.
os::Surface BootGround() {
    os::Surface s(800, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const double t = y / 600.0, band = std::exp(-std::pow((y - 430) / 40.0, 2));
            Over(s, x, y,
                 Mix(Mix({0.18, 0.30, 0.50}, {0.05, 0.09, 0.18}, t), {0.55, 0.65, 0.80}, 0.35 * band), 1);
        }
    return s;
}

// The model's plate on the boot picture: its name in white on a darker plate at the top left.
os::Surface BootPlate(const std::string& name) {
    os::Surface s(320, 110);
    FillRound(s, 20, 12, Vertical({0.08, 0.12, 0.22}, {0.03, 0.05, 0.11}));
    StrokeRound(s, 20, 12, 2, {0.55, 0.65, 0.80});
    const auto font = os::Font::create("DejaVu Sans", -44, os::kFontWeightBold);
    if (!font) return s;
    os::Surface text(280, 70);
    os::DrawContext dc(&text);
    dc.setFont(font);
    dc.setTextColor(0xFFFFFF);
    const std::u32string line(name.begin(), name.end());
    os::Rect box{0, 0, 280, 70};
    dc.drawText(line, box, os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
    // The text is drawn white on black: its brightness is its coverage.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 280; ++x) Over(s, x + 20, y + 20, {1, 1, 1}, os::redOf(text.pixel(x, y)) / 255.0);
    return s;
}

// The models' boot pictures: the ground and each model's plate, by the file names the model table
// composes ("BootGround+BootGround-<plate>").
bool PaintBootPictures(const std::filesystem::path& skin) {
    static constexpr std::pair<const char*, const char*> kPlates[] = {
        {"VQ3", "VQ3"},           {"VQ4", "VQ4"},     {"VQ4x", "VQ4x"},   {"VQ4'16", "VQ4'16"},
        {"VQ4e'17", "VQ4evo'17"}, {"VQ5e", "VQ5evo"}, {"VQ6", "VQ6"},     {"VQ6e", "VQ6evo"},
        {"VQ7", "VQ7"},           {"VQK", "VQK"},     {"VQK3", "VQKevo"}, {"VQKMV", "MiniVesto"},
        {"VQK4", "VQK'20"},       {"VQ3e", "VQ3evo"}};
    bool ok = Save(skin, "BootGround", BootGround());
    for (const auto& [file, name] : kPlates)
        ok &= Save(skin, std::string("BootGround-") + file, BootPlate(name));
    return ok;
}

// The operation pages' pictures.
bool PaintPagePictures(const std::filesystem::path& skin) {
    // The start-up page: Maintenance (a wrench on a blue face) and the state badges for halt (a bar),
    // emergency ("!") and a broken safety bus (a link with a gap).
    bool ok = Save(skin, "Maintenance", MarkedFace(96, 56, [](double x, double y) {
                       return Wrench((x - 0.5) * 1.1 + 0.5, (y - 0.5) * 1.1 + 0.5);
                   }));
    ok &= Save(skin, "Halt", Badge(64, {0.95, 0.72, 0.1}, [](double x, double y) {
                   return Box(x, y, -0.6, -0.16, 0.6, 0.16);
               }));
    ok &= Save(skin, "Emergency",
               Badge(64, {0.85, 0.2, 0.18}, [](double x, double y) { return Sign(0, x, y); }));
    ok &= Save(skin, "SafetyBusBroken", Badge(64, {0.95, 0.5, 0.12}, [](double x, double y) {
                   return Stroke(x, y, -0.62, 0.62, -0.2, 0.2, 0.22) ||
                          Stroke(x, y, 0.2, -0.2, 0.62, -0.62, 0.22);
               }));
    // The mode pages' buttons.
    ok &= Save(skin, "Icon_Info", Icon(40, [](double x, double y) {
                   return Ring(x, y, 0.5, 0.5, 0.42, 0.08) || Sign(2, (x - 0.5) / 0.32, (y - 0.5) / 0.32);
               }));

    ok &= Save(skin, "Icon_Maint", Icon(40, Wrench));
    ok &= Save(skin, "Icon_Media", Icon(40, FabricRoll));
    ok &= Save(skin, "Icon_Cleaning", Icon(40, [](double x, double y) {  // a brush
                   if (Box(x, y, 0.22, 0.12, 0.78, 0.42)) return true;
                   for (const double cx : {0.28, 0.39, 0.5, 0.61, 0.72})
                       if (Box(x, y, cx - 0.03, 0.46, cx + 0.03, 0.88)) return true;
                   return false;
               }));
    ok &= Save(skin, "Icon_BeltBack", Icon(40, [](double x, double y) {  // a belt turning back
                   const bool loop = Box(x, y, 0.32, 0.26, 0.62, 0.34) ||
                                     (x >= 0.62 && Ring(x, y, 0.62, 0.5, 0.2, 0.08)) ||
                                     Box(x, y, 0.3, 0.66, 0.62, 0.74);
                   const bool head = x > 0.1 && x <= 0.32 && std::fabs(y - 0.7) < (x - 0.1) * 0.9;
                   return loop || head;
               }));
    ok &= Save(skin, "Icon_Poweroff", Icon(40, Power));
    // The feed compensation's buttons.
    ok &= Save(skin, "Icon_MediaFeed_More",
               Glyph(51, 30, kInk, [](double x, double y) { return Plus((x - 0.5) * 51 / 30 + 0.5, y); }));
    ok &= Save(skin, "Icon_MediaFeed_Less",
               Glyph(51, 30, kInk, [](double x, double y) { return Minus((x - 0.5) * 51 / 30 + 0.5, y); }));
    // The status bar's top row.
    ok &= Save(skin, "Icon_Speed", Icon(40, [](double x, double y) {  // a gauge
                   return (y < 0.66 && Ring(x, y, 0.5, 0.66, 0.38, 0.08)) ||
                          Stroke(x, y, 0.5, 0.66, 0.72, 0.38, 0.08) || Disc(x, y, 0.5, 0.66, 0.08);
               }));
    // The ink drop is red and shaded like the LEDs, so that each ink's tint recolours it.
    os::Surface inkDrop(40, 40);
    Mark(
        inkDrop,
        [](int x, int y) {
            const double light = 0.6 + 0.4 * std::max(0.0, 1 - std::hypot(x - 15.0, y - 22.0) / 18);
            return Colour{light, 0.12 * light, 0.12 * light};
        },
        [](double x, double y) { return Drop(x / 40, y / 40); });
    ok &= Save(skin, "Icon_InkDrop", inkDrop);
    ok &= Save(skin, "Icon_FabricEnd", Icon(48, [](double x, double y) {  // a core with the web's last piece
                   return Ring(x, y, 0.28, 0.45, 0.12, 0.08) || Box(x, y, 0.28, 0.53, 0.7, 0.6) ||
                          Box(x, y, 0.72, 0.3, 0.8, 0.78);
               }));
    ok &= Save(skin, "Icon_FabricDrop", Icon(48, [](double x, double y) {  // a web folded over itself
                   return Stroke(x, y, 0.1, 0.25, 0.7, 0.25, 0.08) ||
                          Stroke(x, y, 0.7, 0.25, 0.3, 0.5, 0.08) || Stroke(x, y, 0.3, 0.5, 0.9, 0.5, 0.08) ||
                          Stroke(x, y, 0.9, 0.5, 0.5, 0.78, 0.08);
               }));
    ok &= Save(skin, "Icon_Temperature", Icon(40, [](double x, double y) {  // a thermometer
                   return Disc(x, y, 0.5, 0.74, 0.16) || Box(x, y, 0.43, 0.12, 0.57, 0.7) ||
                          Disc(x, y, 0.5, 0.12, 0.07);
               }));
    ok &= Save(skin, "Icon_Humidity", Icon(40, Drop));
    // The unit bar.
    ok &= Save(skin, "Icon_Roll_Loop", Icon(32, [](double x, double y) {  // turning round
                   const bool arc = Ring(x, y, 0.5, 0.5, 0.3, 0.09) && !(x > 0.5 && y < 0.5);
                   const bool head = x >= 0.48 && x < 0.76 && std::fabs(y - 0.2) < (0.76 - x) * 0.75;
                   return arc || head;
               }));
    ok &=
        Save(skin, "Icon_Roll_Stop",
             Icon(32, [](double x, double y) { return RollWith(x, y, Box(x, y, 0.34, 0.34, 0.66, 0.66)); }));
    ok &= Save(skin, "Icon_Roll_Pendulum", Icon(32, [](double x, double y) {  // back and forth
                   const double across = std::fabs(y - 0.5);
                   return RollWith(x, y,
                                   Box(x, y, 0.3, 0.46, 0.7, 0.54) ||
                                       (x > 0.2 && x < 0.38 && across < (x - 0.2) * 0.8) ||
                                       (x > 0.62 && x < 0.8 && across < (0.8 - x) * 0.8));
               }));
    ok &= Save(skin, "Icon_Roll_Auto", Icon(32, [](double x, double y) {  // "A"
                   return RollWith(x, y,
                                   Stroke(x, y, 0.5, 0.26, 0.33, 0.74, 0.09) ||
                                       Stroke(x, y, 0.5, 0.26, 0.67, 0.74, 0.09) ||
                                       Box(x, y, 0.38, 0.54, 0.62, 0.61));
               }));
    ok &= Save(skin, "Icon_Warm", Glyph(32, 32, {0.85, 0.25, 0.1}, [](double x, double y) {
                   return HeatWaves(x, y, 0.12, 0.88);
               }));
    ok &= Save(skin, "Icon_Cold", Glyph(32, 32, {0.2, 0.45, 0.85}, [](double x, double y) {  // a snowflake
                   for (const double angle : {0.0, std::numbers::pi / 3, 2 * std::numbers::pi / 3}) {
                       const double dx = 0.38 * std::cos(angle), dy = 0.38 * std::sin(angle);
                       if (Stroke(x, y, 0.5 - dx, 0.5 - dy, 0.5 + dx, 0.5 + dy, 0.08)) return true;
                   }
                   return false;
               }));
    ok &= Save(skin, "Icon_Discharge", Icon(32, [](double x, double y) {  // a flash
                   return Stroke(x, y, 0.62, 0.08, 0.36, 0.52, 0.12) ||
                          Stroke(x, y, 0.36, 0.52, 0.64, 0.48, 0.12) ||
                          Stroke(x, y, 0.64, 0.48, 0.4, 0.92, 0.12);
               }));
    ok &= Save(skin, "Icon_Options", Icon(32, Sliders));

    ok &= Save(skin, "Icon_No_Grip", Icon(32, [](double x, double y) {  // open jaws, struck through
                   const bool jaws = Box(x, y, 0.2, 0.15, 0.8, 0.27) || Box(x, y, 0.2, 0.73, 0.8, 0.85) ||
                                     Box(x, y, 0.2, 0.15, 0.32, 0.85);
                   return jaws || Stroke(x, y, 0.12, 0.88, 0.88, 0.12, 0.09);
               }));
    ok &= Save(skin, "Icon_Warning", Icon(32, [](double x, double y) {  // "!" in a triangle
                   const bool triangle = y > 0.1 && y < 0.9 && std::fabs(x - 0.5) < (y - 0.1) * 0.6;
                   return triangle && !Sign(0, (x - 0.5) / 0.3, (y - 0.6) / 0.3);
               }));
    ok &= Save(skin, "Icon_Dryer", Icon(40, [](double x, double y) {  // heat over a box
                   return HeatWaves(x, y, 0.08, 0.52) || Box(x, y, 0.15, 0.6, 0.85, 0.9);
               }));
    // The mode pages' tab row over the dryer program's panel: a rule under the status line with a
    // tab at the right for the panel's close button (at 750, 80).
    os::Surface tabs(800, 128);
    Mark(tabs, kBorder, [](double x, double y) {
        const bool rule = y >= 123 && y < 126;
        const bool tab = x >= 742 && x < 798 && y >= 72 && y < 126 && !(x >= 745 && x < 795 && y >= 75);
        return rule || tab;
    });
    Mark(tabs, kMid, [](double x, double y) { return x >= 745 && x < 795 && y >= 75 && y < 126; });
    ok &= Save(skin, "Tab_Separator", tabs);
    // Closes the dryer program's panel: a cross on a tab.
    ok &= Save(skin, "Tab_Close", Icon(40, [](double x, double y) {
                   const bool tab = Box(x, y, 0.06, 0.06, 0.94, 0.94) && !Box(x, y, 0.14, 0.14, 0.86, 0.86);
                   const bool cross =
                       Box(x, y, 0.24, 0.24, 0.76, 0.76) &&
                       (std::fabs((x - 0.5) - (y - 0.5)) < 0.07 || std::fabs((x - 0.5) + (y - 0.5)) < 0.07);
                   return tab || cross;
               }));
    ok &= Save(skin, "icon_selvedge5", Icon(40, [](double x, double y) {  // a web and its cut edge
                   return Box(x, y, 0.12, 0.15, 0.55, 0.85) ||
                          (Box(x, y, 0.68, 0.15, 0.78, 0.85) && std::fmod(y * 5, 1) < 0.6);
               }));
    // The standby page: the page's background darkened, with the power sign in its middle.
    os::Surface standby = Background(800, 600);
    FillRound(standby, 0, 0, Vertical({0, 0, 0, 0.55}, {0, 0, 0, 0.7}));
    Mark(standby, {0.85, 0.87, 0.9},
         [](double x, double y) { return Power((x - 300) / 200, (y - 200) / 200); });
    ok &= Save(skin, "BackGround-Standby", standby);
    return ok && PaintBootPictures(skin);
}

// The low-ink icon: an outlined drop with an exclamation mark.
bool PaintLowInkIcon(const std::filesystem::path& skin) {
    return Save(skin, "Icon_LowInk", Icon(40, [](double x, double y) {
                    const bool edge = Drop(x, y) && !(Drop(x - 0.06, y) && Drop(x + 0.06, y) &&
                                                      Drop(x, y + 0.06) && Drop(x, y - 0.08));
                    const bool mark =
                        std::fabs(x - 0.5) < 0.05 && ((y > 0.36 && y < 0.66) || (y > 0.72 && y < 0.8));
                    return edge || mark;
                }));
}

// A predicate over 0..1 painted in a colour over what the surface holds.
void PaintShape(os::Surface& s, Colour colour, const Inside& inside) {
    const double size = s.width();
    Mark(s, colour, [&](double x, double y) { return inside(x / size, y / size); });
}

// The ink and head status pictures of the main panel: the warnings that stand in for the ink drop
// (but the low-ink icon, painted above),
// the marks drawn over it and the head of the heads grid (red, so that its status's tint recolours it).
bool PaintStatusIcons(const std::filesystem::path& skin) {
    bool ok = true;
    const auto thermometer = [](double x, double y, bool high) {
        const bool tube = std::fabs(x - 0.5) < 0.09 && y > 0.1 && y < 0.7;
        const bool bulb = std::hypot(x - 0.5, y - 0.76) < 0.15;
        const bool level = std::fabs(x - 0.5) < 0.05 && y > (high ? 0.18 : 0.55);
        return std::pair{tube || bulb, bulb || level};
    };
    for (const auto& [name, high] : {std::pair{"Icon_Temp_Low", false}, std::pair{"Icon_Temp_High", true}}) {
        os::Surface icon(40, 40);
        const Colour fill = high ? Colour{0.9, 0.15, 0.1} : Colour{0.15, 0.4, 0.95};
        PaintShape(icon, {0.15, 0.15, 0.2},
                   [&, hot = high](double x, double y) { return thermometer(x, y, hot).first; });
        PaintShape(icon, fill, [&, hot = high](double x, double y) { return thermometer(x, y, hot).second; });
        ok &= Save(skin, name, icon);
    }
    // A gauge whose needle points left (low) or right (high).
    for (const auto& [name, high] :
         {std::pair{"Icon_Pressure_Low", false}, std::pair{"Icon_Pressure_High", true}}) {
        os::Surface icon(40, 40);
        PaintShape(icon, {0.15, 0.15, 0.2}, [](double x, double y) {
            const double d = std::hypot(x - 0.5, y - 0.55);
            return d > 0.3 && d < 0.38 && y < 0.75;
        });
        const double angle = high ? -0.6 : 3.74;  // radians from the right, upwards
        PaintShape(icon, high ? Colour{0.9, 0.15, 0.1} : Colour{0.15, 0.4, 0.95},
                   [angle](double x, double y) {
                       const double u = x - 0.5, v = 0.55 - y;
                       const double along = u * std::cos(angle) + v * std::sin(angle);
                       const double across = -u * std::sin(angle) + v * std::cos(angle);
                       return (along > -0.04 && along < 0.28 && std::fabs(across) < 0.035) ||
                              std::hypot(u, v) < 0.06;
                   });
        ok &= Save(skin, name, icon);
    }
    // The marks over a drop: warming up (three waves), closed (a bar), disabled (a slash) and cleaning
    // (a sparkle).
    os::Surface warmup(40, 40);
    PaintShape(warmup, {1, 0.55, 0}, [](double x, double y) {
        for (const double c : {0.3, 0.5, 0.7})
            if (std::fabs(x - c - 0.04 * std::sin(y * 18)) < 0.03 && y > 0.05 && y < 0.35) return true;
        return false;
    });
    ok &= Save(skin, "InkBig_Warmup", warmup);
    os::Surface closed(40, 40);
    PaintShape(closed, {0.1, 0.1, 0.12},
               [](double x, double y) { return std::fabs(y - 0.64) < 0.07 && std::fabs(x - 0.5) < 0.3; });
    ok &= Save(skin, "InkBig_Closed", closed);
    os::Surface disabled(40, 40);
    PaintShape(disabled, {0.1, 0.1, 0.12}, [](double x, double y) {
        return std::fabs((x - 0.5) + (y - 0.55)) < 0.06 && std::fabs(x - 0.5) < 0.35;
    });
    ok &= Save(skin, "InkBig_Disabled", disabled);
    os::Surface cleaning(40, 40);
    PaintShape(cleaning, {1, 1, 1}, [](double x, double y) {
        const double u = std::fabs(x - 0.72), v = std::fabs(y - 0.3);
        return u * v < 0.002 && u + v < 0.2;
    });
    ok &= Save(skin, "InkBig_Cleaning", cleaning);
    os::Surface head(16, 16);
    PaintShape(head, {0.5, 0, 0},
               [](double x, double y) { return x > 0.15 && x < 0.85 && y > 0.1 && y < 0.9; });
    PaintShape(head, {1, 0.1, 0.1},
               [](double x, double y) { return x > 0.25 && x < 0.75 && y > 0.2 && y < 0.8; });
    ok &= Save(skin, "Led_PrintHead", head);
    // The main panel's small status LEDs, tinted by their names.
    ok &= Save(skin, "Led_Round", RoundLed(34));
    return ok;
}

bool PaintSkin(const std::filesystem::path& skin) {
    const auto zrf = skin / "ZRF";
    bool ok = Save(skin, "BackGround", Background(800, 600)) && Save(zrf, "BackGround", Background(800, 600));
    // Button faces: variant 1 light, variant 2 blue; 60 × 40 with 10-pixel frame borders.
    const Colour faces[2][4][2] = {
        {{kGrey, kDarkGrey}, {kLight, kMid}, {kMid, kLight}, {{1, 1, 0.9}, {0.95, 0.9, 0.6}}},
        {{kGrey, kDarkGrey}, {kBlue, kDeepBlue}, {kDeepBlue, kBlue}, {{0.7, 0.85, 1}, {0.45, 0.65, 1}}}};
    const char* states[4] = {"disabled", "enabled", "pressed", "hilight"};
    for (int v = 0; v < 2; ++v)
        for (int st = 0; st < 4; ++st)
            ok &= Save(zrf, "Button" + std::to_string(v + 1) + "_" + states[st],
                       Face(60, 40, 8, faces[v][st][0], faces[v][st][1], kBorder));
    // Button LEDs: red bars that the tints recolour.
    ok &= Save(zrf, "Button_led", Face(30, 8, 3.5, {1, 0.45, 0.45}, {0.8, 0, 0}, {0.35, 0, 0}));
    ok &= Save(zrf, "Button_vled", Face(8, 30, 3.5, {1, 0.45, 0.45}, {0.8, 0, 0}, {0.35, 0, 0}));
    // The lock is small: 7 pixels in from a 44-pixel button's corner it ends above the caption's line.
    ok &= Save(zrf, "Button_lock", Icon(16, [](double x, double y) {
                   const bool body = x > 0.2 && x < 0.8 && y > 0.45 && y < 0.9;
                   const double d = std::hypot(x - 0.5, y - 0.45);
                   return body || (y < 0.45 && d > 0.17 && d < 0.27);
               }));
    ok &= Save(zrf, "Button_menu", Icon(24, [](double x, double y) {
                   const double row = std::fmod(y * 5, 2);
                   return x > 0.15 && x < 0.85 && y > 0.15 && y < 0.9 && row > 0.5 && row < 1.5;
               }));
    ok &= Save(zrf, "Button_clock", Icon(24, [](double x, double y) {
                   const double d = std::hypot(x - 0.5, y - 0.5);
                   const bool hands = (std::fabs(x - 0.5) < 0.05 && y > 0.22 && y < 0.52) ||
                                      (std::fabs(y - 0.5) < 0.05 && x > 0.47 && x < 0.72);
                   return (d > 0.36 && d < 0.45) || hands;
               }));
    for (int v = 0; v < 2; ++v) {
        const std::string n = std::to_string(v + 1);
        ok &= Save(zrf, "InputField" + n + "_disabled", Face(60, 36, 5, kGrey, kGrey, kDarkGrey));
        ok &= Save(zrf, "InputField" + n + "_enabled",
                   Face(60, 36, 5, {1, 1, 1}, v ? Colour{0.9, 0.95, 1} : kLight, kBorder));
        os::Surface empty(60, 60);
        StrokeRound(empty, 2, 9, v ? 2.0 : 1.5, v ? Colour{0.6, 0.75, 0.95} : Colour{0.85, 0.87, 0.9});
        ok &= Save(zrf, "Rect" + n + "_empty", empty);
        os::Surface filled(60, 60);
        FillRound(filled, 2, 9, Vertical({1, 1, 1, 0.25}, {1, 1, 1, 0.12}));
        StrokeRound(filled, 2, 9, v ? 2.0 : 1.5, v ? Colour{0.6, 0.75, 0.95} : Colour{0.85, 0.87, 0.9});
        ok &= Save(zrf, "Rect" + n + "_filled", filled);
    }
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1);
        const double radius = 4 + 3 * k;
        os::Surface empty(60, 60);
        StrokeRound(empty, 1, radius, 1.5, {0.1, 0.1, 0.15, 0.8});
        StrokeRound(empty, 2.5, radius - 1.5, 1, {1, 1, 1, 0.5});
        ok &= Save(zrf, "Bevel" + n + "_empty", empty);
        ok &= Save(zrf, "Bevel" + n + "_filled",
                   Face(60, 60, radius, {0.30, 0.34, 0.42}, {0.18, 0.21, 0.27}, {0.1, 0.1, 0.15}));
    }
    ok &= Save(zrf, "Led_Round", RoundLed(34));
    ok &= Save(zrf, "Popup_ground", Face(300, 200, 10, {0.97, 0.97, 0.98}, {0.88, 0.89, 0.92}, kBorder));
    os::Surface popupFrame(300, 200);
    StrokeRound(popupFrame, 1, 10, 2, kBorder);
    ok &= Save(zrf, "Popup_frame", popupFrame);
    os::Surface separator(280, 2);
    for (int x = 0; x < 280; ++x) Over(separator, x, 0, kBorder, 0.6), Over(separator, x, 1, {1, 1, 1}, 0.8);
    ok &= Save(zrf, "Popup_separator", separator);
    ok &= Save(zrf, "Scrollbar_container", Face(24, 100, 8, kMid, kLight, kBorder));
    ok &= Save(zrf, "Scrollbar_handle", Face(24, 60, 8, kBlue, kDeepBlue, kBorder));
    ok &= Save(zrf, "Scrollbar_handle_h", Face(60, 24, 8, kBlue, kDeepBlue, kBorder));
    const char* arrows[4] = {"up", "down", "left", "right"};
    for (int a = 0; a < 4; ++a) {
        os::Surface arrow = Face(24, 24, 6, kLight, kMid, kBorder);
        const os::Surface mark = Icon(24, [a](double x, double y) {
            const double along = Along(a, x, y);
            return along > 0.3 && along < 0.7 && std::fabs(Across(a, x, y) - 0.5) < (along - 0.3) * 0.75;
        });
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                Over(arrow, x, y, {0.15, 0.15, 0.2}, os::alphaOf(mark.pixel(x, y)) / 255.0);
        ok &= Save(zrf, std::string("Scrollbar_") + arrows[a], arrow);
    }
    const std::pair<const char*, Colour> boxes[3] = {
        {"Error", {0.85, 0.25, 0.22}}, {"Confirm", {0.95, 0.7, 0.2}}, {"Info", {0.3, 0.55, 0.9}}};
    // A message box: the ground veils the whole screen behind it; the frame is the box itself, its
    // text area (300 .. 730, 165 .. 345 and the detail line to 725, 330) on the right, the kind's sign in
    // a disc on the left, and below them the row of its buttons: 510 pixels high, the frame stands in the
    // middle of the 600-pixel screen and holds the buttons in its bottom rows (from 437 to 496).
    for (int k = 0; k < 3; ++k) {
        const auto& [name, tone] = boxes[k];
        os::Surface ground(64, 64);
        FillRound(ground, 0, 0, Vertical({0.05, 0.07, 0.1, 0.35}, {0.05, 0.07, 0.1, 0.45}));
        ok &= Save(zrf, std::string(name) + "_ground", ground);
        os::Surface frame = Face(760, 510, 16, {0.98, 0.98, 0.99}, {0.9, 0.91, 0.93}, kBorder);
        StrokeRound(frame, 3, 14, 5, tone);
        for (int y = 0; y < 380; ++y)  // the disc beside the text area
            for (int x = 0; x < 300; ++x) {
                const double u = (x + 0.5 - 150) / 90, v = (y + 0.5 - 190) / 90;
                const double d = std::hypot(u, v);
                if (d > 1.02) continue;
                Over(frame, x, y, tone, std::clamp((1 - d) * 90 + 0.5, 0.0, 1.0));
                if (Sign(k, u, v)) Over(frame, x, y, {1, 1, 1}, 1);
            }
        ok &= Save(zrf, std::string(name) + "_frame", frame);
    }
    // The floating page's ground, framed like the popup list.
    ok &= Save(zrf, "Floating_ground", Face(300, 200, 10, {0.97, 0.97, 0.98}, {0.88, 0.89, 0.92}, kBorder));
    // The keyboard's backspace (a key-shaped arrow pointing left) and enter (a hooked arrow) icons
    // and the value box's clear icon (a cross in a ring).
    ok &= Save(zrf, "Keyboard_bks", Icon(40, [](double x, double y) {
                   const bool body = x > 0.4 && x < 0.88 && y > 0.3 && y < 0.7;
                   const bool head = x > 0.12 && x <= 0.4 && std::fabs(y - 0.5) < (x - 0.12) * 0.72;
                   const bool cross = x > 0.5 && x < 0.8 && y > 0.38 && y < 0.62 &&
                                      (std::fabs((x - 0.65) - (y - 0.5)) < 0.035 ||
                                       std::fabs((x - 0.65) + (y - 0.5)) < 0.035);
                   return (body || head) && !cross;
               }));
    ok &= Save(zrf, "Keyboard_enter", Icon(40, [](double x, double y) {
                   const bool stem = x > 0.7 && x < 0.8 && y > 0.2 && y < 0.65;
                   const bool bar = x > 0.3 && x < 0.8 && y > 0.55 && y < 0.65;
                   const bool head = x > 0.12 && x <= 0.32 && std::fabs(y - 0.6) < (x - 0.12) * 1.1;
                   return stem || bar || head;
               }));
    ok &= Save(zrf, "Icon_CloseWnd", Icon(40, [](double x, double y) {
                   const double d = std::hypot(x - 0.5, y - 0.5);
                   const bool ring = d > 0.38 && d < 0.46;
                   const bool cross = d < 0.28 && (std::fabs((x - 0.5) - (y - 0.5)) < 0.06 ||
                                                   std::fabs((x - 0.5) + (y - 0.5)) < 0.06);
                   return ring || cross;
               }));
    // The dialogs' answer icons: a tick for OK (Yes) and a cross for Cancel (No).
    ok &= Save(zrf, "Icon_OK", Icon(40, [](double x, double y) {
                   const bool shortStroke = x > 0.16 && x < 0.45 && std::fabs((y - 0.55) - (x - 0.2)) < 0.08;
                   const bool longStroke =
                       x > 0.36 && x < 0.86 && std::fabs((y - 0.8) + (x - 0.38) * 1.2) < 0.08;
                   return shortStroke || longStroke;
               }));
    ok &= Save(zrf, "Icon_Cancel", Icon(40, [](double x, double y) {
                   const bool inside = x > 0.2 && x < 0.8 && y > 0.2 && y < 0.8;
                   return inside && (std::fabs((x - 0.5) - (y - 0.5)) < 0.07 ||
                                     std::fabs((x - 0.5) + (y - 0.5)) < 0.07);
               }));
    // The mode pages' buttons: pause (local mode), play (remote mode) and abort (a stop square in a
    // ring).
    ok &= Save(skin, "Icon_Pause", Icon(40, [](double x, double y) {
                   return y > 0.2 && y < 0.8 && ((x > 0.26 && x < 0.42) || (x > 0.58 && x < 0.74));
               }));
    ok &= Save(skin, "Icon_Play", Icon(40, [](double x, double y) {
                   return x > 0.28 && x < 0.78 && std::fabs(y - 0.5) < (0.78 - x) * 0.62;
               }));
    ok &= Save(skin, "Icon_Abort", Icon(40, [](double x, double y) {
                   const double d = std::hypot(x - 0.5, y - 0.5);
                   return (d > 0.38 && d < 0.46) || (std::fabs(x - 0.5) < 0.17 && std::fabs(y - 0.5) < 0.17);
               }));
    // The menus' buttons: back (an arrow to the left), settings (a gear), ink set (a drop), passwords (a
    // key) and system settings (three sliders).
    ok &= Save(skin, "Icon_Back", Icon(40, [](double x, double y) {
                   const bool shaft = x > 0.35 && x < 0.8 && std::fabs(y - 0.5) < 0.07;
                   const bool head = x > 0.18 && x <= 0.45 && std::fabs(y - 0.5) < (x - 0.18) * 0.9;
                   return shaft || head;
               }));
    ok &= Save(skin, "Icon_Settings", Icon(40, [](double x, double y) {
                   const double d = std::hypot(x - 0.5, y - 0.5), a = std::atan2(y - 0.5, x - 0.5);
                   const double rim = 0.3 + (std::cos(8 * a) > 0.3 ? 0.08 : 0);
                   return d < rim && d > 0.12;
               }));
    ok &= Save(skin, "Icon_Inkset", Icon(40, [](double x, double y) {
                   const bool bulb = std::hypot(x - 0.5, y - 0.62) < 0.22;
                   const bool tip = y > 0.15 && y <= 0.62 && std::fabs(x - 0.5) < (y - 0.15) * 0.47;
                   return bulb || tip;
               }));
    ok &= Save(skin, "Icon_Key", Icon(40, [](double x, double y) {
                   const double d = std::hypot(x - 0.3, y - 0.5);
                   const bool ring = d > 0.08 && d < 0.18;
                   const bool blade = x > 0.45 && x < 0.85 && std::fabs(y - 0.5) < 0.05;
                   const bool bits =
                       (std::fabs(x - 0.7) < 0.04 || std::fabs(x - 0.8) < 0.04) && y > 0.5 && y < 0.65;
                   return ring || blade || bits;
               }));
    ok &= Save(skin, "Icon_Parameters", Icon(40, Sliders));

    // The jog block's arrows (a triangle pointing its way) and its park key (a house).
    const std::pair<const char*, int> jogArrows[4] = {
        {"Arrow_up", 0}, {"Arrow_down", 1}, {"Arrow_left", 2}, {"Arrow_right", 3}};
    for (const auto& [name, way] : jogArrows)
        ok &= Save(skin, name, Icon(40, [to = way](double x, double y) { return JogArrow(to, x, y); }));
    ok &= Save(skin, "Icon_Home", Icon(40, [](double x, double y) {
                   const bool roof = y > 0.18 && y < 0.48 && std::fabs(x - 0.5) < (y - 0.18) * 1.1;
                   const bool body = y >= 0.48 && y < 0.82 && std::fabs(x - 0.5) < 0.24 &&
                                     !(y > 0.62 && std::fabs(x - 0.5) < 0.07);
                   return roof || body;
               }));
    // The service pages' heads up and down (a print head under or over a short arrow).
    for (const auto& [name, up] : {std::pair{"Icon_Heads_up", true}, std::pair{"Icon_Heads_down", false}})
        ok &= Save(skin, name, Icon(40, [up = up](double x, double y) {
                       const double v = up ? y : 1 - y;
                       const bool head = v > 0.55 && v < 0.82 && x > 0.25 && x < 0.75;
                       const bool arrow = v > 0.15 && v < 0.45 && std::fabs(x - 0.5) < (v - 0.15) * 0.9;
                       return head || arrow;
                   }));
    ok &= PaintMechanicsIcons(skin);
    ok &= PaintStatusIcons(skin);
    // The heads layout page's section marks: a triangle pointing down when open, right when closed.
    ok &= Save(skin, "Tree_Open", Icon(16, [](double x, double y) {
                   return y > 0.25 && y < 0.75 && std::fabs(x - 0.5) < (0.75 - y) * 0.9;
               }));
    ok &= Save(skin, "Tree_Closed", Icon(16, [](double x, double y) {
                   return x > 0.25 && x < 0.75 && std::fabs(y - 0.5) < (0.75 - x) * 0.9;
               }));
    ok &= PaintLowInkIcon(skin);
    os::Surface keyboard = Background(800, 600);
    FillRound(keyboard, 0, 0, Vertical({0, 0, 0, 0.25}, {0, 0, 0, 0.45}));
    ok &= Save(zrf, "Keyboard_ground", keyboard);
    // The start-up page's Initialize button: a blue face with a white house (the machine goes home).
    os::Surface initialize = Face(96, 56, 10, kBlue, kDeepBlue, kBorder);
    Mark(initialize, {1, 1, 1}, [](double x, double y) { return House((x - 48) / 40, (y - 8) / 40); });
    ok &= Save(skin, "Initialize", initialize);
    return ok && PaintPagePictures(skin);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: default_skin <skin folder>\nPaints the pictures of the default skin into the folder\n"
        "(frameworklib/data/Skins/Default keeps them). A folder whose name begins with '-' is given as\n"
        "./-name.\n";
    const std::string_view folder = argc == 2 ? argv[1] : "";
    if (folder == "--help" || folder == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || folder.starts_with('-')) {
        if (folder.starts_with('-')) std::fprintf(stderr, "default_skin: bad option '%s'\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    return PaintSkin(argv[1]) ? 0 : 1;
}
