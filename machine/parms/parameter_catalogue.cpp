/*
 * Builds the parameters of one machine model in a fixed order and connects them to their variables
 * and choice lists. Create turns a row into a ZRFparm; CreateColour and CreateHeadParameters
 * compute their rows from colour and row numbers, and the remaining rows come from the catalogue
 * functions. DefineInPlace sets up the parameters that live inside ControlRecordParms. The model's
 * defaults go on last, because they change parameters that must already exist. Parameters point
 * into tables_, lists_ and the MachineModel, which therefore have to outlive them.
 */
#include "machine/parms/parameter_catalogue.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "machine/model/model_sets.h"
#include "machine/parms/catalogue_rows.h"
#include "machine/parms/model_defaults.h"

using catalogue::F32;
using catalogue::I16;
using catalogue::I32;
using catalogue::I8;
using catalogue::kInteger;
using catalogue::List;
using catalogue::Num;
using catalogue::Row;
using catalogue::U8;

namespace {

constexpr const char* kDualCmyk[] = {"<Disabled#2>", "<Enabled#2>", nullptr};

constexpr int kMinusMeniscusModels[] = {8, 10, 11, 12, 13, 14};

const char* MeniscusFormat(int model) {
    // The number itself stays positive, 0 to 25000, on these models too; the format puts the minus
    // in front, so 350 reads -350.
    for (int m : kMinusMeniscusModels)
        if (m == model) return "-%.0lf";
    return kInteger;
}

// The key of a per-colour or per-head parameter; "" stays "".
std::string KeyOf(const char* pattern, int n, int r = 0) {
    char key[ZRFparm::kTextSize];
    // A pattern with a single %d leaves r unused, which snprintf permits; a key longer than the
    // buffer is cut, not overrun.
    std::snprintf(key, sizeof key, pattern, n, r);
    return key;
}

// The float limits of a float parameter are the float values widened to double.
double AsStored(int8_t type, double v) {
    // For example 0.1 becomes 0.100000001..., the same number a float variable holding 0.1 gives
    // when widened, so a value exactly at a limit compares equal to it.
    return type == ZRFparm::kFloat ? static_cast<double>(static_cast<float>(v)) : v;
}

}  // namespace

int DefaultHeadOffset(int model, int c, int j) {
    // b is 0 for even rows and 1 for odd ones, counted from 0, and shifts every second row on the
    // models with staggered heads.
    const int b = j % 2;
    switch (model) {
        case model::kVqk:
        case model::kVqk2:
            // Even rows carry the shift here: c = 2 gives 185 for j = 0 and 148 for j = 1. The
            // kVqkEvo and kVq7 case is the mirror image, with 148 and 185.
            return 37 * (1 - b) + 74 * c;
        case model::kVq6:
        case model::kVq6Evo:
            return 50 * c;
        case model::kVqkEvo:
        case model::kVq7:
            return 37 * b + 74 * c;
        case model::kVq3:
            return 60 * (c / 4);
        case model::kVq4x:
            return 55 * c;
        case model::kVq4Evo17:
            return 45 * c;
        case model::kMiniVesto:
            // Colours 4 to 7 get a further 147: c = 5, j = 1 gives 400 + 40 + 147 = 587. The
            // largest result, 747 for c = 7, stays under the limit of 1000 set in CreateColour.
            return 80 * c + 40 * b + 147 * (c / 4);
        case model::kVqk20:
            return 80 * c + 40 * b;
        default:  // 4, 7, 10, 14
            // Integer division puts two neighbouring colours at the same offset: c = 4 and c = 5
            // both give 110.
            return 55 * (c / 2);
    }
}

int DefaultHeadPort(int model, int c, int j) {
    // Two colours share a controller here, and rows 0 to 3 of the pair take its heads 1 to 8: c =
    // 3, j = 2 gives 11 + 10 + 1 + 4 = 26.
    if (model == model::kVqkEvo) return 11 + 10 * (c / 2) + (c % 2) + 2 * j;
    // The row selects the controller and the colour the head: c = 3, j = 2 gives 34.
    return 11 + c + 10 * j;
}

ParameterCatalogue::ParameterCatalogue(MachineModel& model)
    : model_(model),
      tables_(std::make_unique<Tables>()),
      lists_(std::make_unique<LateLists>()),
      control_(std::make_unique<ControlRecordParms>()) {
    const int m = model_.id;
    // Checked before the first parameter is created, as the id selects rows, formats and defaults
    // below. The members already built are released when the constructor throws.
    if (!MachineModel::IsValidId(m)) throw std::invalid_argument("machine model " + std::to_string(m));
    CreateRows({
        catalogue::LateChoice("Settings.Simulator.Model", 6, 0, 0, 0, List::kModelNames),
        catalogue::Text("", 237, "", "%T"),
        catalogue::Text("", 236, "", "%D"),
    });
    for (int c = 0; c < kColours; ++c) CreateColour(c);
    CreateRows({
        Num(U8, "HeadsParms.XT.CLK1_40Mhz", 0, 0, 0, 1),
        Num(U8, "InkSet.EnableDualCMYKmode", 267, 0, 2, 2, kInteger, kDualCmyk),
    });
    CreateRows(catalogue::SettingsRows());
    CreateRows(catalogue::HeadsLayoutScalarRows(m));
    CreateRows(catalogue::OptionsRows(m));
    CreateRows(catalogue::MotionRows());
    CreateRows(catalogue::InkSupplyScalarRows());
    CreateRows(catalogue::DevicesRows());
    CreateRows(catalogue::StatusRows());
    CreateRows(catalogue::WasherRows());
    CreateRows(catalogue::StaticBarsRows());
    DefineInPlace();
    CreateRows(catalogue::WiperWaterRows());
    // Has to stay last: a default whose parameter does not exist yet is skipped without an error.
    // With false, the rows marked only-when-all are left out.
    ApplyModelDefaults(false);
}

