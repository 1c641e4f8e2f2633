// Arbitrary bytes as what a remote panel viewer sends on its connection, read by the connection's own
// event loop. The first two bytes: the screen's width and height in 8-pixel steps; the third: every how
// many receives one times out (0: none; a receive after a time-out gets bytes). Only presses and releases
// reach the window, inside the screen.
#include <cstddef>
#include <cstdint>

#include "frameworklib/fuzz/byte_stream.h"
#include "frameworklib/ui/zrf_rpanel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int width = data[0] * 8, height = data[1] * 8;
    fuzz::ByteStream stream(data + 3, size - 3, rpanel::kEventSize, data[2] % 8 == 0 ? 0 : 1 + data[2] % 8);
    rpanel::ReadEvents([&](void* buffer, uint32_t length) { return stream.Receive(buffer, length, true); },
                       width, height,
                       [&](const rpanel::Event& event) {
                           if (event.message != rpanel::kPress && event.message != rpanel::kRelease)
                               __builtin_trap();
                           if (event.x < 0 || event.y < 0 || (width > 0 && event.x >= width) ||
                               (height > 0 && event.y >= height))
                               __builtin_trap();
                       });
    return 0;
}
