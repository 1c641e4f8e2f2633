/*
 * Holds bytes that the block either frees itself or only borrows, and moves them to and from
 * streams. Replacing the bytes starts with release(), so owned memory is freed before the new
 * pointer is stored. A copy only borrows, and is valid only while the owner keeps the bytes.
 */
#include "corelib/memory/block.h"

#include <cstdlib>

#include "corelib/exception.h"
#include "corelib/io/byte_files.h"
#include "corelib/io/file.h"

namespace zr::memory {

Block& Block::operator=(const Block& other) {
    if (this == &other) return *this;
    if (owned_ && other.data_ == data_) {
        // A view of our own bytes: releasing them first would leave both looking at freed memory.
        size_ = other.size_;
        offset_ = other.offset_;
        return *this;
    }
    release();
    viewOf(other);
    return *this;
}

void Block::viewOf(const Block& other) {
    data_ = other.data_;
    size_ = other.size_;
    offset_ = other.offset_;
    owned_ = false;
}

void Block::attach(const void* bytes, uint32_t size, bool owned) {
    release();
    data_ = static_cast<uint8_t*>(const_cast<void*>(bytes));
    size_ = size;
    owned_ = owned;
}

void Block::release() {
    if (owned_) std::free(data_);
    detach();
}

void Block::detach() {
    reset();
    owned_ = false;
}

uint8_t Block::getAt(uint32_t index) const {
    if (index >= size_) ZR_THROW("Invalid buffer position");
    return data_[index];
}

bool Block::load(const std::string& path) {
    const io::StreamPtr stream = io::openFileStream(path, io::File::Read);
    // A file that cannot be opened leaves the old bytes in place; once readFrom() runs, failure
    // leaves the block empty.
    return stream && readFrom(stream);
}

bool Block::readFrom(const io::StreamPtr& stream) {
    release();
    if (!stream) return false;
    const auto count = io::remainingBytes(*stream);
    if (!count) return false;
    // Nothing left to read is a success with an empty block; malloc(0) may return null, which
    // would look like exhaustion.
    if (*count == 0) return true;
    auto* bytes = static_cast<uint8_t*>(std::malloc(*count));
    if (bytes == nullptr) return false;
    // A short read counts as failure, so a partial copy is never kept.
    if (stream->read(bytes, *count) != *count) {
        std::free(bytes);
        return false;
    }
    attach(bytes, *count, true);
    return true;
}

bool Block::save(const std::string& path) const {
    const io::StreamPtr stream = io::openFileStream(path, io::File::Write);
    return stream && writeTo(stream);
}

bool Block::writeTo(const io::StreamPtr& stream) const {
    return stream && io::writeAll(*stream, data_, size_);
}

}  // namespace zr::memory
