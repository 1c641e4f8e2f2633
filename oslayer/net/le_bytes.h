#pragma once
// Little-endian fields of wire and file records, read and written byte by byte at a given offset, so
// that a record never depends on the layout or byte order of a C++ struct.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace os::le {

template <typename T>
requires std::is_integral_v<T>
constexpr T get(std::span<const uint8_t> bytes, size_t offset) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(bytes[offset + i]) << (8 * i));
    return static_cast<T>(v);
}

template <typename T>
requires std::is_integral_v<T>
constexpr void put(std::span<uint8_t> bytes, size_t offset, T value) {
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace os::le
