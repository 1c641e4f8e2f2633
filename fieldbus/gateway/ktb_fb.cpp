#include "fieldbus/gateway/ktb_fb.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/ktb204.h"
#include "oslayer/net/le_bytes.h"

namespace {

constexpr uint8_t kLine = 5;
constexpr uint16_t kParameterObject = 0xF001;
constexpr uint16_t kFormulaObject = 0xF003;
constexpr uint16_t kInputSourceObject = 0xF101;
constexpr uint16_t kInputDestinationObject = 0xF102;
constexpr uint8_t kMonitorSize = 14;
constexpr uint8_t kAllValues = 15;  // goes out as PDO 255

// Slot numbers may repeat between classes because inputs and outputs live in separate arrays: {1,
// 0} names the halves of inputs[0], {1, 1} those of outputs[0].
constexpr KtbFbValue kSelectorValues[] = {
    {1, 0, "index", "offset"},      {2, 0, "value[0]", "value[1]"}, {3, 0, "value[2]", "value[3]"},
    {4, 0, "value[4]", "value[5]"}, {1, 1, "result", ""},
};
constexpr KtbFbValue kDeltaValues[] = {
    {1, 0, "value1", "value2"}, {2, 0, "min_threshold", "max_threshold"}, {3, 0, "min_clamp", "max_clamp"},
    {1, 1, "result", ""},       {2, 2, "alert", "alert_delta"},
};
constexpr const char* kDeltaParameters[] = {"value1_mul", "value1_div",    "value2_mul",   "value2_div",
                                            "result_mul", "result_div",    "IN_RANGE",     "BELOW_MIN",
                                            "ABOVE_MAX",  "check_min_th.", "check_max_th."};
constexpr KtbFbValue kPidValues[] = {
    {1, 0, "value", "enable"}, {2, 0, "set_point", "ffwd"}, {3, 0, "kp", "ki"},
    {4, 0, "kd", "kff"},       {1, 1, "result", "error"},   {2, 1, "p", "i"},
    {3, 1, "d", "f"},          {4, 2, "alert", ""},
};
// A name's position is the parameter's index, and the array's length becomes parameterCount, so
// the two empty names still get parameters 13 and 14 downloaded. A table may hold at most
// kMaxParameters (15) names, the size of `parameters`.
constexpr const char* kPidParameters[] = {
    "setp_is_int",   "min_i",       "max_i",      "value_mul",  "value_div",
    "ffwd_mul",      "ffwd_div",    "result_mul", "result_div", "update_timer",
    "check_timeout", "check_range", "dead_band",  "",           ""};
constexpr KtbFbValue kComputeValues[] = {
    {1, 0, "v1", "v2"}, {2, 0, "v3", "v4"}, {3, 0, "v5", "v6"}, {4, 0, "v7", "v8"},
    {1, 1, "r1", "r2"}, {2, 1, "r3", "r4"}, {3, 1, "r5", "r6"}, {4, 1, "r7", "r8"},
};
constexpr const char* kComputeParameters[] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};

// The high half of slot 2 gives 2 * 8 - 8 + 4 = 12.
int32_t OffsetOf(const KtbFbValue& v, int half) {
    return v.slot * 8 - 8 + (half ? 4 : 0);
}

uint64_t HalfMask(int half) {
    return half ? 0xFFFFFFFF00000000ull : 0x00000000FFFFFFFFull;
}

// The position of a value half in the gateway's address space, shared by the source and destination
// words: H + 2 S + step (B - 1) with H the half, S the slot and B the block or node.
uint32_t Position(uint32_t a, uint32_t step) {
    // For block 3, the high half of the second slot (s = 1) and step 8 this gives 1 + 2 + 8 * 2 =
    // 19.
    const uint32_t h = (a >> 19) & 3, s = (a >> 10) & 0xF, b = (a >> 4) & 0x3F;
    return (h + 2 * s + step * (b - 1)) & 0x3FF;
}

uint32_t Area(uint32_t a) {
    // Moves address bits 21-26 to bits 16-21 and bits 14-18 to bits 11-15, clear of the ten
    // position bits below them.
    return (((a >> 2) & 0x1F80000) | (a & 0x7C000)) >> 3;
}

float AsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

float Scaled(uint32_t mul, uint32_t value, uint32_t div) {
    // The words are read as signed and multiplied as floats, so a large product cannot overflow an
    // integer and the fraction survives: 3 * 10 / 4 gives 7.5. A zero divisor yields 0.
    const auto d = static_cast<int32_t>(div);
    return d == 0 ? 0.0f
                  : static_cast<float>(static_cast<int32_t>(mul)) *
                        static_cast<float>(static_cast<int32_t>(value)) / static_cast<float>(d);
}

}  // namespace

uint32_t KtbFbSourceWord(uint32_t a) {
    // Addresses with the type bits 0xA, which ParameterAddress sets, advance by 8 halves per block
    // (four slots of two); others advance by 16. Output "result" of block 3 has the address
    // 0x0400003B and becomes 0xC5200010: bit 0 moves to bit 30, the type bits to 24-26, and the
    // position is 16.
    const uint32_t step = (a & 0xE) == 0xA ? 8 : 16;
    return 0x80000000u | (a & 1) << 30 | (a & 0xE) << 23 | Area(a) | Position(a, step);
}

uint32_t KtbFbBlockWord(uint32_t base, uint32_t address, int32_t offset, int32_t id) {
    // The offset is in bytes but the gateway position counts 32-bit halves, eight per block:
    // offset 12 in block 2 gives 3 + 8 = 11. The area bits come from the address of the other end.
    return base | ((address >> 5) & 0x3F0000) | (static_cast<uint32_t>(offset / 4 + 8 * (id - 1)) & 0x3FF);
}

uint32_t KtbFbOutputDestinationWord(uint32_t d) {
    // Bit 0 of the address is not carried over; bit 30 is set whatever it holds.
    return 0xC0000000u | (d & 0xE) << 23 | Area(d) | Position(d, 16);
}

// Each ';' emits one word, so text after the last ';' is dropped. The word is not cleared between
// statements: a field that a statement does not write keeps its value from the one before.
// "v3=v1+v2;" after 0 compiles to 0x0040082B: '+' is 0x2B, destination number 2 sits at bit 10 and
// second operand number 1 at bit 22.
std::vector<uint32_t> CompileFormulaWords(std::string_view text, uint32_t previous) {
    std::vector<uint32_t> words;
    uint32_t word = previous;
    uint32_t number = 0xF, cls = 3, fl = 0;
    bool anyFloat = false;
    // Clears the three fields before setting them, since the word still holds those of the
    // previous statement.
    const auto put = [&](int classShift, int numberShift, int floatBit) {
        word &= ~(3u << classShift | 0xFu << numberShift | 1u << floatBit);
        word |= cls << classShift | number << numberShift | fl << floatBit;
    };
    for (const char c : text) {
        switch (c) {
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
                number = static_cast<uint32_t>(c - '1');
                break;
            case 'v':
                cls = 0;
                break;
            case 'r':
                cls = 1;
                break;
            case 'p':
                cls = 2;
                break;
            case 't':
                cls = 3;
                break;
            case 'f':
                // Stays set until ';', so it also marks the operands that follow in the same
                // statement. anyFloat is not reset at all, so bit 29 is set in this word and the
                // later ones.
                fl = 1;
                anyFloat = true;
                break;
            case '=':
                put(8, 10, 26);
                break;
            case '%':
            case '&':
            case '*':
            case '+':
            case '-':
            case '/':
            case '<':
            case '>':
            case '^':
            case '|':
                // The operator closes the first operand; whatever was read after it is stored as
                // the second operand at ';'.
                word = (word & ~0xFFu) | static_cast<uint8_t>(c);
                put(14, 16, 27);
                break;
            case ';':
                put(20, 22, 28);
                if (anyFloat) word |= 1u << 29;
                words.push_back(word);
                // 0xF and class 3 stand in the field when a statement names no operand before its
                // next separator.
                number = 0xF;
                cls = 3;
                fl = 0;
                break;
            default:
                break;
        }
    }
    return words;
}

// ---- KTB_FB ----

