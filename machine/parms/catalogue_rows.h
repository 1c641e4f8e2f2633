#pragma once
// The rows from which the parameter catalogue creates its parameters, group by group in creation
// order. Internal to the catalogue.
#include <cstdint>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"

namespace catalogue {

// Lists that the catalogue resolves when it creates a row: fixed texts, or a list that another module
// fills later.
enum class List : uint8_t {
    kNone,
    kFixed,  // Row::fixed
    kModelNames,
    kLanguageKeys,
    kWaveformNames,
    kMediaProfileNames,
    kPrintModeLabels,
    kDirectionNames,
    kLevels,
    kActiveRows,
};

struct Row {
    int8_t type;      // ZRFparm type code; a text with a list is a choice
    const char* key;  // "" for a parameter with only an ID
    int32_t id;       // 0 for none
    double min, def, max;
    const char* format;
    List list = List::kNone;
    const char* const* fixed = nullptr;
    const char* text = nullptr;      // default of the text kinds
    const char* rejected = nullptr;  // refused characters of a free text
};

inline constexpr int8_t I8 = ZRFparm::kInt8;
inline constexpr int8_t U8 = ZRFparm::kUInt8;
inline constexpr int8_t I16 = ZRFparm::kInt16;
inline constexpr int8_t U16 = ZRFparm::kUInt16;
inline constexpr int8_t I32 = ZRFparm::kInt32;
inline constexpr int8_t U32 = ZRFparm::kUInt32;
inline constexpr int8_t F32 = ZRFparm::kFloat;
inline constexpr int8_t F64 = ZRFparm::kDouble;

inline constexpr const char* kInteger = "%.0lf";

// A number shown with `format`, choosing from `options` when given.
constexpr Row Num(int8_t type, const char* key, int32_t id, double min, double def, double max,
                  const char* format = kInteger, const char* const* options = nullptr) {
    return Row{type, key, id, min, def, max, format, options ? List::kFixed : List::kNone, options};
}
// A uint8 choosing from a list filled later.
constexpr Row LateChoice(const char* key, int32_t id, double min, double def, double max, List list) {
    return Row{U8, key, id, min, def, max, kInteger, list};
}
// A text; the format makes it an address ("%N"), a time ("%T") or a date ("%D").
constexpr Row Text(const char* key, int32_t id, const char* text, const char* format = "%s",
                   const char* rejected = nullptr) {
    return Row{ZRFparm::kText, key, id, 0, 0, 0, format, List::kNone, nullptr, text, rejected};
}
// A text chosen from a list.
constexpr Row TextChoice(const char* key, int32_t id, const char* text, List list,
                         const char* const* fixed = nullptr) {
    return Row{ZRFparm::kText, key, id, 0, 0, 0, "%s", list, fixed, text};
}

// The groups, each in creation order. `model` is the machine model (0 to 14).
std::vector<Row> SettingsRows();
std::vector<Row> HeadsLayoutScalarRows(int model);
std::vector<Row> OptionsRows(int model);
std::vector<Row> MotionRows();
std::vector<Row> InkSupplyScalarRows();
std::vector<Row> DevicesRows();
std::vector<Row> StatusRows();      // with the page values created among the Status keys
std::vector<Row> WasherRows();      // the washer settings and their page values
std::vector<Row> StaticBarsRows();  // the electrostatic-bar keys and their timeout
std::vector<Row> WiperWaterRows();  // the last row, after the parameters defined in place

}  // namespace catalogue
