/*
 * Holds the constant data of the MKT driver and the small lookups that turn numbers into text for
 * alarms, status and control bits, and modes. The tables are fixed at compile time and the lookups
 * keep no state, so they can be called in any order. Two of the tables end in a zero row for
 * readers that walk them without a count, while the alarm table has no such row and needs its
 * count. Mode names come from the LXM32 tables.
 */
#include "devices/mkt/mkt_tables.h"

#include <iterator>

#include "devices/lxm32/lxm32_tables.h"

namespace mkt {

// Two number ranges share one table: 0x1 to 0x20 are bit numbers plus one, so bit 5 of the alarm
// word is looked up as 0x6, and 0x2200 upwards are emergency codes. The same cause can therefore
// stand twice, as the encoder alarm does under 0x15 and 0x7305. Only 0x3200 is marked as a warning
// and only 0xFF09 carries flags.
const Alarm kAlarms[] = {
    {0x1, "$u|bit 0: unknown", 0, false},
    {0x2, "$u|bit 1: unknown", 0, false},
    {0x3, "$u|In-rush bus alarm", 0, false},
    {0x4, "$u|Auxiliary voltage alarm", 0, false},
    {0x5, "$u|bit 4: unknown", 0, false},
    {0x6, "$u|STO alarm", 0, false},
    {0x7, "$u|Flash alarm 6", 0, false},
    {0x8, "$u|Flash alarm 7", 0, false},
    {0x9, "$u|bit 8: unknown", 0, false},
    {0xA, "$u|CanBus alarm", 0, false},
    {0xB, "$u|bit 10: unknown", 0, false},
    {0xC, "$u|EtherCat alarm", 0, false},
    {0xD, "$u|bit 12: unknown", 0, false},
    {0xE, "$u|bit 13: unknown", 0, false},
    {0xF, "$u|Unsuported Operation alarm", 0, false},
    {0x10, "$u|Speed Following Error alarm", 0, false},
    {0x11, "$u|Eeprom alarm", 0, false},
    {0x12, "$u|Overcurrent alarm", 0, false},
    {0x13, "$u|Drive temperature alarm", 0, false},
    {0x14, "$u|bit 19: unknown", 0, false},
    {0x15, "$u|Encoder alarm", 0, false},
    {0x16, "$u|I2t drive alarm", 0, false},
    {0x17, "$u|Motor temperature alarm", 0, false},
    {0x18, "$u|bit 23: unknown", 0, false},
    {0x19, "$u|Min voltage alarm", 0, false},
    {0x1A, "$u|bit 25: unknown", 0, false},
    {0x1B, "$u|bit 26: unknown", 0, false},
    {0x1C, "$u|bit 27: unknown", 0, false},
    {0x1D, "$u|Overvoltage alarm", 0, false},
    {0x1E, "$u|Following error alarm", 0, false},
    {0x1F, "$u|Limit switch alarm", 0, false},
    {0x20, "$u|bit 31: unknown", 0, false},
    {0x2200, "$u|Brake overcurrent", 0, false},
    {0x2310, "$u|Overcurrent", 0, false},
    {0x2300, "$u|I2t drive", 0, false},
    {0x3000, "$u|Regenerative resistance", 0, false},
    {0x3001, "$u|Pre-alarm recovery", 0, false},
    {0x3002, "$u|In-rush bus", 0, false},
    {0x3003, "$u|Auxiliary voltage", 0, false},
    {0x3200, "$u|Power voltage out of range", 0, true},
    {0x4200, "$u|Drive temperature", 0, false},
    {0x4201, "$u|Motor temperature", 0, false},
    {0x4202, "$u|PCB temperature", 0, false},
    {0x5520, "$u|Flash alarm", 0, false},
    {0x5530, "$u|Eeprom alarm", 0, false},
    {0x6320, "$u|Parameter out of range", 0, false},
    {0x7000, "$u|Mechanical brake", 0, false},
    {0x7300, "$u|Hall alarm", 0, false},
    {0x7303, "$u|Resolver temperature", 0, false},
    {0x7305, "$u|Encoder alarm", 0, false},
    {0x8000, "$u|Limit switch", 0, false},
    {0x8130, "$u|CanBus alarm", 0, false},
    {0x8611, "$u|Following error", 0, false},
    {0xFF00, "$u|Homing error", 0, false},
    {0xFF07, "$u|Nstop alarm", 0, false},
    {0xFF08, "$u|Pstop alarm", 0, false},
    {0xFF09, "$u|Power requested while STO active", 0x20, false},
};
const size_t kAlarmCount = std::size(kAlarms);
// 32 bit rows plus 25 emergency rows. Adding or dropping a row stops the build until this number
// is changed too.
static_assert(std::size(kAlarms) == 57);

// A plain scan from the top, because the rows are not sorted: 0x2310 stands before 0x2300, so a
// binary search would miss codes. If a code stood twice, the first row would win.
const Alarm* FindAlarm(uint32_t code) {
    for (const Alarm& row : kAlarms)
        if (row.code == code) return &row;
    // Code 0 also ends here, since the bit rows start at 1.
    return nullptr;
}

// The rows are not in index order either: 0x30B0 stands before 0x3080, and 0x607E before 0x6067. A
// reader has to go on to the zero row and can't stop at the first larger index.
const DictionaryEntry kDictionary[] = {
    {0x3014, 0, {}, "[fair]"},
    {0x3017, 0, {}, "[kps] profile velocity"},
    {0x3018, 0, {}, "[kis] profile velocity"},
    {0x3019, 0, {}, "[kds] profile velocity"},
    {0x301A, 0, {}, "[kfbfs] profile velocity"},
    {0x301B, 0, {}, "[kPDfs] profile velocity"},
    {0x301F, 0, {}, "[MaxSpeed]"},
    {0x3026, 0, {}, "[KPDpos] profile position"},
    {0x3027, 0, {}, "[KPSpos] profile position"},
    {0x3029, 0, {}, "[KFFpos] profile position"},
    {0x302A, 0, {}, "[PosErr] max allowed positioning error"},
    {0x302C, 0, {}, "[PosCnt] equal to polarity position"},
    {0x3045, 0, {}, "[COMAND]"},
    {0x3046, 0, {}, "[configreg]"},
    {0x3047, 0, {}, "[modeofop] operating mode"},
    {0x3049, 0, {}, "[setswio] set digital I/O"},
    {0x304A, 0, {}, "[resetswio] reset digital I/O"},
    {0x3057, 0, {}, "[in3_set] digital IN 3 function"},
    {0x3068, 0, {}, "[in2_set] digital IN 2 function"},
    {0x30B0, 0, {}, "[in1_set] digital IN 1 function"},
    {0x3080, 0, {}, "[in2_val] digital IN 2 value"},
    {0x3081, 0, {}, "[in3_val] digital IN 3 value"},
    {0x307D, 0, {}, "[out1_set]\u00A0digital OUT 1 function"},
    {0x6007, 0, {}, "Abort connection option code"},
    {0x605A, 0, {}, "Quick stop option code"},
    {0x605B, 0, {}, "Shutdown option code"},
    {0x605C, 0, {}, "Disable operation option code"},
    {0x605D, 0, {}, "Halt option code"},
    {0x607E, 0, {}, "Polarity"},
    {0x6067, 0, {}, "Position Window"},
    {0x6068, 0, {}, "Position Window Time"},
    {0x6098, 0, {}, "Homing method"},
    {0, 0, {}, ""},
};
// 32 named objects and the closing zero row.
static_assert(std::size(kDictionary) == 33);

// Codes 101 to 103 and 111 to 113 each start a PDO, and the rows after them are its fields from
// bit 0 upwards, with the width in bits and a minus sign for signed values. Every PDO here adds up
// to 64 bits: 101 has 32 + 16 × 1 + 8 + 8. Rows without a name still take up their bits; without
// the 29-bit one in 103, the error code would be read at bit 3 and not at bit 32.
const IOPoint kIOList[] = {
    {100, "Status"},
    {101, nullptr},
    {-32, "Encoder"},
    {1, "Ready"},
    {1, "On"},
    {1, "Enable"},
    {1, "Fault"},
    {1, "Vset"},
    {1, "QuickStop"},
    {1, "Disabled"},
    {1, "Warning"},
    {1, "Halt"},
    {1, "Remote"},
    {1, "Target"},
    {1, "Bit11"},
    {1, "Steady"},
    {1, "Error"},
    {1, "End"},
    {1, "Ref.Done"},
    {8, "OpMode"},
    {8, nullptr},
    {102, nullptr},
    {-32, "Encoder"},
    {-32, "Actual speed"},
    {103, nullptr},
    {1, "Neg.Limit"},
    {1, "Pos.Limit"},
    {1, "Home"},
    {29, nullptr},
    {16, "Error code"},
    {16, nullptr},
    {100, "Parms and cmds"},
    {111, nullptr},
    {-32, "Target Pos."},
    {32, "Move speed"},
    {112, nullptr},
    {32, "Acceleration"},
    {32, "Deceleration"},
    {113, nullptr},
    {-32, "Jog speed"},
    {1, "On"},
    {1, "Power"},
    {1, "QuickStop"},
    {1, "Enable"},
    {1, "Setpoint"},
    {1, "Imeediate"},
    {1, "Relative pos."},
    {1, "Fault reset"},
    {1, "Halt"},
    {1, "SetPoint"},
    {6, nullptr},
    {8, "OpMode"},
    {8, nullptr},
    {0, nullptr},
};
// Counts the closing zero row as well.
const size_t kIOListSize = sizeof kIOList;

namespace {

// Indexed by bit number. Each name ends in a space, so the names of several set bits can be joined
// without a separator.
constexpr const char* kStatusRow0[16] = {"READY ",    "ON ",      "ENABLE ", "FAULT ", "VSET ", "QSTOP ",
                                         "DISABLED ", "WARNING ", "8 ",      "9 ",     "10 ",   "11 ",
                                         "12 ",       "13 ",      "14 ",     "15 "};
constexpr const char* kControlRow0[16] = {"ON ",    "POWER ", "QSTOP ", "ENABLE ", "BIT4 ",  "BIT5 ",
                                          "BIT6 ",  "RESET ", "HALT ",  "BIT9 ",   "BIT10 ", "BIT11 ",
                                          "BIT12 ", "BIT13 ", "BIT14 ", "BIT15 "};

}  // namespace

const char* StatusBitName(int mode, int bit) {
    // Has to come first, because the bit is used as an array index below.
    if (bit < 0 || bit > 15) return "";
    // Only bits 10 and 12 depend on the mode. Bit 12 reads T.ACK in mode 1, STEADY in mode 3 and
    // plain 12 in mode 2, which falls through to the common row.
    if (bit == 10 && (mode == 1 || mode == 3 || mode == 4 || mode == 6)) return "TARGET ";
    if (bit == 12 && mode == 1) return "T.ACK ";
    if (bit == 12 && (mode == 3 || mode == 4 || mode == 6)) return "STEADY ";
    return kStatusRow0[bit];
}

const char* ControlBitName(int mode, int bit) {
    if (bit < 0 || bit > 15) return "";
    // Mode 1 renames bits 4, 5, 6 and 9, mode 3 only 6 and 9; bit 4 in mode 3 stays BIT4. In mode
    // 1 bits 4 and 9 give the same text, so the text alone does not tell them apart.
    if (mode == 1 && bit == 4) return "SETPOINT ";
    if (mode == 1 && bit == 5) return "IMMEDIATE ";
    if ((mode == 1 || mode == 3) && bit == 6) return "RELATIVE ";
    if ((mode == 1 || mode == 3) && bit == 9) return "SETPOINT ";
    return kControlRow0[bit];
}

const char* ModeName(int mode) {
    // The lookup gives null for a mode it has no name for; the fallback means that callers can
    // print the result without a check.
    const char* name = lxm32::OperationModeName(mode);
    return name != nullptr ? name : "NONE";
}

}  // namespace mkt
