#pragma once
// The parameters that machine control reads, by id, and the length conversions of the three axes:
// d millimetres on an axis are int(d * R / 25.4) encoder counts, R being the axis's counts per inch.
#include <cstdint>

namespace parm {

inline constexpr int32_t kPrintStart = 40;        // "Status.PrintStart", millimetres
inline constexpr int32_t kPrintWidth = 41;        // "Status.PrintWidth", millimetres
inline constexpr int32_t kStaticBarsEnable = 42;  // "Status.ElectrostaticBars.Enable"
inline constexpr int32_t kStaticBarsPower = 43;   // percent
inline constexpr int32_t kStaticBarsDischarge = 45;
inline constexpr int32_t kPressureRollCheck = 50;
inline constexpr int32_t kStaticBarsTimeout = 214;        // seconds
inline constexpr int32_t kWiperWaterChanged = 152;        // "NVram.WiperWaterChanged", seconds since 1970
inline constexpr int32_t kMediaHeadHeight = 181;          // millimetres
inline constexpr int32_t kBidirectionalCorrection = 187;  // + speed class 0-3
inline constexpr int32_t kGlueMode = 215;                 // the glue application mode
inline constexpr int32_t kColourIndex = 251;              // "InkSet.Color%d.ColorIndex", + channel
inline constexpr int32_t kNearEndDiameter = 222;
inline constexpr int32_t kHeadsPerColor = 300;
inline constexpr int32_t kNumberOfColors = 299;
inline constexpr int32_t kNumberOfHeads = 302;
// The heads' voltages, by ids only: colour c and row j at 598 + c + 8j, their sub-voltages k at
// 662 + k + 4c + 32j.
inline constexpr int32_t kFirstHeadVoltage = 598;
inline constexpr int32_t kFirstSubVoltage = 662;
inline constexpr int32_t kPrintLevel = 1326;
inline constexpr int32_t kPrintMode = 1333;
inline constexpr int32_t kPrintDirection = 1334;
// Units switched on the status bar, whose switches are these parameters' controls.
inline constexpr int32_t kStatusVacuum = 82;
inline constexpr int32_t kStatusWidener = 46;
inline constexpr int32_t kStatusExtraction = 54;
inline constexpr int32_t kStatusDryer = 58;
inline constexpr int32_t kStatusBeltHeater = 63;
inline constexpr int32_t kStatusIrLamps = 85;  // "Status.IR"
// The washer's water flow and brush speed (percent) and blade cleaning frequency, and the menu index
// each shows.
inline constexpr int32_t kWasherWaterFlow = 69;
inline constexpr int32_t kWasherWaterFlowIndex = 70;
inline constexpr int32_t kWasherBrushSpeed = 72;
inline constexpr int32_t kWasherBrushSpeedIndex = 73;
inline constexpr int32_t kBladeCleaningFrequency = 75;
inline constexpr int32_t kBladeCleaningIndex = 76;
inline constexpr int32_t kStatusWasher = 66;
inline constexpr int32_t kCappingPumps = 150;        // the capping pumps' switch
inline constexpr int32_t kDustExhauster = 920;       // "Settings.Enable.InkDustExauster"
inline constexpr int32_t kCarriageResolution = 924;  // X counts per inch
inline constexpr int32_t kCarriageMaxSpeedRange = 925;
inline constexpr int32_t kHeightResolution = 926;  // Z counts per inch
inline constexpr int32_t kHeightOffset = 927;      // Z counts
inline constexpr int32_t kCarriageJogSpeed = 931;  // percent
inline constexpr int32_t kWipingPositionZ = 947;
inline constexpr int32_t kCappingPosition = 948;  // X counts
inline constexpr int32_t kCappingPositionZ = 949;
inline constexpr int32_t kHeightMinPulses = 959;
inline constexpr int32_t kHeightMaxPulses = 960;
inline constexpr int32_t kBeltResolution = 962;  // Y counts per inch
inline constexpr int32_t kBeltMaxSpeedRange = 963;
inline constexpr int32_t kBeltJogSpeed = 966;   // percent
inline constexpr int32_t kBeltMaxSpeed = 967;   // percent
inline constexpr int32_t kBeltSlowSpeed = 968;  // percent
inline constexpr int32_t kWasherTimeout = 980;  // seconds
inline constexpr int32_t kWasherOverrun = 981;  // millimetres
inline constexpr int32_t kExternalUnitCheck = 989;
inline constexpr int32_t kMovingRollOption = 990;  // "Options.EnableMovingRoll"
inline constexpr int32_t kEnableDryer = 993;
inline constexpr int32_t kEnableStaticBars = 996;
inline constexpr int32_t kFoldSensorRes = 998;
inline constexpr int32_t kFoldSensorPauseOffset = 999;
inline constexpr int32_t kFoldSensorAbortOffset = 1000;
inline constexpr int32_t kFoldSensorSensibility = 1001;
inline constexpr int32_t kExternalDryer = 1006;
inline constexpr int32_t kMovingRollHeater = 1011;
inline constexpr int32_t kExtUnwinderType = 1008;
inline constexpr int32_t kExtWinderType = 1009;
inline constexpr int32_t kWiperStartPos = 1034;
inline constexpr int32_t kWiperEndPos = 1035;
inline constexpr int32_t kWiperDownPos = 1036;
inline constexpr int32_t kWiperToStartSpeed = 1041;
inline constexpr int32_t kWiperToEndSpeed = 1042;
inline constexpr int32_t kWiperToDownSpeed = 1043;
inline constexpr int32_t kBuiltinWinderUnwinder = 1045;
inline constexpr int32_t kWinderType = 1046;
inline constexpr int32_t kCappingType = 1096;
inline constexpr int32_t kFeederVacuum = 81;   // "Status.FeederVacuum"
inline constexpr int32_t kMediaTension = 178;  // of the current media profile, percent
inline constexpr int32_t kPrintingWidth = 944;
inline constexpr int32_t kWinderRangeMin = 1050;
inline constexpr int32_t kWinderRangeMax = 1051;
inline constexpr int32_t kUnwinderType = 1063;
inline constexpr int32_t kUnwinderRangeMin = 1067;
inline constexpr int32_t kUnwinderRangeMax = 1068;
inline constexpr int32_t kEnableCarriage = 1461;
inline constexpr int32_t kEnablePmuIss = 1462;
inline constexpr int32_t kEnableIoModule = 1464;
inline constexpr int32_t kEnableX = 1465;
inline constexpr int32_t kEnableY = 1466;
inline constexpr int32_t kEnableUnwinder = 1468;
inline constexpr int32_t kEnableWinder = 1469;
inline constexpr int32_t kEnableFeeder = 1470;
inline constexpr int32_t kInkTanksHeight = 1102;     // "Motion.Carriage.InkTanksHeight"
inline constexpr int32_t kDisableInkLoading = 1108;  // + channel
inline constexpr int32_t kNumberOfTanks = 1107;      // "InkSupply.NumberOftanks": the channels' pair mode
inline constexpr int32_t kColour9LoadingDisabled = 1116;
inline constexpr int32_t kTargetMeniscus = 1172;  // "InkSupply.Color1.TargetMeniscus", + channel
inline constexpr int32_t kRecirculation = 1302;
inline constexpr int32_t kBeltMovesDisabled = 1337;
inline constexpr int32_t kCappingKeptOpen = 1409;

// The parameter's value truncated to an integer (0 for an id the catalogue does not have).
int Int(int32_t id);
double Value(int32_t id);
// The same by the parameter's name.
int Int(const char* name);
double Value(const char* name);
// The parameter is not 0 (an option or a device that is on).
bool Enabled(int32_t id);
// Sets the parameter's value without telling the peers (nothing for an id the catalogue does not have).
void Set(int32_t id, double value);

}  // namespace parm

// Millimetres to encoder counts of the carriage (X), the belt (Y) and the carriage height (Z).
int32_t XCounts(double millimetres);
int32_t YCounts(double millimetres);
int32_t ZCounts(double millimetres);
// A speed in percent of "Motion.Belt.MaxSpeedRange" as a drive speed.
int32_t BeltSpeed(int percent);
// The carriage's jog speed (its own moves) as a drive speed: its share of the speed range.
int32_t CarriageJogSpeed();
