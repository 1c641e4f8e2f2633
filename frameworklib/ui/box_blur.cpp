/*
 * Averages one byte channel with sliding sums, so the cost per pixel does not grow with the
 * radius. GaussianBlur takes three radii from GaussianBoxRadii and runs BoxBlur three times,
 * swapping the buffers each time so that the last result lands in the target.
 */
#include "frameworklib/ui/box_blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr ptrdiff_t kPixelBytes = 4;

// One running-sum pass along `count` samples that lie `step` pixels apart, from `in` to `out`.
// Samples before the first or after the last repeat the first or last sample.
void BlurLine(const uint8_t* in, uint8_t* out, int count, ptrdiff_t step, int r) {
    if (count <= 0) return;
    auto at = [&](int k) { return int(in[ptrdiff_t(std::clamp(k, 0, count - 1)) * step * kPixelBytes]); };
    const double scale = 1.0 / (2 * r + 1);
    const int first = at(0);
    // The sum starts as the window centred on sample -1: r + 1 repeats of the first sample, then
    // samples 0 to r - 1.
    int sum = (r + 1) * first;
    for (int k = 0; k < r; ++k) sum += at(k);
    for (int k = 0; k < count; ++k) {
        sum += at(k + r);
        sum -= at(k - r - 1);
        out[ptrdiff_t(k) * step * kPixelBytes] = uint8_t(sum * scale + 0.5);
    }
}

}  // namespace

std::array<int, 3> GaussianBoxRadii(int sigma) {
    const int s = sigma * sigma;
    const double ideal = std::sqrt(4.0 * s + 1);
    int wl = int(ideal);
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    // m boxes get the smaller odd width, the rest the larger. For sigma 2, wl is 3, wu is 5 and m
    // is 2, which gives radii 1, 1 and 2.
    const int m = int(double(12 * s - 3 * wl * wl - 12 * wl - 9) / (-4.0 * (wl + 1)) + 0.5);
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i) radii[size_t(i)] = ((m > i ? wl : wu) - 1) / 2;
    return radii;
}

void BoxBlur(uint8_t* source, uint8_t* target, int x, int y, int w, int h, int r, int stride) {
    if (stride == 0) stride = w;
    if (w <= 0 || h <= 0 || r < 0) return;
    const ptrdiff_t pixels = ptrdiff_t(stride) * (y + h);
    for (ptrdiff_t i = 0; i < pixels; ++i) target[i * kPixelBytes] = source[i * kPixelBytes];
    auto offset = [&](int col, int row) { return (ptrdiff_t(row) * stride + col) * kPixelBytes; };
    // Rows go from target to source and columns back again, because BlurLine still reads samples
    // it has already passed and cannot work in place.
    for (int row = y; row < y + h; ++row) BlurLine(target + offset(x, row), source + offset(x, row), w, 1, r);
    for (int col = x; col < x + w; ++col)
        BlurLine(source + offset(col, y), target + offset(col, y), h, stride, r);
}

void GaussianBlur(uint8_t* source, uint8_t* target, int x, int y, int w, int h, int sigma, int stride) {
    const auto radii = GaussianBoxRadii(sigma);
    if (stride == 0) stride = w;
    BoxBlur(source, target, x, y, w, h, radii[0], stride);
    BoxBlur(target, source, x, y, w, h, radii[1], stride);
    BoxBlur(source, target, x, y, w, h, radii[2], stride);
}

int BlurWorker(const BlurWorkerBlock* block) {
    GaussianBlur(block->source, block->target, block->x, block->y, block->w, block->h, block->sigma,
                 block->stride);
    return 0;
}
