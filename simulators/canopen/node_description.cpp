/*
 * Reads the text description of a CANopen node and builds a complete object dictionary from it.
 * Each line is split into words and handed to Parser, which collects the node's data; finish then
 * adds the standard objects, resolves relative COB-IDs, checks the PDO mappings and creates the
 * PDO parameter objects. Because that work waits until the end, statements may stand in any order.
 * Helpers report bad input by throwing LineError, which parseNodeDescription turns into a result
 * with a line number, so the first error ends the parse.
 */
#include "simulators/canopen/node_description.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Counts decoded bytes, so a domain value may have up to 8192 hex digits.
constexpr size_t kMaxValueBytes = 4096;
// COB-IDs here are at most 0x7FF, which leaves the top bit free for the mark until finish removes
// it.
constexpr uint16_t kRelative = 0x8000;  // marks a PDO COB-ID given as an offset to the node number

struct TypeName {
    const char* name;
    ObjectType type;
};
constexpr TypeName kTypes[] = {
    {"bool", ObjectType::Bool},     {"i8", ObjectType::I8},        {"u8", ObjectType::U8},
    {"i16", ObjectType::I16},       {"u16", ObjectType::U16},      {"i32", ObjectType::I32},
    {"u32", ObjectType::U32},       {"i64", ObjectType::I64},      {"u64", ObjectType::U64},
    {"string", ObjectType::String}, {"domain", ObjectType::Domain}};

struct AccessName {
    const char* name;
    Access access;
};
constexpr AccessName kAccess[] = {
    {"ro", Access::ReadOnly}, {"wo", Access::WriteOnly}, {"rw", Access::ReadWrite}, {"const", Access::Const}};

// Carries the message only; parseNodeDescription adds the line number. It has no standard base
// class, so a handler for std::exception would not catch it.
class LineError {
  public:
    explicit LineError(std::string m) : message(std::move(m)) {}
    std::string message;
};

