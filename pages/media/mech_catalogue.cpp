/*
 * Holds the mechanical parameters tree as constant tables and answers which of their entries apply
 * to a given machine. Sections are chosen by model alone; rows and device switches are chosen by
 * condition functions that take their varying input from the Context passed in, so the lists
 * follow the model, the access level and the parameter values. The query functions at the end walk
 * a table from front to back, which makes table order the screen order. They return pointers into
 * static tables, so the results stay valid while the program runs.
 */
#include "pages/media/mech_catalogue.h"

namespace mech {

namespace {

using model::Set;

// One value field; one labelled by its own caption; one action button.
constexpr Field F(int id, const char* caption = nullptr) {
    // The cast narrows without a check, so an id has to fit 16 bits (at most 32767). A null
    // caption stays null here; the page then falls back to the row's label.
    return {static_cast<int16_t>(id), caption, false};
}
constexpr Field B(int id, const char* caption) {
    return {static_cast<int16_t>(id), caption, true};
}

// The count written here must equal the number of filled fields: the page loops up to it and also
// uses it to choose column positions and widths. The unfilled fields keep id 0 and are not
// reached.
constexpr Row R1(const char* label, Field a, int level, const char* unit, Condition present = nullptr) {
    return {label, {a, {}, {}}, 1, level, unit, present};
}
constexpr Row R2(const char* label, Field a, Field b, int level, const char* unit,
                 Condition present = nullptr) {
    return {label, {a, b, {}}, 2, level, unit, present};
}
constexpr Row R3(const char* label, Field a, Field b, Field c, int level, const char* unit,
                 Condition present = nullptr) {
    return {label, {a, b, c}, 3, level, unit, present};
}

// Conditions.
bool LevelAbove4(const Context& c) {
    // Strictly above 4: at level 4 the row is not listed, at level 5 it is.
    return c.level > 4;
}
bool SetA(const Context& c) {
    return model::kSetA.Has(c.model);
}
bool SetB(const Context& c) {
    return model::kSetB.Has(c.model);
}
bool Model8(const Context& c) {
    return c.model == model::kVq3;
}
bool Models12And13(const Context& c) {
    return model::kVqk20Config.Has(c.model);
}
bool NotModels12And13(const Context& c) {
    return !Models12And13(c);
}
bool NotModels10To14(const Context& c) {
    return !model::kLate.Has(c.model);
}
bool Models10To14(const Context& c) {
    return model::kLate.Has(c.model);
}
bool Models0To2(const Context& c) {
    return model::kLegacyMotion.Has(c.model);
}
// Int cuts off the fraction, and a Context without a value function gives 0. In that case
// CappingNot2 holds and Capping2 does not.
int CappingType(const Context& c) {
    return c.Int("InkSupply.Cleaning.CappingType");
}
bool Capping2(const Context& c) {
    return CappingType(c) == 2;
}
bool CappingNot2(const Context& c) {
    return CappingType(c) != 2;
}
// The W conditions below separate three cases of this option: 1, 2 and everything else. WNot1
// covers the last two together.
int W(const Context& c) {
    return c.Int("Options.BuiltinWinderUnwinder");
}
bool UnwinderType0(const Context& c) {
    return c.Int("Motion.Unwinder.Type") == 0;
}
bool WinderType0(const Context& c) {
    return c.Int("Motion.Winder.Type") == 0;
}
bool W1(const Context& c) {
    return W(c) == 1;
}
bool W2(const Context& c) {
    return W(c) == 2;
}
bool WNot1(const Context& c) {
    return W(c) != 1;
}
// Means neither 1 nor 2. With the option at 0 this holds and the unwinder type picks between the
// next two conditions; at 2 neither of them holds, whatever the type.
bool WNot1Or2(const Context& c) {
    return W(c) != 1 && W(c) != 2;
}
bool WNot1Or2Unwinder0(const Context& c) {
    return WNot1Or2(c) && UnwinderType0(c);
}
bool WNot1Or2UnwinderNot0(const Context& c) {
    return WNot1Or2(c) && !UnwinderType0(c);
}
// Unlike the unwinder pair above, this pair can also hold for option value 2, so the winder rows
// still depend on the winder type there.
bool WNot1Winder0(const Context& c) {
    return WNot1(c) && WinderType0(c);
}
bool WNot1WinderNot0(const Context& c) {
    return WNot1(c) && !WinderType0(c);
}
bool Widener2(const Context& c) {
    return c.Int("Options.EnableWidener") == 2;
}
bool MovingRoll(const Context& c) {
    return c.Int("Options.EnableMovingRoll") != 0;
}

constexpr Row kCarriageRows[] = {
    R1("Printing width", F(944), 3, "mm"),
    R1("Encoder resolution", F(924), 4, "dpi", LevelAbove4),
    R2("Jog/Return speed", F(931, "Jog speed"), F(932, "Return speed"), 3, "%"),
    R1("Printing speeds", B(953, "Start calibration"), 3, nullptr, SetA),
    R2("Forward/Reverse zero-search speed", F(934, "Forward zero-search speed"),
       F(935, "Reverse zero-search speed"), 3, "levels", SetA),
    R2("Approach/Minimum threshold", F(941, "Approach"), F(942, "Minimum threshold"), 3, "levels", SetA),
    R2("Acceleration/Deceleration ramps", F(936, "Acceleration ramp"), F(937, "Deceleration ramp"), 3,
       nullptr, SetA),
    R2("Software min/max position limit", F(951, "Software min position limit"),
       F(952, "Software max position limit"), 3, "pulses"),
    R1("Print start position", F(943), 3, "pulses"),
    R1("Capping station position", F(948), 3, "pulses"),
    R1("Wiping station position", F(946), 3, "pulses"),
    R1("Maintenance position", F(950), 3, "pulses"),
    R1("Anticipation", F(938), 3, "mm"),
};

// The MoveTo buttons 928, 929 and 930 each have an entry in the page's kHeightButtons that names
// the stored position to move to, so a changed id has to change in both places.
constexpr Row kHeightRows[] = {
    R1("Encoder resolution", F(926), 4, "dpi"),
    R2("Carriage height zero offset", B(928, "MoveTo"), F(927, "Carriage height zero offset"), 3, "pulses"),
    R1("Effective head gap", F(182), 3, "mm"),
    R2("Capping station height", B(929, "MoveTo"), F(949, "Capping station height"), 3, "pulses"),
    R2("Wiper blade height", B(930, "MoveTo"), F(947, "Wiper blade height"), 3, "pulses"),
    R2("Software min/max position limit", F(959, "Software min position limit"),
       F(960, "Software max position limit"), 3, "pulses", SetB),
};

// Parameter 967 stands in two rows, beside the acceleration for models in kVqk20Config and alone
// for the others. Their conditions are complementary, so no context lists two controls with that
// id.
constexpr Row kFeedRows[] = {
    R1("Motor location", F(1005), 4, nullptr, Model8),
    R1("Encoder resolution", F(962), 4, "dpi"),
    R2("Jog/Slow speed", F(966, "Jog speed"), F(968, "Slow speed"), 3, "%"),
    R2("Feeding speed/acceleration", F(967, "Feeding speed"), F(969, "Feeding acceleration"), 3, "%",
       Models12And13),
    R1("Feeding speed", F(967), 3, "%", NotModels12And13),
    R2("Acceleration/Deceleration ramps", F(970, "Acceleration ramp"), F(971, "Deceleration ramp"), 3,
       nullptr, SetA),
    R2("Approach/Minimum threshold", F(974, "Approach"), F(975, "Minimum threshold"), 3, "levels", SetA),
    R2("Slow/Fast torque", F(976, "Slow torque"), F(977, "Fast torque"), 3, "levels", SetA),
    R1("Reference analog out multiplier", F(978), 3, nullptr, SetA),
    R1("Anticipation", F(972), 3, "mm", NotModels10To14),
    R1("Move back button offset", F(973), 0, "mm"),
};

// The page disables field 1004 each time it is entered, so the row shows the time-out without
// offering it for editing.
constexpr Row kExtractionRows[] = {R1("Timeout", F(1004), 3, nullptr)};

constexpr Row kWasherRows[] = {
    R1("Washer activation overrun", F(981), 3, "mm"),
    R1("Washer moving blade", F(74), 4, nullptr),
};

// Capping2 and CappingNot2 exclude each other, so either the shaking row or the pump delay row is
// listed, never both. Parameter 1096 is among the page's kRebuildingOptions, so an edit of the
// capping type builds the list again.
constexpr Row kCleaningRows[] = {
    R1("Capping type", F(1096), 4, nullptr, Models0To2),
    R1("Carriage shaking", F(1097), 2, nullptr, Capping2),
    R1("Capping pump switch off delay", F(1091), 2, "s", CappingNot2),
    R2("Wiper start/stop", F(1034, "Wiper start"), F(1035, "Wiper end"), 3, "pulses", Models10To14),
    R2("Wiper down position", B(1040, "Find it"), F(1036, "Wiper down"), 3, "pulses", Models10To14),
    R1("Pre cleaning or recirculation delay", F(1086), 2, "s"),
    R1("Recirculation time", F(1088), 2, "s"),
    R3("Cleaning time (soft/std/strong)", F(1090, "Soft cleaning time"), F(1087, "Std cleaning time"),
       F(1089, "Strong cleaning time"), 2, "s"),
    R1("Open capping, wiping delay", F(1092), 2, "s"),
    R3("Estimated ink usage (soft/std/strong)", F(1093, "Estimated soft clean ink usage"),
       F(1094, "Estimated std clean ink usage"), F(1095, "Estimated strong clean ink usage"), 2, "ml"),
    R1("Loading second tank during purge", F(1098), 2, nullptr),
    R1("Restore negative pres. before wiping", F(1099), 2, nullptr),
    R1("Open all v.inlet only after all wipings", F(1100), 2, nullptr),
    R1("Pigment recirculation system", F(1307), 2, nullptr),
};

constexpr Row kLegacyWinderRows[] = {
    R1("Winder speed", F(987), 3, "%"),
    R1("Unwinder speed", F(988), 3, "%"),
};

// Several labels and ids appear more than once; the conditions keep the variants apart. With the
// option read by W at 1, just the five W1 rows are listed. With 0 and both types 0 there are
// eleven, among them the gains 1064/1065 and 1047/1048. With both types non-zero the two Range
// rows drop out and the gains become 1069/1070 and 1052/1053, which leaves nine.
constexpr Row kWinderRows[] = {
    R2("Unwinder Kp/Ki", F(1072, "Kp"), F(1073, "Ki"), 3, nullptr, W1),
    R2("Winder Kp/Ki", F(1055, "Kp"), F(1056, "Ki"), 3, nullptr, W1),
    R2("Unwinder diam. sensor distance", B(1076, "Set"), F(1075, "Unwinder diameter sensor distance"), 3,
       "mm", W1),
    R2("Winder diameter sensor distance", B(1059, "Set"), F(1058, "Winder diameter sensor distance"), 3, "mm",
       W1),
    R2("Media Feeder Kp/Ki", F(1083, "Kp"), F(1084, "Ki"), 3, nullptr, W1),
    R1("Unwinder type", F(1063), 4, nullptr, WNot1),
    R2("Unwinder Kp/Ki", F(1072, "Kp"), F(1073, "Ki"), 3, nullptr, W2),
    R1("Unwinder K feed/fwd", F(1074), 3, nullptr, W2),
    R2("Unwinder Kp/Ki", F(1064, "Kp"), F(1065, "Ki"), 3, nullptr, WNot1Or2Unwinder0),
    R1("Unwinder K feed/fwd", F(1066), 3, nullptr, WNot1Or2Unwinder0),
    R2("Unwinder Range", F(1067, "Min"), F(1068, "Max"), 3, "mm", WNot1Or2Unwinder0),
    R2("Unwinder Kp/Ki", F(1069, "Kp"), F(1070, "Ki"), 3, nullptr, WNot1Or2UnwinderNot0),
    R1("Unwinder K feed/fwd", F(1071), 3, nullptr, WNot1Or2UnwinderNot0),
    R1("Unwinder standstill", F(1062), 3, nullptr, WNot1Or2),
    R1("Winder type", F(1046), 4, nullptr, WNot1),
    R2("Winder Kp/Ki", F(1047, "Kp"), F(1048, "Ki"), 3, nullptr, WNot1Winder0),
    R1("Winder K feed/fwd", F(1049), 3, nullptr, WNot1Winder0),
    R2("Winder Range", F(1050, "Min"), F(1051, "Max"), 3, "mm", WNot1Winder0),
    R2("Winder Kp/Ki", F(1052, "Kp"), F(1053, "Ki"), 3, nullptr, WNot1WinderNot0),
    R1("Winder K feed/fwd", F(1054), 3, nullptr, WNot1WinderNot0),
    R1("Winder standstill", F(1061), 3, nullptr, WNot1),
    R1("External feeder", F(1060), 4, nullptr, WNot1),
    R2("1000mm Unwinder diam. sensor dist.", B(1079, "Set"), F(1077, "1000mm Unwinder diam. sensor dist."), 3,
       "mm", W2),
    R2("500mm Unwinder diam. sensor dist.", B(1080, "Set"), F(1078, "500mm Unwinder diam. sensor dist."), 3,
       "mm", W2),
};

// Parameters 1012 to 1020 also stand in kLegacyRollRows, some with another unit or access level.
// That gives no duplicate controls, because the page lists rows only for the one open section.
constexpr Row kRollRows[] = {
    R2("Slow/Return speed", F(1018, "Slow speed"), F(1017, "Return speed"), 3, "rpm"),
    R2("Return speed increment/decrement", F(1019, "Return speed increment"),
       F(1020, "Return speed decrement"), 1, "rpm"),
    R2("Margin start/stop", F(1014, "Margin start"), F(1015, "Margin stop"), 1, "pulses"),
    R2("Range start/stop", F(1013, "Range start"), F(1012, "Range stop"), 1, "pulses"),
    R1("Feeding speed multiplier", F(1016), 4, nullptr),
    R1("Speed balance", F(1021), 4, nullptr),
    R1("Selvedges", F(49), 4, nullptr),
    R2("Kp/Ki E+L", F(1024, "Kp E+L"), F(1025, "Ki E+L"), 1, nullptr, Widener2),
};

// The type row alone has no condition: with Options.EnableMovingRoll at 0 the opened section shows
// that row and nothing else.
constexpr Row kLegacyRollRows[] = {
    R1("Pressure roll type", F(990), 4, nullptr),
    R1("Heater", F(1011), 4, nullptr, MovingRoll),
    R2("Slow/Return speed", F(1018, "Slow speed"), F(1017, "Return speed"), 3, "levels", MovingRoll),
    R1("Feeding speed multiplier", F(1016), 1, nullptr, MovingRoll),
    R2("Return speed increment/decrement", F(1019, "Return speed increment"),
       F(1020, "Return speed decrement"), 1, "levels", MovingRoll),
    R2("Margin start/stop", F(1014, "Margin start"), F(1015, "Margin stop"), 1, "pulses", MovingRoll),
    R2("Range start/stop", F(1013, "Range start"), F(1012, "Range stop"), 1, "pulses", MovingRoll),
};

constexpr Row kFoldRows[] = {
    R1("Resolution", F(998), 1, "ppm"),
    R1("Front sensor (Abort) offset", F(999), 1, "pulses"),
    R1("Rear sensor (Pause) offset", F(1000), 1, "pulses"),
};

constexpr Row kStaticBarRows[] = {R1("Discharge bar", F(1003), 4, nullptr)};

// The order also fixes the numbering: a section's number in the page is its position among those
// its model has. Two titles occur twice, each time for another model set and with other rows.
// Where arrow is false the rows are empty and switchId is set, so the switch is all the section
// offers.
constexpr Section kSections[] = {
    {"Carriage motion parameters (X axis)", model::kAll, true, 0, kCarriageRows, false},
    {"Carriage vertical parameters (Z axis)", model::kAll, true, 0, kHeightRows, false},
    {"Feeding parameters (Y axis)", model::kAll, true, 0, kFeedRows, false},
    {"Extraction cylinder", model::kBeforeVq4, true, 994, kExtractionRows, false},
    {"Belt heater", model::kBeltHeaterOption, false, 995, {}, false},
    {"Belt air blade", model::kVqk20Config, false, 78, {}, false},
    {"Washer", model::kSetC, true, 0, kWasherRows, false},
    {"Dryer", model::kAll, false, 993, {}, false},
    {"Capping, wiper and cleaning cycles", model::kAll, true, 0, kCleaningRows, false},
    {"IR Lamps", model::kSetD, false, 997, {}, false},
    {"Winder and Unwinder", model::kLegacyMotion3, true, 0, kLegacyWinderRows, false},
    {"Winder and Unwinder", model::kSetD, true, 1045, kWinderRows, true},
    {"Pressure roll", model::kVqk20Config, true, 0, kRollRows, false},
    {"Pressure roll", model::kBeforeVq4, true, 991, kLegacyRollRows, false},
    {"Fold sensors", model::kFoldSensors, true, 0, kFoldRows, false},
    {"Electrostatic bars", model::kSetC, true, 996, kStaticBarRows, false},
    {"Widener", model::kSetC, false, 992, {}, false},
    {"External unit", model::kSetA, false, 989, {}, false},
    {"External unwinder", model::kVqk20Config, false, 1008, {}, false},
    {"External winder", model::kVqk20Config, false, 1009, {}, false},
    {"Ink dust exauster", model::kInkDustExhauster, false, 919, {}, false},
    {"Alt Restore Keys", model::kSetD, false, 1007, {}, false},
};

bool Has(Set set, const Context& c) {
    return set.Has(c.model);
}
bool BuiltinFeeder(const Context& c) {
    return W(c) == 1;
}
// Uses the unrounded value and a strict comparison: 2300 does not count as wide, 2300.5 does. The
// page applies the same test when it locks the winder type, so the two limits have to change
// together.
bool WideSetD(const Context& c) {
    return model::kSetD.Has(c.model) && c.Value("Motion.Carriage.PrintingWidth") > 2300;
}
bool Winders(const Context& c) {
    return Has(model::kBuiltinWinder, c);
}
bool SetD(const Context& c) {
    return Has(model::kSetD, c);
}
bool Model8Or10To14(const Context& c) {
    return Has(model::kSetB, c);
}
bool Uv(const Context& c) {
    return c.uv;
}

// The first listed entry ends up directly above the reconnect button. Id 1467 has two entries,
// each for one model constant, so a context gets at most one of them. Every entry needs a
// condition, because DeviceSwitchesOf calls it without a null test.
constexpr DeviceSwitch kDeviceSwitches[] = {
    {1470, "ID_DEV_MEDIA_FEEDER", "Feeder:16", "Devices.Enable.Feeder", BuiltinFeeder},
    {1471, "ID_DEV_FRONT_WINDER", "Front Winder:16", "Devices.Enable.FrontWinder", WideSetD},
    {1469, "ID_DEV_WINDER", "Winder:15", "Devices.Enable.Winder", Winders},
    {1468, "ID_DEV_UNWINDER", "Unwinder:14", "Devices.Enable.Unwinder", Model8Or10To14},
    {1473, "ID_DEV_MOVING_ROLL", "Moving roll", "Devices.Enable.MovingRoll", Models12And13},
    {1467, "ID_DEV_ZAXIS", "Zaxis:5,1", "Devices.Enable.Zaxis",
     [](const Context& c) { return c.model == model::kMiniVesto; }},
    {1467, "ID_DEV_ZAXIS", "Zaxis:13", "Devices.Enable.Zaxis",
     [](const Context& c) { return c.model == model::kVqk20; }},
    {1466, "ID_DEV_YAXIS", "Yaxis:12", "Devices.Enable.Yaxis", Model8Or10To14},
    {1465, "ID_DEV_XAXIS", "Xaxis:11", "Devices.Enable.Xaxis", Model8Or10To14},
    {1461, "ID_DEV_KTB183", "Carriage:10", "Devices.Enable.Carriage_KTB183", Model8Or10To14},
    {1462, "ID_DEV_KTB184", "PMU + ISS:9", "Devices.Enable.PMU_ISS_KTB184", Model8Or10To14},
    {1463, "ID_DEV_KTB196", "Wiper:8", "Devices.Enable.Wiper", Models10To14},
    {1472, "ID_DEV_WASHER", "Washer:6,7", "Devices.Enable.Washer", Models12And13},
    {1464, "ID_DEV_KTB112", "IOmodule:1", "Devices.Enable.IOmodule", SetD},
    {1479, "ID_DEV_FOLD_SENSORS", "FoldSensors:4", "Devices.Enable.FoldSensors", Models12And13},
    {1474, "ID_DEV_KEYPAD", "Keypad:2", "Devices.Enable.Keypad", Models12And13},
    {1480, "ID_DEV_SAFETY_PLC", "SafetyPLC:16", "Devices.Enable.SafetyPLC", Models12And13},
    {1478, "ID_DEV_CARRIAGE_TANK5678_HEATER", "Ink Heater(5-8):5", "Devices.Enable.CarriageTankHeater2", Uv},
    {1477, "ID_DEV_CARRIAGE_TANK1234_HEATER", "Ink Heater(1-4):4", "Devices.Enable.CarriageTankHeater1", Uv},
};

}  // namespace

std::span<const Section> Sections() {
    return kSections;
}

std::vector<const Section*> SectionsOf(int model) {
    std::vector<const Section*> sections;
    // Skipped sections leave no gap in the numbering: a model that lacks only the fourth entry of
    // the table has the fifth as its number 4.
    for (const Section& section : kSections)
        if (section.models.Has(model)) sections.push_back(&section);
    return sections;
}

// The conditions run on each call and nothing is cached, so the list fits the parameter values of
// this moment. A section with an empty table gives an empty list.
std::vector<const Row*> RowsOf(const Section& section, const Context& context) {
    std::vector<const Row*> rows;
    for (const Row& row : section.rows)
        if (row.present == nullptr || row.present(context)) rows.push_back(&row);
    return rows;
}

// The result may be empty, which the page has to check before it divides the column's height by
// the number of switches.
std::vector<const DeviceSwitch*> DeviceSwitchesOf(const Context& context) {
    std::vector<const DeviceSwitch*> switches;
    for (const DeviceSwitch& device : kDeviceSwitches)
        if (device.present(context)) switches.push_back(&device);
    return switches;
}

}  // namespace mech
