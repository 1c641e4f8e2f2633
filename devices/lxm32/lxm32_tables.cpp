#include "devices/lxm32/lxm32_tables.h"

#include <cstdio>

namespace lxm32 {

namespace {

constexpr const char* kModelNames[] = {"Undefined", "LXM32i", "LXM32M", "LXM32A"};

struct MotorRow {
    uint32_t code;
    const char* type;
};
constexpr MotorRow kMotorTypes[] = {
    {15723101, "BMI0703P16A"}, {15732101, "BMI1002P16A"}, {15632101, "BMI1002P32A"}};

constexpr const char* kModeNames[] = {
    "NONE",   "PROFILE_POSITION",     "2", "PROFILE_VELOCITY", "PROFILE_TORQUE", "5",
    "HOMING", "INTERPOLATED_POSITION"};

constexpr const char* kStatusRow0[16] = {"READY ",    "ON ",      "ENABLE ", "FAULT ",  "VSET ", "QSTOP ",
                                         "DISABLED ", "WARNING ", "HALT ",   "REMOTE ", "10 ",   "11 ",
                                         "12 ",       "ERROR ",   "END ",    "REF "};

constexpr const char* kControlRow0[16] = {"ON ",    "POWER ", "QSTOP ", "ENABLE ", "4 ",     "5 ",
                                          "6 ",     "RESET ", "HALT ",  "BIT9 ",   "BIT10 ", "BIT11 ",
                                          "BIT12 ", "BIT13 ", "BIT14 ", "BIT15 "};
constexpr const char* kControlMode1[16] = {
    "ON ",   "POWER ",      "QSTOP ", "ENABLE ", "SETPOINT ", "IMMEDIATE ", "RELATIVE ", "RESET ",
    "HALT ", "CH_ON_SETP ", "BIT10 ", "BIT11 ",  "BIT12 ",    "BIT13 ",     "BIT14 ",    "BIT15 "};
constexpr const char* kControlNumbered[16] = {"ON ", "POWER ", "QSTOP ", "ENABLE ", "4 ",  "5 ",
                                              "6 ",  "RESET ", "HALT ",  "9 ",      "10 ", "11 ",
                                              "12 ", "13 ",    "14 ",    "15 "};

struct WarningRow {
    uint32_t mask;
    const char* text;
};
constexpr WarningRow kWarnings[] = {
    {0x4, "Out of range"},
    {0x10, "Active operating mode"},
    {0x100, "Following warning limit reached"},
    {0x400, "Inputs STO_A and/or STO_B"},
    {0x2000, "Low DC bus or phase missing"},
    {0x10000, "Integrated encoder failure"},
    {0x20000, "High motor temperature"},
    {0x40000, "High power stage temperature"},
    {0x200000, "Optional fieldbus module"},
    {0x400000, "Optional encoder module"},
    {0x800000, "Optional safety module"},
    {0x20000000, "Braking resistor overload"},
    {0x40000000, "Power stage overload"},
    {0x80000000, "Motor overload"},
};

struct CodeRange {
    uint16_t first;
    uint16_t last;
};

// The drive error codes, in table order.
constexpr CodeRange kErrorCodeRanges[] = {
    {0x1100, 0x1104}, {0x1106, 0x1106}, {0x110A, 0x110A}, {0x110B, 0x110B}, {0x111E, 0x1125},
    {0x1300, 0x1302}, {0x1311, 0x1311}, {0x1312, 0x1312}, {0x1501, 0x1503}, {0x1621, 0x1621},
    {0x1A00, 0x1A00}, {0x1A01, 0x1A01}, {0x1A03, 0x1A03}, {0x1B00, 0x1B00}, {0x1B02, 0x1B02},
    {0x1B04, 0x1B0E}, {0x2300, 0x2300}, {0x2301, 0x2301}, {0x3100, 0x3100}, {0x3200, 0x3202},
    {0x3206, 0x3206}, {0x3300, 0x3300}, {0x4100, 0x4102}, {0x4200, 0x4200}, {0x4300, 0x4304},
    {0x4402, 0x4402}, {0x4403, 0x4403}, {0x5102, 0x5102}, {0x5200, 0x5204}, {0x5206, 0x5206},
    {0x5207, 0x5207}, {0x5302, 0x5302}, {0x5430, 0x5439}, {0x543B, 0x543B}, {0x543E, 0x543E},
    {0x543F, 0x543F}, {0x5441, 0x544F}, {0x5451, 0x5457}, {0x5462, 0x5462}, {0x5500, 0x5506},
    {0x5600, 0x5600}, {0x5603, 0x5603}, {0x6102, 0x610A}, {0x610D, 0x610F}, {0x6111, 0x6115},
    {0x7100, 0x7100}, {0x7110, 0x7112}, {0x7114, 0x7114}, {0x7120, 0x7122}, {0x7124, 0x7124},
    {0x7125, 0x7125}, {0x7129, 0x7129}, {0x712C, 0x712C}, {0x712D, 0x712D}, {0x712F, 0x712F},
    {0x7132, 0x713A}, {0x7200, 0x7200}, {0x7320, 0x7320}, {0x7321, 0x7321}, {0x7327, 0x7329},
    {0x7330, 0x7330}, {0x7331, 0x7331}, {0x7335, 0x7335}, {0x733F, 0x734D}, {0x7601, 0x760A},
    {0x760C, 0x7629}, {0x7701, 0x770A}, {0x7900, 0x7900}, {0x7901, 0x7901}, {0x7903, 0x7906},
    {0x7A05, 0x7A13}, {0x8110, 0x8110}, {0x8120, 0x8120}, {0x8130, 0x8130}, {0x8131, 0x8131},
    {0x8140, 0x8142}, {0x8281, 0x8284}, {0x8291, 0x8294}, {0x82A0, 0x82A0}, {0x82A1, 0x82A1},
    {0x82B1, 0x82B1}, {0x82B2, 0x82B2}, {0xA060, 0xA060}, {0xA061, 0xA061}, {0xA065, 0xA069},
    {0xA06B, 0xA06B}, {0xA300, 0xA309}, {0xA310, 0xA326}, {0xA329, 0xA330}, {0xA332, 0xA334},
    {0xA336, 0xA33A}, {0xA33C, 0xA344}, {0xA347, 0xA35B}, {0xB100, 0xB108}, {0xB120, 0xB124},
    {0xB400, 0xB407}, {0xB700, 0xB700}, {0xB702, 0xB702},
};

// The texts this program knows of the drive's error codes; the others get a neutral text.
struct KnownError {
    uint32_t code;
    const char* text;
    uint32_t flags;
};
constexpr KnownError kKnownErrors[] = {
    {0x1300, "$u|Safety function STO activated (STO_A, STO_B)", 0},
    {0x2300, "$u|Power stage overcurrent", 0},
    {0x4300, "$u|Motor overtemperature", 0},
    {0x7120, "$u|Invalid motor data", 0},
    {0x8130, "$u|CANopen: Heartbeat or Life Guard error", 0},
    {0xA302, "$u|Positive limit switch reached", 0x20},
    {0xA303, "$u|Negative limit switch reached", 0x20},
    {0xA320, "$u|Following error", 0},
    {0xB700, "$u|Drive Profile Lexium: no dmControl, refA or refB has been mapped.", 0},
};

DriveError MakeDriveError(uint32_t code) {
    for (const KnownError& known : kKnownErrors) {
        if (known.code == code) return {code, known.text, known.flags};
    }
    char text[40];
    std::snprintf(text, sizeof text, "$u|Lexium error 0x%04X", static_cast<unsigned>(code));
    return {code, text, 0};
}

std::vector<DriveError> BuildDriveErrors() {
    std::vector<DriveError> rows;
    for (const CodeRange& range : kErrorCodeRanges) {
        for (uint32_t code = range.first; code <= range.last; ++code) rows.push_back(MakeDriveError(code));
    }
    return rows;
}

const char* const* ControlRow(int mode) {
    if (mode == 1) return kControlMode1;
    if (mode == 0 || mode > 7) return kControlRow0;
    return kControlNumbered;
}

}  // namespace

const char* ModelName(int kind) {
    return kind >= 0 && kind <= kLXM32A ? kModelNames[kind] : kModelNames[0];
}

const char* MotorType(uint32_t code) {
    for (const MotorRow& row : kMotorTypes) {
        if (row.code == code) return row.type;
    }
    return "";
}

const char* StatusBitName(int mode, int bit) {
    if (bit < 0 || bit > 15) return "";
    if (mode == 2 || mode == 5 || mode == 7) return "";
    if (mode == 1 && bit == 10) return "TARGET ";
    if (mode == 1 && bit == 12) return "T.ACK ";
    if ((mode == 3 || mode == 4 || mode == 6) && bit == 10) return "TARGET ";
    if ((mode == 3 || mode == 4) && bit == 12) return "STEADY ";
    if (mode == 6 && bit == 12) return "REF.DONE ";
    return kStatusRow0[bit];
}

const char* ControlBitName(int mode, int bit) {
    if (bit < 0 || bit > 15) return "";
    if (mode == 3 && bit == 6) return "RELATIVE ";
    if (mode == 3 && bit == 9) return "SETPOINT ";
    if (mode == 6 && bit == 4) return "START ";
    return ControlRow(mode)[bit];
}

const char* OperationModeName(int mode) {
    return mode >= 0 && mode <= 7 ? kModeNames[mode] : nullptr;
}

const char* WarningText(uint32_t warningWord) {
    for (const WarningRow& row : kWarnings) {
        if (row.mask & warningWord) return row.text;
    }
    return nullptr;
}

const std::vector<DriveError>& DriveErrors() {
    static const std::vector<DriveError> rows = BuildDriveErrors();
    return rows;
}

const DriveError* FindDriveError(uint32_t code) {
    for (const DriveError& row : DriveErrors()) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

const DictionaryEntry kBaseDictionary[] = {
    {0x3005, 5, {}, "MON_commutat: commutation monitor (Antifuga?)"},
    {0x3005, 6, {}, "IO_AutoEnable"},
    {0x3005, 7, {}, "BRK_AddT_release"},
    {0x3005, 8, {}, "BRK_AddT_apply"},
    {0x3005, 9, {}, "RESint_ext"},
    {0x3005, 10, {}, "ErrorResp_Flt_AC"},
    {0x3005, 11, {}, "ErrorResp_p_dif"},
    {0x3005, 15, {}, "MON_MainsVolt"},
    {0x3005, 16, {}, "MON_GroundFault"},
    {0x3005, 17, {}, "RESext_ton"},
    {0x3005, 18, {}, "RESext_P"},
    {0x3005, 19, {}, "RESext_R"},
    {0x3005, 32, {}, "Mains_reactor"},
    {0x3005, 33, {}, "ShiftEncWorkRang"},
    {0x3005, 34, {}, "ErrorResp_I2tRES"},
    {0x3005, 35, {}, "SimAbsolutePos"},
    {0x3005, 52, {}, "IO_FaultResOnEnaInp"},
    {0x3006, 6, {}, "IOsigRespOfPS"},
    {0x3006, 7, {}, "ScalePOSdenom: position scaling denominator"},
    {0x3006, 8, {}, "ScalePOSnum"},
    {0x3006, 12, {}, "InvertDirOfMove"},
    {0x3006, 13, {}, "RAMP_v_jerk"},
    {0x3006, 14, {}, "IOsigREF"},
    {0x3006, 15, {}, "IOsigLIMN"},
    {0x3006, 16, {}, "IOsigLIMP"},
    {0x3006, 18, {}, "RAMPquickstop"},
    {0x3006, 20, {}, "MON_v_win"},
    {0x3006, 21, {}, "MON_v_winTime"},
    {0x3006, 22, {}, "AbsHomeRequest"},
    {0x3006, 23, {}, "LIM_HaltReaction"},
    {0x3006, 24, {}, "LIM_QStopReact"},
    {0x3006, 25, {}, "MON_p_DiffWin"},
    {0x3006, 26, {}, "MON_v_DiffWin"},
    {0x3006, 27, {}, "MON_v_Threshold"},
    {0x3006, 28, {}, "MON_I_Threshold"},
    {0x3006, 29, {}, "MON_ChkTime"},
    {0x3006, 30, {}, "IO_v_limit"},
    {0x3006, 33, {}, "ScaleVELdenom"},
    {0x3006, 34, {}, "ScaleVELnum"},
    {0x3006, 35, {}, "MON_p_dif_load"},
    {0x3006, 36, {}, "MON_p_win"},
    {0x3006, 37, {}, "MON_p_winTime"},
    {0x3006, 38, {}, "MON_p_winTout"},
    {0x3006, 39, {}, "IO_I_limit"},
    {0x3006, 40, {}, "MON_v_zeroclamp"},
    {0x3006, 41, {}, "MON_p_dif_warn"},
    {0x3006, 42, {}, "RAMP_tq_slope"},
    {0x3006, 43, {}, "RAMP_v_enable"},
    {0x3006, 44, {}, "RAMP_tq_enable"},
    {0x3006, 45, {}, "MON_tq_win"},
    {0x3006, 46, {}, "MON_tq_winTime"},
    {0x3006, 48, {}, "ScaleRAMPdenom"},
    {0x3006, 49, {}, "ScaleRAMPnum"},
    {0x3006, 56, {}, "MOD_Enable"},
    {0x3006, 57, {}, "MOD_Min"},
    {0x3006, 58, {}, "MOD_Max"},
    {0x3006, 59, {}, "MOD_AbsDirection"},
    {0x3006, 60, {}, "MOD_AbsMultiRng"},
    {0x3006, 62, {}, "MON_p_dif_load_usr"},
    {0x3006, 63, {}, "MON_p_DiffWin_usr"},
    {0x3006, 64, {}, "MON_p_win_usr"},
    {0x3006, 65, {}, "BLSH_Mode"},
    {0x3006, 66, {}, "BLSH_Position"},
    {0x3006, 68, {}, "BLSH_Time"},
    {0x3007, 1, {}, "IOfunct_DI0"},
    {0x3007, 2, {}, "IOfunct_DI1"},
    {0x3007, 3, {}, "IOfunct_DI2"},
    {0x3007, 4, {}, "IOfunct_DI3"},
    {0x3007, 9, {}, "IOfunct_DQ0"},
    {0x3007, 10, {}, "IOfunct_DQ1"},
    {0x3008, 10, {}, "BRK_release"},
    {0x3008, 17, {}, "IO_DQ_set"},
    {0x3008, 32, {}, "DI_0_Debounce"},
    {0x3008, 33, {}, "DI_1_Debounce"},
    {0x3008, 34, {}, "DI_2_Debounce"},
    {0x3008, 35, {}, "DI_3_Debounce"},
    {0x300B, 6, {}, "PosReg1Source"},
    {0x300B, 7, {}, "PosReg2Source"},
    {0x300B, 16, {}, "PosReg3Source"},
    {0x300B, 17, {}, "PosReg4Source"},
    {0x3011, 5, {}, "CTRL_vPIDDTime"},
    {0x3011, 6, {}, "CTRL_vPIDDPart"},
    {0x3011, 8, {}, "CTRL_TAUnact"},
    {0x3011, 9, {}, "CTRL_SpdFric"},
    {0x3011, 10, {}, "CTRL_KFAcc"},
    {0x3011, 12, {}, "CTRL_I_max"},
    {0x3011, 13, {}, "LIM_I_maxQSTP"},
    {0x3011, 14, {}, "LIM_I_maxHalt"},
    {0x3011, 15, {}, "CTRL_I_max_fw"},
    {0x3011, 16, {}, "CTRL_v_max"},
    {0x3011, 20, {}, "CTRL_ParChgTime"},
    {0x3011, 21, {}, "CTRL_GlobGain"},
    {0x3011, 22, {}, "CTRL_ParSetCopy"},
    {0x3011, 24, {}, "CTRL_PwrUpParSet"},
    {0x3011, 25, {}, "CTRL_SelParSet"},
    {0x3011, 26, {}, "CLSET_ParSwiCond"},
    {0x3011, 27, {}, "CLSET_winTime"},
    {0x3011, 28, {}, "CLSET_p_DiffWin"},
    {0x3011, 29, {}, "CLSET_v_Threshol"},
    {0x3011, 34, {}, "CTRL_VelObsActiv"},
    {0x3011, 35, {}, "CTRL_VelObsDyn"},
    {0x3011, 36, {}, "CTRL_VelObsInert"},
    {0x3011, 37, {}, "CLSET_p_DiffWin_usr"},
    {0x3012, 1, {}, "CTRL1_KPn"},
    {0x3012, 2, {}, "CTRL1_TNn"},
    {0x3012, 3, {}, "CTRL1_KPp"},
    {0x3012, 4, {}, "CTRL1_TAUnref"},
    {0x3012, 5, {}, "CTRL1_TAUiref"},
    {0x3012, 6, {}, "CTRL1_KFPp"},
    {0x3012, 8, {}, "CTRL1_Nf1damp"},
    {0x3012, 9, {}, "CTRL1_Nf1freq"},
    {0x3012, 10, {}, "CTRL1_Nf1bandw"},
    {0x3012, 11, {}, "CTRL1_Nf2damp"},
    {0x3012, 12, {}, "CTRL1_Nf2freq"},
    {0x3012, 13, {}, "CTRL1_Nf2bandw"},
    {0x3012, 14, {}, "CTRL1_Osupdamp"},
    {0x3012, 15, {}, "CTRL1_Osupdelay"},
    {0x3012, 16, {}, "CTRL1_Kfric"},
    {0x3013, 1, {}, "CTRL2_KPn"},
    {0x3013, 2, {}, "CTRL2_TNn"},
    {0x3013, 3, {}, "CTRL2_KPp"},
    {0x3013, 4, {}, "CTRL2_TAUnref"},
    {0x3013, 5, {}, "CTRL2_TAUiref"},
    {0x3013, 6, {}, "CTRL2_KFPp"},
    {0x3013, 8, {}, "CTRL2_Nf1damp"},
    {0x3013, 9, {}, "CTRL2_Nf1freq"},
    {0x3013, 10, {}, "CTRL2_Nf1bandw"},
    {0x3013, 11, {}, "CTRL2_Nf2damp"},
    {0x3013, 12, {}, "CTRL2_Nf2freq"},
    {0x3013, 13, {}, "CTRL2_Nf2bandw"},
    {0x3013, 14, {}, "CTRL2_Osupdamp"},
    {0x3013, 15, {}, "CTRL2_Osupdelay"},
    {0x3013, 16, {}, "CTRL2_Kfric"},
    {0x301B, 6, {}, "ErrorResp_bit_DE"},
    {0x301B, 7, {}, "ErrorResp_bit_ME"},
    {0x301B, 12, {}, "HMmethod"},
    {0x301B, 13, {}, "PVv_target"},
    {0x301B, 14, {}, "PPp_target"},
    {0x301B, 15, {}, "PPv_target"},
    {0x301B, 16, {}, "PTtq_target"},
    {0x301B, 19, {}, "DS402compatib"},
    {0x301B, 22, {}, "HMp_setP"},
    {0x301B, 24, {}, "PPoption"},
    {0x301B, 30, {}, "DS402intLim"},
    {0x301B, 31, {}, "DPL_dmControl"},
    {0x301B, 33, {}, "DPL_RefB32"},
    {0x301B, 34, {}, "DPL_RefA16"},
    {0x301B, 44, {}, "IP_IntTimPerVal"},
    {0x301B, 45, {}, "IP_IntTimInd"},
    {0x301B, 53, {}, "DPL_intLim"},
    {0x301E, 21, {}, "_p_dif_load_peak_usr"},
    {0x301E, 27, {}, "_p_dif_load_peak"},
    {0x3022, 4, {}, "SyncMechTol"},
    {0x3022, 5, {}, "SyncMechStart"},
    {0x3023, 7, {}, "PP_ModeRangeLim"},
    {0x3023, 9, {}, "PP_OpmChgType"},
    {0x3028, 4, {}, "HMv"},
    {0x3028, 5, {}, "HMv_out"},
    {0x3028, 6, {}, "HMoutdis"},
    {0x3028, 7, {}, "HMdis"},
    {0x3028, 10, {}, "HMprefmethod"},
    {0x3028, 11, {}, "HMp_home"},
    {0x3028, 13, {}, "HMsrchdis"},
    {0x302E, 3, {}, "MT_dismax"},
    {0x302E, 10, {}, "MT_dismax_usr"},
    {0x303B, 6, {}, "MON_IO_SelErr1"},
    {0x303B, 7, {}, "MON_IO_SelErr2"},
    {0x303B, 8, {}, "MON_IO_SelWar1"},
    {0x303B, 9, {}, "MON_IO_SelWar2"},
    {0x605D, 0, {}, "Halt option code"},
    {0x6065, 0, {}, "Following error window"},
    {0x6067, 0, {}, "Position window"},
    {0x6068, 0, {}, "Position window time"},
    {0x606D, 0, {}, "Velocity window"},
    {0x606E, 0, {}, "Velocity window time"},
    {0x6071, 0, {}, "Target torque"},
    {0x607A, 0, {}, "Target position"},
    {0x607D, 1, {}, "Min position limit"},
    {0x607D, 2, {}, "Max position limit"},
    {0x607F, 0, {}, "Max profile velocity"},
    {0x6081, 0, {}, "Profile velocity"},
    {0x6083, 0, {}, "Profile acceleration"},
    {0x6084, 0, {}, "Profile deceleration"},
    {0x6087, 0, {}, "Torque slope"},
    {0x6098, 0, {}, "Homing method"},
    {0x6099, 1, {}, "Homing speed during search for switch"},
    {0x6099, 2, {}, "speed during search for zero"},
    {},
};

const DictionaryEntry kInputDictionary[] = {
    {0x3007, 5, {}, "IOfunct_DI4"},    {0x3007, 6, {}, "IOfunct_DI5"},    {0x3007, 11, {}, "IOfunct_DQ2"},
    {0x3008, 36, {}, "DI_4_Debounce"}, {0x3008, 37, {}, "DI_5_Debounce"}, {},
};

const DictionaryEntry kEncoderDictionary[] = {
    {0x3050, 3, {}, "ENC2_type"},
    {0x3050, 1, {}, "ENC2_usage"},
    {0x3050, 2, {}, "ENC_ModeOfMacEnc"},
    {0x3050, 5, {}, "ResolENC2Denom"},
    {0x3050, 6, {}, "ResolENC2Num"},
    {0x3050, 7, {}, "p_MaxDiffToENC2"},
    {0x3050, 8, {}, "InvertDirOfMacEnc"},
    {0x3050, 14, {}, "WakeAndShakeGain"},
    {0x3005, 13, {}, "M_type"},
    {0x3005, 37, {}, "ENC_abs_source"},
    {},
};

const DictionaryEntry kIomDictionary[] = {
    {0x304F, 14, {}, "IOM1 AI11 Mode"},
    {0x304F, 11, {}, "IOM1 AI11 Voltage Offset"},
    {0x304F, 9, {}, "IOM1 AI11 Zero Voltage Window"},
    {0x304F, 16, {}, "IOM1 AI11 Velocity Limitation at 10V"},
    {0x304F, 15, {}, "IOM1 AI11 Current Limitation at 10V"},
    {0x304F, 17, {}, "IOM1 AI11 Target Velocity at 10V"},
    {0x304F, 18, {}, "IOM1 AI11 Target Torque at 10V"},
    {0x304F, 2, {}, "IOM1 AI11 Filter Time Constant (0.01ms)"},
    {0x304F, 19, {}, "IOM1 AI12 Mode"},
    {0x304F, 12, {}, "IOM1 AI12 Voltage Offset"},
    {0x304F, 10, {}, "IOM1 AI12 Zero Voltage Window"},
    {0x304F, 21, {}, "IOM1 AI12 Velocity Limitation at 10V"},
    {0x304F, 20, {}, "IOM1 AI12 Current Limitation at 10V"},
    {0x304F, 22, {}, "IOM1 AI12 Target Velocity at 10V"},
    {0x304F, 23, {}, "IOM1 AI12 Target Torque at 10V"},
    {0x304F, 24, {}, "IOM1 AI12 Filter Time Constant (0.01ms)"},
    {0x304F, 32, {}, "IOM1 AO Mode"},
    {0x304F, 31, {}, "IOM1 AO Overload Error Class"},
    {0x304F, 34, {}, "IOM1 AO11 Range of Current"},
    {0x304F, 33, {}, "IOM1 AO11 Function"},
    {0x304F, 35, {}, "IOM1 AO11 Invert Output"},
    {0x304F, 44, {}, "IOM1 AO12 Range of Current"},
    {0x304F, 43, {}, "IOM1 AO12 Function"},
    {0x304F, 45, {}, "IOM1 AO12 Invert Output"},
    {0x304F, 64, {}, "IOM1 DI10 Debounce Time"},
    {0x304F, 65, {}, "IOM1 DI11 Debounce Time"},
    {0x304F, 66, {}, "IOM1 DI12 Debounce Time"},
    {0x304F, 67, {}, "IOM1 DI13 Debounce Time"},
    {0x304F, 80, {}, "IOM1 DI10 Function"},
    {0x304F, 81, {}, "IOM1 DI11 Function"},
    {0x304F, 82, {}, "IOM1 DI12 Function"},
    {0x304F, 83, {}, "IOM1 DI13 Function"},
    {0x304F, 90, {}, "IOM1 DQ10 Function"},
    {0x304F, 91, {}, "IOM1 DQ11 Function"},
    {},
};

const DictionaryEntry kMotorDictionary[] = {
    {0x305B, 2, {}, "M_Motortype"},
    {0x305B, 23, {}, "M_filename"},
    {0x305C, 1, {}, "M_encoder"},
    {0x305C, 2, {}, "Param 92.2"},
    {0x305C, 3, {}, "Param 92.3"},
    {0x305C, 24, {}, "Periods per pole pair pitch"},
    {0x305C, 6, {}, "Minimal encoder supply"},
    {0x305C, 7, {}, "Maximal encoder supply"},
    {0x305D, 1, {}, "M_n_nom"},
    {0x305D, 2, {}, "Param 93.2"},
    {0x305D, 3, {}, "M_I_max Maximum motor current"},
    {0x305D, 4, {}, "M_I_nom"},
    {0x305D, 5, {}, "M_I_0"},
    {0x305D, 6, {}, "M_U_max"},
    {0x305D, 7, {}, "M_Polepair"},
    {0x305D, 8, {}, "M_M_0"},
    {0x305D, 14, {}, "M_R_UV"},
    {0x305D, 15, {}, "M_L_q"},
    {0x305D, 16, {}, "M_L_d"},
    {0x305D, 17, {}, "M_Lq_Sat_1"},
    {0x305D, 18, {}, "M_Lq_Sat_2"},
    {0x305D, 19, {}, "M_Lq_Sat_3"},
    {0x305D, 20, {}, "M_Lq_Sat_4"},
    {0x305D, 21, {}, "M_Lq_Sat_5"},
    {0x305D, 22, {}, "Param 93.22"},
    {0x305D, 23, {}, "M_Fieldrotation"},
    {0x305D, 24, {}, "M_kE"},
    {0x305D, 25, {}, "M_Polepairpitch"},
    {0x305E, 1, {}, "M_I2t"},
    {0x305F, 1, {}, "M_n_max"},
    {0x305F, 2, {}, "M_Jrot"},
    {0x3060, 4, {}, "Hall Offset"},
    {},
};

}  // namespace lxm32
