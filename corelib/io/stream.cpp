/*
 * Builds reads and writes that keep the stream's position, and line reading, on the virtual tell,
 * read, write and seek.
 */
#include "corelib/io/stream.h"

namespace zr::io {

uint32_t IStream::peek(void* destination, uint32_t count) {
    const int64_t at = tell();
    const uint32_t moved = read(destination, count);
    if (moved > 0) seek(at, SeekBegin);
    return moved;
}

uint32_t IStream::poke(const void* source, uint32_t count) {
    const int64_t at = tell();
    const uint32_t moved = write(source, count);
    if (moved > 0) seek(at, SeekBegin);
    return moved;
}

bool IStream::readLine(std::string& out) {
    out.clear();
    char c = 0;
    if (read(&c, 1) != 1) return false;
    // The stream's end also ends a line: a final "ab" gives true, the next call false.
    while (c != '\n') {
        if (c != '\r') out.push_back(c);
        if (read(&c, 1) != 1) break;
    }
    return true;
}

}  // namespace zr::io