// Splits a line into words; a double-quoted word may hold blanks.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A # starts a comment only where a word could begin; inside a word or a quoted string it
        // is an ordinary character.
        if (i >= line.size() || line[i] == '#') break;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) throw LineError("unterminated string");
            // The quotes stay on the word: valueOf uses them to tell a string from a bare word,
            // and an empty string still counts as a word.
            out.emplace_back(line.substr(i, end - i + 1));
            i = end + 1;
        } else {
            size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
            out.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// Accepts decimal or 0x hexadecimal with an optional minus sign, so "-0x10" is -16. A plus sign, a
// bare "0x" or trailing characters are refused, since the whole word must be consumed. The bounds
// min and max are inclusive.
int64_t number(const std::string& w, int64_t min, int64_t max) {
    std::string_view s = w;
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw LineError("'" + w + "' is no number");
    // The magnitude 2^63 is allowed only with a minus sign, as the lowest int64_t.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    if (v > limit) throw LineError("'" + w + "' is out of range");
    // Negating while still unsigned avoids signed overflow for the magnitude 2^63.
    const int64_t signedValue = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    if (signedValue < min || signedValue > max) throw LineError("'" + w + "' is out of range");
    return signedValue;
}

ObjectType typeOf(const std::string& w) {
    for (const auto& t : kTypes)
        if (w == t.name) return t.type;
    throw LineError("unknown type '" + w + "'");
}

Access accessOf(const std::string& w) {
    for (const auto& a : kAccess)
        if (w == a.name) return a.access;
    throw LineError("unknown access '" + w + "'");
}

// Keeps the low size bytes, so a negative number comes out in two's complement: -2 as an i16
// arrives as 0xFFFFFFFFFFFFFFFE and gives FE FF. The size must not exceed 8, the width of v.
std::vector<uint8_t> littleEndian(uint64_t v, size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Two digits make one byte: "0A1B" gives 0A 1B. A 0x prefix is refused, because the pair "0x" is
// not consumed in full.
std::vector<uint8_t> hexBytes(const std::string& w) {
    if (w.size() % 2 != 0 || w.size() / 2 > kMaxValueBytes) throw LineError("bad domain value '" + w + "'");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < w.size(); i += 2) {
        uint8_t b = 0;
        auto [end, ec] = std::from_chars(w.data() + i, w.data() + i + 2, b, 16);
        if (ec != std::errc() || end != w.data() + i + 2) throw LineError("bad domain value '" + w + "'");
        out.push_back(b);
    }
    return out;
}

// The bytes have the width typeSize gives for the type, which PDO mapping depends on. Numbers
// outside the range of the type are errors, not truncated.
std::vector<uint8_t> valueOf(ObjectType type, const std::string& w) {
    switch (type) {
        case ObjectType::String:
            if (w.size() < 2 || w.front() != '"' || w.back() != '"' || w.size() - 2 > kMaxValueBytes)
                throw LineError("a string value is quoted");
            // Copies the characters between the quotes, without a terminating zero.
            return {w.begin() + 1, w.end() - 1};
        case ObjectType::Domain:
            return hexBytes(w);
        case ObjectType::Bool:
            return littleEndian(static_cast<uint64_t>(number(w, 0, 1)), 1);
        case ObjectType::I8:
            return littleEndian(static_cast<uint64_t>(number(w, INT8_MIN, INT8_MAX)), 1);
        case ObjectType::U8:
            return littleEndian(static_cast<uint64_t>(number(w, 0, UINT8_MAX)), 1);
        case ObjectType::I16:
            return littleEndian(static_cast<uint64_t>(number(w, INT16_MIN, INT16_MAX)), 2);
        case ObjectType::U16:
            return littleEndian(static_cast<uint64_t>(number(w, 0, UINT16_MAX)), 2);
        case ObjectType::I32:
            return littleEndian(static_cast<uint64_t>(number(w, INT32_MIN, INT32_MAX)), 4);
        case ObjectType::U32:
            return littleEndian(static_cast<uint64_t>(number(w, 0, UINT32_MAX)), 4);
        case ObjectType::I64:
        case ObjectType::U64:
            return littleEndian(static_cast<uint64_t>(number(w, INT64_MIN, INT64_MAX)), 8);
    }
    return {};
}

// "0x6030:1" gives index 0x6030, sub-index 1. Whether the object exists is checked in finish, as
// it may be described on a later line.
ObjectKey objectRef(const std::string& w) {
    const auto colon = w.find(':');
    if (colon == std::string::npos) throw LineError("'" + w + "' is no index:sub-index");
    return {static_cast<uint16_t>(number(w.substr(0, colon), 0, 0xFFFF)),
            static_cast<uint8_t>(number(w.substr(colon + 1), 0, 0xFF))};
}

// The limits include the statement word itself, so "node 5" counts as two. The list must not be
// empty.
void need(const std::vector<std::string>& w, size_t min, size_t max) {
    if (w.size() < min || w.size() > max) throw LineError("wrong number of words for '" + w[0] + "'");
}

// The heartbeat is held apart from the description until finish, so that "not given" stays
// distinct from a given 0.
struct Parser {
    NodeDescription d;
    std::optional<uint32_t> heartbeat;

    // Expects at least one word. A repeated node, name or heartbeat statement replaces the earlier
    // one, whereas a repeated object is an error.
    void statement(const std::vector<std::string>& w) {
        const std::string& kind = w[0];
        if (kind == "node") {
            need(w, 2, 2);
            d.node = static_cast<uint8_t>(number(w[1], 1, 127));
        } else if (kind == "name") {
            need(w, 2, 64);
            d.name.clear();
            // Words are joined by single blanks, so runs of blanks shrink to one.
            for (size_t i = 1; i < w.size(); ++i) d.name += (i > 1 ? " " : "") + w[i];
        } else if (kind == "heartbeat") {
            need(w, 2, 2);
            heartbeat = static_cast<uint32_t>(number(w[1], 0, UINT16_MAX));
        } else if (kind == "object") {
            object(w);
        } else if (kind == "tpdo" || kind == "rpdo") {
            pdo(w, kind == "tpdo");
        } else if (kind == "fault") {
            fault(w);
        } else {
            throw LineError("unknown statement '" + kind + "'");
        }
    }

    void object(const std::vector<std::string>& w) {
        need(w, 5, 6);
        const ObjectKey key{static_cast<uint16_t>(number(w[1], 1, 0xFFFF)),
                            static_cast<uint8_t>(number(w[2], 0, 0xFF))};
        ObjectEntry e;
        e.type = typeOf(w[3]);
        e.access = accessOf(w[4]);
        // Without a value a number starts as zero in its full width, two bytes for a u16, while
        // strings and domains start empty because their typeSize is 0.
        if (w.size() == 6)
            e.value = valueOf(e.type, w[5]);
        else
            e.value.assign(typeSize(e.type), 0);
        if (!d.objects.emplace(key, e).second) throw LineError("object described twice");
    }

    void pdo(const std::vector<std::string>& w, bool transmit) {
        // Eight objects at most, since each takes at least one of the 8 data bytes of a CAN frame.
        // A PDO without objects is accepted.
        need(w, 3, 3 + 8);
        PdoMapping m;
        m.number = static_cast<uint8_t>(number(w[1], 1, 255));
        const bool relative = w[2].size() > 1 && w[2][0] == '+';
        m.cobId = static_cast<uint16_t>(number(relative ? w[2].substr(1) : w[2], 1, 0x7FF));
        // The order of the words is the order of the mapping entries.
        for (size_t i = 3; i < w.size(); ++i) m.objects.push_back(objectRef(w[i]));
        if (relative) m.cobId |= kRelative;  // resolved once the node number is known
        (transmit ? d.tpdos : d.rpdos).push_back(m);
    }

    // A fault is recognised by its name together with its word count, so a known name with the
    // wrong number of values falls through to the error. A second abort for the same object
    // replaces the first code.
    void fault(const std::vector<std::string>& w) {
        need(w, 2, 5);
        const std::string& f = w[1];
        if (f == "silence" && w.size() == 2) {
            d.faults.silent = true;
        } else if (f == "delay" && w.size() == 3) {
            d.faults.sdoDelayMs = static_cast<uint32_t>(number(w[2], 0, 60'000));
        } else if (f == "abort" && w.size() == 5) {
            d.faults.aborts[{static_cast<uint16_t>(number(w[2], 0, 0xFFFF)),
                             static_cast<uint8_t>(number(w[3], 0, 0xFF))}] =
                static_cast<uint32_t>(number(w[4], 1, UINT32_MAX));
        } else if (f == "buserror" && w.size() == 3) {
            d.faults.busErrorPeriodMs = static_cast<uint32_t>(number(w[2], 1, 3'600'000));
        } else {
            throw LineError("unknown fault '" + f + "'");
        }
    }

    // emplace leaves an existing object alone, so a description can override the type, access and
    // value of any default.
    void addDefault(uint16_t index, uint8_t sub, ObjectType type, Access access, uint64_t value) {
        d.objects.emplace(ObjectKey{index, sub},
                          ObjectEntry{type, access, littleEndian(value, typeSize(type))});
    }

    void finish() {
        // A node statement accepts 1 to 127, so 0 means that none was given.
        if (d.node == 0) throw LineError("no 'node' statement");
        addDefault(0x1000, 0, ObjectType::U32, Access::ReadOnly, 0);
        addDefault(0x1001, 0, ObjectType::U8, Access::ReadOnly, 0);
        addDefault(0x100C, 0, ObjectType::U16, Access::ReadWrite, 0);
        addDefault(0x100D, 0, ObjectType::U8, Access::ReadWrite, 0);
        addDefault(0x1016, 0, ObjectType::U8, Access::Const, 1);
        addDefault(0x1016, 1, ObjectType::U32, Access::ReadWrite, 0);
        addDefault(0x1017, 0, ObjectType::U16, Access::ReadWrite, heartbeat.value_or(0));
        // Needed when the description also has an object 0x1017: addDefault then changes nothing,
        // and the heartbeat statement takes precedence.
        if (heartbeat) d.objects[{0x1017, 0}].value = littleEndian(*heartbeat, 2);
        addDefault(0x1018, 0, ObjectType::U8, Access::Const, 4);
        for (uint8_t sub = 1; sub <= 4; ++sub) addDefault(0x1018, sub, ObjectType::U32, Access::ReadOnly, 0);
        for (auto* list : {&d.tpdos, &d.rpdos})
            for (auto& m : *list) {
                // For node 5, "+0x180" is held as 0x8180 and becomes 0x185. The sum can leave the
                // 11-bit range, as "+0x7F0" does with node 16, so the limit is checked after it.
                if (m.cobId & kRelative) m.cobId = static_cast<uint16_t>((m.cobId & ~kRelative) + d.node);
                if (m.cobId > 0x7FF)
                    throw LineError("PDO " + std::to_string(m.number) + ": COB-ID above 0x7FF");
                size_t bytes = 0;
                for (const auto& key : m.objects) {
                    // The defaults above are already in place, so a PDO may map one of them, such
                    // as 0x1001. Strings and domains have no fixed size and cannot be mapped.
                    auto it = d.objects.find(key);
                    if (it == d.objects.end() || typeSize(it->second.type) == 0)
                        throw LineError("PDO " + std::to_string(m.number) + ": object cannot be mapped");
                    bytes += typeSize(it->second.type);
                }
                if (bytes > 8)
                    throw LineError("PDO " + std::to_string(m.number) + ": more than 8 bytes mapped");
            }
        // Comes after the loop, because the parameter objects copy the resolved COB-IDs and
        // mappingEntry expects every mapped object to exist.
        addPdoObjects(true);
        addPdoObjects(false);
        if (d.name.empty()) d.name = "node " + std::to_string(d.node);
    }

    // The communication and mapping objects of every described PDO, and of PDOs 1 to 4 of the
    // predefined connection set where none is described (not valid, nothing mapped), so that a master
    // can configure them.
    void addPdoObjects(bool transmit) {
        // Points into the PDO lists of d, which stay unchanged while the map is in use; a null
        // pointer stands for a PDO that is not described.
        std::map<uint8_t, const PdoMapping*> byNumber;
        for (const auto& m : transmit ? d.tpdos : d.rpdos) byNumber[m.number] = &m;
        // emplace keeps the described PDOs and fills only the gaps.
        for (uint8_t n = 1; n <= kPredefinedPdos; ++n) byNumber.emplace(n, nullptr);
        for (const auto& [n, m] : byNumber) {
            const auto comm =
                static_cast<uint16_t>((transmit ? kTpdoCommunication : kRpdoCommunication) + n - 1);
            const auto map = static_cast<uint16_t>((transmit ? kTpdoMapping : kRpdoMapping) + n - 1);
            // For node 5, transmit PDO 1 gets 0x185 and PDO 2 gets 0x285, while receive PDO 1 gets
            // 0x205. The result is used only for PDOs without a description.
            const uint32_t predefined = (transmit ? 0x180u : 0x200u) + 0x100u * (n - 1u) + d.node;
            // Sub-index 0 gives the highest sub-index present: 5 for a transmit PDO, whose
            // sub-index 5 is the event timer, and 2 for a receive PDO.
            addDefault(comm, 0, ObjectType::U8, Access::Const, transmit ? 5 : 2);
            addDefault(comm, 1, ObjectType::U32, Access::ReadWrite, m ? m->cobId : predefined | kPdoNotValid);
            // 0xFF is an event-driven transmission type in CANopen.
            addDefault(comm, 2, ObjectType::U8, Access::ReadWrite, 0xFF);
            if (transmit) {
                addDefault(comm, 3, ObjectType::U16, Access::ReadWrite, 0);
                addDefault(comm, 5, ObjectType::U16, Access::ReadWrite, 0);
            }
            const size_t count = m ? m->objects.size() : 0;
            addDefault(map, 0, ObjectType::U8, Access::ReadWrite, count);
            // Entries past the count exist with value 0, so that a master can write to them. For a
            // PDO without a description count is 0 and m is never dereferenced.
            for (uint8_t k = 1; k <= kMaxMappedObjects; ++k) {
                const uint32_t entry = k <= count ? mappingEntry(m->objects[k - 1u]) : 0;
                addDefault(map, k, ObjectType::U32, Access::ReadWrite, entry);
            }
        }
    }

    // Packs index, sub-index and length in bits: 0x6004:0 as an i32 gives 0x60040020, and 0x6030:1
    // as an i16 gives 0x60300110. A bool counts as 8 bits, a whole byte.
    uint32_t mappingEntry(ObjectKey key) const {
        const size_t bits = typeSize(d.objects.at(key).type) * 8;
        return uint32_t{key.first} << 16 | uint32_t{key.second} << 8 | static_cast<uint32_t>(bits);
    }
};

}  // namespace

// 0 means that the length varies with the value; finish relies on it to refuse such objects in a
// PDO.
size_t typeSize(ObjectType t) {
    switch (t) {
        case ObjectType::Bool:
        case ObjectType::I8:
        case ObjectType::U8:
            return 1;
        case ObjectType::I16:
        case ObjectType::U16:
            return 2;
        case ObjectType::I32:
        case ObjectType::U32:
            return 4;
        case ObjectType::I64:
        case ObjectType::U64:
            return 8;
        case ObjectType::String:
        case ObjectType::Domain:
            return 0;
    }
    return 0;
}

ParseResult parseNodeDescription(std::string_view text) {
    Parser p;
    size_t lineNumber = 0;
    try {
        size_t pos = 0;
        while (pos <= text.size()) {
            const size_t end = std::min(text.find('\n', pos), text.size());
            ++lineNumber;
            const auto w = words(text.substr(pos, end - pos));
            if (!w.empty()) p.statement(w);
            pos = end + 1;
        }
        // Errors found here concern the whole description and carry the number of the last line.
        p.finish();
    } catch (const LineError& e) {
        // What was parsed so far is dropped; a result has either a description or an error.
        return {std::nullopt, "line " + std::to_string(lineNumber) + ": " + e.message};
    }
    return {std::move(p.d), {}};
}

ParseResult loadNodeDescription(const std::string& path) {
    // Read as binary, so line ends arrive unchanged; words treats a carriage return as a blank. An
    // empty file becomes an empty text and fails for want of a node statement.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, "cannot read '" + path + "'"};
    std::ostringstream text;
    text << in.rdbuf();
    auto r = parseNodeDescription(text.str());
    if (!r.description) r.error = path + ": " + r.error;
    return r;
}

}  // namespace sim
