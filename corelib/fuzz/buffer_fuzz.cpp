// Reads length-prefixed strings and byte strings from arbitrary bytes, mixed with cursor moves,
// searches and edits chosen by the input itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/io/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    zr::io::Buffer buffer(static_cast<uint32_t>(size % 37));
    buffer.assign(data, static_cast<uint32_t>(size));
    std::string text;
    std::wstring wide;
    zr::io::Buffer out;
    uint32_t length = 0;
    // Each step takes at least one byte, so the loop ends.
    for (uint8_t op = 0; buffer.read(&op, 1) == 1;) {
        switch (op % 9) {
            case 0:
                buffer.readLength(length);
                break;
            case 1:
                buffer.readString(text);
                break;
            case 2:
                buffer.readString(wide);
                break;
            case 3:
                buffer.readBuffer(out);
                break;
            case 4:
                buffer.find(text, buffer.position());
                break;
            case 5:
                buffer.erase(op, length);
                break;
            case 6:
                buffer.compact();
                break;
            case 7:
                buffer.writeString(text);
                buffer.skip(1);
                break;
            default:
                out.write(buffer);
                buffer.block(op).find("\xFF\xFF", 2);
                break;
        }
    }
    return 0;
}