// Members are destroyed in reverse order of declaration, so the parameters in owned_ go before the
// lists and variables they point to.
ParameterCatalogue::~ParameterCatalogue() = default;

void ParameterCatalogue::CreateColour(int c) {
    Tables& t = *tables_;
    // Keys count from 1, ids and tables from 0: c = 2 makes "InkSet.Color3.ColorIndex" with id
    // 253, bound to colorIndex[2].
    const int n = c + 1;
    Create(Num(U8, "", 1309 + c, 0, 0, 0), &t.testPrintColour[c]);
    // The string from KeyOf lives until the end of this statement, so Create must run within it to
    // read the key.
    Create(Num(U8, KeyOf("InkSet.Color%d.ColorIndex", n).c_str(), 251 + c, 0, 0, 0, kInteger,
               optionlists::kInkColours),
           &t.colorIndex[c]);
    Create(catalogue::TextChoice(KeyOf("InkSet.Color%d.InkWaveform", n).c_str(), 243 + c, "",
                                 List::kWaveformNames),
           t.inkWaveform[c]);
    ZRFparm& partNumber = Create(
        catalogue::Text(KeyOf("InkSet.Color%d.InkPartNumber", n).c_str(), 268 + c, ""), t.inkPartNumber[c]);
    partNumber.maxEntryLength = kPartNumberLength;
    Create(Num(U8, "", 259 + c, 0, 0, 0), &t.inkSupplyPageValue[c]);
    Create(Num(U8, "", 131 + c, 0, 0, 1), &t.cleaningSelection[c]);
    Create(Num(U8, "", 141 + c, 0, 0, 1), &t.printSelection[c]);
    Create(Num(F32, KeyOf("InkSupply.Color%d.TargetTemperature", n).c_str(), 1188 + c, 0, 32, 55, "%.2lf"),
           &t.targetTemperature[c]);
    for (int j = 0; j < kRows; ++j) CreateHeadParameters(c, j);
    const int m = model_.id;
    // A second pass over the rows, because offset and port follow the other head parameters of all
    // eight rows in the creation order.
    for (int j = 0; j < kRows; ++j) {
        const int r = j + 1;
        // Ids advance by colour, then by eights for the row: c = 2, j = 3 gives offset id 402 and
        // port id 338. Port ids end at 375, directly below the offsets, so a ninth row would run
        // into them.
        Create(Num(I16, KeyOf("HeadsLayout.Color%dRow%d.Offset", n, r).c_str(), 376 + c + 8 * j, 0,
                   DefaultHeadOffset(m, c, j), 1000),
               &t.headOffset[c][j]);
        Create(Num(U8, KeyOf("HeadsLayout.Color%dRow%d.Port", n, r).c_str(), 312 + c + 8 * j, 0,
                   DefaultHeadPort(m, c, j), 100),
               &t.headPort[c][j]);
    }
    Create(Num(I16, KeyOf("InkSupply.Color%d.TargetMeniscus", n).c_str(), 1172 + c, 0, 0, 25000,
               MeniscusFormat(m)),
           &t.targetMeniscus[c]);
    Create(Num(I8, KeyOf("InkSupply.Color%d.NegPressFeedbackOffset", n).c_str(), 1180 + c, -120, 0, 120),
           &t.negPressFeedbackOffset[c]);
    Create(Num(U8, KeyOf("InkSupply.Color%d.DisableInkLoading", n).c_str(), 1108 + c, 0, 1, 1),
           &t.disableInkLoading[c]);
}

