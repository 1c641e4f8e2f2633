#pragma once
// Gaussian blur of one 8-bit channel of a 32-bit image, approximated by three box blurs with
// running sums. A channel is addressed by a pointer to its byte in the first pixel (offset 0 blue,
// 1 green, 2 red, 3 alpha); each pixel is 4 bytes further. The rectangle (x, y, w, h) is blurred;
// its border pixels repeat beyond its edges and nothing outside it enters a sum.
#include <array>
#include <cstdint>

// Radii of the three boxes for a Gaussian of standard deviation sigma.
std::array<int, 3> GaussianBoxRadii(int sigma);

// Blurs the rectangle of the source channel into the target channel. The source is scratch and
// changes. A stride of 0 means w (pixels per row).
void GaussianBlur(uint8_t* source, uint8_t* target, int x, int y, int w, int h, int sigma, int stride);

// One box blur of radius r; the result is in the target, the source changes.
void BoxBlur(uint8_t* source, uint8_t* target, int x, int y, int w, int h, int r, int stride);

// The arguments of a blur run on a worker thread.
struct BlurWorkerBlock {
    uint8_t* source = nullptr;
    uint8_t* target = nullptr;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int sigma = 0;
    int stride = 0;
};

// Worker thread entry: one GaussianBlur with the block; returns 0.
int BlurWorker(const BlurWorkerBlock* block);
