/*
 * Gives the operator pages one access point to the running application. Queries copy values from
 * machine control, the print engine, the head link and the stored data into plain result
 * structures, and commands are passed on to the same objects. The engine, the print-job control
 * and the head link can be absent, so their pointers are fetched on each call and a null one leads
 * to an empty result or to no action. Live values are largely atomics loaded one after another, so
 * the fields of one result can stem from slightly different moments.
 */
#include "app/adapters/kfw_printer.h"
#include <bit>

#include <algorithm>
#include <ctime>

#include "app/adapters/kfw_test_print.h"
#include "app/kfw_app.h"
#include "devices/ktb/ktb184.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/machine_settings.h"
#include "machine/control/model_vqk20.h"
#include "machine/control/supervision.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/units/ink_pressure.h"
#include "machine/units/ink_pumps.h"
#include "oslayer/time/clock.h"
#include "oslayer/time/system_time.h"
#include "pages/kit/warning_line.h"
#include "printing/engine/print_engine.h"

namespace {

constexpr int32_t kChannelDisabled = 259;  // the settings' switch of the first channel

// The pages name the warning bits of machine control's warnings word.
static_assert(warnings::kMediaEnd == MachineControl::kFlagMediaEnd);

// The print-mode choice parameter.
constexpr double kMetresPerInch = 0.0254;
// The wiper's drive counts one of its steps as one count.
constexpr int32_t kWiperStep = 1;
constexpr int kWiperMoveTimeoutMs = 30000;

// Guards the per-head setters, which take column and row from the caller. Both count from zero, so
// the table sizes themselves are already outside.
bool InHeadTable(int column, int row) {
    return column >= 0 && column < printer::HeadTables::kColumns && row >= 0 &&
           row < printer::HeadTables::kRows;
}

// Building a std::string from a null pointer is undefined behaviour, so texts that may not be set
// yet pass through here and become empty.
std::string OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

// The start time is kept in whole seconds, because CurrentJob compares it with the start times of
// the job records.
KfwPrinter::KfwPrinter(KfwApp& app) : app_(app), started_(static_cast<int64_t>(std::time(nullptr))) {}

int KfwPrinter::Model() const {
    return app_.Model().id;
}

int64_t KfwPrinter::Status(status::Id id) const {
    return app_.Control().GetStatus(id);
}

int32_t KfwPrinter::MachineState() const {
    // A machine whose control was lost to a fieldbus error is in the error status, whatever it was.
    return app_.Control().ControlLost() ? ST_ERROR : app_.Status().Get();
}

bool KfwPrinter::RemoteMode() const {
    return app_.Control().IsRemoteMode();
}

int32_t KfwPrinter::JobState() const {
    return app_.JobState().load();
}

// Without an engine the result keeps its defaults, so callers should look at the present field
// before they use the rest.
printer::EngineState KfwPrinter::Engine() const {
    const PrintEngine* engine = app_.Engine();
    if (engine == nullptr) return {};
    // The label is taken once as a copy, so the job name, mode, width and resolution below belong
    // together even if the engine moves on to another job meanwhile.
    const JobLabel label = engine->Label();
    PrintJobControl* job = app_.PrintJob();
    // The width is converted from dots to metres: 12000 dots at 600 per inch give 12000 * 0.0254 /
    // 600 = 0.508 m. A resolution of zero gives a width of 0 instead of a division by zero. The
    // speed comes from print-job control, not from the engine, and is 0 while there is none.
    return {
        .present = true,
        .jobFlags = engine->JobFlags(),
        .receivedLines = engine->ReceivedLines(),
        .height = engine->Height(),
        .printedSwathes = engine->PrintedSwathes(),
        .totalSwathes = engine->TotalSwathes(),
        .bufferFill = engine->GetPrintProgress(),
        .jobName = label.name,
        .printMode = label.mode,
        .printWidthMetres = label.xResolution > 0 ? label.printWidth * kMetresPerInch / label.xResolution : 0,
        .metres = engine->MetresPrinted(),
        .speed = job != nullptr ? job->Stats().productionSpeed.load() : 0};
}

printer::MotionState KfwPrinter::Motion() const {
    MachineControl& control = app_.Control();
    return {.ready = control.MachineControlReady.load(),
            .starting = control.Lifecycle().InitializationRunning.load(),
            .controlStarted = control.Lifecycle().Started(),
            .progress = control.Lifecycle().ProgressText()};
}

printer::HeadsState KfwPrinter::Heads() const {
    const HeadLink* heads = app_.Heads();
    if (heads == nullptr) return {};
    // The state is cast by number, so the values of HeadLinkState must stay the same as those the
    // head link returns.
    return {.present = true,
            .state = static_cast<printer::HeadLinkState>(heads->State()),
            .progress = heads->ProgressText()};
}

printer::Warnings KfwPrinter::CurrentWarnings() const {
    MachineControl& control = app_.Control();
    const MachineLifecycle& life = control.Lifecycle();
    return {.word = control.machineFlags.load(),
            .ignored = life.IgnoredWarnings.load(),
            .ignorable = life.IgnorableWarnings.load(),
            .blocking = life.BlockingWarnings.load(),
            .foldLatched = control.foldReported.load()};
}

printer::Activity KfwPrinter::CurrentActivity() const {
    Supervision& supervision = app_.Control().Supervisor();
    PrintJobControl* job = app_.PrintJob();
    // Spitting can come from the supervision or from the print job itself, and either one counts.
    // Without print-job control the supervision's flag decides alone.
    const bool jobSpitting = job != nullptr && job->Markers().spittingBusy.load();
    return {.spitting = supervision.spitting.load() || jobSpitting,
            .recirculation = supervision.recirculation.load(),
            .cleaning = app_.CleaningRunning()};
}

std::array<printer::InkChannel, printer::kInkChannels> KfwPrinter::InkChannels() const {
    MachineControl& control = app_.Control();
    const int colours = static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value());
    // Cleaning is one state for the whole machine, read once here, so all the channels show the
    // same value.
    const bool cleaning = app_.CleaningRunning();
    std::array<printer::InkChannel, printer::kInkChannels> channels{};
    // The loop runs over the full channel array, also past the number of colours. The reports, the
    // valve array and the parameters must therefore cover kInkChannels entries, even on a machine
    // with fewer inks.
    for (int c = 0; c < printer::kInkChannels; ++c) {
        printer::InkChannel& ink = channels[static_cast<size_t>(c)];
        // Channels at or above the colour count are unused whatever the application says. With 4
        // colours, channel 4 is already out and InkChannelInUse is not asked.
        ink.inUse = c < colours && app_.InkChannelInUse(c);
        ink.colour = static_cast<int>(ZRFparm::ById(parm::kColourIndex + c).Value());
        ink.alarms = control.Settings().Report(c).alarms.load();
        // The valve value is the open state, so zero reads as closed.
        ink.closed = control.Plotter().inkSupply.channelValve[static_cast<size_t>(c)].load() == 0;
        // The switches have consecutive parameter ids from 259, so channel 3 reads parameter 262.
        // Any nonzero value disables the channel.
        ink.disabled = !ZRFparm::ById(kChannelDisabled + c).IsZero();
        ink.cleaning = cleaning;
    }
    return channels;
}

