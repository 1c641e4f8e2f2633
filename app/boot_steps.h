#pragma once
// The steps of the boot thread that set parameters and options: the diagnosis options of the command
// line, the first-start rule, the corrections of the parameters for the printer model, the print area,
// the display offset of the head height, the migration of the dryer and IR-lamp options, the winder
// types and the washer's menu indexes. Each works on the parameter store as it stands.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os {
class Clock;
}

namespace boot {

// The run's command line: "-simulator" (or a program path holding "VQKsimulator") adds the simulator's
// options, "-test_pmu" those of the pressure unit's test on a VQ3; both may apply, in that order.
struct RunOptions {
    std::string commandLine;
    bool simulator = false;
    bool testPmu = false;
};
RunOptions RewriteCommandLine(std::string commandLine, std::string_view programPath);
// The printer model: in the simulator only the stored "Settings.Simulator.Model" (none or not a model:
// 0), else the last model-table row whose option the command line holds.
int8_t SelectModel(std::string_view commandLine, bool simulator, const char* storedSimulatorModel);

struct DiagnosisOptions {
    uint8_t dumpSourceMask = 0;  // "-dump_source=all": 255; "-dump_source=N" (0 … 7): 1 << N
    bool dumpRawData = false;    // "-dump_rawripdata"
    uint8_t dumpSwathe = 0;      // "-dump_swathe": 1; "-dump_swathe=N": N
    bool noMotion = false, noInkSupply = false, noCtrl = false, noHeads = false;
    std::vector<std::string> logLines;  // in the order of the options
};
// The options as substrings of the command line.
DiagnosisOptions ParseDiagnosis(std::string_view commandLine);

// "HeadsLayout.DGHsequence" := 1 when "Motion.par" does not exist (before the parameters are loaded).
void FirstStartRule();
// The stored language: a "Settings.LanguageString" that names no language is reset to its default; the
// language index to apply.
int StoredLanguage();
// The model's corrections: model 8 gets the carriage resolution 6000, models 7 and 9 the vacuum type 1,
// models 7, 8, 9, 10, 11 and 14 no pressure roll, a widener of 2 becomes 0 but on models 12 and 13, and
// with `testPmu` the eight channels' ink loading is disabled.
void ApplyModelCorrections(int model, bool testPmu);
// Models 0 to 3 drive physical head controllers unless "-vh" is given.
bool VirtualHeadControllers(int model, std::string_view commandLine);
// The head-controller programs run with the large switch on models 5, 6 and 10 to 14, and on model 3
// where its head controllers are virtual.
bool LargeControllerSwitch(int model, bool virtualHeads);
// After the run's end with loop code 5: while `connected` holds, it is asked again every 100 ms of
// `clock`, at most 5 s; the dryer program then has had its time to leave.
void WaitWhileLinked(os::Clock& clock, const std::function<bool()>& connected);
// The print start and width ranges from the printing width; a width of 0 or beyond the machine ends at
// the machine's edge, a start beyond it leaves 10 mm.
void ApplyPrintArea();
// Where the print area ends: print start + print width.
double PrintEnd();
// Parameter 181 is shown with "Motion.CarriageHeight.OffsetMM" added.
void ApplyHeadHeightOffset();
// Lamps and dryer of an older parameter set (IR lamps 255, never set): lamps := dryer ≥ 2; dryer :=
// dryer is 1 or 3.
void MigrateDryerAndLamps();
// Winder types of the model: models 10, 11 and 14 take the width's type where still 255; on the others
// both types are 0.
void SetWinderTypes(int model);
// The washer's menu indexes from its settings.
void SetWasherIndexes();

}  // namespace boot
