#pragma once
// The mechanical parameters tree as data: the sections of the tree in build order with the models that
// have them, the option switch beside a title, the rows of each section with their fields, access level,
// unit and the condition that lists them; and the device switches of the column beside the tree. The
// mechanical parameters page builds its controls from these tables alone.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "machine/model/model_sets.h"

namespace mech {

// What decides whether a row or a device switch is listed: the model, the operator's access level, the
// UV option and the parameters' values (by dotted name).
struct Context {
    int model = 0;
    int level = 0;
    bool uv = false;  // the program runs a UV machine ("-uv")
    std::function<double(const char* name)> value;

    double Value(const char* name) const { return value ? value(name) : 0; }
    int Int(const char* name) const { return static_cast<int>(Value(name)); }
};

using Condition = bool (*)(const Context&);

// One field of a row: a value field bound to parameter `id`, or an action button of that id.
struct Field {
    int16_t id = 0;
    const char* caption = nullptr;  // the field's own caption; null: the row's label
    bool button = false;
};

struct Row {
    const char* label;
    std::array<Field, 3> fields;
    int fieldCount;
    int level;  // the access level a press asks for
    const char* unit;
    Condition present;  // null: always
};

struct Section {
    const char* title;
    model::Set models;
    bool arrow;        // the section has rows and opens
    int16_t switchId;  // the option parameter beside the title; 0 none
    std::span<const Row> rows;
    bool winderTest;  // the winder test panel joins the open section (level 4 or more)
};

// The device switches of the column beside the tree, from the bottom up above "Reconnect".
struct DeviceSwitch {
    int16_t id;  // also the parameter it toggles
    const char* name;
    const char* caption;
    const char* parameter;
    Condition present;
};

// Every section in build order.
std::span<const Section> Sections();
// The sections the model has, in build order; the page numbers them from 1.
std::vector<const Section*> SectionsOf(int model);
// The rows of a section that the context lists, in order.
std::vector<const Row*> RowsOf(const Section& section, const Context& context);
// The device switches the context lists, from the bottom up.
std::vector<const DeviceSwitch*> DeviceSwitchesOf(const Context& context);

// The section switch and device switches ask for level 4.
inline constexpr int kSwitchLevel = 4;

}  // namespace mech