bool KfwPrinter::EnvironmentValid() const {
    return app_.Control().Settings().EnvironmentValid();
}

// Joins the safety block's states with those of the external devices. Units are matched by index:
// unit k of the result takes the flags and emergency texts of external device k and entry k of the
// failure texts.
printer::SafetyState KfwPrinter::Safety() const {
    const PLOTTER& plotter = app_.Control().Plotter();
    const SafetyBlock& block = plotter.safety;
    printer::SafetyState safety;
    // Read from the configuration, not from the device's handle, which a restart of machine control
    // releases on its own thread.
    safety.controller =
        model::kVqk20Config.Has(Model()) && !ZRFparm::Find("Devices.Enable.SafetyPLC").IsZero();
    safety.restartEnabled = block.restartEnabled.load() != 0;
    safety.busOk = block.zudedUdovStatus.load() != 0;
    safety.operational = block.operational.load() != 0;
    safety.externalFailure = block.externalFailure.load() != 0;
    // The table pointer is loaded once, so the null test and the reads in the loop use the same
    // table even if another one is set meanwhile.
    const std::array<const char*, 8>* failureTexts = block.unitFailureTexts.load();
    for (size_t unit = 0; unit < safety.units.size(); ++unit) {
        const ExternalDevice& device = plotter.externalDevices[unit];
        safety.units[unit].flags = device.flags.load();
        // The result's array decides how many texts are asked for, and a null answer becomes an
        // empty string.
        for (size_t k = 0; k < safety.units[unit].emergencyTexts.size(); ++k)
            safety.units[unit].emergencyTexts[k] = OrEmpty(device.EmergencyText(static_cast<int>(k)));
        // The table has eight entries, so a unit beyond them, or any unit while no table is set,
        // keeps an empty failure text.
        if (failureTexts != nullptr && unit < failureTexts->size())
            safety.unitFailureTexts[unit] = OrEmpty((*failureTexts)[unit]);
    }
    safety.teachRequired = block.zudedUdovTeachRequired.load() != 0;
    safety.version = plotter.vqk.safetyVersion.load();
    safety.coversText = OrEmpty(block.coverHaltText.load());
    safety.rollCoverText = OrEmpty(block.coverStopText.load());
    return safety;
}

// Returns the live flag itself, so RequestSet and SetRequest work on the same atomic. A channel
// outside the array gives null, which reads as not set and makes a write do nothing.
std::atomic<uint8_t>* KfwPrinter::ForceLoadingFlag(int channel) const {
    auto& flags = app_.Control().Plotter().inkSupply.forceLoading;
    return channel >= 0 && static_cast<size_t>(channel) < flags.size() ? &flags[static_cast<size_t>(channel)]
                                                                       : nullptr;
}

// Gives null when there is no fill-up unit or the channel is out of range. The pointer leads into
// the unit, and RequestSet and SetRequest use it at once and do not keep it.
std::atomic<uint8_t>* KfwPrinter::FillUpFlag(int channel) const {
    InkFillUp* fillUp = app_.Control().Devices().FillUp();
    if (fillUp == nullptr || channel < 0 || channel >= InkFillUp::kChannels) return nullptr;
    return &fillUp->Request(channel).requested;
}

// The index counts for ForceLoading and FillUp; the other requests ignore it. The switch has no
// default, so a compiler that checks enum switches can report a new request without a case. The
// return after it serves values outside the enum.
bool KfwPrinter::RequestSet(printer::Request request, int index) const {
    switch (request) {
        case printer::Request::PowerOffAllowed:
            return app_.Control().panel.powerOffAllowed.load();
        case printer::Request::PowerOffRequest:
            return app_.Control().PowerOffRequest().load() != 0;
        case printer::Request::BladeCleaning: {
            PrintJobControl* job = app_.PrintJob();
            return job != nullptr && job->Markers().bladeCleaningRequest.load();
        }
        case printer::Request::ForceLoading: {
            const std::atomic<uint8_t>* flag = ForceLoadingFlag(index);
            return flag != nullptr && flag->load() != 0;
        }
        case printer::Request::ZDurabilityTest:
            return app_.Control().Plotter().zAxis.durabilityRequest.load() != 0;
        case printer::Request::FillUp: {
            const std::atomic<uint8_t>* flag = FillUpFlag(index);
            return flag != nullptr && flag->load() != 0;
        }
        case printer::Request::InkPageShown:
            return app_.Control().panel.inkPageShown.load();
        case printer::Request::PmuCalibrating:
            return app_.Control().Plotter().pmuCalibration.calibrating.load() != 0;
    }
    return false;
}

// The counterpart of RequestSet: each case writes the flag that RequestSet reads for the same
// request, so the two switches must change together. Storing the flag is all that happens here;
// acting on it is left to the code that watches it.
void KfwPrinter::SetRequest(printer::Request request, int index, bool on) {
    switch (request) {
        case printer::Request::PowerOffAllowed:
            app_.Control().panel.powerOffAllowed = on;
            break;
        case printer::Request::PowerOffRequest:
            app_.Control().PowerOffRequest() = on ? 1 : 0;
            break;
        case printer::Request::BladeCleaning:
            // Without print-job control the request is lost, not kept for later, and RequestSet
            // goes on answering false.
            if (PrintJobControl* job = app_.PrintJob()) job->Markers().bladeCleaningRequest = on;
            break;
        case printer::Request::ForceLoading:
            if (std::atomic<uint8_t>* flag = ForceLoadingFlag(index)) *flag = on ? 1 : 0;
            break;
        case printer::Request::ZDurabilityTest:
            app_.Control().Plotter().zAxis.durabilityRequest = on ? 1 : 0;
            break;
        case printer::Request::FillUp:
            if (std::atomic<uint8_t>* flag = FillUpFlag(index)) *flag = on ? 1 : 0;
            break;
        case printer::Request::InkPageShown:
            app_.Control().panel.inkPageShown = on;
            break;
        case printer::Request::PmuCalibrating:
            app_.Control().Plotter().pmuCalibration.calibrating = on ? 1 : 0;
            break;
    }
}

