// Box blur: the three box radii of a Gaussian, and the running-sum blur against a direct average.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "frameworklib/ui/box_blur.h"

namespace {

// A 32-bit image as bytes (4 a pixel), filled with pseudo-random values.
std::vector<uint8_t> RandomImage(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 4);
    for (auto& b : image) b = uint8_t(random());
    return image;
}

// One box blur done directly: the mean of the 2r + 1 neighbours along a line of the rectangle, the
// rectangle's border pixels standing in beyond its edges; rounded half up.
std::vector<int> DirectBox(const std::vector<int>& in, int w, int h, int r, bool horizontal) {
    std::vector<int> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = -r; k <= r; ++k) {
                const int cx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                const int cy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                sum += in[size_t(cy * w + cx)];
            }
            out[size_t(y * w + x)] = int(std::floor(double(sum) / (2 * r + 1) + 0.5));
        }
    return out;
}

// The channel of the rectangle after the three boxes of a Gaussian, computed directly.
std::vector<int> DirectGaussian(const std::vector<uint8_t>& image, int stride, int channel, int x, int y,
                                int w, int h, const std::array<int, 3>& radii) {
    std::vector<int> values(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            values[size_t(row * w + col)] = image[size_t(((y + row) * stride + x + col) * 4 + channel)];
    for (int r : radii) values = DirectBox(DirectBox(values, w, h, r, true), w, h, r, false);
    return values;
}

TEST(BoxBlur, RadiiOfTheGaussianBoxes) {
    struct Case {
        int sigma;
        std::array<int, 3> radii;
    };
    // σ = 10: wl 19, wu 21, m 2; σ = 5: wl 9, wu 11, m 2; σ = 0: all 0.
    const Case cases[] = {{0, {0, 0, 0}}, {5, {4, 4, 5}}, {10, {9, 9, 10}}};
    for (const Case& c : cases) EXPECT_EQ(GaussianBoxRadii(c.sigma), c.radii) << c.sigma;
}

TEST(BoxBlur, SigmaZeroCopiesTheChannel) {
    const int w = 9, h = 7;
    auto source = RandomImage(w, h, 1);
    const auto original = source;
    std::vector<uint8_t> target(source.size(), 0);
    GaussianBlur(source.data() + 2, target.data() + 2, 0, 0, w, h, 0, 0);
    for (size_t i = 2; i < target.size(); i += 4) EXPECT_EQ(target[i], original[i]);
}

TEST(BoxBlur, MatchesTheDirectAverageInsideTheRectangleOnly) {
    struct Case {
        int stride, height;
        int x, y, w, h;
        int sigma;
        int channel;
    };
    const Case cases[] = {
        {40, 30, 5, 4, 25, 20, 2, 0},   // a rectangle inside a larger image
        {40, 30, 0, 0, 40, 30, 5, 3},   // the whole image, alpha channel
        {40, 30, 10, 3, 4, 6, 5, 1},    // narrower and lower than the boxes (edges repeat)
        {23, 23, 2, 2, 19, 19, 10, 2},  // width 2r + 1 of the largest box: no middle section
    };
    for (const Case& c : cases) {
        auto source = RandomImage(c.stride, c.height, unsigned(c.sigma * 100 + c.channel));
        const auto original = source;
        auto target = RandomImage(c.stride, c.height, 99);
        const auto targetBefore = target;
        GaussianBlur(source.data() + c.channel, target.data() + c.channel, c.x, c.y, c.w, c.h, c.sigma,
                     c.stride);
        const auto expected =
            DirectGaussian(original, c.stride, c.channel, c.x, c.y, c.w, c.h, GaussianBoxRadii(c.sigma));
        for (int row = 0; row < c.height; ++row)
            for (int col = 0; col < c.stride; ++col) {
                const size_t at = size_t((row * c.stride + col) * 4);
                const bool inside = col >= c.x && col < c.x + c.w && row >= c.y && row < c.y + c.h;
                if (inside) {
                    ASSERT_EQ(target[at + size_t(c.channel)], expected[size_t((row - c.y) * c.w + col - c.x)])
                        << "sigma " << c.sigma << " at " << col << "," << row;
                }
                // Other channels of the target are never written.
                for (int other = 0; other < 4; ++other) {
                    if (other != c.channel) {
                        ASSERT_EQ(target[at + size_t(other)], targetBefore[at + size_t(other)]);
                    }
                }
            }
    }
}

TEST(BoxBlur, WorkerBlockRunsTheSameBlur) {
    const int w = 16, h = 12;
    auto a = RandomImage(w, h, 5), b = a;
    std::vector<uint8_t> ta(a.size()), tb(b.size());
    GaussianBlur(a.data() + 1, ta.data() + 1, 2, 2, 10, 8, 3, w);
    const BlurWorkerBlock block{b.data() + 1, tb.data() + 1, 2, 2, 10, 8, 3, w};
    EXPECT_EQ(BlurWorker(&block), 0);
    EXPECT_EQ(ta, tb);
}

}  // namespace
