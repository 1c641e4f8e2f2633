#pragma once
// Shared variables: program values that peer programs read and, when allowed, write over a peer link.
// ZRFshvar is what the links work with; ZRFvar<T> holds one value. The value is an atomic, since the
// owner writes it and a link's receiving thread puts incoming values into it.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "frameworklib/net/share_subscribers.h"

class ZRFshvar {
  public:
    static constexpr size_t kNameSize = 80;

    ZRFshvar() = default;
    ZRFshvar(const ZRFshvar&) = delete;
    ZRFshvar& operator=(const ZRFshvar&) = delete;
    // A destroyed variable leaves the shared-variable list, so no lookup reaches it afterwards.
    virtual ~ZRFshvar();

    // Copies the value's `size` bytes (little-endian) to out and returns out.
    virtual void* GetValue(void* out) const = 0;
    // Stores the value from `size` bytes at in, without telling anybody.
    virtual void PutValue(const void* in) = 0;
    // Names the variable, resets it to 0 and offers it to peers.
    virtual void Register(const char* name, bool peerWritable) = 0;

    // shared := share; a shared variable is appended to the shared-variable list (again on a second call).
    void SetShared(bool share);

    ShareSubscriberList subscribers;
    char name[kNameSize] = {};
    uint8_t size = 0;
    uint8_t typeCode = 0;
    uint8_t peerWritable = 0;
    uint8_t shared = 0;
};

// The shared-variable list: every variable offered to peers, in the order offered. Lookups by name find
// the first entry.
std::vector<ZRFshvar*> SharedVariables();
ZRFshvar* FindSharedVariable(const char* name);

// Type code of a value type, the same in every program of the family.
template <class T>
constexpr uint8_t ShareTypeCode() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return 1;
    else if constexpr (std::is_same_v<U, char>)
        return 2;
    else if constexpr (std::is_same_v<U, unsigned char>)
        return 3;
    else if constexpr (std::is_same_v<U, short>)
        return 4;
    else if constexpr (std::is_same_v<U, unsigned short>)
        return 5;
    else if constexpr (std::is_same_v<U, int>)
        return 6;
    else if constexpr (std::is_same_v<U, unsigned int>)
        return 7;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8 && std::is_signed_v<U>)
        return 10;  // long and long long, both 64 bits here
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8)
        return 11;
    else if constexpr (std::is_same_v<U, float>)
        return 12;
    else if constexpr (std::is_same_v<U, double>)
        return 13;
    else
        return 0;
}
// "long" and "unsigned long" (codes 8 and 9) were 4 bytes in the family's programs; here long is 8 bytes
// (int64_t), so it travels as the 64-bit integer it is (codes 10 and 11).

template <class T>
class ZRFvar : public ZRFshvar {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    static_assert(std::endian::native == std::endian::little, "values travel in host order");

  public:
    ZRFvar() { Init("", false, false); }
    ZRFvar(const char* name, bool peerWritable, bool share) { Init(name, peerWritable, share); }

    void Init(const char* newName, bool writable, bool share) {
        value.store(T{}, std::memory_order_relaxed);
        size = sizeof(T);
        typeCode = ShareTypeCode<T>();
        std::strncpy(name, newName ? newName : "", kNameSize - 1);
        name[kNameSize - 1] = '\0';
        peerWritable = writable;
        SetShared(share);
    }

    void* GetValue(void* out) const override {
        const T v = value.load(std::memory_order_relaxed);
        std::memcpy(out, &v, sizeof v);
        return out;
    }
    void PutValue(const void* in) override {
        T v;
        if constexpr (std::is_same_v<T, bool>) {
            v = *static_cast<const uint8_t*>(in) != 0;  // a peer may send any byte: not 0 is true
        } else {
            std::memcpy(&v, in, sizeof v);
        }
        value.store(v, std::memory_order_relaxed);
    }
    void Register(const char* newName, bool writable) override { Init(newName, writable, true); }

    // Stores a different value and sends it to the subscribed peers.
    T operator=(T v) {
        if (value.load(std::memory_order_relaxed) != v) {
            value.store(v, std::memory_order_relaxed);
            subscribers.NotifyVar(*this, false);
        }
        return v;
    }
    operator T() const { return value.load(std::memory_order_relaxed); }
    T Get() const { return value.load(std::memory_order_relaxed); }

    std::atomic<T> value{};
};