std::vector<PrintJobRecord> KfwPrinter::Jobs(bool validOnly) const {
    return app_.Data().GetPrintJobs(validOnly);
}

// Returns the last job record if it belongs to this run of the program. A job that started before
// started_ is left over from an earlier run: with started_ at 1000, a last record from 990 gives
// nothing, while one from 1000 or later is returned. This relies on the records coming in the
// order of their start.
std::optional<PrintJobRecord> KfwPrinter::CurrentJob() const {
    // With false the list is not limited to valid records, so a job that is not marked valid can
    // still be the current one.
    std::vector<PrintJobRecord> jobs = app_.Data().GetPrintJobs(false);
    if (jobs.empty() || jobs.back().startTime < started_) return std::nullopt;
    // An element of a vector is not moved out by the return itself, so without std::move the whole
    // record would be copied. The vector is local and is dropped right after.
    return std::move(jobs.back());
}

std::vector<InkUsageRecord> KfwPrinter::InkUsage() const {
    return app_.Data().InkUsage();
}

MachineCounters KfwPrinter::Counters() const {
    return app_.Data().Counters();
}

MachineInfo KfwPrinter::Info() const {
    return app_.Data().Info();
}

std::vector<HeadRecord> KfwPrinter::HeadsHistory() const {
    return app_.Data().Heads();
}

std::vector<EventLogEntry> KfwPrinter::Events() const {
    return app_.ReadEvents();
}

std::vector<printer::InstalledHead> KfwPrinter::InstalledHeads() const {
    const HeadLink* heads = app_.Heads();
    std::vector<printer::InstalledHead> installed;
    if (heads == nullptr) return installed;
    // The head link counts differently from the pages: a page column is a row of the link, and a
    // page row is a position in it. That is why the column runs to kRows and the row to
    // kPositions. A record with serial 0 marks an empty place and is skipped.
    for (int column = 0; column < HeadLink::kRows; ++column)
        for (int row = 0; row < HeadLink::kPositions; ++row)
            if (HeadRecord record = heads->HeadRecordAt(column, row); record.serial != 0)
                installed.push_back({column, row, std::move(record)});
    return installed;
}

EventLog::CodeTable KfwPrinter::EventCodes() const {
    return app_.GetEventLog().Codes();
}

std::vector<EnvLogDay> KfwPrinter::EnvironmentDays() const {
    return app_.Data().LoadEnvLog();
}

// Reads the same channel report as InkChannels. A column outside the range has no alarms, so a
// page can ask for more columns than there are channels.
uint32_t KfwPrinter::ColumnAlarms(int column) const {
    if (column < 0 || column >= MachineSettings::kChannels) return 0;
    return app_.Control().Settings().Report(column).alarms.load();
}

std::string KfwPrinter::StatusLine() const {
    const PrintEngine* engine = app_.Engine();
    // The engine composes the text, so without one the line is empty.
    if (engine == nullptr) return {};
    // While an error waits for the operator, the web reads why nothing prints.
    const int32_t reported =
        ReportedStatus(MachineState(), app_.Control().Executor().PendingError().has_value());
    return engine->MachineStatusText(reported, RemoteMode(), engine->MetresPrinted(), 0);
}

std::string KfwPrinter::PrintModeName(uint32_t code) const {
    const PrintEngine* engine = app_.Engine();
    return engine != nullptr ? engine->PrintModeName(code) : std::string();
}

printer::HeadGeometry KfwPrinter::HeadLayout() const {
    const HeadLink* heads = app_.Heads();
    // The head link's own row count comes first. Without a link the count is worked out from the
    // layout parameters, as ApplyHeadsLayout does: 4 colours with 2 heads each give 8 columns.
    const int columns = heads != nullptr
                            ? heads->HeadRows()
                            : static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value()) *
                                  static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfHeads").Value());
    return {.columns = columns, .groupSize = model::HeadGroupSize(Model())};
}

bool KfwPrinter::DualXCheckRunning() const {
    return app_.Control().Settings().dualEncoderRun.load();
}

bool KfwPrinter::RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) {
    // Waiting is a flag bit within the command number, so command numbers must leave that bit
    // free. The inner parentheses are needed, because the conditional operator binds more loosely
    // than the OR and would otherwise take the whole OR as its condition.
    return CTRL_Command(command | (wait ? kCommandWait : 0), CommandArgs(arguments)) != 0;
}

bool KfwPrinter::WaitCommand(int command, int seconds) {
    return CTRL_WaitCommand(command, seconds) != 0;
}

void KfwPrinter::RequestAbort() {
    app_.AbortJob();
}

void KfwPrinter::RequestInitialization() {
    // The status is set before the start, so a status that the initialization sets itself is not
    // overwritten by this one.
    app_.SetStatus(ST_INITIALIZING);
    app_.Control().Lifecycle().StartInitialization();
}

void KfwPrinter::EnterLocalMode(bool wait) {
    app_.Control().EnterLocalMode(wait);
}

// Pressing takes the machine out of remote mode, sets the emergency status, switches the X power
// off, ends a test draw and takes the heads down where the model needs it. Releasing does not
// resume anything: it brings those heads up again, resets the error event and leaves the machine
// asking for a new initialization.
void KfwPrinter::EmergencyChanged(bool pressed) {
    MachineControl& control = app_.Control();
    // The heads of the legacy-unit models lose their power with the emergency stop.
    HeadLink* heads = model::kLegacyUnits.Has(Model()) ? app_.Heads() : nullptr;
    if (pressed) {
        // The call does not wait for the mode change, so the steps below, such as switching off
        // the X power, are not held up by it.
        control.EnterLocalMode(false);
        app_.SetStatus(ST_EMERGENCY);
        control.HandleError(nullptr);
        control.SetOutput(output::kXPower, 0);
        app_.RunTestDraw(0);
        if (heads != nullptr) heads->HEAD_Lifecycle(0);
        return;
    }
    if (heads != nullptr) heads->HEAD_Lifecycle(1);
    control.Executor().ResetErrorEvent();
    app_.SetStatus(ST_INIT_REQUIRED);
}

void KfwPrinter::SetWarning(uint32_t bits, bool on) {
    SetFlagBits(app_.Control().machineFlags, bits, on);
}

// Changes the mask of ignored warnings and not the warnings themselves. CurrentWarnings goes on
// giving the full word next to the mask, and its reader has to combine the two.
void KfwPrinter::IgnoreWarning(uint32_t bits, bool ignore) {
    SetFlagBits(app_.Control().Lifecycle().IgnoredWarnings, bits, ignore);
}

printer::Readings KfwPrinter::Measured() const {
    const PLOTTER& plotter = app_.Control().Plotter();
    // Fields without a source keep their defaults: the print buffer without an engine, and the
    // vacuum plate steps on models outside kVq4_16Config.
    printer::Readings readings;
    readings.pressureRollTemperature = plotter.mediaFeed.rollTemperature.load();
    readings.pressureRollWarnings = app_.Control().Lifecycle().StatusPageWarningMask.load();
    // The cast drops a fraction, so 41.9 would be shown as 41.
    readings.beltHeaterTemperature = static_cast<int32_t>(plotter.vqk.beltHeaterTemperature.Value());
    readings.mediaCounter = app_.MediaMetres();
    if (const PrintEngine* engine = app_.Engine()) readings.printBuffer = engine->GetPrintProgress();
    readings.pressureRollMode = plotter.legacy.pressureRollMode.load();
    readings.washerUp = plotter.washer.inputs[0];
    if (model::kVq4_16Config.Has(Model())) readings.vacuumPlateSteps = plotter.vq4.vacuumLevels;
    const DryerLink& dryer = plotter.dryerLink;
    readings.dryerPower = dryer.power.Get() != 0;
    readings.dryerFault = dryer.fault.Get();
    // One index serves both dryer arrays, so each must have an entry for every zone the page
    // shows.
    for (size_t k = 0; k < printer::Readings::kZones; ++k) {
        readings.dryerZoneTemperatures[k] = dryer.temperatures[k].Get();
        readings.dryerZoneSetPoints[k] = dryer.setPoints[k].Get();
    }
    return readings;
}

// Running and paused come from different places and do not depend on each other. Paused means that
// a pause reason is set, which ContinueTestPrint clears.
printer::TestPrintState KfwPrinter::TestPrint() const {
    const KfwTestPrinting* test = app_.TestPrinting();
    return {.running = test != nullptr && test->runner.Running(),
            .paused = app_.Control().panel.pauseReason.load() != 0};
}

void KfwPrinter::TeachSafetyBus() {
    MachineControl& control = app_.Control();
    ZRFdrv* safety = control.Plotter().safetyPlcDrv;
    // The request is dropped without notice if there is no safety driver, if machine control has
    // not started or if the machine is still booting. The caller gets no answer, so a page has to
    // watch the teach state that Safety returns.
    if (safety == nullptr || !control.Lifecycle().Started() || MachineState() == ST_BOOTING) return;
    safety->SetConfigValues("Teach", {});
}

void KfwPrinter::RaiseError(int code) {
    app_.RaiseError(code);
}

void KfwPrinter::EndTestPrint() {
    app_.RunTestDraw(0);
}

void KfwPrinter::ContinueTestPrint() {
    MachineControl& control = app_.Control();
    // Continuing applies to a machine in local mode. If it is already remote, the call returns and
    // leaves the pause reason as it is.
    if (control.IsRemoteMode()) return;
    // Remote mode is entered before the pause reason is cleared, so code that waits for the reason
    // to go does not carry on ahead of the mode change.
    control.EnterRemoteMode();
    control.panel.pauseReason = 0;
}

printer::MediaState KfwPrinter::Media() const {
    const MediaStore& store = app_.Media();
    return {store.CurrentName(), store.Current(), store.Names()};
}

printer::Identity KfwPrinter::MachineIdentity() const {
    // The RIP ports tell the same model name and System ID.
    KfwRipHost rip(app_);
    // The catalogue can be missing, and the dryer kind is then reported as 0.
    const ParameterCatalogue* catalogue = app_.Catalogue();
    return {.modelName = rip.ModelName(),
            .modelOptions = app_.Control().Lifecycle().ModelVariantText(),
            .systemId = rip.SystemId(),
            .dryerKind = catalogue != nullptr ? catalogue->GetDryerType() : 0,
            .versions = app_.versions.Entries()};
}

bool KfwPrinter::SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) {
    // What the fields hold, also in memory: the text shown is the text saved.
    app_.Data().UpdateInfo([&](MachineInfo& info) {
        // Longer text is cut to the field length and shorter text is kept whole. With a length of
        // 20, an input of 25 characters would lose its last 5.
        info.manufacturingId = manufacturingId.substr(0, printer::kIdentityFieldLength);
        info.orderNumber = orderNumber.substr(0, printer::kIdentityFieldLength);
    });
    // The values in memory have changed by now, whether or not saving works. A false result
    // therefore means that the new text is in use but not stored.
    return app_.Data().SaveInfo();
}

bool KfwPrinter::SetInstallationDate(int32_t date) {
    app_.Data().UpdateInfo([date](MachineInfo& info) { info.installationDate = date; });
    return app_.Data().SaveInfo();
}

bool KfwPrinter::ResetCounters(printer::CounterSet counters) {
    // ClearCounters gets the live counters and the chosen set, so the choice of what goes to zero
    // is made there. As with the machine info, memory changes first and the result tells about the
    // saving.
    app_.Data().UpdateCounters([counters](MachineCounters& c) { printer::ClearCounters(c, counters); });
    return app_.Data().SaveCounters();
}

bool KfwPrinter::WriteBackup(const std::filesystem::path& file) {
    const std::unique_ptr<ParametersBackup> image = app_.AppCreateBackup();
    // A missing image ends the call before the file is touched. The image is owned here and freed
    // on return, after it has been written.
    return image != nullptr && ZRFapp::WriteBackup(file, *image);
}

bool KfwPrinter::RestoreBackup(const std::filesystem::path& file) {
    std::string error;
    // The caller learns just that the restore failed; the reason goes to the log.
    if (app_.AppRestoreBackup(file, {}, error)) return true;
    LogPrintf(GetLog(), 0, "Restore of %s failed: %s", file.string().c_str(), error.c_str());
    return false;
}

bool KfwPrinter::SaveEventCodes(const EventLog::CodeTable& codes) {
    // SaveCodes reports success as 0, which is turned into true here.
    return app_.GetEventLog().SaveCodes(codes) == 0;
}

