#include "oslayer/ui/surface.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "oslayer/process/sanitizers.h"

namespace os {

Rect Rect::intersect(const Rect& other) const {
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int r = std::min(right(), other.right());
    const int b = std::min(bottom(), other.bottom());
    if (r <= left || b <= top) return {left, top, 0, 0};
    return {left, top, r - left, b - top};
}

// The zero fill of a new surface stays within the vector it makes: AddressSanitizer's check of each of
// its pixels made it the largest cost of opening a panel in the sanitizer builds.
__attribute__((no_sanitize("address"))) Surface::Surface(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_), 0) {
    if (width_ == 0 || height_ == 0) width_ = height_ = 0;
}

void Surface::fill(uint32_t value) {
    std::fill(pixels_.begin(), pixels_.end(), value);
}

namespace {

// Keys' cubic convolution kernel with a = -0.5 (Catmull-Rom).
double cubicWeight(double t) {
    t = std::fabs(t);
    if (t <= 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

// Source taps and weights for one output coordinate. When shrinking, the kernel widens with the
// scale so that every source pixel contributes (no aliasing).
struct Taps {
    std::vector<int> index;
    std::vector<double> weight;
};

std::vector<Taps> makeTaps(int sourceSize, int targetSize) {
    std::vector<Taps> taps;
    taps.resize(size_t(targetSize));
    const double scale = double(sourceSize) / targetSize;
    const double support = std::max(scale, 1.0);
    for (int i = 0; i < targetSize; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - 2 * support));
        const int last = int(std::ceil(centre + 2 * support));
        double total = 0;
        for (int s = first; s <= last; ++s) {
            const double w = cubicWeight((s - centre) / support);
            if (w == 0) continue;
            taps[size_t(i)].index.push_back(std::clamp(s, 0, sourceSize - 1));
            taps[size_t(i)].weight.push_back(w);
            total += w;
        }
        for (double& w : taps[size_t(i)].weight) w /= total;
    }
    return taps;
}

uint8_t toByte(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Surface scaleBicubic(const Surface& source, int width, int height) {
    Surface target(width, height);
    if (source.empty() || target.empty()) return target;
    const auto across = makeTaps(source.width(), target.width());
    const auto down = makeTaps(source.height(), target.height());
    // Horizontal pass into doubles per channel, then the vertical pass.
    std::vector<std::array<double, 4>> rows(size_t(source.height()) * size_t(target.width()));
    for (int y = 0; y < source.height(); ++y) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(source.row(y));
        for (int x = 0; x < target.width(); ++x) {
            std::array<double, 4> sum{};
            const Taps& t = across[size_t(x)];
            for (size_t k = 0; k < t.index.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    sum[size_t(c)] += t.weight[k] * src[size_t(t.index[k]) * 4 + size_t(c)];
            rows[size_t(y) * size_t(target.width()) + size_t(x)] = sum;
        }
    }
    for (int y = 0; y < target.height(); ++y) {
        uint8_t* dst = reinterpret_cast<uint8_t*>(target.row(y));
        const Taps& t = down[size_t(y)];
        for (int x = 0; x < target.width(); ++x) {
            std::array<double, 4> sum{};
            for (size_t k = 0; k < t.index.size(); ++k) {
                const auto& v = rows[size_t(t.index[k]) * size_t(target.width()) + size_t(x)];
                for (int c = 0; c < 4; ++c) sum[size_t(c)] += t.weight[k] * v[size_t(c)];
            }
            const uint8_t alpha = toByte(sum[3]);
            dst[size_t(x) * 4 + 3] = alpha;
            // Ringing must not leave a colour above its alpha (premultiplied).
            for (int c = 0; c < 3; ++c)
                dst[size_t(x) * 4 + size_t(c)] = std::min(toByte(sum[size_t(c)]), alpha);
        }
    }
    return target;
}

}  // namespace os

#if defined(KOA_ASAN_BUILD)
// Leak checks of sanitizer builds: fontconfig keeps its configuration and SDL's D-Bus connection its
// buffers for the life of the process by design. Every UI program links this file (surfaces).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif
