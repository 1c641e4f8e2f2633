/*
 * Makes two carriage boards, mounted as mirror images, look like one unit with a single set of
 * valves. The constructor creates both boards and fills two lookup tables; Execute then uses the
 * tables to bring the second board's inputs into the first one's order and to send it the same
 * valve word mirrored, and averages the analogue values of both. The Map methods tie plotter
 * variables to the unit's own buffers, not to the boards, so they work in the first board's
 * numbering. SetupDualCarriage builds the unit and makes those ties for the ink supply.
 */
#include "machine/units/dual_carriage.h"

#include <strings.h>

#include <string>

#include "devices/base/zrf_auto.h"
#include "devices/ktb/ktb183.h"
#include "fieldbus/access/acc_manager.h"
#include "machine/model/plotter.h"

namespace {

// One entry for each value of a 16-bit word, so a lookup needs no range check.
constexpr size_t kTableSize = 0x10000;

// Swaps bit 0 with bit 3 and bit 1 with bit 2: 0b0011 becomes 0b1100.
uint16_t ReverseNibble(uint16_t nibble) {
    return static_cast<uint16_t>(((nibble & 1) << 3) | ((nibble & 2) << 1) | ((nibble & 4) >> 1) |
                                 ((nibble & 8) >> 3));
}

// Low byte first whatever the host's byte order; WriteWord is its counterpart.
uint16_t ReadWord(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void WriteWord(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Bit (index - 1) mod 8 of byte (index - 1) / 8 of a 16-bit word; false outside 1-16.
bool BitOfWord(int index, int& byte, int& bit) {
    if (index < 1 || index > 16) return false;
    // Index 10 gives byte 1, bit 1. For an index out of range both results stay as the caller set
    // them.
    byte = (index - 1) / 8;
    bit = (index - 1) % 8;
    return true;
}

}  // namespace

// Reverses the order of the eight bit pairs but keeps the two bits inside each pair in place:
// 0x0001 becomes 0x4000 and 0x0002 becomes 0x8000. Applied twice it gives the word back.
uint16_t DualCarriageBoard::MirrorInputs(uint16_t word) {
    uint16_t result = 0;
    for (int group = 0; group < 8; ++group) {
        const uint16_t pair = (word >> (2 * group)) & 3;
        result = static_cast<uint16_t>(result | (pair << (2 * (7 - group))));
    }
    return result;
}

// Swaps the two bytes and reverses each nibble within them. 0x0001 becomes 0x0800, so output 1
// trades places with output 12, and output 5 with output 16.
uint16_t DualCarriageBoard::MirrorOutputs(uint16_t word) {
    return static_cast<uint16_t>((ReverseNibble(word & 0xF) << 8) | (ReverseNibble((word >> 4) & 0xF) << 12) |
                                 ReverseNibble((word >> 8) & 0xF) | (ReverseNibble((word >> 12) & 0xF) << 4));
}

DualCarriageBoard::DualCarriageBoard(const char* unitName, int unit, ZRFauto& automation, Options options)
    : inputTable_(kTableSize), outputTable_(kTableSize) {
    SetName(unitName ? unitName : "");
    unitId = unit;
    for (size_t i = 0; i < kTableSize; ++i) {
        inputTable_[i] = MirrorInputs(static_cast<uint16_t>(i));
        outputTable_[i] = MirrorOutputs(static_cast<uint16_t>(i));
    }
    ACC_MANAGER& manager = options.manager != nullptr ? *options.manager : AccManager();
    for (int n = 1; n <= kBoards; ++n) {
        const int channel = n - 1;
        const std::string boardName = "Carriage" + std::to_string(n);
        const std::string spec = "tarvo_ktb:1->can" + std::to_string(channel) + ":10";
        // The unit owns the boards through boards_, while the automation gets a plain pointer. The
        // boards are numbered 110 and 210 and sit on can0 and can1.
        boards_[channel] =
            std::make_unique<KTB183>(manager, boardName.c_str(), 100 * channel + 110, spec.c_str());
        KTB183& board = *boards_[channel];
        automation.AddDriver(&board);
        words_[channel].inputs = static_cast<uint8_t*>(board.QueryAddress("D.IN PDO Address"));
        words_[channel].outputs = static_cast<uint8_t*>(board.QueryAddress("D.OUT PDO Address"));
        words_[channel].environment = static_cast<const uint16_t*>(board.QueryAddress("ENV Status Address"));

        std::atomic<uint8_t>* vacuum = options.vacuumTraps[channel];
        std::atomic<uint8_t>* degasser = options.degasserTraps[channel];
        if (options.debugAuto) {
            // In debug mode the traps are set to 1 once and not bound to the board's inputs, so
            // the board does not overwrite them.
            if (vacuum != nullptr) *vacuum = 1;
            if (degasser != nullptr) *degasser = 1;
        } else {
            board.BindStatus(0, "Aux In", vacuum);
            board.BindStatus(0, "Limit H", degasser);
        }
        board.RenameIO("Aux In", "Vacuum trap");
        board.RenameIO("Limit H", "Degasser trap");
    }
}

DualCarriageBoard::~DualCarriageBoard() = default;

int DualCarriageBoard::SetConfig(const char* key, int32_t value1, int32_t) {
    if (key != nullptr && strcasecmp(key, "EnableValvesOverride") == 0) valvesOverride_ = value1 != 0 ? 1 : 0;
    return 1;
}

// The buffer's address is handed over, so inputWords_ must not move afterwards. A module or index
// out of range is ignored without a message.
void DualCarriageBoard::MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) {
    int byte = 0, bit = 0;
    if (module < 1 || module > kBoards || !BitOfWord(index, byte, bit)) return;
    AddInputBit(variable, &inputWords_[module - 1][byte], bit);
}

// The module is not used: both boards are driven from the one valve word.
void DualCarriageBoard::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    int byte = 0, bit = 0;
    if (!BitOfWord(index, byte, bit)) return;
    AddOutputBit(&outputWord_[byte], variable, bit);
}