void KfwPrinter::ScanWaveforms() {
    app_.ScanWaveforms(false);
}

// Sends one waveform to each head of a column, with the ink colour set for that column. The
// results of the single downloads are not collected; DownloadHeadWaveform serves one head and
// returns its result.
void KfwPrinter::DownloadWaveform(int column, const std::string& name) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr || column < 0 || column >= HeadLink::kRows) return;
    // The clamp keeps the loop within the head link's positions whatever the parameter says. A
    // value of 0 or less downloads nothing.
    const int rows = std::clamp(parm::Int(parm::kHeadsPerColor), 0, HeadLink::kPositions);
    // The heads take a waveform for an ink with its colour: with colour 0 (none) they take nothing.
    const int colour = static_cast<int>(ZRFparm::ById(parm::kColourIndex + column).Value());
    for (int row = 0; row < rows; ++row) heads->HEAD_DownloadWaveform(column, row, name, colour, false);
}

void KfwPrinter::ApplyAutoCleaning() {
    const PrintEngine* engine = app_.Engine();
    PrintJobControl* job = app_.PrintJob();
    // The interval is written into the job that print-job control holds, so with an idle job there
    // is nothing to change and the call returns.
    if (engine == nullptr || job == nullptr || JobState() == JOB_IDLE) return;
    // The engine works out the interval from its present settings, and print-job control takes
    // over the number without a restart of the job.
    job->Job().cleaningInterval = engine->ComputeShadedSwathes();
}

bool KfwPrinter::CheckDualXEncoders() {
    return app_.Control().Settings().CheckDualXEncoders();
}

void KfwPrinter::StopDualXCheck() {
    // Clears the flag that DualXCheckRunning reads and returns at once, without waiting for the
    // check to end.
    app_.Control().Settings().dualEncoderRun = false;
}

int KfwPrinter::LoadMedia(const std::string& name) {
    return app_.Media().Load(name);
}

bool KfwPrinter::SaveMedia(const std::string& name) {
    return app_.Media().Save(name);
}

bool KfwPrinter::NewMedia(const std::string& name) {
    return app_.Media().Create(name);
}

bool KfwPrinter::DeleteMedia() {
    return app_.Media().DeleteCurrent();
}

printer::ProgramOptions KfwPrinter::Options() const {
    const ControlOptions& options = app_.Control().Options();
    return {.simulator = app_.simulator, .testPmu = options.testPmu, .uv = options.uv};
}

int KfwPrinter::AccessLevel() const {
    return app_.accounts.CurrentLevel();
}

printer::Mechanics KfwPrinter::MechanicsState() const {
    MachineControl& control = app_.Control();
    const PLOTTER& plotter = control.Plotter();
    printer::Mechanics mechanics;
    // Each speed step has two entries, one per value of the second argument. Entry 5 is step 5 / 2
    // = 2 with true, and entry 4 is step 2 with false, so the page must lay out its table in the
    // same order.
    for (size_t entry = 0; entry < 2 * MachineSettings::kSpeedSteps; ++entry)
        mechanics.calibration[entry] =
            control.Settings().Calibration(static_cast<int>(entry / 2), entry % 2 != 0);
    mechanics.winderAuto = plotter.rolls[PLOTTER::kWinder].autoMode.load() != 0;
    mechanics.unwinderAuto = plotter.rolls[PLOTTER::kUnwinder].autoMode.load() != 0;
    ZRFdrv* wiper = plotter.wiperDrv;
    mechanics.wiperDrive = wiper != nullptr;
    mechanics.wiperPosition = plotter.wiperIo.position.load();
    mechanics.wiperStep = kWiperStep;
    mechanics.wiperJogSpeed = plotter.wiper.jogSpeed.load();
    // A command state of -1 stands for a failed axis, as in WiperMove. The null test comes first
    // because the wiper drive can be absent, and an absent drive counts as no fault.
    mechanics.wiperFault = wiper != nullptr && wiper->CommandState(plotter.wiperAxisIndex) == -1;
    return mechanics;
}

// Maps a sensor to its input inside the plotter. The pointer is not const although the method is,
// because ScaleDiameter changes the input through it. A value outside the enum gives null, which
// DiameterRaw turns into 0 and ScaleDiameter into no action.
ZRFai* KfwPrinter::DiameterInput(printer::DiameterSensor sensor) const {
    PLOTTER& plotter = app_.Control().Plotter();
    switch (sensor) {
        case printer::DiameterSensor::Unwinder:
            return &plotter.rolls[PLOTTER::kUnwinder].diameter;
        case printer::DiameterSensor::Winder:
            return &plotter.rolls[PLOTTER::kWinder].diameter;
        case printer::DiameterSensor::Unwinder1000:
            return &plotter.vq4.unwinderDiameters[0];
        case printer::DiameterSensor::Unwinder500:
            return &plotter.vq4.unwinderDiameters[1];
    }
    return nullptr;
}

int32_t KfwPrinter::DiameterRaw(printer::DiameterSensor sensor) const {
    const ZRFai* input = DiameterInput(sensor);
    return input != nullptr ? input->Raw() : 0;
}

// Sets the scale from two points, each a raw reading with its diameter. The diameters are cut to
// whole numbers, so 99.7 goes in as 99.
void KfwPrinter::ScaleDiameter(printer::DiameterSensor sensor, int32_t raw1, double value1, int32_t raw2,
                               double value2) {
    if (ZRFai* input = DiameterInput(sensor))
        input->SetScale(raw1, static_cast<int>(value1), raw2, static_cast<int>(value2));
}

// Returns -1 both without an engine and when the chosen mode is not listed, because 0 is a speed
// class of its own.
int KfwPrinter::ChosenSpeedClass() const {
    const PrintEngine* engine = app_.Engine();
    if (engine == nullptr) return -1;
    const auto mode = engine->ListedMode(static_cast<int>(ZRFparm::ById(parm::kPrintMode)));
    return mode ? static_cast<int>(mode->speed) : -1;
}

void KfwPrinter::RestartMachineControl() {
    app_.Control().Lifecycle().Lifecycle(2);
}

void KfwPrinter::RebuildPrintModes() {
    if (PrintEngine* engine = app_.Engine()) {
        ParameterCatalogue* catalogue = app_.Catalogue();
        // The lists are rebuilt even without a catalogue; the engine then gets a null pointer in
        // place of the parameter lists.
        engine->BuildPrintModeLists(catalogue != nullptr ? &catalogue->lists() : nullptr);
    }
}

