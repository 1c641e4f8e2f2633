#pragma once
// The description file of a simulated CANopen node: its number, its object dictionary and its PDO
// mappings, and faults to inject. A text file, one statement per line, '#' starts a comment:
//
//   node 5                          node number, 1-127 (required)
//   name Feed drive                 free text, for messages
//   heartbeat 100                   producer heartbeat time in milliseconds (object 0x1017)
//   object 0x6040 0 u16 rw 0        index, sub-index, type, access, initial value
//   object 0x1008 0 string const "Feed drive"
//   object 0x2F00 0 domain rw 0102A0FF        (domain values are hex bytes)
//   tpdo 1 0x185 0x6041:0 0x6064:0  the node transmits PDO 1 on 0x185 with these objects in order
//   rpdo 1 +0x200 0x6040:0          the node receives PDO 1 on 0x200 + node
//   fault silence | fault delay MS | fault abort INDEX SUB CODE | fault buserror MS
//
// Types: bool, i8, u8, i16, u16, i32, u32, i64, u64, string, domain. Access: ro, wo, rw, const.
// Numbers are decimal, 0x-hexadecimal or negative. The communication objects every node has
// (0x1000, 0x1001, 0x100C, 0x100D, 0x1016:0-1, 0x1017, 0x1018:0-4) are added when not described,
// and so are the PDO objects: for every described PDO and for PDOs 1 to 4 (predefined COB-IDs, not
// valid, nothing mapped), the communication parameters 0x1400/0x1800 + n - 1 (sub 1 COB-ID, bit 31
// set: not valid; sub 2 transmission type; TPDOs also sub 3 inhibit time and sub 5 event timer) and
// the mapping 0x1600/0x1A00 + n - 1 (sub 0 count, subs 1-8 index << 16 | sub-index << 8 | bits).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

enum class ObjectType { Bool, I8, U8, I16, U16, I32, U32, I64, U64, String, Domain };
enum class Access { ReadOnly, WriteOnly, ReadWrite, Const };

inline constexpr uint16_t kRpdoCommunication = 0x1400;
inline constexpr uint16_t kRpdoMapping = 0x1600;
inline constexpr uint16_t kTpdoCommunication = 0x1800;
inline constexpr uint16_t kTpdoMapping = 0x1A00;
inline constexpr uint16_t kPdoObjectsPerKind = 0x200;  // PDO numbers 1 to 512
inline constexpr uint32_t kPdoNotValid = 0x80000000u;  // bit 31 of a PDO's COB-ID
inline constexpr uint8_t kPredefinedPdos = 4;
inline constexpr uint8_t kMaxMappedObjects = 8;

// Size in bytes of a numeric type; 0 for string and domain (any length).
size_t typeSize(ObjectType t);

struct ObjectEntry {
    ObjectType type = ObjectType::U32;
    Access access = Access::ReadWrite;
    std::vector<uint8_t> value;  // little-endian for numbers
};

using ObjectKey = std::pair<uint16_t, uint8_t>;  // index, sub-index

struct PdoMapping {
    uint8_t number = 1;
    uint16_t cobId = 0;
    std::vector<ObjectKey> objects;
};

struct Faults {
    bool silent = false;
    uint32_t sdoDelayMs = 0;
    std::map<ObjectKey, uint32_t> aborts;  // object -> abort code for every SDO access to it
    uint32_t busErrorPeriodMs = 0;
};

struct NodeDescription {
    uint8_t node = 0;
    std::string name;
    std::map<ObjectKey, ObjectEntry> objects;
    std::vector<PdoMapping> tpdos;
    std::vector<PdoMapping> rpdos;
    Faults faults;
};

struct ParseResult {
    std::optional<NodeDescription> description;
    std::string error;  // "line N: ..." when description is empty
};

ParseResult parseNodeDescription(std::string_view text);
ParseResult loadNodeDescription(const std::string& path);

}  // namespace sim