void DualCarriageBoard::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    if (index < 1 || index > 2) return;
    AddInputWord(variable, reinterpret_cast<const uint8_t*>(&averaged_[index - 1]));
}

void DualCarriageBoard::Execute() {
    const BoardWords& first = words_[0];
    const BoardWords& second = words_[1];
    // Until both boards have supplied their addresses nothing is exchanged, not even with the one
    // that is complete.
    if (first.inputs == nullptr || second.inputs == nullptr || first.outputs == nullptr ||
        second.outputs == nullptr || first.environment == nullptr || second.environment == nullptr)
        return;
    inputWords_[0] = {first.inputs[0], first.inputs[1]};
    WriteWord(inputWords_[1].data(), inputTable_[ReadWord(second.inputs)]);
    const uint16_t valves = ReadWord(outputWord_.data());
    WriteWord(first.outputs, valves);
    WriteWord(second.outputs, outputTable_[valves]);
    for (size_t k = 0; k < averaged_.size(); ++k) {
        const unsigned sum = unsigned{first.environment[k]} + unsigned{second.environment[k]};
        // Halving rounds down: 3 and 4 give 3.
        averaged_[k] = static_cast<uint16_t>(sum >> 1);
    }
}

DualCarriageBoard* SetupDualCarriage(PLOTTER& plotter, const DualCarriageBoard::Options& options) {
    DualCarriageBoard::Options o = options;
    if (o.manager == nullptr) o.manager = &plotter.manager();
    auto* unit = new DualCarriageBoard("DualCarriage", 120105, plotter, o);
    plotter.carriageDrv = plotter.AddDriver(unit);
    InkSupplyRecord& ink = plotter.inkSupply;
    constexpr int kChannels = static_cast<int>(InkSupplyRecord::kChannels);
    for (int module = 1; module <= DualCarriageBoard::kBoards; ++module) {
        const size_t first = static_cast<size_t>((module - 1) * kChannels);
        // Starting at inputs 1 and 2 with a step of 2, a channel's low and max signals form one
        // pair. MirrorInputs keeps pairs whole, so the same layout serves the second board.
        unit->MapModuleDigitalInputs(kChannels, module, 1, 2, ink.secondaryTankLow.data() + first);
        unit->MapModuleDigitalInputs(kChannels, module, 2, 2, ink.secondaryTankMax.data() + first);
    }
    // Channels 0-3 take outputs 1-4 and 5-8, channels 4-7 take 9-12 and 13-16. MirrorOutputs
    // depends on this layout: on the second board channelValve[0] lands on output 12, where the
    // first board has channelValve[7].
    unit->MapDigitalOutputs(4, 1, 1, ink.channelValve.data());
    unit->MapDigitalOutputs(4, 5, 1, ink.channelValve2.data());
    unit->MapDigitalOutputs(4, 9, 1, ink.channelValve.data() + 4);
    unit->MapDigitalOutputs(4, 13, 1, ink.channelValve2.data() + 4);
    unit->MapAnalogInput(1, plotter.carriageAnalogIn[0].Ptr());
    unit->MapAnalogInput(2, plotter.carriageAnalogIn[1].Ptr());
    return unit;
}