KTB_FB::KTB_FB(Kind kind, std::span<const KtbFbValue> table, std::span<const char* const> names,
               uint8_t inputCount)
    : valueTable(table),
      parameterNames(names),
      kind(kind),
      parameterCount(static_cast<int32_t>(names.size())),
      inputCount(inputCount) {}

std::optional<KTB_FB::Found> KTB_FB::Find(std::string_view name) const {
    // Unnamed halves are stored as "", so an empty name would otherwise match one of them.
    if (name.empty()) return std::nullopt;
    const auto same = [&](const char* n) {
        // The length is compared first because the view need not be null-terminated and
        // strncasecmp alone would accept a mere prefix.
        return std::strlen(n) == name.size() && strncasecmp(n, name.data(), name.size()) == 0;
    };
    for (const KtbFbValue& v : valueTable) {
        if (same(v.low)) return Found{&v, 0};
        if (same(v.high)) return Found{&v, 1};
    }
    return std::nullopt;
}

uint32_t KTB_FB::ParameterAddress(std::string_view valueName) const {
    const auto f = Find(valueName);
    if (!f) return 0;
    // The address contains the id held at the time of the call, so Attach has to come first.
    return 0x0400000Au | (static_cast<uint32_t>(id) & 0x3F) << 4 | ((f->value->slot - 1u) & 0xF) << 10 |
           (f->value->cls == 1 ? 1u : 0u) | static_cast<uint32_t>(f->half) << 19;
}

bool KTB_FB::ConnectInput(std::string_view inputName, uint32_t source) {
    const auto f = Find(inputName);
    if (!f || f->value->cls != 0) return false;
    // Marks the half as gateway-fed, which lets Merge overwrite it with streamed values; unmarked
    // halves remain the host's.
    gatewayMasks[f->value->slot - 1] |= HalfMask(f->half);
    inputConnections.push_back({OffsetOf(*f->value, f->half), source});
    return true;
}

bool KTB_FB::ConnectOutput(uint32_t destination, std::string_view outputName) {
    const auto f = Find(outputName);
    if (!f || f->value->cls == 0) return false;
    outputConnections.push_back({OffsetOf(*f->value, f->half), destination});
    return true;
}

void KTB_FB::Attach(KTB204& owner, const char* blockName, int32_t blockId) {
    gateway = &owner;
    name = std::string(blockName ? blockName : "").substr(0, kNameLength);
    id = blockId;
}

bool KTB_FB::WriteWord(KTB204& gw, uint16_t index, uint8_t subindex, uint32_t value) const {
    std::array<uint8_t, 4> bytes;
    os::le::put<uint32_t>(bytes, 0, value);
    return gw.WriteSDO(kLine, static_cast<uint8_t>(id), index, subindex, 4, bytes.data());
}

// Sends the value already stored in `parameters`, so the caller sets that first. Indexes count
// from 0, the object's subindexes from 1. Does nothing until Attach has set the gateway.
bool KTB_FB::WriteParameter(int index) {
    if (!gateway || index < 0 || index >= parameterCount) return false;
    return WriteWord(*gateway, kParameterObject, static_cast<uint8_t>(index + 1), parameters[index]);
}

bool KTB_FB::Download(KTB204& gw) {
    ktb::Frame64 reply{};
    if (!gw.Command(ktb::FbNewRequest(kind), reply)) return false;
    // Must precede the writes below: they use the id as node number, and the block words of the
    // wiring are computed from it.
    id = reply[1];
    for (int i = 0; i < parameterCount; ++i)
        WriteWord(gw, kParameterObject, static_cast<uint8_t>(i + 1), parameters[i]);
    if (!DownloadWiring(gw) || !RegisterMonitor(gw)) return false;
    DownloadExtra(gw);
    return true;
}

// Parameter and wiring writes are not checked: the command exchange logs their failures.
bool KTB_FB::DownloadWiring(KTB204& gw) {
    // Source and destination of one connection are written under the same subindex, which is what
    // pairs them.
    uint8_t k = 1;
    for (const Connection& c : inputConnections) {
        WriteWord(gw, kInputSourceObject, k, KtbFbSourceWord(c.address));
        WriteWord(gw, kInputDestinationObject, k, KtbFbBlockWord(0x85000000u, c.address, c.offset, id));
        ++k;
    }
    for (const Connection& c : outputConnections)
        gw.MapPdoToPdo(KtbFbBlockWord(0xC5000000u, c.address, c.offset, id),
                       KtbFbOutputDestinationWord(c.address));
    return true;
}