bool KfwPrinter::CalibrateCarriageSpeed() {
    MachineSettings& settings = app_.Control().Settings();
    // The stored calibration is cleared before the run starts, so the earlier values are gone even
    // if the run fails.
    settings.ClearCalibration();
    return settings.CalibrateCarriageSpeed();
}

bool KfwPrinter::AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) {
    return app_.Control().Settings().AdvanceCalibration(entry, from, to);
}

// Starts and stops the jog through the same call, depending on the flag. The result says that a
// wiper drive exists, not that the jog succeeded.
bool KfwPrinter::WiperJog(bool on, int32_t speed) {
    PLOTTER& plotter = app_.Control().Plotter();
    if (plotter.wiperDrv == nullptr) return false;
    plotter.wiperDrv->Jog(plotter.wiperAxisIndex, on, 0, speed, kKeep, kKeep);
    return true;
}

// Blocks the calling thread while the wiper moves, with a limit of 30 seconds for the wait.
// Success needs both a wait that ended with 0 and an axis that is not in the failed state, since
// the end of the wait alone does not tell that the axis is in order.
bool KfwPrinter::WiperMove(int32_t position, int32_t speed) {
    PLOTTER& plotter = app_.Control().Plotter();
    ZRFdrv* wiper = plotter.wiperDrv;
    if (wiper == nullptr) return false;
    const int waited = plotter.MoveAndWait(kWiperMoveTimeoutMs, wiper, plotter.wiperAxisIndex, 0, position,
                                           speed, kKeep, kKeep, kKeep);
    return waited == 0 && wiper->CommandState(plotter.wiperAxisIndex) != -1;
}

void KfwPrinter::WiperRoundUp(int32_t value) {
    if (ZRFdrv* wiper = app_.Control().Plotter().wiperDrv) wiper->SetConfig("EncoderRoundUp", value, 0);
}

// Fills two views of the heads: by controller and head for the live states and temperatures, and
// by column and row for the ports and installed heads. Without a head link the empty table is
// returned.
printer::HeadTables KfwPrinter::HeadTable() const {
    printer::HeadTables t;
    const HeadLink* heads = app_.Heads();
    if (heads == nullptr) return t;
    t.present = true;
    t.simulatedHeads = heads->SimulatedHeads();
    t.boardsUpdating = heads->BoardsUpdating();
    t.layoutChanged = heads->LayoutChanged();
    t.columns = heads->HeadRows();
    t.groupSize = heads->HeadGeometry().interleave;
    // The same two numbers index the table and address the head link, so the table's sizes must
    // fit the controllers and heads the link knows.
    for (int c = 0; c < printer::HeadTables::kControllers; ++c) {
        t.masks[c] = heads->ActiveHeads(c);
        for (int h = 0; h < printer::HeadTables::kHeads; ++h) {
            // The error word joins the present faults with the latched errors, so an error that
            // has passed stays visible as long as it is latched. A fault of 0x1 and a latched 0x4
            // show as 0x5.
            t.heads[c][h] = {
                .status = heads->HeadState(c, h),
                .errors = static_cast<uint32_t>(heads->HeadFaults(c, h) | heads->LatchedErrors(c, h)),
                .warnings = static_cast<uint32_t>(heads->HeadWarnings(c, h)),
                .encoder = heads->EncoderMonitor(c, h),
                .dataRate = heads->DataRate(c, h),
                .jobErrors = heads->JobErrors(c, h)};
            // The head link gives hundredths of a degree: 4235 becomes 42.35.
            t.temperatures[c][h] = static_cast<float>(heads->Temperature(c, h)) / 100.0f;
        }
    }
    for (int column = 0; column < printer::HeadTables::kColumns; ++column)
        for (int row = 0; row < printer::HeadTables::kRows; ++row) {
            t.ports[column][row] = heads->PortByte(column, row);
            const HeadRecord record = heads->HeadRecordAt(column, row);
            // A serial of 0 means an empty place, and its entry is left unset instead of holding a
            // blank record.
            if (record.serial != 0) t.installed[column][row] = record;
        }
    return t;
}

void KfwPrinter::HeadsLifecycle(printer::HeadsStep step) {
    // The step goes over as a plain number, so the values of HeadsStep must match those
    // HEAD_Lifecycle takes. EmergencyChanged uses the same call with 0 and 1 for heads down and
    // up.
    if (HeadLink* heads = app_.Heads()) heads->HEAD_Lifecycle(static_cast<int>(step));
}

void KfwPrinter::SetHeadMasks(const std::array<int32_t, printer::HeadTables::kControllers>& masks) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr) return;
    for (int c = 0; c < printer::HeadTables::kControllers; ++c) heads->SetActiveHeads(c, masks[c]);
}

void KfwPrinter::SetHeadsEnable(bool on) {
    if (HeadLink* heads = app_.Heads()) heads->ZRHC_SetHeadsEnable(on ? 1 : 0);
}

void KfwPrinter::SetEncoderMonitor(int32_t value) {
    if (HeadLink* heads = app_.Heads()) heads->ZRHC_SetEncoderMonitor(value);
}

// Returns 0 without a head link and for a controller out of range, so a 0 does not prove that the
// controller answered.
int32_t KfwPrinter::ControllerStatus(int controller) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr || controller < 0 || controller >= HeadLink::kControllers) return 0;
    return heads->ZRHC_GetStatus(controller);
}

void KfwPrinter::SetVoltageOffset(int column, int row, float value) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr || !InHeadTable(column, row)) return;
    heads->HEAD_SetVoltageOffset(column, row, value);
}

