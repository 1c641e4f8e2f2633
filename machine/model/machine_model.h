#pragma once
// The machine model the program runs as. The run operation settles it before the parameter catalogue
// is created: the model id (0 to 14) selects the model's parameter defaults, head layout and option
// lists; the model names are the choice list of "Settings.Simulator.Model", entry i naming model i.
#include <cstdint>

#include "machine/parms/option_lists.h"

struct MachineModel {
    static constexpr int kModelCount = 15;
    // Printing width above which a machine is wide ("Motion.Carriage.PrintingWidth", millimetres).
    static constexpr int kWideWidth = 2300;

    static bool IsValidId(int id) { return id >= 0 && id < kModelCount; }
    static bool IsWide(int printingWidth) { return printingWidth > kWideWidth; }

    int8_t id = 0;
    LateOptionList<kModelCount> names;  // filled from the model table; empty until then
};
