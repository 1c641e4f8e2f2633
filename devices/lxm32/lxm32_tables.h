#pragma once
// The constant tables of the Lexium 32 driver: model names, motor types, the names of the status and
// control bits and operation modes for the state log, the warning and drive error texts, and the
// dictionary name tables that name a parameter whose write failed.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/base/zrf_drv.h"

namespace lxm32 {

enum ModelKind : uint8_t { kUndefined = 0, kLXM32i = 1, kLXM32M = 2, kLXM32A = 3 };

// "Undefined" for a kind outside the table.
const char* ModelName(int kind);
// The motor type of a motor code read from the drive; "" when the code is not in the table.
const char* MotorType(uint32_t code);
// State-log names of status-word and control-word bits (0-15) in an operation mode; a mode of 0 or
// above 7 uses the names of row 0.
const char* StatusBitName(int mode, int bit);
const char* ControlBitName(int mode, int bit);
// "NONE" ... "INTERPOLATED_POSITION" for modes 0-7; null outside.
const char* OperationModeName(int mode);
// The text of the first warning-table row whose mask has a bit in common with the word; null when none.
const char* WarningText(uint32_t warningWord);

struct DriveError {
    uint32_t code;
    std::string text;  // "$u|..."
    uint32_t flags;
};
// The drive error table in its order.
const std::vector<DriveError>& DriveErrors();
// The row of a drive error code; null when the table does not have it.
const DriveError* FindDriveError(uint32_t code);

// Dictionary name tables, each ended by an entry of index 0.
extern const DictionaryEntry kBaseDictionary[];     // every model, "ccr"
extern const DictionaryEntry kInputDictionary[];    // LXM32M, "ccr"
extern const DictionaryEntry kEncoderDictionary[];  // LXM32M, "ccr"
extern const DictionaryEntry kIomDictionary[];      // LXM32M, "ccr"
extern const DictionaryEntry kMotorDictionary[];    // LXM32M, "cfm"

}  // namespace lxm32
