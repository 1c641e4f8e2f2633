#pragma once
// How the print heads are arranged and wired: colours, heads and rows, the nozzle activation, and per
// head its port on the head controllers, its X offset and its voltage offset in three collapsible
// sections. A change of the layout marks the heads for re-initialisation, started from here.
#include <array>

#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_HeadsLayout2 : public ZRFpage {
  public:
    static constexpr int kSections = 3;
    using Sections = std::array<bool, kSections>;

    UI_PAGE_HeadsLayout2();

    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;
    bool OnCommand(int id, bool async) override;

    // The open sections brought in line with R rows: all open below 5; with 5 or 6 not all three; from 7
    // on one at most.
    static Sections Normalised(Sections open, int rows);
    // Section k toggled, and the others closed as R allows.
    static Sections Toggled(Sections open, int k, int rows);
    // Offset and voltage fields: every `step`-th column, `width` wide, per model.
    struct FieldStep {
        int step;
        double width;
    };
    static FieldStep OffsetStep(int model);
    static FieldStep VoltageStep(int model);
    const Sections& Open() const { return open_; }

  private:
    void DownloadWaveforms();

    Sections open_{};
};

const char* HeadsLayoutName();