bool KTB_FB::RegisterMonitor(KTB204& gw) {
    const auto node = static_cast<uint8_t>(id);
    // Registered disabled: input values are not streamed until SetMonitoring turns this entry on.
    monitorEntryIn = gw.AddMappedInput(kLine, node, 0, kAllValues, kMonitorSize, 0, false);
    if (monitorEntryIn == 0) return false;
    alertSlot = 0;
    for (const KtbFbValue& v : valueTable)
        if (v.cls == 2) {
            alertSlot = v.slot;
            break;
        }
    // A block with an alert slot has this entry enabled from the start, limited to that slot (2
    // for the delta block, 4 for the PID), so alerts arrive without monitoring. Other blocks get a
    // disabled entry for all values.
    monitorEntryOut =
        gw.AddMappedInput(kLine, node, 1, alertSlot ? static_cast<uint8_t>(alertSlot) : kAllValues,
                          kMonitorSize, 0, alertSlot != 0);
    return monitorEntryOut != 0;
}

// Rewrites the two entries made by RegisterMonitor, so it needs a completed download. Negative
// rates count as 0.
void KTB_FB::SetMonitoring(int rate) {
    if (valueTable.empty() || !gateway) return;
    const auto r = static_cast<uint32_t>(rate > 0 ? rate : 0);
    gateway->SetMappedInput(monitorEntryIn, kAllValues, kMonitorSize, r, rate > 0);
    // Stopping returns the output entry to its state after the download, which keeps an alert slot
    // streaming.
    if (rate > 0)
        gateway->SetMappedInput(monitorEntryOut, kAllValues, kMonitorSize, r, true);
    else
        gateway->SetMappedInput(monitorEntryOut, alertSlot ? static_cast<uint8_t>(alertSlot) : kAllValues,
                                kMonitorSize, 0, alertSlot != 0);
}

void KTB_FB::SendInputs(KTB204& gw) {
    for (int i = 0; i < inputCount; ++i) {
        // Read once, so that the comparison, lastSent and the record agree even if another thread
        // changes the slot meanwhile. lastSent starts at 0, so a slot that is still 0 is not sent.
        const uint64_t v = inputs[i].load();
        if (v == lastSent[i]) continue;
        lastSent[i] = v;
        gw.manager().pdoSent.fetch_add(1, std::memory_order_relaxed);
        gw.AppendPdo({kLine, static_cast<uint8_t>(id), static_cast<uint8_t>(i + 1), v});
    }
}

void KTB_FB::Merge(int slot, uint64_t value) {
    // With only the low half connected the mask is 0x00000000FFFFFFFF: the streamed low half is
    // taken and the host's high half stays.
    const uint64_t mask = gatewayMasks[slot];
    uint64_t old = inputs[slot].load();
    // A failed exchange reloads `old`, so a concurrent SetInputHalf on the other half is not lost.
    while (!inputs[slot].compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
    }
}

void KTB_FB::OnStreamedValues(uint8_t pdo, uint8_t direction, const std::array<uint64_t, 4>& values) {
    const bool all = pdo == ktb::kAllFunctionBlockValues;
    if (!all && (pdo < 1 || pdo > kSlots)) return;
    for (int s = 0; s < kSlots; ++s) {
        if (!all && s != pdo - 1) continue;
        // A frame for a single slot carries its value in values[0], whatever the slot number.
        const uint64_t v = all ? values[s] : values[0];
        if (direction == 1)
            outputs[s] = v;
        else
            Merge(s, v);
    }
}

// Replaces both halves, including gateway-fed ones; slots outside 1-4 are ignored.
void KTB_FB::SetInput(int slot, uint64_t value) {
    if (slot >= 1 && slot <= kSlots) inputs[slot - 1] = value;
}

