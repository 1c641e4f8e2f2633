#pragma once
// The constant tables of the Axor MKT driver: the alarm table (drive alarm bits and emergency codes), the
// dictionary name table, the monitor description and the names of the status and control bits and
// operation modes for the state log.
#include <cstdint>

#include "devices/base/zrf_drv.h"

namespace mkt {

struct Alarm {
    uint32_t code;
    const char* text;  // "$u|..."
    uint32_t flags;
    bool warning;
};
// The 57 rows: codes 1-32 are bits 0-31 of the drive's alarm word (code = bit + 1), the others emergency
// error codes.
extern const Alarm kAlarms[];
extern const size_t kAlarmCount;
// The row of a code; null when the table does not have it.
const Alarm* FindAlarm(uint32_t code);

extern const DictionaryEntry kDictionary[];  // "ccr", ended by index 0
extern const IOPoint kIOList[];              // ended by code 0
extern const size_t kIOListSize;             // bytes

// State-log names of status-word and control-word bits (0-15) in an operation mode; a mode outside 1-7
// uses row 0, and bits a mode leaves unnamed use row 0's names.
const char* StatusBitName(int mode, int bit);
const char* ControlBitName(int mode, int bit);
// The operation mode's name; "NONE" outside 0-7.
const char* ModeName(int mode);

}  // namespace mkt