void KfwPrinter::SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr || !InHeadTable(column, row)) return;
    // Four floats of 4 bytes each fill the 16 bytes exactly; value k starts at byte 4 * k.
    std::array<uint8_t, 16> bytes{};
    for (size_t k = 0; k < values.size(); ++k) {
        // The float's bit pattern is sent lowest byte first. For 1.0 the word is 0x3F800000 and
        // the bytes are 00, 00, 80, 3F. Shifting instead of copying memory gives the same order on
        // any processor.
        const uint32_t word = std::bit_cast<uint32_t>(values[k]);
        for (size_t b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    heads->HEAD_SetSubVoltageOffsets(column, row, bytes);
}

// A return of 0 also covers a missing head link and a place outside the table, where nothing is
// sent.
int KfwPrinter::DownloadHeadWaveform(int column, int row, const std::string& inkName, int code, bool force) {
    HeadLink* heads = app_.Heads();
    if (heads == nullptr || !InHeadTable(column, row)) return 0;
    return heads->HEAD_DownloadWaveform(column, row, inkName, code, force);
}

void KfwPrinter::SetHeadsLayoutChanged() {
    if (HeadLink* heads = app_.Heads()) heads->SetLayoutChanged();
}

void KfwPrinter::ApplyHeadsLayout(bool headsChanged) {
    // The row count is updated on every call and before the scan, so the steps below already work
    // with the new layout.
    if (HeadLink* heads = app_.Heads())
        heads->SetHeadRows(static_cast<int32_t>(ZRFparm::Find("HeadsLayout.NumberOfColors")) *
                           static_cast<int32_t>(ZRFparm::Find("HeadsLayout.NumberOfHeads")));
    if (!headsChanged) return;
    // When the heads have changed, the waveforms are scanned again before the print modes are
    // rebuilt, so the new lists can build on the result of the scan.
    app_.ScanWaveforms(true);
    if (PrintEngine* engine = app_.Engine())
        engine->BuildPrintModeLists(app_.Catalogue() != nullptr ? &app_.Catalogue()->lists() : nullptr);
}

bool KfwPrinter::StartSpeedTest() {
    KfwTestPrinting* printing = app_.TestPrinting();
    // The callback keeps a copy of the pointer and not the object, so the test-printing object
    // must live until the speed test has ended. Without one the result is false.
    return printing != nullptr &&
           printing->speedTest.Start([printing] { printing->prints.HeadsConnectionTest(); });
}

void KfwPrinter::SetOutput(int channel, int value) {
    app_.Control().SetOutput(channel, value);
}

void KfwPrinter::ApplyMotionSettings() {
    app_.Control().ApplyMotionSettings(true);
}

// The set point is in tenths, so 455 stands for 45.5. A heater whose drive is missing is passed
// over without notice.
void KfwPrinter::SetHeater(printer::Heater heater, int32_t tenths, bool run) {
    PLOTTER& plotter = app_.Control().Plotter();
    if (heater == printer::Heater::Belt) {
        // The belt heater takes the set point alone, and the run argument has no effect on it.
        if (ZRFdrv* belt = plotter.beltHeaterDrv) belt->SetConfig("SetPoint", tenths, 0);
        return;
    }
    if (ZRFdrv* roll = plotter.movingRollDrv) {
        // The set point is written before the run switch, so the roll does not start heating
        // towards an older value.
        roll->SetConfig("SetPoint", tenths, 0);
        roll->SetConfig("Run", run ? 1 : 0, 0);
    }
}

void KfwPrinter::SetPressureRollMode(int mode) {
    // Modes outside 0 to 2 are ignored. Without the check, the cast to one byte would turn -1 into
    // 255.
    if (mode >= 0 && mode <= 2) app_.Control().Plotter().movingRollMode = static_cast<uint8_t>(mode);
}

void KfwPrinter::MoveWasher(int position) {
    PLOTTER& plotter = app_.Control().Plotter();
    if (plotter.washerDrv == nullptr) return;
    // The cast gives the lowest int32 value, -2147483648. It fills the four arguments after the
    // position, for which this method has no value of its own to give.
    constexpr int32_t kKept = static_cast<int32_t>(0x80000000u);
    plotter.MoveAndWait(plotter.washerDrv, 0, position, kKept, kKept, kKept, kKept);
}

void KfwPrinter::StartAntiFoam(int32_t milliseconds) {
    // Stores the time and switches nothing here; the washer's control has to pick it up.
    app_.Control().Plotter().washer.antifoamTime = milliseconds;
}

void KfwPrinter::ResetMediaCounter() {
    app_.Control().meterCounter.Reset();
}

void KfwPrinter::ResetUnwinderTorqueCorrection() {
    app_.Control().Vqk().Unwinder().ResetUnwinderTorqueCorrection();
}

printer::InkSupplyState KfwPrinter::InkSupply() const {
    MachineControl& control = app_.Control();
    const PLOTTER& plotter = control.Plotter();
    const InkSupplyRecord& ink = plotter.inkSupply;
    printer::InkSupplyState state;
    state.pairing = ink.ChannelPairingMode.load();
    state.singleValveSet = control.SingleValveSet();
    // With the noCtrl option the supply counts as active even though its ready flag is not set.
    state.active = ink.InkSupplyReady.load() != 0 || control.Options().noCtrl;
    state.pmuTestMode = control.Options().testPmu;
    state.pumpTest = control.Options().testPump;
    state.fillUpBusyMask = ink.fillingMask.load();
    InkFillUp* fillUp = control.Devices().FillUp();
    for (size_t c = 0; c < state.channels.size(); ++c) {
        printer::InkSupplyChannel& channel = state.channels[c];
        const MachineSettings::ChannelReport& report = control.Settings().Report(static_cast<int>(c));
        channel.status = report.status.load();
        channel.meniscus = report.pressure.load();
        for (size_t r = 0; r < channel.headTemperatures.size(); ++r)
            channel.headTemperatures[r] = report.headTemperatures[r].load();
        // Without a fill-up unit the two fields below keep their defaults. Fields that do not
        // depend on the unit must be filled above this line, or they would be skipped too.
        if (fillUp == nullptr) continue;
        // The phase is narrowed to one byte, so its values must stay within 0 to 255.
        channel.fillUpState = static_cast<uint8_t>(static_cast<int>(fillUp->Phase(static_cast<int>(c))));
        channel.fillUpCount = fillUp->Request(static_cast<int>(c)).loadSeconds.load();
    }
    for (size_t t = 0; t < state.tankMax.size(); ++t) {
        state.tankMax[t] = ink.secondaryTankMax[t].load() != 0;
        state.tankMin[t] = ink.secondaryTankLow[t].load() != 0;
    }
    // One loop fills both trap arrays, so degasserTrap needs at least as many entries as airTrap.
    for (size_t k = 0; k < state.airTrap.size(); ++k) {
        state.airTrap[k] = plotter.vqk.vacuumTraps[k];
        state.degasserTrap[k] = plotter.vqk.degasserTraps[k];
    }
    return state;
}

printer::PmuState KfwPrinter::Pmu() const {
    const PLOTTER& plotter = app_.Control().Plotter();
    const InkSupplyRecord& ink = plotter.inkSupply;
    const PmuCalibration& calibration = plotter.pmuCalibration;
    printer::PmuState pmu;
    pmu.present = plotter.pmuDrv != nullptr;
    // The cast gives null for a missing board as well as for another driver class, so the field is
    // set just for a KTB184 that reports sensor kind 2.
    if (const auto* board = dynamic_cast<const KTB184*>(plotter.pmuDrv))
        pmu.highPrecisionSensor = board->SensorKind() == 2;
    pmu.fault = ink.pmuFault.load() != 0;
    pmu.pidEnabled = ink.pmu.enable.load() != 0;
    pmu.degasserTrap = ink.degasserTrap;
    pmu.source = calibration.source.load();
    pmu.calibrationMbar = calibration.mbar.load();
    pmu.calibrationRaw = calibration.raw.load();
    pmu.statusText = OrEmpty(calibration.statusText.load());
    pmu.vacuum = ink.negativePressure.Value();
    pmu.pressure = ink.positivePressure.Value();
    // The scaled value and the raw reading are both given. ApplyPmuCalibration sets the scale
    // between them, and a calibration needs the raw side.
    pmu.meniscus = ink.meniscusFeedback.Value();
    pmu.meniscusRaw = ink.meniscusFeedback.Raw();
    pmu.smc = ink.auxPressure.Value();
    pmu.smcRaw = ink.auxPressure.Raw();
    // The counters are copied once, so the four figures below come from the same state of the
    // stored data.
    const MachineCounters counters = app_.Data().Counters();
    pmu.pumpSeconds = counters.inkPressure[InkPressureControl::kLoadSeconds];
    pmu.pumpCycles = counters.inkPressure[InkPressureControl::kTankCycles];
    pmu.vacuumSwitches = counters.inkPressure[InkPressureControl::kNegativeSwitches];
    pmu.pressureSwitches = counters.inkPressure[InkPressureControl::kPositiveSwitches];
    pmu.lastNegativeSeconds = ink.lastNegativeLoadSeconds.load();
    pmu.lastPositiveSeconds = ink.lastPositiveLoadSeconds.load();
    return pmu;
}

void KfwPrinter::UpdateHeadsStatus() {
    app_.Control().Settings().UpdateHeadsStatus();
}

void KfwPrinter::OpenInkInletValves() {
    app_.Control().Settings().OpenChannelValves();
}

void KfwPrinter::ResetPmuFault() {
    // Clears the flag that Pmu reports as a fault; no command goes to the board.
    StoreFlag(app_.Control().Plotter().inkSupply.pmuFault, 0);
}

void KfwPrinter::EnableMeniscusPid(bool on) {
    app_.Control().Plotter().inkSupply.pmu.Enable(on);
}

void KfwPrinter::SetPmuStatusText(const char* text) {
    // The pointer is stored and not the text, so the text must stay valid as long as it can be
    // shown. String literals meet this, while the c_str() of a temporary string would dangle. Null
    // is replaced by an empty literal.
    app_.Control().Plotter().pmuCalibration.statusText = text != nullptr ? text : "";
}

void KfwPrinter::SetMeniscusPressure(int32_t hundredths) {
    // The pressure goes out in hundredths, so -350 stands for -3.50.
    app_.Control().Plotter().inkSupply.meniscusOutput.SetIntValue(hundredths);
}

bool KfwPrinter::StorePmuCalibration(int32_t raw, int32_t mbar) {
    ZRFdrv* board = app_.Control().Plotter().pmuDrv;
    // The board gets the values by position, raw first and then mbar, so their order must not
    // change. This stores the pair on the board; the scale the program uses is set separately by
    // ApplyPmuCalibration.
    const int32_t values[] = {raw, mbar};
    return board != nullptr && board->SetConfigValues("CalibrationData", values) != 0;
}

void KfwPrinter::ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) {
    PLOTTER& plotter = app_.Control().Plotter();
    PmuCalibration& calibration = plotter.pmuCalibration;
    calibration.source = static_cast<uint8_t>(source);
    calibration.mbar = mbar;
    calibration.raw = raw;
    calibration.zeroRaw = zeroRaw;
    // The scale runs through two points: zeroRaw reads 0, and raw reads mbar * 100, because the
    // feedback is kept in hundredths. With zeroRaw 200, raw 1200 and 50 mbar, a reading of 1200
    // gives 5000 and one of 700 lies halfway at 2500, which is 25 mbar. The two raw values must
    // differ, or there is no line between them.
    plotter.inkSupply.meniscusFeedback.SetScale(zeroRaw, 0, raw, mbar * 100);
}

