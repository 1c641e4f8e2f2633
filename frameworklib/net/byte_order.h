#pragma once
// Fixed-width integers read from and written to wire bytes in an explicit byte order, one byte at a
// time, whatever the host's order.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace net {

template <std::unsigned_integral T>
void putLe(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <std::unsigned_integral T>
T getLe(const uint8_t* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    return value;
}

template <std::unsigned_integral T>
void putBe(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

template <std::unsigned_integral T>
T getBe(const uint8_t* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
    return value;
}

inline void putDoubleLe(uint8_t* out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putLe(out, bits);
}

inline double getDoubleLe(const uint8_t* in) {
    const uint64_t bits = getLe<uint64_t>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace net
