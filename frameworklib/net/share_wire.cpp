/*
 * Turns headers, requests and parameter descriptions into fixed byte layouts and back, and reads
 * whole messages from a stream. readMessage takes the 24 header bytes, then asks payloadLength how
 * many more belong to the message, so that the next read starts at a header again. The encoders
 * start from zeroed buffers, so gaps and unused tails go out as zeros. The request and parameter
 * decoders check no length: they count on kPayloadSize bytes, which readMessage delivers for those
 * types.
 */
#include "frameworklib/net/share_wire.h"

#include <algorithm>
#include <cstring>

#include "frameworklib/net/byte_order.h"

namespace share {

// Bytes 4 to 7 belong to no field: they go out as zero and decodeHeader skips them.
HeaderBytes encodeHeader(const Header& h) {
    HeaderBytes b{};
    b[0] = h.type;
    b[1] = h.state;
    net::putLe(&b[2], h.count);
    net::putLe(&b[8], h.handleA);
    net::putLe(&b[16], h.handleB);
    return b;
}

Header decodeHeader(const uint8_t* b) {
    Header h;
    h.type = b[0];
    h.state = b[1];
    h.count = net::getLe<uint16_t>(&b[2]);
    h.handleA = net::getLe<uint64_t>(&b[8]);
    h.handleB = net::getLe<uint64_t>(&b[16]);
    return h;
}

std::string readText(const uint8_t* field, size_t size) {
    if (size == 0) return {};
    // The search stops before the last byte, so a 40-byte name field without any zero still gives
    // 39 characters.
    const auto* end = std::find(field, field + size - 1, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(field), reinterpret_cast<const char*>(end));
}

void writeText(uint8_t* field, size_t size, const std::string& text) {
    if (size == 0) return;
    // Longer text is cut to leave room for a zero: 45 characters in a 40-byte field become 39 and
    // the terminator.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

std::vector<uint8_t> encodeRequest(const Request& r) {
    std::vector<uint8_t> p(kPayloadSize, 0);
    writeText(p.data(), kNameSize, r.name);
    p[kRequestTypeOffset] = r.typeCode;
    p[kRequestSizeOffset] = r.size;
    p[kRequestFlagOffset] = r.flag;
    return p;
}

Request decodeRequest(const uint8_t* payload) {
    Request r;
    r.name = readText(payload, kNameSize);
    r.typeCode = payload[kRequestTypeOffset];
    r.size = payload[kRequestSizeOffset];
    r.flag = payload[kRequestFlagOffset];
    return r;
}

std::vector<uint8_t> encodeParInit(const ParInit& p) {
    std::vector<uint8_t> b(kPayloadSize, 0);
    b[0] = p.type;
    writeText(&b[kParFormatOffset], kParFormatSize, p.format);
    net::putDoubleLe(&b[kParMinOffset], p.min);
    net::putDoubleLe(&b[kParDefaultOffset], p.defaultValue);
    net::putDoubleLe(&b[kParMaxOffset], p.max);
    net::putDoubleLe(&b[kParValueOffset], p.value);
    writeText(&b[kParDefaultTextOffset], kParTextFieldSize, p.defaultText);
    writeText(&b[kParDisplayTextOffset], kParTextFieldSize, p.displayText);
    writeText(&b[kParRejectedOffset], kParTextFieldSize, p.rejected);
    size_t at = kParOptionsOffset;
    for (const auto& option : p.options) {
        // Each option with its terminator, and room left for the empty text that ends the list.
        if (option.empty() || at + option.size() + 2 > kPayloadSize) break;
        // Options lie back to back: a two-letter one at 272 ends with its zero at 274 and the next
        // starts at 275. The zeroed buffer supplies the terminators.
        std::memcpy(&b[at], option.data(), option.size());
        at += option.size() + 1;
    }
    return b;
}

ParInit decodeParInit(const uint8_t* b) {
    ParInit p;
    p.type = b[0];
    p.format = readText(&b[kParFormatOffset], kParFormatSize);
    p.min = net::getDoubleLe(&b[kParMinOffset]);
    p.defaultValue = net::getDoubleLe(&b[kParDefaultOffset]);
    p.max = net::getDoubleLe(&b[kParMaxOffset]);
    p.value = net::getDoubleLe(&b[kParValueOffset]);
    p.defaultText = readText(&b[kParDefaultTextOffset], kParTextFieldSize);
    p.displayText = readText(&b[kParDisplayTextOffset], kParTextFieldSize);
    p.rejected = readText(&b[kParRejectedOffset], kParTextFieldSize);
    // Options up to the first empty text; one running past the payload's end is cut at the end.
    for (size_t at = kParOptionsOffset; at < kPayloadSize && b[at] != 0;) {
        const auto* end = std::find(&b[at], b + kPayloadSize, uint8_t{0});
        p.options.emplace_back(reinterpret_cast<const char*>(&b[at]), reinterpret_cast<const char*>(end));
        // Steps over the terminator. An option cut at the payload's end gives 2081 here, which
        // ends the loop.
        at = static_cast<size_t>(end - b) + 1;
    }
    return p;
}

size_t payloadLength(const Header& h) {
    switch (h.type) {
        case CODE_SET_CONNECTION_NAME:
        case CODE_LINK_VAR:
        case CODE_LINK_PAR:
        case CODE_LINK_PAR_INIT:
        case CODE_LINK_CMD:
        case CODE_LINK_ERROR:
            return kPayloadSize;
        case CODE_UPDATE_PAR:
            // Taken as the peer sent it, up to 65535, though parUpdateText looks at no more than
            // 100 bytes.
            return h.count;
        default:
            return 0;
    }
}

bool readMessage(const ReadExact& read, Message& out) {
    uint8_t header[kHeaderSize];
    if (!read(header, kHeaderSize)) return false;
    out.header = decodeHeader(header);
    const size_t length = payloadLength(out.header);
    out.payload.assign(length, 0);
    return length == 0 || read(out.payload.data(), length);
}

std::string parUpdateText(const std::vector<uint8_t>& payload) {
    const auto end = payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), kParTextSize));
    return std::string(payload.begin(), std::find(payload.begin(), end, uint8_t{0}));
}

}  // namespace share