printer::Login KfwPrinter::CurrentLogin() const {
    const LoginState login = app_.accounts.CurrentLogin();
    return {.name = login.name, .level = login.level, .remote = login.remote};
}

bool KfwPrinter::AccountExists(const std::string& name) const {
    return app_.accounts.AccountExists(name);
}

bool KfwPrinter::IsNewerAdminsFile(const std::filesystem::path& file) const {
    return app_.accounts.IsNewerAdminsFile(file);
}

bool KfwPrinter::DualCmykPossible() const {
    return app_.DualCmykDetected();
}

bool KfwPrinter::EmbeddedSystem() const {
    return EmbeddedWindows();
}

std::chrono::system_clock::time_point KfwPrinter::Now() const {
    return os::Clock::system().wallNow();
}

int KfwPrinter::AddAccount(bool admin, const std::string& name, const std::string& password,
                           const std::string& confirm, int level) {
    // The flag picks the group of accounts the new one goes into; the checks on the name, the
    // password and its confirmation are left to the account store.
    return app_.accounts.AddAccount(admin ? kAdminAccounts : kUserAccounts, name, password, confirm, level);
}

bool KfwPrinter::SetPassword(const std::string& name, const std::string& password) {
    return app_.accounts.SetPassword(name, password);
}

bool KfwPrinter::ReplaceAdmins(const std::filesystem::path& file) {
    // Checked again here: the file may have changed since the page offered the update.
    return app_.accounts.IsNewerAdminsFile(file) && app_.accounts.LoadAccounts(file, std::nullopt);
}

void KfwPrinter::ScanInkSet() {
    app_.ScanWaveforms(true);
}

bool KfwPrinter::SaveCounters() {
    return app_.Data().SaveCounters();
}

void KfwPrinter::RestartPorts() {
    // The ports may not exist, and the call then does nothing.
    if (ripports::RipPorts* ports = app_.Ports()) ports->StartPorts();
}

std::error_code KfwPrinter::SetSystemClock(std::chrono::system_clock::time_point time) {
    // A refusal by the operating system comes back in the error code; a code of 0 means that the
    // clock was set.
    return os::setSystemTime(time);
}
