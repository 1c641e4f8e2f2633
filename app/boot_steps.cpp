/*
 * Turns the command line and the stored parameters into the settings a run starts with. The
 * functions keep no state of their own: the early ones work on the command-line text, the later
 * ones read and write the shared parameter store in place, so their order matters. The application
 * rewrites the command line first, since model choice and diagnosis search the rewritten text. The
 * first-start rule comes before the parameters are loaded, the model corrections after, and the
 * print area is settled before its end is read.
 */
#include "app/boot_steps.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_model.h"
#include "machine/model/model_sets.h"
#include "machine/model/model_table.h"
#include "machine/parms/machine_parameters.h"
#include "oslayer/time/clock.h"

namespace boot {

namespace {

// The mask built from this number is a uint8_t, one bit per head row, so 7 is the highest bit it
// can hold.
constexpr int kMaxDumpSource = 7;
constexpr double kWideMachine = 2300;

// Models without a pressure roll, whatever the options say.
constexpr model::Set kNoPressureRoll{model::kVq4,    model::kVq3,      model::kVq4x,
                                     model::kVq4_16, model::kVq4Evo17, model::kVq3Evo};
constexpr model::Set kVacuumType1{model::kVq4, model::kVq4x};
constexpr model::Set kPhysicalHeads{model::kVqk, model::kVq6, model::kVqk2, model::kVqkEvo};
constexpr model::Set kLargeSwitch{model::kVq6Evo,    model::kVq7,   model::kVq4_16, model::kVq4Evo17,
                                  model::kMiniVesto, model::kVqk20, model::kVq3Evo};
constexpr std::chrono::milliseconds kLinkWait{5000};
constexpr std::chrono::milliseconds kLinkPoll{100};

// Hands out a reference into the store, so an assignment to the result changes the parameter
// itself.
ZRFparm& P(const char* name) {
    return ZRFparm::Find(name);
}

// The whole number after `option` ("-x=12"), when there is one.
std::optional<int> NumberAfter(std::string_view commandLine, std::string_view option) {
    // Only the first occurrence counts; a repeated option further on is not looked at.
    const size_t at = commandLine.find(option);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = commandLine.substr(at + option.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The digits must reach the end of the text or a space: "-x=12 -y" gives 12, while "-x=12a"
    // and "-x=" give nothing.
    if (ec != std::errc() || (end != rest.data() + rest.size() && *end != ' ')) return std::nullopt;
    return value;
}

}  // namespace

RunOptions RewriteCommandLine(std::string commandLine, std::string_view programPath) {
    RunOptions o;
    if (programPath.find("VQKsimulator") != std::string_view::npos ||
        commandLine.find("-simulator") != std::string::npos) {
        // Appended as plain text, so later searches for "-no_heads" or "-no_ctrl" find them as if
        // they had been typed.
        commandLine += " -simulator -showcursor -no_logs -no_heads -no_ctrl -no_passwd";
        o.simulator = true;
    }
    if (commandLine.find("-test_pmu") != std::string::npos) {
        commandLine += " -vq3 -showcursor -no_logs -no_heads -no_passwd";
        o.testPmu = true;
    }
    o.commandLine = std::move(commandLine);
    return o;
}

// Runs before the parameters are loaded, which is why the caller passes in the stored text read
// straight from the file. Text that does not start with a number falls back to model 0, as does an
// unknown id.
int8_t SelectModel(std::string_view commandLine, bool simulator, const char* storedSimulatorModel) {
    if (!simulator) return ModelFromCommandLine(commandLine);
    if (storedSimulatorModel == nullptr || *storedSimulatorModel == '\0') return 0;
    int id = 0;
    const std::string_view text(storedSimulatorModel);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || !MachineModel::IsValidId(id)) return 0;
    return static_cast<int8_t>(id);
}

DiagnosisOptions ParseDiagnosis(std::string_view commandLine) {
    DiagnosisOptions o;
    const auto has = [&](std::string_view option) {
        return commandLine.find(option) != std::string_view::npos;
    };
    // Tested before the numbered form, whose search text "-dump_source=" is also part of this
    // option and would find no number in "all".
    if (has("-dump_source=all")) {
        o.dumpSourceMask = 255;
    } else if (has("-dump_source=")) {
        o.logLines.emplace_back("dump source enabled!");
        const std::optional<int> n = NumberAfter(commandLine, "-dump_source=");
        // A valid row sets its own bit only: row 3 gives 1 << 3 = 8.
        if (n && *n >= 0 && *n <= kMaxDumpSource)
            o.dumpSourceMask = static_cast<uint8_t>(1u << *n);
        else
            o.logLines.emplace_back("dump source: the head row must be 0 to 7, nothing is dumped");
    }
    if (has("-dump_rawripdata")) {
        o.dumpRawData = true;
        o.logLines.emplace_back("dump rip raw data enabled!");
    }
    // This text is also found inside "-dump_swathe=N", so the value is first 1 and then replaced.
    // A missing number or one above 255 turns it to 0, although the log line has already been
    // added.
    if (has("-dump_swathe")) {
        o.dumpSwathe = 1;
        o.logLines.emplace_back("dump swathe enabled!");
        if (has("-dump_swathe=")) {
            const std::optional<int> n = NumberAfter(commandLine, "-dump_swathe=");
            o.dumpSwathe = n && *n >= 0 && *n <= 255 ? static_cast<uint8_t>(*n) : 0;
        }
    }
    const struct {
        const char* option;
        bool DiagnosisOptions::*flag;
        const char* line;
    } kFlags[] = {{"-no_motion", &DiagnosisOptions::noMotion, "motion PLC disabled!"},
                  {"-no_inksupply", &DiagnosisOptions::noInkSupply, "inksupply PLC disabled!"},
                  {"-no_ctrl", &DiagnosisOptions::noCtrl, "forcing CTRL simulation mode!"},
                  {"-no_heads", &DiagnosisOptions::noHeads, "entering HEAD simulation mode!"}};
    for (const auto& f : kFlags) {
        if (!has(f.option)) continue;
        o.*f.flag = true;
        o.logLines.emplace_back(f.line);
    }
    return o;
}

void FirstStartRule() {
    std::error_code ec;
    // The error_code overload keeps a failing file check from throwing on the boot thread.
    if (!std::filesystem::exists("Motion.par", ec)) P("HeadsLayout.DGHsequence") = 1;
}

int StoredLanguage() {
    ZRFparm& language = P("Settings.LanguageString");
    if (language.Value() == -1) {
        // The text is copied before it is set, so the argument does not point into the parameter
        // being changed.
        language.ResetToDefault();
        // The default's text chooses its index among the languages loaded.
        language.SetText(std::string(language.GetText()).c_str());
    }
    // If the default names no loaded language either, the index is still -1 and becomes 0.
    return std::max(0, static_cast<int>(language.Value()));
}

void ApplyModelCorrections(int model, bool testPmu) {
    if (model == model::kVq3) P("Motion.Carriage.EncoderResolution").SetValue(6000.0);
    if (kVacuumType1.Has(model)) P("InkSupply.VacuumType") = 1;
    if (kNoPressureRoll.Has(model)) P("Options.PressureRoll") = 0;
    if (!model::kVqk20Config.Has(model) && P("Options.EnableWidener") == 2) P("Options.EnableWidener") = 0;
    if (!testPmu) return;
    for (int c = 1; c <= 8; ++c) P(fmt::format("InkSupply.Color{}.DisableInkLoading", c).c_str()) = 1;
}

bool VirtualHeadControllers(int model, std::string_view commandLine) {
    return commandLine.find("-vh") != std::string_view::npos || !kPhysicalHeads.Has(model);
}

// kVqkEvo is missing from the set because its answer depends on the run: it counts as physical
// unless "-vh" makes its controllers virtual.
bool LargeControllerSwitch(int model, bool virtualHeads) {
    return kLargeSwitch.Has(model) || (model == model::kVqkEvo && virtualHeads);
}

void WaitWhileLinked(os::Clock& clock, const std::function<bool()>& connected) {
    // Each sleep is cut at the end time, so the last one cannot overrun the limit. A link already
    // down returns without sleeping.
    const auto end = clock.now() + kLinkWait;
    while (connected() && clock.now() < end) clock.sleepUntil(std::min(end, clock.now() + kLinkPoll));
}

void ApplyPrintArea() {
    constexpr double kNarrowestPrint = 10;
    const double width = P("Motion.Carriage.PrintingWidth").Value();
    ZRFparm& start = ZRFparm::ById(parm::kPrintStart);
    ZRFparm& printWidth = ZRFparm::ById(parm::kPrintWidth);
    start.SetRange(0, width);
    // The area stays on the machine: a stored start at its far edge leaves the narrowest print, and a
    // width not set or stored beyond the edge (from a wider machine, or an earlier start edit) ends there.
    if (start.Value() > width - kNarrowestPrint) start.SetValue(std::max(0.0, width - kNarrowestPrint));
    // Taken after the start is corrected, as the width must fit what remains. With 1800 mm of
    // printing width, a start of 300 and a stored width of 1700, the room is 1500 and the width
    // becomes 1500.
    const double room = width - start.Value();
    printWidth.SetRange(kNarrowestPrint, room);
    if (printWidth.Value() == 0 || printWidth.Value() > room) printWidth.SetValue(room);
}

double PrintEnd() {
    return ZRFparm::ById(parm::kPrintStart).Value() + ZRFparm::ById(parm::kPrintWidth).Value();
}

void ApplyHeadHeightOffset() {
    ZRFparm::ById(parm::kMediaHeadHeight).SetOffset(P("Motion.CarriageHeight.OffsetMM").Value());
}

void MigrateDryerAndLamps() {
    ZRFparm& lamps = P("Options.EnableIRlamps");
    if (lamps != 255) return;
    ZRFparm& dryer = P("Options.EnableDryer");
    // Read once, before the dryer is overwritten, because both new values come from it: 1 gives
    // dryer only, 2 lamps only, 3 both. Afterwards the lamps hold 0 or 1, so another call returns
    // at the check above.
    const int was = dryer;
    lamps = was >= 2 ? 1 : 0;
    dryer = was == 1 || was == 3 ? 1 : 0;
}

void SetWinderTypes(int model) {
    ZRFparm& winder = P("Motion.Winder.Type");
    ZRFparm& unwinder = P("Motion.Unwinder.Type");
    if (model::kVq4_16Config.Has(model)) {
        const int wide = P("Motion.Carriage.PrintingWidth").Value() > kWideMachine ? 1 : 0;
        // Only 255 is replaced, so a type already chosen survives later boots.
        if (unwinder == 255) unwinder = wide;
        if (winder == 255) winder = wide;
        return;
    }
    // No wide-roll variant: neither winder nor unwinder takes the wide type.
    winder = 0;
    unwinder = 0;
}

// A menu index is never negative: a stored setting below the first step shows the first entry.
void SetWasherIndexes() {
    // Steps of 10 start at entry 0: a flow of 30 gives 3 - 1 = 2, and 5 would give -1 but is held
    // at 0.
    ZRFparm::ById(parm::kWasherWaterFlowIndex) =
        std::max(0, static_cast<int>(ZRFparm::ById(parm::kWasherWaterFlow)) / 10 - 1);
    ZRFparm::ById(parm::kWasherBrushSpeedIndex) =
        std::max(0, static_cast<int>(ZRFparm::ById(parm::kWasherBrushSpeed)) / 10 - 1);
    // Steps of 50 with nothing taken off: below 50 is entry 0, and 100 is entry 2.
    ZRFparm::ById(parm::kBladeCleaningIndex) =
        std::max(0, static_cast<int>(ZRFparm::ById(parm::kBladeCleaningFrequency)) / 50);
}

}  // namespace boot
