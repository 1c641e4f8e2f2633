#pragma once
// The parameter catalogue of the printer application: every setting of the machine, its options,
// inks, heads, motion, devices and persistent state, and the values the operator pages edit by ID,
// created once at start-up before the parameters are loaded. Named parameters are kept in their group
// files ("Settings.par", "Motion.par" ...); parameters with only an ID start from their defaults at
// every start.
//
// Colours n and head rows r (1 to 8) are written into the keys ("InkSet.Color%d.ColorIndex",
// "HeadsLayout.Color%dRow%d.Port"); the tables below are indexed from 0, [colour][row].
#include <cstdint>
#include <memory>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_model.h"
#include "machine/parms/option_lists.h"

namespace catalogue {
struct Row;
}

class ParameterCatalogue {
  public:
    static constexpr int kColours = 8;
    static constexpr int kRows = 8;
    static constexpr int kSubVoltages = 4;
    static constexpr size_t kTextSize = ZRFparm::kTextSize;
    static constexpr int kPartNumberLength = 15;  // the print-job record keeps 15 characters

    // Variables bound to the per-colour and per-head families.
    struct Tables {
        uint8_t colorIndex[kColours] = {};
        char inkWaveform[kColours][kTextSize] = {};
        char inkPartNumber[kColours][kTextSize] = {};
        float targetTemperature[kColours] = {};
        int16_t targetMeniscus[kColours] = {};
        int8_t negPressFeedbackOffset[kColours] = {};
        uint8_t disableInkLoading[kColours] = {};
        uint8_t testPrintColour[kColours] = {};     // 1309 + c: the colour takes part in test prints
        uint8_t inkSupplyPageValue[kColours] = {};  // 259 + c
        uint8_t cleaningSelection[kColours] = {};   // 131 + c
        uint8_t printSelection[kColours] = {};      // 141 + c
        uint8_t stdSpeedXT[kColours][kRows] = {};
        uint8_t hiSpeedXT[kColours][kRows] = {};
        int16_t forwardAlignment[kColours][kRows] = {};
        int16_t reverseAlignment[kColours][kRows] = {};
        int16_t headOffset[kColours][kRows] = {};
        uint8_t headPort[kColours][kRows] = {};  // controller × 10 + head
        float voltageOffset[kColours][kRows] = {};
        float subVoltage[kColours][kRows][kSubVoltages] = {};
    };

    // Choice lists that other modules fill after the catalogue exists.
    struct LateLists {
        LateOptionList<32> languageKeys;        // "Settings.LanguageString"
        LateOptionList<128> waveformNames;      // "InkSet.Color%d.InkWaveform"
        LateOptionList<511> mediaProfileNames;  // "Status.CurrentMediaName"
        LateOptionList<64> printModeLabels;     // 1333
        LateOptionList<8> directionNames;       // 1334
        LateOptionList<24> levels;              // 1326
        LateOptionList<16> activeRows;          // "Settings.ActiveHeadsRows"
    };

    // Parameters that belong to the machine-control records and are defined in place.
    struct ControlRecordParms {
        ZRFparm winderActiveMotor;
        ZRFparm rollDirections[4];  // winder, unwinder, external winder, external unwinder
        ZRFparm calibratedSpeeds[6];
        ZRFparm recordValue50;  // ID 50
    };

    // Creates every parameter in its designed order and applies the model's defaults. Must run before
    // ZRFparm::Load. Throws std::invalid_argument for a model id outside 0..14, and passes on the
    // store's std::logic_error (a named parameter after Load); what was created so far is released.
    explicit ParameterCatalogue(MachineModel& model);
    ~ParameterCatalogue();
    ParameterCatalogue(const ParameterCatalogue&) = delete;
    ParameterCatalogue& operator=(const ParameterCatalogue&) = delete;

    // Applies the defaults of the machine's model: the wide list when "Motion.Carriage.PrintingWidth"
    // is above 2300 and the model has one; rows marked only-when-all need `all`.
    void ApplyModelDefaults(bool all);
    // The dryer kind of the machine from its model and "Options.EnableDryer" (0 for an option value
    // without a kind).
    int GetDryerType() const;

    // Every parameter, in creation order (1170).
    const std::vector<ZRFparm*>& Parameters() const { return order_; }
    Tables& tables() { return *tables_; }
    LateLists& lists() { return *lists_; }
    ControlRecordParms& controlRecords() { return *control_; }
    const MachineModel& model() const { return model_; }

  private:
    ZRFparm& Create(const catalogue::Row& row, void* bound = nullptr);
    void CreateRows(const std::vector<catalogue::Row>& rows);
    void CreateColour(int c);
    void CreateHeadParameters(int c, int j);
    void DefineInPlace();
    const char* const* ListOf(const catalogue::Row& row) const;

    MachineModel& model_;
    std::unique_ptr<Tables> tables_;
    std::unique_ptr<LateLists> lists_;
    std::unique_ptr<ControlRecordParms> control_;
    std::vector<std::unique_ptr<ZRFparm>> owned_;
    std::vector<ZRFparm*> order_;
};

// Default offset along the carriage and head-controller port of the head of colour c and row j
// (both from 0) on a model.
int DefaultHeadOffset(int model, int c, int j);
int DefaultHeadPort(int model, int c, int j);
