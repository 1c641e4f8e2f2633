// Rows of the Settings, Options, Devices, Status and NVram groups and of the page values created
// among them.
#include "machine/parms/catalogue_rows.h"
#include "machine/parms/option_lists.h"

namespace catalogue {

namespace {

using namespace optionlists;

// Characters that a printer name may not hold: it becomes part of file names and of the status
// records. The pound and section signs are the UTF-8 forms.
constexpr const char* kPrinterNameRefused = "|\\\"!\xC2\xA3$%&/?^'*\xC2\xA7:,;<>";

// Num and TextChoice pass on only the pointer to such a list, never a count, so the closing
// nullptr is the only mark of its end and has to stay last in each array. Settings.Skin is a text
// choice: its default is the word "Default" itself, not a position, so renaming that entry means
// changing the row too.
constexpr const char* kSkins[] = {"Default", "Modern", nullptr};
// For a number row the value is the position in the list, counted from 0: the default 2 of
// Settings.LeftInfoPane is "<Environment>". Inserting an entry anywhere but at the end changes the
// meaning of the values after it.
constexpr const char* kInfoPanes[] = {"<None>", "<Date/Time>", "<Environment>", "<Receiving buffer>",
                                      nullptr};
// Position 0 is the disabled state, so the row's default of 0 starts without the counter.
constexpr const char* kMediaCounter[] = {"<Disabled>", "<Media counter>", nullptr};
constexpr const char* kTestLevels[] = {"normal", "advanced", nullptr};
// "Moving" stands at 1, so Options.EnableMovingRoll still reads as a plain on/off flag although it
// is shown as a choice.
constexpr const char* kRollMode[] = {"Static", "Moving", nullptr};
// Four entries fill the row's range 0 to 3. The default 1 of Options.ExternalUnwinderType is
// "Unmanaged 3rd party", whereas the winder row starts at 0, "Not connected".
constexpr const char* kUnwinderTypes[] = {"Not connected", "Unmanaged 3rd party", "ZR-Unwinder",
                                          "3rd party with RE-Dodo", nullptr};
// Kept apart from the unwinder list because entry 2 differs; the other positions mean the same in
// both, which an added type should preserve.
constexpr const char* kWinderTypes[] = {"Not connected", "Unmanaged 3rd party", "ZR-Winder",
                                        "3rd party with RE-Dodo", nullptr};
constexpr const char* kStaticBarsControl[] = {"Analog", "Network", nullptr};
// Three entries for the range 0 to 2 of Options.BuiltinWinderUnwinder; a fourth kind needs a
// higher max in that row as well.
constexpr const char* kWinderUnwinder[] = {"Standard", "Big roll", "Dual Unwinder", nullptr};
// The order makes 1 mean "Pellix", in line with the key Devices.Enable.Pellix, whose row uses this
// list in place of a bare 0 or 1.
constexpr const char* kRipLink[] = {"Direct", "Pellix", nullptr};
// Three fixed targets come first, so wiper n stands at position n + 2: "Wiper 1" is 3, "Wiper 5"
// is 7 and "Wiper 8" is 10. Another fixed target put before the wipers would shift them all.
constexpr const char* kCarriageTargets[] = {"Maintenance", "Start",   "Capping", "Wiper 1",
                                            "Wiper 2",     "Wiper 3", "Wiper 4", "Wiper 5",
                                            "Wiper 6",     "Wiper 7", "Wiper 8", nullptr};
constexpr const char* kWiperTargets[] = {"Down", "Start", "End", nullptr};
// The value is one less than the number of passes: 0 is single, 1 is double.
constexpr const char* kFeedPasses[] = {"<Single>", "<Double>", nullptr};
// Used by the row with ID 460 only. The row with ID 1334 also chooses a direction, but from the
// list kDirectionNames that is filled later, so a change here does not reach it.
constexpr const char* kDirections[] = {"Forward", "Reverse", nullptr};
// The names count from 1 and the values from 0: "Color 1" is value 0 and "Color 8" is value 7.
constexpr const char* kTestColours[] = {"Color 1", "Color 2", "Color 3", "Color 4", "Color 5",
                                        "Color 6", "Color 7", "Color 8", nullptr};
// Each step adds 50 meters, so position n reads as n * 50: 3 is 150 meters and 6 is 300, the upper
// limit of Settings.Washer.BladeCleaningFrequency. Position 0 is "<Never>". Keep the steps even
// and the last one within that limit.
constexpr const char* kBladeCleaning[] = {"<Never>",
                                          "<Every 50 meters>",
                                          "<Every 100 meters>",
                                          "<Every 150 meters>",
                                          "<Every 200 meters>",
                                          "<Every 250 meters>",
                                          "<Every 300 meters>",
                                          nullptr};
constexpr const char* kAutoCleaning[] = {"<Automatic cleaning disabled>", "<Enable soft cleaning>",
                                         "<Enable cleaning>", "<Enable ink recirculation>", nullptr};

}  // namespace

// Builds a new vector on each call. The rows hold pointers only to string literals and constant
// arrays, which live as long as the program, so the result may be copied or kept. The position of
// a row is its place in the creation order. An ID of 0 is no ID and may therefore repeat; such a
// row, like Settings.EventLog.EnableLog, is known by its key alone.
std::vector<Row> SettingsRows() {
    // The type code has to hold the whole range: ExtractionCompensation runs from -15 to 15 and
    // needs a signed type, and the timeouts up to 3600 do not fit in 8 bits. Limits and defaults
    // are doubles in Row, which is why whole numbers too use a floating-point format. In the
    // torque formats "%%" prints one percent sign, so 16 shown with "%.1f %%" gives "16.0 %".
    return {
        Text("Settings.PrinterName", 232, "", "%s", kPrinterNameRefused),
        Text("Settings.Network.Address", 233, "192.168.4.101", "%N"),
        Text("Settings.Network.SubNetMask", 234, "255.255.255.0", "%N"),
        Text("Settings.Network.Gateway", 235, "", "%N"),
        TextChoice("Settings.Skin", 238, "Default", List::kFixed, kSkins),
        TextChoice("Settings.LanguageString", 231, "<English>", List::kLanguageKeys),
        Num(U8, "Settings.LeftInfoPane", 217, 0, 2, 0, kInteger, kInfoPanes),
        Num(U8, "Settings.ShowMediaCounter", 218, 0, 0, 0, kInteger, kMediaCounter),
        Num(U16, "Settings.EndOfPrintFeeding", 983, 0, 0, 30000),
        Num(U8, "Settings.ShowSpeedInSquareMeters", 0, 0, 0, 1),
        LateChoice("Settings.ActiveHeadsRows", 211, 0, 0, 0, List::kActiveRows),
        Num(U8, "Settings.Carriage.SpeedLimit", 212, 10, 100, 100),
        Num(I16, "Settings.Carriage.CleaningHeight", 955, 0, 2, 25),
        Num(U8, "Settings.Carriage.RaiseZOnJobEnd", 956, 0, 0, 1),
        Num(I32, "Settings.Carriage.XOverRunMMstart", 957, 0, 0, 500),
        Num(I32, "Settings.Carriage.XOverRunMMend", 958, 0, 0, 500),
        Num(U32, "Settings.HeadsHeaterTimeout", 213, 0, 5, 1440),
        Num(U32, "Settings.HeadsElapsedFromOn", 226, 0, 60, 600),
        Num(I16, "Settings.Belt.ShadedPassSize", 965, 0, 0, 801),
        Num(U16, "Settings.Belt.SmartBidiOffset", 964, 0, 101, 650),
        Num(U8, "Settings.Belt.HeaterPower", 64, 0, 100, 100),
        Num(U8, "Settings.Belt.DryerPower", 59, 0, 50, 100),
        Num(I32, "Settings.Belt.ExtractionCompensation", 56, -15, 0, 15),
        Num(I16, "Settings.Belt.PressureRollTimeout", 982, 0, 60, 3600),
        Num(I32, "Settings.Belt.WasherTimeout", 980, 0, 60, 3600),
        Num(I16, "Settings.Belt.HeatersTimeout", 979, 0, 60, 3600),
        Num(I16, "Settings.Belt.WasherOverrun", 981, 0, 50, 300),
        Num(U8, "Settings.Belt.IRpower", 86, 0, 30, 100),
        Num(U8, "Settings.Belt.DryerTemperature", 61, 0, 30, 50),
        Num(U8, "Settings.VacuumPlate.Power", 83, 0, 0, 0),
        Num(I32, "Settings.Unwinder.NearEndDiameter", 222, 0, 88, 150),
        Num(F64, "Settings.Unwinder.TargetTorque", 223, 0, 1, 100, "%.0f %%"),
        Num(F32, "Settings.Unwinder.MaxTargetTorque", 225, 0, 16, 30, "%.1f %%"),
        Num(U8, "Settings.EventLog.EnableLog", 0, 0, 0, 1),
        Num(U8, "Settings.EventLog.RequestPowerOffReason", 0, 0, 0, 1),
        Num(U8, "Settings.EventLog.CreateIdlePrintJob", 0, 0, 0, 1),
        Num(U8, "Settings.EventLog.RemoteModeTimeout", 0, 0, 0, 1),
        Num(I16, "Settings.EventLog.MinimumPauseTime", 0, 0, 20, 30000),
        Num(I32, "Settings.PowerDownIdleTimeout", 221, 0, 0, 1),
        Num(U8, "Settings.test_level", 229, 0, 0, 1, kInteger, kTestLevels),
        // A page value of the heads pages, set per model by the model defaults.
        Num(I32, "", 301, 1, 1, 8),
    };
}

// The model affects two rows only, through the lists WidenerList and DryerList return for it;
// keys, IDs, ranges and order are the same for every model. The model number is passed on
// unchecked, so the caller has to keep it within 0 to 14. Two rows have keys under "Settings.": a
// row belongs here by its place in the creation order, not by its prefix.
std::vector<Row> OptionsRows(int model) {
    // AutomaticLogoutTimeout starts at 1 rather than 0 because switching the logout off is the job
    // of the separate flag AutomaticLogout. The widener range stays 0 to 2 whichever list the
    // model gives, so a longer list needs a new max here.
    return {
        Num(F32, "Options.Trk", 306, 0.1, 1, 2, "%.2lf"),
        Num(U8, "Options.EnableMovingRoll", 990, 0, 0, 1, kInteger, kRollMode),
        Num(U8, "Options.MovingRollHeater", 1011, 0, 1, 1, kInteger, kInstalled),
        Num(U8, "Options.EnableWidener", 992, 0, 0, 2, kInteger, WidenerList(model)),
        Num(U8, "Options.InkDustExauster", 919, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Settings.Enable.InkDustExauster", 920, 0, 0, 1, kInteger, kEnabled),
        Num(U8, "Options.EnableDryer", 993, 0, 0, 0, kInteger, DryerList(model)),
        Num(U8, "Options.EnableIRlamps", 997, 0, 255, 0, kInteger, kInstalled),
        Num(U8, "Options.EnableExternalDryer", 1006, 0, 0, 0, kInteger, kInstalled),
        Num(U8, "Options.EnableTUVAltRestore", 1007, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.ExternalUnwinderType", 1008, 0, 1, 3, kInteger, kUnwinderTypes),
        Num(U8, "Options.ExternalWinderType", 1009, 0, 0, 3, kInteger, kWinderTypes),
        Num(U8, "Options.ExternalFeeder", 1060, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.EnableStaticBars", 996, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.StaticBarsControlMode", 1002, 0, 0, 1, kInteger, kStaticBarsControl),
        Num(U8, "Options.StaticDischargeBar", 1003, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.BuiltinWinderUnwinder", 1045, 0, 0, 2, kInteger, kWinderUnwinder),
        Num(U8, "Options.PressureRoll", 991, 0, 1, 1, kInteger, kInstalled),
        Num(U8, "Options.EnableExtraction", 994, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.EnableBeltHeater", 995, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.ExtractionTimeout", 1004, 0, 0, 30),
        Num(U8, "Options.ExternalUnitCheck", 989, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.LoginRequiredToPrint", 294, 0, 0, 1),
        Num(U8, "Options.Tessavi.OrderNumberRequired", 0, 0, 0, 1),
        Num(U8, "Options.AllowHideSpeed", 0, 0, 0, 1),
        Num(U8, "Options.DisablePressureRollRequest", 0, 0, 0, 1),
        Num(U8, "Options.AllowDisableWasherWhilePrinting", 0, 0, 0, 1),
        Num(U8, "Settings.DisablePrintjobList", 0, 0, 0, 1),
        Num(U8, "Options.WasherMovingBlade", 74, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.BeltAirBlade", 78, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Options.SafetyPLCvers", 80, 0, 0, 7),
        Num(U8, "Options.AutomaticLogout", 227, 0, 0, 1),
        Num(U8, "Options.AutomaticLogoutTimeout", 228, 1, 10, 120),
    };
}

// Each row defaults to 0, so a device counts as not enabled until its parameter is set.
std::vector<Row> DevicesRows() {
    // The IDs 1460 to 1480 are each used once but not in row order: Xaxis, the second row, has
    // 1465. The block has no free number left, so a new device needs an ID from elsewhere, or 0 as
    // PowerControl has. Sorting the rows by ID would change the creation order.
    return {
        Num(U8, "Devices.Enable.Pellix", 1460, 0, 0, 1, kInteger, kRipLink),
        Num(U8, "Devices.Enable.Xaxis", 1465, 0, 0, 1),
        Num(U8, "Devices.Enable.Yaxis", 1466, 0, 0, 1),
        Num(U8, "Devices.Enable.Zaxis", 1467, 0, 0, 1),
        Num(U8, "Devices.Enable.Carriage_KTB183", 1461, 0, 0, 1),
        Num(U8, "Devices.Enable.PMU_ISS_KTB184", 1462, 0, 0, 1),
        Num(U8, "Devices.Enable.Winder", 1469, 0, 0, 1),
        Num(U8, "Devices.Enable.Unwinder", 1468, 0, 0, 1),
        Num(U8, "Devices.Enable.Wiper", 1463, 0, 0, 1),
        Num(U8, "Devices.Enable.IOmodule", 1464, 0, 0, 1),
        Num(U8, "Devices.Enable.Feeder", 1470, 0, 0, 1),
        Num(U8, "Devices.Enable.FrontWinder", 1471, 0, 0, 1),
        Num(U8, "Devices.Enable.Washer", 1472, 0, 0, 1),
        Num(U8, "Devices.Enable.MovingRoll", 1473, 0, 0, 1),
        Num(U8, "Devices.Enable.FoldSensors", 1479, 0, 0, 1),
        Num(U8, "Devices.Enable.Keypad", 1474, 0, 0, 1),
        Num(U8, "Devices.Enable.SafetyPLC", 1480, 0, 0, 1),
        Num(U8, "Devices.Enable.MainTankHeater1", 1475, 0, 0, 1),
        Num(U8, "Devices.Enable.MainTankHeater2", 1476, 0, 0, 1),
        Num(U8, "Devices.Enable.CarriageTankHeater1", 1477, 0, 0, 1),
        Num(U8, "Devices.Enable.CarriageTankHeater2", 1478, 0, 0, 1),
        Num(U8, "Devices.Enable.PowerControl", 0, 0, 0, 1),
        Num(U8, "Devices.Debug.IgnoreWarnings", 0, 0, 0, 0),
    };
}

// Two sorts of rows share this group: Status keys first, then page values whose key is empty and
// which can be told apart only by ID. A new page value therefore needs an ID of its own.
std::vector<Row> StatusRows() {
    // HeadsPower is signed because it has a third state, -1, which is also its default; Extraction
    // and Washer have theirs at 2 and stay unsigned. The widest range, plus or minus 2000000000
    // for ID 1376, still fits a 32-bit integer, whose limit is 2147483647. CurrentMediaName
    // chooses from a list filled later, while CurrentMediaCode is free text that starts empty and
    // refuses no characters.
    return {
        Num(U8, "Status.BoardsPower", 1347, 0, 0, 1),
        Num(I8, "Status.HeadsPower", 1350, -1, -1, 1),
        Num(U8, "Status.Vacuum", 82, 0, 0, 1),
        Num(U8, "Status.Widener", 46, 0, 0, 1),
        Num(U8, "Status.WidenerELCentering", 48, 0, 1, 1),
        Num(U8, "Status.WidenerSelvedgesPresent", 49, 0, 0, 1, kInteger, kInstalled),
        Num(U8, "Status.Extraction", 54, 0, 0, 2),
        Num(U8, "Status.Extraction.Shield", 55, 0, 0, 1),
        Text("Status.CurrentMediaCode", 173, ""),
        Num(U8, "Status.IR", 85, 0, 0, 1),
        Num(U8, "Status.Dryer", 58, 0, 0, 1),
        Num(U8, "Status.BeltHeater", 63, 0, 0, 1),
        Num(U8, "Status.Washer", 66, 0, 0, 2),
        Num(U8, "Status.BeltAirBlade", 79, 0, 0, 1),
        Num(I16, "Status.PressureRollTemperatureSetpoint", 0, 0, 0, 60),
        Num(F32, "Status.Test.FeedStepMM", 1342, 0, 50, 870, "%.2lf"),
        Num(I32, "Status.Test.FeedStepDistance", 1343, 0, 572, 5000),
        TextChoice("Status.CurrentMediaName", 172, "Default", List::kMediaProfileNames),
        Num(I32, "Status.StartupRetryCount", 0, 0, 0, 5),
        Num(U8, "Status.FeederVacuum", 81, 0, 0, 1),
        Num(I32, "Status.PrintStart", 40, 0, 0, 0),
        Num(I32, "Status.PrintWidth", 41, 0, 0, 0),
        // Page values of the diagnostics, ink-supply, heads, media and test-print pages.
        Num(U8, "", 215, 0, 0, 1),
        Num(I32, "", 1353, -400000, 0, 4000000),
        Num(I32, "", 1376, -2000000000, 0, 2000000000),
        Num(I32, "", 1361, -2000000, 0, 1500000),
        Num(I32, "", 1361, -2000000, 0, 1500000),  // defined twice; the second holds the ID
        Num(I32, "", 1400, 0, 0, 0),
        Num(U8, "", 1382, 0, 0, 1),
        Num(U8, "", 1397, 0, 0, 1),
        Num(U8, "", 1387, 0, 0, 1),
        Num(U8, "", 1392, 0, 0, 1),
        Num(U8, "", 1360, 0, 0, 0, kInteger, kCarriageTargets),
        Num(U8, "", 1422, 0, 0, 0, kInteger, kWiperTargets),
        Num(I32, "", 1103, -150, 0, 150),
        Num(I16, "", 187, -1000, 0, 1000),
        Num(I16, "", 188, -1000, 0, 1000),
        Num(I16, "", 189, -1000, 0, 1000),
        Num(I16, "", 190, -1000, 0, 1000),
        Num(U8, "", 179, 0, 0, 100, "%.0f %%"),
        Num(U8, "", 180, 0, 0, 1, kInteger, kFeedPasses),
        Num(U8, "", 178, 10, 50, 100, "%.0f %%"),
        Num(U8, "", 460, 0, 0, 1, kInteger, kDirections),
        Num(U8, "", 597, 0, 0, 1, kInteger, kTestColours),
        Num(F32, "", 195, -5, 0, 5, "%.2lf"),
        Num(F32, "", 198, 0, 0, 8, "%.2lf"),
        Num(I32, "", 441, 0, 0, 8),
        Num(I32, "", 442, 0, 1800, 3000),
        Num(I32, "", 1335, 50, 1500, 3200),
        Num(I32, "", 1336, 50, 1000000, 1000000000),
        LateChoice("", 1333, 0, 0, 0, List::kPrintModeLabels),
        LateChoice("", 1334, 0, 1, 3, List::kDirectionNames),
        LateChoice("", 1326, 0, 0, 16, List::kLevels),
        Num(I16, "", 1340, 0, 0, 100),
        Num(U8, "", 1337, 0, 0, 1),
        Num(I16, "", 176, 0, 0, 5000),
        Num(I16, "", 177, 0, 0, 5000),
        Num(F32, "", 181, 0, 0, 50, "%.2lf"),
        Num(U8, "", 203, 0, 50, 200),
        Num(U8, "", 204, 0, 0, 15),
    };
}

// The three settings come first, followed by the choices with the next higher IDs: 69 and 70, 72
// and 73, 75 and 76. The setting holds the quantity, the choice a position in a list, so the two
// numbers differ for the same state: 100 meters is 100 in the range of ID 75 but position 2 in the
// list of ID 76. Nothing in these rows converts one into the other.
std::vector<Row> WasherRows() {
    return {
        Num(U8, "Settings.Washer.WaterFlow", 69, 10, 50, 100),
        Num(U8, "Settings.Washer.BrushSpeed", 72, 10, 50, 100),
        Num(I32, "Settings.Washer.BladeCleaningFrequency", 75, 0, 0, 300),
        Num(U8, "", 70, 0, 0, 0, kInteger, kPercentSteps),
        Num(U8, "", 73, 0, 0, 0, kInteger, kPercentSteps),
        Num(U8, "", 76, 0, 0, 0, kInteger, kBladeCleaning),
        Num(U8, "", 1410, 0, 0, 0),
        Num(U8, "", 150, 0, 0, 0),
        Num(U8, "", 139, 0, 0, 0, kInteger, kAutoCleaning),
        Num(I16, "", 140, 1, 5, 5000),
        Num(U8, "", 1443, 0, 0, 1),
        Num(U8, "", 1444, 0, 0, 1),
        Num(U8, "", 1409, 0, 0, 1),
        Num(U8, "", 1458, 0, 0, 1),
        Num(U8, "", 216, 0, 0, 1, kInteger, kEnabled),
        Num(U8, "", 1428, 0, 0, 1),
        Num(U8, "", 1429, 0, 0, 1),
        Num(U8, "", 1432, 0, 0, 1),
        Num(U8, "", 1439, 0, 0, 1),
        Num(F64, "", 224, 0, 1, 1.1, "%.3lf"),
    };
}

// The group mixes Status keys with one Settings key, since it follows the creation order. The
// timeout's max of 255 is also the most a uint8 can hold, so a longer one needs a wider type as
// well as a new max. Its range starts at 1; on and off belong to the Enable row.
std::vector<Row> StaticBarsRows() {
    return {
        Num(U8, "Status.ElectrostaticBars.Enable", 42, 0, 0, 1),
        Num(I16, "Status.ElectrostaticBars.Discharge", 45, 0, 0, 1),
        Num(I16, "Status.ElectrostaticBars.Power", 43, 0, 50, 100),
        Num(U8, "Settings.Belt.StaticBarsTimeout", 214, 1, 20, 255),
    };
}

// A group of one row, so that the caller can create it separately after everything else. Added to
// another group's vector, it would be created too early.
std::vector<Row> WiperWaterRows() {
    // Min, default and max are all 0, as for Status.PrintStart and Status.PrintWidth, so the row
    // itself states no span of values.
    return {Num(I32, "NVram.WiperWaterChanged", 152, 0, 0, 0)};
}

}  // namespace catalogue
