#pragma once
// Field-by-field access to the bytes of a fixed-size stored record: little-endian integers and floats
// at byte offsets, and NUL-terminated 8-bit texts in fixed fields.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "frameworklib/net/byte_order.h"

namespace machinedata {

// Reads fields of a record of `size` bytes; every access stays inside it (an access beyond it reads
// zeros).
class RecordReader {
  public:
    RecordReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <typename T>
    T Get(size_t offset) const {
        static_assert(std::is_arithmetic_v<T>);
        if (offset + sizeof(T) > size_) return T{};
        if constexpr (std::is_same_v<T, float>) {
            const uint32_t bits = net::getLe<uint32_t>(bytes_ + offset);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        } else if constexpr (std::is_same_v<T, double>) {
            return net::getDoubleLe(bytes_ + offset);
        } else {
            return static_cast<T>(net::getLe<std::make_unsigned_t<T>>(bytes_ + offset));
        }
    }
    // The text of a field of `width` bytes, up to its first NUL.
    std::string Text(size_t offset, size_t width) const {
        if (offset + width > size_) return {};
        const char* const start = reinterpret_cast<const char*>(bytes_ + offset);
        return std::string(start, strnlen(start, width));
    }

  private:
    const uint8_t* bytes_;
    size_t size_;
};

// Writes fields of a record of `size` bytes.
class RecordWriter {
  public:
    RecordWriter(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <typename T>
    void Put(size_t offset, T value) {
        static_assert(std::is_arithmetic_v<T>);
        if (offset + sizeof(T) > size_) return;
        if constexpr (std::is_same_v<T, float>) {
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            net::putLe(bytes_ + offset, bits);
        } else if constexpr (std::is_same_v<T, double>) {
            net::putDoubleLe(bytes_ + offset, value);
        } else {
            net::putLe(bytes_ + offset, static_cast<std::make_unsigned_t<T>>(value));
        }
    }
    // The text into a field of `width` bytes, cut so that its terminator fits, the rest zeroed.
    void Text(size_t offset, size_t width, std::string_view text) {
        if (offset + width > size_ || width == 0) return;
        std::memset(bytes_ + offset, 0, width);
        std::memcpy(bytes_ + offset, text.data(), std::min(text.size(), width - 1));
    }

  private:
    uint8_t* bytes_;
    size_t size_;
};

}  // namespace machinedata