bool KTB_FB::SetInputHalf(std::string_view valueName, uint32_t value) {
    const auto f = Find(valueName);
    if (!f || f->value->cls != 0) return false;
    auto& slot = inputs[f->value->slot - 1];
    const uint64_t mask = HalfMask(f->half);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    const uint64_t bits = f->half ? uint64_t{value} << 32 : value;
    uint64_t old = slot.load();
    while (!slot.compare_exchange_weak(old, (old & ~mask) | bits)) {
    }
    return true;
}

// `slot` is not checked and must be 1-4.
uint32_t KTB_FB::OutputHalf(int slot, int half) const {
    return static_cast<uint32_t>(outputs[slot - 1].load() >> (half ? 32 : 0));
}

uint32_t KTB_FB::InputHalf(int slot, int half) const {
    return static_cast<uint32_t>(inputs[slot - 1].load() >> (half ? 32 : 0));
}

// ---- The kinds ----

KTB_FB_SELECTOR::KTB_FB_SELECTOR() : KTB_FB(kSelector, kSelectorValues, {}, 4) {}

KTB_FB_DELTA::KTB_FB_DELTA() : KTB_FB(kDelta, kDeltaValues, kDeltaParameters, 3) {
    // Multipliers and divisors start at 1, which leaves the values unscaled.
    for (int i = 0; i < 6; ++i) parameters[i] = 1;
    parameters[7] = static_cast<uint32_t>(-1);  // BELOW_MIN
    parameters[8] = 1;                          // ABOVE_MAX
    // The full signed 32-bit range, so nothing is clamped by default. Both differ from lastSent
    // and therefore go out with the first SendInputs.
    SetInputHalf("min_clamp", 0x80000000u);
    SetInputHalf("max_clamp", 0x7FFFFFFFu);
}

KTB_FB_PID::KTB_FB_PID() : KTB_FB(kPid, kPidValues, kPidParameters, 4) {
    // The limits are floats kept as bit patterns in the integer parameter array, unlike the
    // integer 1s below.
    parameters[1] = std::bit_cast<uint32_t>(-100.0f);
    parameters[2] = std::bit_cast<uint32_t>(100.0f);
    for (int i = 3; i <= 9; ++i) parameters[i] = 1;  // the six scale parameters and update_timer
    parameters[13] = parameters[14] = 1;
}

void KTB_FB_PID::Refresh() {
    setPointIsFloat = parameters[0] == 0;
    // Adds the outputs p, i, d and f, which arrive as floats; value and ffwd below are integers
    // and go through Scaled.
    resultScaled = AsFloat(OutputHalf(2, 0)) + AsFloat(OutputHalf(2, 1)) + AsFloat(OutputHalf(3, 0)) +
                   AsFloat(OutputHalf(3, 1));
    valueScaled = Scaled(parameters[3], InputHalf(1, 0), parameters[4]);
    ffwdScaled = Scaled(parameters[5], InputHalf(2, 1), parameters[6]);
}

KTB_FB_COMPUTE::KTB_FB_COMPUTE() : KTB_FB(kCompute, kComputeValues, kComputeParameters, 4) {}

bool KTB_FB_COMPUTE::CompileFormula(std::string_view text) {
    // Continues from the last stored word, so text compiled in several calls inherits fields just
    // as one text would.
    const uint32_t previous = formulaCount > 0 ? formula[formulaCount - 1] : 0;
    // Cannot go below zero, since formulaCount grows by at most `room` per call.
    const size_t room = kMaxFormula - static_cast<size_t>(formulaCount);
    const std::vector<uint32_t> words = CompileFormulaWords(text, previous);
    const size_t taken = std::min(room, words.size());
    for (size_t i = 0; i < taken; ++i) formula[formulaCount++] = words[i];
    return taken == words.size();
}

// Runs last in Download, and only if the monitor entries were registered. Subindexes start at 1,
// so a full formula uses 1-64.
void KTB_FB_COMPUTE::DownloadExtra(KTB204& gw) {
    for (int i = 0; i < formulaCount; ++i)
        WriteWord(gw, kFormulaObject, static_cast<uint8_t>(i + 1), formula[i]);
}
