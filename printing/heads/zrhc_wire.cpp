/*
 * Turns the head controllers' fixed-size records into plain structs and builds the requests sent
 * to them. A request is kept as its 32 wire bytes, with argument n at byte 4n, so sending needs no
 * conversion. The parsers take spans whose size is part of the type and so need no length tests.
 */
#include "printing/heads/zrhc_wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "oslayer/net/le_bytes.h"

namespace zrhc {

namespace {

float FloatAt(std::span<const uint8_t> bytes, size_t offset) {
    return std::bit_cast<float>(os::le::get<uint32_t>(bytes, offset));
}

}  // namespace

std::string FieldText(std::span<const uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

ZRHC_Request::ZRHC_Request(int32_t code, std::initializer_list<int32_t> arguments) : ZRHC_Request(code) {
    int n = 1;
    for (const int32_t a : arguments) {
        // Arguments after the seventh are dropped, as n is then 8.
        if (n > kArguments) break;
        SetWord(n++, a);
    }
}

int32_t ZRHC_Request::Word(int index) const {
    if (index < 0 || index > kArguments) return 0;
    return os::le::get<int32_t>(bytes_, static_cast<size_t>(index) * 4);
}

void ZRHC_Request::SetWord(int index, int32_t value) {
    if (index < 0 || index > kArguments) return;
    os::le::put<int32_t>(bytes_, static_cast<size_t>(index) * 4, value);
}

void ZRHC_Request::SetBytes(size_t offset, std::span<const uint8_t> bytes) {
    // Offsets below 4 are refused, which keeps the command code whole. From offset 30 only the
    // first 2 bytes fit.
    if (offset < 4 || offset >= kSize) return;
    const size_t n = std::min(bytes.size(), kSize - offset);
    std::copy_n(bytes.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

ZRHC_Request ZRHC_Request::Parse(std::span<const uint8_t, kSize> bytes) {
    ZRHC_Request r(0);
    std::copy(bytes.begin(), bytes.end(), r.bytes_.begin());
    return r;
}

VoltageAnswer VoltageAnswer::Parse(std::span<const uint8_t, kOffsetSize> first,
                                   std::span<const uint8_t, kSubSize> rest) {
    VoltageAnswer v;
    v.offset = FloatAt(first, 0);
    for (size_t i = 0; i < v.sub.size(); ++i) v.sub[i] = FloatAt(rest, i * 4);
    return v;
}

DropCounters DropCounters::Parse(std::span<const uint8_t, kSize> bytes) {
    DropCounters d;
    // Word 0 of each head is skipped: drop size 1 of head 1 lies at 1 * 48 + 8, byte 56.
    for (size_t h = 0; h < kHeads; ++h)
        for (size_t k = 0; k < kDropSizes; ++k)
            d.drops[h][k] = os::le::get<int64_t>(bytes, h * kHeadStride + (k + 1) * 8);
    return d;
}

ZRHC_LogRecord ZRHC_LogRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    ZRHC_LogRecord r;
    r.isText = os::le::get<int32_t>(bytes, 0) != 0;
    // The text starts at byte 8 and so covers the bytes of kind and values: a record is read as
    // one or the other, and the remaining fields keep their defaults.
    if (r.isText) {
        r.text = FieldText(bytes.subspan(kTextOffset, kTextSize));
        return r;
    }
    r.kind = os::le::get<int32_t>(bytes, kKindOffset);
    for (size_t h = 0; h < kHeads; ++h) r.values[h] = os::le::get<int32_t>(bytes, kValuesOffset + h * 4);
    std::copy_n(bytes.begin() + kBoardBytesOffset, kBoardBytes, r.boardBytes.begin());
    return r;
}

}  // namespace zrhc
