// Paints the logo the printer's main menu shows at its top ("ZR-Logo.png"): a rounded badge with the
// maker's short name beside the program's name, on the white of the pages; with --icon, the badge
// alone at 32 x 32, the icon browsers show for the pages ("favicon.ico", a PNG file as the web server
// serves it).
// Usage: web_logo [--icon] <file>   (the repository keeps its outputs in web/data/Http/ZR-Logo.png and
// web/data/Http/favicon.ico)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

namespace {

constexpr int kWidth = 180, kHeight = 52, kBadge = 52, kRadius = 10;
constexpr int kIcon = 32, kIconRadius = 6, kIconText = 17;
constexpr uint32_t kWhite = 0xFFFFFFFF, kBlue = 0xFF1F4E8C, kInk = 0xFF303030;

uint8_t Channel(uint32_t colour, int shift) {
    return static_cast<uint8_t>(colour >> shift);
}

// The badge of `size` pixels with anti-aliased rounded corners, blended into the white.
void PaintBadge(os::Surface& s, int size, int radius) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double qx = std::fabs(x + 0.5 - size / 2.0) - (size / 2.0 - radius);
            const double qy = std::fabs(y + 0.5 - size / 2.0) - (size / 2.0 - radius);
            const double d =
                std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
            const double a = std::clamp(0.5 - d, 0.0, 1.0);
            auto mix = [a](int shift) {
                return static_cast<uint32_t>(std::lround(Channel(kBlue, shift) * a + 255 * (1 - a))) << shift;
            };
            s.setPixel(x, y, 0xFF000000 | mix(16) | mix(8) | mix(0));
        }
}

bool Text(os::DrawContext& dc, const char32_t* text, int height, os::Rect box, uint32_t colour) {
    const auto font = os::Font::create("Arial", -height, os::kFontWeightBold);
    if (!font) return false;
    dc.setFont(font);
    dc.setTextColor(colour & 0xFFFFFF);
    dc.drawText(text, box, os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: web_logo [--icon] <file>\nPaints the logo of the printer's web menu as a PNG file\n"
        "(web/data/Http/ZR-Logo.png keeps it), or with --icon the badge alone, the pages' icon\n"
        "(web/data/Http/favicon.ico). A file whose name begins with '-' is given as ./-name.\n";
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool icon = argc == 3 && std::string_view(argv[1]) == "--icon";
    const char* file = argv[argc - 1];
    if ((argc != 2 && !icon) || file[0] == '-') {
        if (argc >= 2 && argv[1][0] == '-' && !icon)
            std::fprintf(stderr, "web_logo: bad option '%s'\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    os::Surface logo(icon ? kIcon : kWidth, icon ? kIcon : kHeight);
    logo.fill(kWhite);
    PaintBadge(logo, icon ? kIcon : kBadge, icon ? kIconRadius : kRadius);
    os::DrawContext dc(&logo);
    const bool drawn = icon ? Text(dc, U"ZR", kIconText, {0, 0, kIcon, kIcon}, kWhite)
                            : Text(dc, U"ZR", 28, {0, 0, kBadge, kHeight}, kWhite) &&
                                  Text(dc, U"KOAfw", 30, {kBadge, 0, kWidth - kBadge, kHeight}, kInk);
    if (!drawn) {
        std::fprintf(stderr, "web_logo: no font for the text\n");
        return 1;
    }
    if (!os::savePng(logo, file, false)) {
        std::fprintf(stderr, "web_logo: cannot write %s\n", file);
        return 1;
    }
    return 0;
}