void ParameterCatalogue::CreateHeadParameters(int c, int j) {
    Tables& t = *tables_;
    const int n = c + 1;
    const int r = j + 1;
    // Both speed families pass id 0 for each head, so only the key tells these parameters apart.
    Create(Num(U8, KeyOf("HeadsParms.Color%dRow%d.StdSpeed.XT", n, r).c_str(), 0, 0, 0, 9),
           &t.stdSpeedXT[c][j]);
    Create(Num(U8, KeyOf("HeadsParms.Color%dRow%d.HiSpeed.XT", n, r).c_str(), 0, 0, 0, 9),
           &t.hiSpeedXT[c][j]);
    Create(Num(I16, KeyOf("HeadsAlignment.Color%dRow%d.ForwardAlignment", n, r).c_str(), 465 + c + 8 * j,
               -500, 0, 500),
           &t.forwardAlignment[c][j]);
    Create(Num(I16, KeyOf("HeadsAlignment.Color%dRow%d.ReverseAlignment", n, r).c_str(), 529 + c + 8 * j,
               -500, 0, 500),
           &t.reverseAlignment[c][j]);
    Create(Num(F32, "", 598 + c + 8 * j, -10, 0, 10, "%.2lf"), &t.voltageOffset[c][j]);
    // Four ids per colour and 32 per row: c = 1, j = 2, k = 3 gives 662 + 3 + 4 + 64 = 733.
    for (int k = 0; k < kSubVoltages; ++k)
        Create(Num(F32, "", 662 + k + 4 * c + 32 * j, 20, 0, 24, "%.2lf"), &t.subVoltage[c][j][k]);
}

void ParameterCatalogue::DefineInPlace() {
    ControlRecordParms& records = *control_;
    const auto define = [this](ZRFparm& parm, const char* key, int32_t min, int32_t max, int32_t id) {
        parm.DefineInt32(key, min, 0, max, kInteger, id);
        // Only order_ gets the pointer; the object belongs to control_, and putting it in owned_
        // would delete it twice.
        order_.push_back(&parm);
    };
    define(records.winderActiveMotor, "NVram.WinderActiveMotor", 0, 2, 0);
    static constexpr const char* kDirections[] = {"NVram.WinderRollDirection", "NVram.UnwinderRollDirection",
                                                  "NVram.ExtWinderRollDirection",
                                                  "NVram.ExtUnwinderRollDirection"};
    for (int i = 0; i < 4; ++i) define(records.rollDirections[i], kDirections[i], -2, 2, 0);
    // Forward and reverse alternate, so index 3 is speed 2 in reverse; the order has to match
    // calibratedSpeeds.
    static constexpr const char* kSpeeds[] = {
        "Motion.Carriage.CalibratedSpeed1Forward", "Motion.Carriage.CalibratedSpeed1Reverse",
        "Motion.Carriage.CalibratedSpeed2Forward", "Motion.Carriage.CalibratedSpeed2Reverse",
        "Motion.Carriage.CalibratedSpeed3Forward", "Motion.Carriage.CalibratedSpeed3Reverse"};
    for (int i = 0; i < 6; ++i) define(records.calibratedSpeeds[i], kSpeeds[i], 0, 512, 0);
    define(records.recordValue50, "", 0, 0, 50);
}

void ParameterCatalogue::CreateRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) Create(row);
}

ZRFparm& ParameterCatalogue::Create(const Row& row, void* bound) {
    std::unique_ptr<ZRFparm> parm;
    if (row.type == ZRFparm::kText) {
        char* text = static_cast<char*>(bound);
        if (row.list != List::kNone)
            parm = std::make_unique<ZRFparm>(row.key, row.text, text, row.id, ListOf(row));
        else
            parm = std::make_unique<ZRFparm>(row.key, row.text, text, row.id, row.format, row.rejected);
    } else {
        parm = std::make_unique<ZRFparm>();
        parm->DefineNumber(row.type, row.key, AsStored(row.type, row.min), AsStored(row.type, row.def),
                           AsStored(row.type, row.max), bound, row.id, row.format, ListOf(row));
    }
    // The raw pointer stays valid while owned_ grows, since the vector moves its unique_ptrs and
    // not the parameters.
    order_.push_back(parm.get());
    owned_.push_back(std::move(parm));
    return *owned_.back();
}

const char* const* ParameterCatalogue::ListOf(const Row& row) const {
    LateLists& l = *lists_;
    switch (row.list) {
        case List::kNone:
            return nullptr;
        case List::kFixed:
            return row.fixed;
        case List::kModelNames:
            // These texts belong to the caller's MachineModel, not to lists_.
            return model_.names.data();
        case List::kLanguageKeys:
            return l.languageKeys.data();
        case List::kWaveformNames:
            return l.waveformNames.data();
        case List::kMediaProfileNames:
            return l.mediaProfileNames.data();
        case List::kPrintModeLabels:
            return l.printModeLabels.data();
        case List::kDirectionNames:
            return l.directionNames.data();
        case List::kLevels:
            return l.levels.data();
        case List::kActiveRows:
            return l.activeRows.data();
    }
    return nullptr;
}

void ParameterCatalogue::ApplyModelDefaults(bool all) {
    // Read before Apply changes anything, so the width held at the call picks the list. In the
    // constructor that is the catalogue's own default, as loading comes later; a call after
    // loading uses the loaded width but resets the model's parameters to their defaults.
    const int width = static_cast<int>(ParmStore[944]);
    modeldefaults::Apply(model_.id, MachineModel::IsWide(width), all);
}

int ParameterCatalogue::GetDryerType() const {
    return modeldefaults::DryerType(model_.id, static_cast<int>(ParmStore[993]));
}
