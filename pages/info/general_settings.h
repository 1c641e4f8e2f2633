#pragma once
// The general settings: one row per printing or unit setting (a caption, a value field bound to its
// parameter and sometimes a unit), the rows present by the model, the machine's options and the heads
// per colour, and the glue application mode on the models that glue the media to the belt. The page
// only builds controls: the fields edit their parameters, and the main panel applies a new choice of
// active head rows.
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"

class UI_PAGE_GeneralSettings : public ZRFpage {
  public:
    static constexpr int kMenuEntry = 210;
    static constexpr int kFirstLabel = 1628;
    static constexpr int kGlueMode = parm::kGlueMode;

    // What decides the rows: the machine's model and options, read when the page is built.
    struct Machine {
        int model = 0;
        int headsPerColour = 1;
        bool dryer = false, staticBars = false, pressureRoll = false, inkDustExhauster = false;
        bool simulator = false;
    };
    // One value field of a row as the page places it.
    struct Field {
        int id = 0;
        double x = 0, y = 0;
    };

    UI_PAGE_GeneralSettings();
    void BuildControls(ZRFpage* target) override;

    // The machine the printer and the parameters describe now.
    static Machine Current();
    // The value fields of the rows present, in order, with their places.
    static std::vector<Field> Fields(const Machine& machine);
};

const char* GeneralSettingsName();
