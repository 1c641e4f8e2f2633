/*
 * Keeps a whole printer as one State value: tests fill it with Set, the reads return copies of its
 * parts, and most commands append a text line to commands_ and, where a caller would look for the
 * effect, change the state at once. One mutex guards both the state and the list. Many commands
 * share the answer commandResult, so setting it to false makes them all report failure. The hooks
 * for commands, backups and waveform downloads are copied under the lock and called after it is
 * released; the output hook runs inside it.
 */
#include "printer/fake/fake_printer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "frameworklib/app/accounts.h"

#include "machine/model/machine_states.h"

namespace printer {

namespace {

// Touches only the given bits: word 6 with bits 3 becomes 7 when on and 4 when off.
void SetBits(uint32_t& word, uint32_t bits, bool on) {
    word = on ? word | bits : word & ~bits;
}

// Each value brings its own leading space, so the result is appended straight to a command's name.
// Whole values are written without decimals and others with two: {3, 1.5} gives " 3 1.50".
std::string Numbers(std::initializer_list<double> values) {
    std::string line;
    for (const double v : values) {
        char text[32];
        std::snprintf(text, sizeof text, v == static_cast<int64_t>(v) ? " %.0f" : " %.2f", v);
        line += text;
    }
    return line;
}

}  // namespace

FakePrinter::FakePrinter() = default;

// The change runs with the lock held, so a reader on another thread sees all of its fields switch
// together. It should work on the State it is given.
void FakePrinter::Set(const std::function<void(State&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

// Copies the whole state under one lock, so the fields agree with each other; later changes do not
// reach the copy.
FakePrinter::State FakePrinter::Get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<std::string> FakePrinter::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Forgets the recorded lines only; what those commands did to the state stays.
void FakePrinter::ClearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

// Matches by prefix, not by whole word: "RunCommand 1" also counts "RunCommand 12", and an empty
// prefix counts every line.
int FakePrinter::Count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(commands_.begin(), commands_.end(),
                                          [&prefix](const std::string& c) { return c.starts_with(prefix); }));
}

// The way in for callers that do not hold the lock, such as the fake drives. Methods that already
// hold it use Record.
void FakePrinter::Note(std::string line) {
    std::lock_guard lock(mutex_);
    Record(std::move(line));
}

// The caller must hold mutex_, since nothing here guards the list. This lets a command record its
// line and change the state under one lock.
void FakePrinter::Record(std::string line) {
    commands_.push_back(std::move(line));
}

int FakePrinter::Model() const {
    return Read(&State::model);
}

// A status that was not set reads 0. SetOutput writes to the same map, so an output can be read
// back here by its channel.
int64_t FakePrinter::Status(status::Id id) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.statuses.find(id);
    return it == state_.statuses.end() ? 0 : it->second;
}

int32_t FakePrinter::MachineState() const {
    return Read(&State::machineState);
}

bool FakePrinter::RemoteMode() const {
    return Read(&State::remote);
}

int32_t FakePrinter::JobState() const {
    return Read(&State::jobState);
}

EngineState FakePrinter::Engine() const {
    return Read(&State::engine);
}

MotionState FakePrinter::Motion() const {
    return Read(&State::motion);
}

HeadsState FakePrinter::Heads() const {
    return Read(&State::heads);
}

Warnings FakePrinter::CurrentWarnings() const {
    return Read(&State::warnings);
}

Activity FakePrinter::CurrentActivity() const {
    return Read(&State::activity);
}

std::array<InkChannel, kInkChannels> FakePrinter::InkChannels() const {
    return Read(&State::inkChannels);
}

bool FakePrinter::EnvironmentValid() const {
    return Read(&State::environmentValid);
}

SafetyState FakePrinter::Safety() const {
    return Read(&State::safety);
}

// The flag is looked up by request and index together, so the same request on two indexes is two
// separate flags. One that was not set reads false.
bool FakePrinter::RequestSet(Request request, int index) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.requests.find({request, index});
    return it != state_.requests.end() && it->second;
}

Readings FakePrinter::Measured() const {
    return Read(&State::readings);
}

TestPrintState FakePrinter::TestPrint() const {
    return Read(&State::testPrint);
}

// The filter works on a copy, so the stored jobs stay whole. With validOnly a job needs a start
// time other than 0 and a name that does not begin with '#'.
std::vector<PrintJobRecord> FakePrinter::Jobs(bool validOnly) const {
    std::vector<PrintJobRecord> jobs = Read(&State::jobs);
    if (validOnly)
        std::erase_if(
            jobs, [](const PrintJobRecord& job) { return job.startTime == 0 || job.name.starts_with('#'); });
    return jobs;
}

std::optional<PrintJobRecord> FakePrinter::CurrentJob() const {
    return Read(&State::currentJob);
}

std::vector<InkUsageRecord> FakePrinter::InkUsage() const {
    return Read(&State::inkUsage);
}

MachineCounters FakePrinter::Counters() const {
    return Read(&State::counters);
}

MachineInfo FakePrinter::Info() const {
    return Read(&State::info);
}

std::vector<HeadRecord> FakePrinter::HeadsHistory() const {
    return Read(&State::headsHistory);
}

std::vector<EventLogEntry> FakePrinter::Events() const {
    return Read(&State::events);
}

MediaState FakePrinter::Media() const {
    return Read(&State::media);
}

Identity FakePrinter::MachineIdentity() const {
    return Read(&State::identity);
}

std::vector<InstalledHead> FakePrinter::InstalledHeads() const {
    return Read(&State::installedHeads);
}

EventLog::CodeTable FakePrinter::EventCodes() const {
    return Read(&State::eventCodes);
}

std::vector<EnvLogDay> FakePrinter::EnvironmentDays() const {
    return Read(&State::environment);
}

// A column without an entry has no alarm bits set.
uint32_t FakePrinter::ColumnAlarms(int column) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.columnAlarms.find(column);
    return it != state_.columnAlarms.end() ? it->second : 0;
}

std::string FakePrinter::StatusLine() const {
    return Read(&State::statusLine);
}

// An unknown code gives an empty name, and the lookup adds no entry to the map.
std::string FakePrinter::PrintModeName(uint32_t code) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.modeNames.find(code);
    return it == state_.modeNames.end() ? std::string() : it->second;
}

InkSupplyState FakePrinter::InkSupply() const {
    return Read(&State::inkSupply);
}

// The meniscus value is worked out on each read from the raw value and the current scale, so a
// test sets meniscusRaw; a value it puts in pmu.meniscus is overwritten in the copy. A new
// calibration therefore shows on the next read.
PmuState FakePrinter::Pmu() const {
    std::lock_guard lock(mutex_);
    PmuState pmu = state_.pmu;
    pmu.meniscus = state_.meniscusScale.gain * pmu.meniscusRaw + state_.meniscusScale.offset;
    return pmu;
}

void FakePrinter::UpdateHeadsStatus() {
    std::lock_guard lock(mutex_);
    Record("UpdateHeadsStatus");
}

void FakePrinter::OpenInkInletValves() {
    std::lock_guard lock(mutex_);
    Record("OpenInkInletValves");
}

// The fault is gone as soon as the command returns; a test that wants it to persist must set it
// again.
void FakePrinter::ResetPmuFault() {
    std::lock_guard lock(mutex_);
    Record("ResetPmuFault");
    state_.pmu.fault = false;
}

void FakePrinter::EnableMeniscusPid(bool on) {
    std::lock_guard lock(mutex_);
    Record(on ? "EnableMeniscusPid 1" : "EnableMeniscusPid 0");
    state_.pmu.pidEnabled = on;
}

void FakePrinter::SetPmuStatusText(const char* text) {
    std::lock_guard lock(mutex_);
    // A null text becomes an empty one, because building a std::string from a null pointer is
    // undefined.
    state_.pmu.statusText = text != nullptr ? text : "";
    Record("SetPmuStatusText " + state_.pmu.statusText);
}

// Recorded only: the pressure that Pmu gives still follows the raw value and the scale.
void FakePrinter::SetMeniscusPressure(int32_t hundredths) {
    std::lock_guard lock(mutex_);
    Record("SetMeniscusPressure " + std::to_string(hundredths));
}

// The answer is the test's boardTakesCalibration, not commandResult. The scale stays as it was
// until ApplyPmuCalibration.
bool FakePrinter::StorePmuCalibration(int32_t raw, int32_t mbar) {
    std::lock_guard lock(mutex_);
    Record("StorePmuCalibration " + std::to_string(raw) + " " + std::to_string(mbar));
    return state_.boardTakesCalibration;
}

// Puts a straight line through two points: zeroRaw reads 0 and raw reads mbar times 100. With mbar
// 50, raw 1500 and zeroRaw 500 the gain is 5000 / 1000 = 5 and the offset −2500, so a raw value of
// 1500 gives 5000 and 500 gives 0.
void FakePrinter::ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) {
    std::lock_guard lock(mutex_);
    Record("ApplyPmuCalibration " + std::to_string(source) + " " + std::to_string(mbar) + " " +
           std::to_string(raw) + " " + std::to_string(zeroRaw));
    state_.pmu.source = source;
    state_.pmu.calibrationMbar = mbar;
    state_.pmu.calibrationRaw = raw;
    // Equal raw values would divide by zero. The earlier scale then stays in force, though the
    // source and the calibration values above are already stored.
    if (raw == zeroRaw) return;
    const double gain = (mbar * 100.0) / (raw - zeroRaw);
    state_.meniscusScale = {gain, -gain * zeroRaw};
}

HeadGeometry FakePrinter::HeadLayout() const {
    return Read(&State::headLayout);
}

bool FakePrinter::DualXCheckRunning() const {
    return Read(&State::dualXCheckRunning);
}

// The wait flag only marks the line and nothing blocks: command 5 with arguments 10 and 20 is
// recorded as "RunCommand 5 wait 10 20", or without "wait" when it is false.
bool FakePrinter::RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) {
    std::string line = "RunCommand " + std::to_string(command) + (wait ? " wait" : "");
    for (const int32_t argument : arguments) line += " " + std::to_string(argument);
    std::function<void(int)> onCommand;
    bool result = false;
    {
        std::lock_guard lock(mutex_);
        Record(std::move(line));
        // The hook is copied so that it can run after the lock is released and may itself call Set
        // or the reads. The result is taken before the hook runs, so a commandResult changed by
        // the hook counts from the next command on.
        onCommand = state_.onCommand;
        result = state_.commandResult;
    }
    if (onCommand) onCommand(command);
    return result;
}

// Returns at once; the seconds appear only in the recorded line.
bool FakePrinter::WaitCommand(int command, int seconds) {
    std::lock_guard lock(mutex_);
    Record("WaitCommand " + std::to_string(command) + " " + std::to_string(seconds));
    return state_.commandResult;
}

// An idle printer has nothing to abort and stays idle. Otherwise the job remains in JOB_ABORTING
// until the test or another command moves it on.
void FakePrinter::RequestAbort() {
    std::lock_guard lock(mutex_);
    Record("RequestAbort");
    if (state_.jobState != JOB_IDLE) state_.jobState = JOB_ABORTING;
}

// Only enters the initializing state; the test decides when and how it ends.
void FakePrinter::RequestInitialization() {
    std::lock_guard lock(mutex_);
    Record("RequestInitialization");
    state_.machineState = ST_INITIALIZING;
}

// Pressing also drops remote mode, and releasing does not bring it back: the machine then waits in
// ST_INIT_REQUIRED for an initialization.
void FakePrinter::EmergencyChanged(bool pressed) {
    std::lock_guard lock(mutex_);
    Record(pressed ? "EmergencyChanged 1" : "EmergencyChanged 0");
    if (pressed) state_.remote = false;
    state_.machineState = pressed ? ST_EMERGENCY : ST_INIT_REQUIRED;
}

void FakePrinter::EnterLocalMode(bool wait) {
    std::lock_guard lock(mutex_);
    Record(wait ? "EnterLocalMode wait" : "EnterLocalMode");
    state_.remote = false;
}

// Leaves no line in the command list, unlike IgnoreWarning.
void FakePrinter::SetWarning(uint32_t bits, bool on) {
    std::lock_guard lock(mutex_);
    SetBits(state_.warnings.word, bits, on);
}

// Ignoring is kept in its own word, so the warning bit itself stays set. Taking the ignore back is
// recorded under another name, "HeedWarning".
void FakePrinter::IgnoreWarning(uint32_t bits, bool ignore) {
    std::lock_guard lock(mutex_);
    Record((ignore ? "IgnoreWarning " : "HeedWarning ") + std::to_string(bits));
    SetBits(state_.warnings.ignored, bits, ignore);
}

// Sets the flag that RequestSet reads back under the same request and index. Requests that are not
// per channel take any index, and no command line is recorded.
void FakePrinter::SetRequest(Request request, int index, bool on) {
    // The requests of one ink channel, as the printer keeps them: a channel outside changes nothing.
    const bool perChannel = request == Request::ForceLoading || request == Request::FillUp;
    if (perChannel && (index < 0 || index >= kInkChannels)) return;
    std::lock_guard lock(mutex_);
    state_.requests[{request, index}] = on;
}

ProgramOptions FakePrinter::Options() const {
    return Read(&State::options);
}

int FakePrinter::AccessLevel() const {
    return Read(&State::accessLevel);
}

Mechanics FakePrinter::MechanicsState() const {
    return Read(&State::mechanics);
}

int32_t FakePrinter::DiameterRaw(DiameterSensor sensor) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.diameterRaw.find(sensor);
    return it == state_.diameterRaw.end() ? 0 : it->second;
}

int FakePrinter::ChosenSpeedClass() const {
    return Read(&State::chosenSpeedClass);
}

void FakePrinter::TeachSafetyBus() {
    std::lock_guard lock(mutex_);
    Record("TeachSafetyBus");
}

// The machine stays in ST_BOOTING until a test or a later command changes its state.
void FakePrinter::RestartMachineControl() {
    std::lock_guard lock(mutex_);
    Record("RestartMachineControl");
    state_.machineState = ST_BOOTING;
}

void FakePrinter::RaiseError(int code) {
    std::lock_guard lock(mutex_);
    Record("RaiseError " + std::to_string(code));
}

// Puts the whole test print back to its defaults, the pause flag included, and leaves remote mode.
void FakePrinter::EndTestPrint() {
    std::lock_guard lock(mutex_);
    Record("EndTestPrint");
    state_.testPrint = {};
    state_.remote = false;
}

// The opposite of EndTestPrint for the mode: the test print is kept, its pause is lifted and
// remote mode comes back.
void FakePrinter::ContinueTestPrint() {
    std::lock_guard lock(mutex_);
    Record("ContinueTestPrint");
    state_.testPrint.paused = false;
    state_.remote = true;
}

void FakePrinter::RebuildPrintModes() {
    std::lock_guard lock(mutex_);
    Record("RebuildPrintModes");
}

// The first six entries are set to 3 whatever the answer is, so a test with commandResult false
// still sees them changed.
bool FakePrinter::CalibrateCarriageSpeed() {
    std::lock_guard lock(mutex_);
    Record("CalibrateCarriageSpeed");
    for (size_t entry = 0; entry < 6; ++entry) state_.mechanics.calibration[entry] = 3;
    return state_.commandResult;
}

// Compares and sets under one lock: when two callers try the same step from 1 to 2, the second
// finds 2 and gets false. The size is checked first, so an entry past the end is refused before it
// is read. No line is recorded.
bool FakePrinter::AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) {
    std::lock_guard lock(mutex_);
    auto& states = state_.mechanics.calibration;
    if (entry >= states.size() || states[entry] != from) return false;
    states[entry] = to;
    return true;
}

// The answer tells whether there is a wiper drive; commandResult plays no part.
bool FakePrinter::WiperJog(bool on, int32_t speed) {
    std::lock_guard lock(mutex_);
    Record("WiperJog " + std::to_string(on ? 1 : 0) + " " + std::to_string(speed));
    return state_.mechanics.wiperDrive;
}

// Without a wiper drive the position stays. With one it is stored before the answer, so a
// commandResult of false still leaves the wiper at the new position.
bool FakePrinter::WiperMove(int32_t position, int32_t speed) {
    std::lock_guard lock(mutex_);
    Record("WiperMove " + std::to_string(position) + " " + std::to_string(speed));
    if (!state_.mechanics.wiperDrive) return false;
    state_.mechanics.wiperPosition = position;
    return state_.commandResult;
}

void FakePrinter::WiperRoundUp(int32_t value) {
    std::lock_guard lock(mutex_);
    Record("WiperRoundUp " + std::to_string(value));
}

// %g keeps six significant digits, so a value of 1234.5678 is recorded as 1234.57. The scaling
// itself is not applied: DiameterRaw goes on giving the test's values.
void FakePrinter::ScaleDiameter(DiameterSensor sensor, int32_t raw1, double value1, int32_t raw2,
                                double value2) {
    char line[128];
    std::snprintf(line, sizeof line, "ScaleDiameter %d %d %g %d %g", static_cast<int>(sensor), raw1, value1,
                  raw2, value2);
    std::lock_guard lock(mutex_);
    Record(line);
}

// 0 means loaded. With any other result the current medium stays, and the list of names is not
// consulted.
int FakePrinter::LoadMedia(const std::string& name) {
    std::lock_guard lock(mutex_);
    Record("LoadMedia " + name);
    if (state_.mediaLoadResult == 0) state_.media.current = name;
    return state_.mediaLoadResult;
}

bool FakePrinter::SaveMedia(const std::string& name) {
    std::lock_guard lock(mutex_);
    Record("SaveMedia " + name);
    return state_.commandResult;
}

// A refusal changes nothing. A name that is already in the list becomes current without being
// listed twice.
bool FakePrinter::NewMedia(const std::string& name) {
    std::lock_guard lock(mutex_);
    Record("NewMedia " + name);
    if (!state_.commandResult) return false;
    state_.media.current = name;
    std::vector<std::string>& names = state_.media.names;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return true;
}

// The medium "Default" cannot be deleted, since it is what the printer falls back to: deleting a
// current "Foil" takes that name out of the list and makes "Default" current. The answer does not
// depend on commandResult.
bool FakePrinter::DeleteMedia() {
    std::lock_guard lock(mutex_);
    Record("DeleteMedia");
    MediaState& media = state_.media;
    if (media.current == "Default") return false;
    std::erase(media.names, media.current);
    media.current = "Default";
    return true;
}

// Both fields are cut to kIdentityFieldLength before the line is recorded, so the list shows what
// was stored and not what was passed. A shorter text is kept whole.
bool FakePrinter::SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) {
    std::lock_guard lock(mutex_);
    state_.info.manufacturingId = manufacturingId.substr(0, kIdentityFieldLength);
    state_.info.orderNumber = orderNumber.substr(0, kIdentityFieldLength);
    Record("SetMachineInfo " + state_.info.manufacturingId + " " + state_.info.orderNumber);
    return state_.commandResult;
}

// The date is stored even when the answer is false.
bool FakePrinter::SetInstallationDate(int32_t date) {
    std::lock_guard lock(mutex_);
    Record("SetInstallationDate " + std::to_string(date));
    state_.info.installationDate = date;
    return state_.commandResult;
}

bool FakePrinter::ResetCounters(CounterSet counters) {
    std::lock_guard lock(mutex_);
    Record("ResetCounters " + std::to_string(static_cast<int>(counters)));
    ClearCounters(state_.counters, counters);
    return state_.commandResult;
}

// The common part of writing and restoring a backup. The hook is called after the lock is released
// so that it can use the printer, and the result was read before it, so the hook cannot change the
// outcome of the backup in progress.
bool FakePrinter::RecordBackup(std::string line) {
    std::function<void()> onBackup;
    bool result = false;
    {
        std::lock_guard lock(mutex_);
        Record(std::move(line));
        onBackup = state_.onBackup;
        result = state_.commandResult;
    }
    if (onBackup) onBackup();
    return result;
}

// When the command is set to fail, the file is not touched. Otherwise an existing file is replaced
// by a short placeholder text, after the backup hook has run.
bool FakePrinter::WriteBackup(const std::filesystem::path& file) {
    if (!RecordBackup("WriteBackup " + file.string())) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "backup\n";
    // Flushing first makes a failed write show in the stream's state; a file that could not be
    // opened gives false here too.
    return static_cast<bool>(out.flush());
}

// The file is neither opened nor checked, so a path that does not exist can still succeed.
bool FakePrinter::RestoreBackup(const std::filesystem::path& file) {
    return RecordBackup("RestoreBackup " + file.string());
}

bool FakePrinter::SaveEventCodes(const EventLog::CodeTable& codes) {
    std::lock_guard lock(mutex_);
    Record("SaveEventCodes");
    state_.eventCodes = codes;
    return state_.commandResult;
}

void FakePrinter::ScanWaveforms() {
    std::lock_guard lock(mutex_);
    Record("ScanWaveforms");
}

void FakePrinter::DownloadWaveform(int column, const std::string& name) {
    std::lock_guard lock(mutex_);
    Record("DownloadWaveform " + std::to_string(column) + " " + name);
}

HeadTables FakePrinter::HeadTable() const {
    return Read(&State::headTable);
}

// The step is recorded by its enum number. Only Restart changes the state: it clears the flag that
// SetHeadsLayoutChanged raises.
void FakePrinter::HeadsLifecycle(HeadsStep step) {
    std::lock_guard lock(mutex_);
    Record("HeadsLifecycle" + Numbers({double(static_cast<int>(step))}));
    if (step == HeadsStep::Restart) state_.headTable.layoutChanged = false;
}

// The line lists one mask per controller in array order, and HeadTable gives the new masks from
// then on.
void FakePrinter::SetHeadMasks(const std::array<int32_t, HeadTables::kControllers>& masks) {
    std::lock_guard lock(mutex_);
    std::string line = "SetHeadMasks";
    for (const int32_t mask : masks) line += Numbers({double(mask)});
    Record(std::move(line));
    state_.headTable.masks = masks;
}

void FakePrinter::SetHeadsEnable(bool on) {
    std::lock_guard lock(mutex_);
    Record(on ? "SetHeadsEnable 1" : "SetHeadsEnable 0");
}

void FakePrinter::SetEncoderMonitor(int32_t value) {
    std::lock_guard lock(mutex_);
    Record("SetEncoderMonitor" + Numbers({double(value)}));
}

// A single status stands for all controllers; the number asked for shows only in the recorded
// line.
int32_t FakePrinter::ControllerStatus(int controller) {
    std::lock_guard lock(mutex_);
    Record("ControllerStatus" + Numbers({double(controller)}));
    return state_.controllerStatus;
}

// Recorded only, with two decimals unless the value is whole: column 2, row 0 and −1.25 give
// "SetVoltageOffset 2 0 -1.25".
void FakePrinter::SetVoltageOffset(int column, int row, float value) {
    std::lock_guard lock(mutex_);
    Record("SetVoltageOffset" + Numbers({double(column), double(row), double(value)}));
}

void FakePrinter::SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) {
    std::lock_guard lock(mutex_);
    Record("SetSubVoltageOffsets" + Numbers({double(column), double(row), double(values[0]),
                                             double(values[1]), double(values[2]), double(values[3])}));
}

// A test can answer for each head through onDownload, which is called after the lock is released;
// without the hook the result is 1. Column 2, row 1, ink "Cyan", code 3 and force give
// "DownloadHeadWaveform 2 1 Cyan 3 1".
int FakePrinter::DownloadHeadWaveform(int column, int row, const std::string& inkName, int code, bool force) {
    std::function<int(int, int, const std::string&, int, bool)> download;
    {
        std::lock_guard lock(mutex_);
        Record("DownloadHeadWaveform" + Numbers({double(column), double(row)}) + " " + inkName +
               Numbers({double(code), double(force)}));
        download = state_.onDownload;
    }
    return download ? download(column, row, inkName, code, force) : 1;
}

void FakePrinter::SetHeadsLayoutChanged() {
    std::lock_guard lock(mutex_);
    Record("SetHeadsLayoutChanged");
    state_.headTable.layoutChanged = true;
}

void FakePrinter::ApplyHeadsLayout(bool headsChanged) {
    std::lock_guard lock(mutex_);
    Record(headsChanged ? "ApplyHeadsLayout 1" : "ApplyHeadsLayout 0");
}

// A refused start leaves the job state as it was.
bool FakePrinter::StartSpeedTest() {
    std::lock_guard lock(mutex_);
    Record("StartSpeedTest");
    if (state_.commandResult) state_.jobState = JOB_STARTING;
    return state_.commandResult;
}

// The value goes into the status map under the channel number, so Status returns it afterwards.
void FakePrinter::SetOutput(int channel, int value) {
    std::lock_guard lock(mutex_);
    Record("SetOutput" + Numbers({double(channel), double(value)}));
    state_.statuses[static_cast<status::Id>(channel)] = value;
    // The hook runs with the lock held and after the value is stored. It must change the state
    // through the reference it gets and not through Set, which would ask for the same lock again.
    if (state_.onOutput) state_.onOutput(state_, channel, value);
}

void FakePrinter::ApplyMotionSettings() {
    std::lock_guard lock(mutex_);
    Record("ApplyMotionSettings");
}

void FakePrinter::SetHeater(Heater heater, int32_t tenths, bool run) {
    std::lock_guard lock(mutex_);
    Record("SetHeater" + Numbers({double(static_cast<int>(heater)), double(tenths), double(run)}));
}

// A mode outside 0 to 2 is recorded but not stored, so the readings keep the last valid one.
void FakePrinter::SetPressureRollMode(int mode) {
    std::lock_guard lock(mutex_);
    Record("SetPressureRollMode" + Numbers({double(mode)}));
    if (mode >= 0 && mode <= 2) state_.readings.pressureRollMode = mode;
}

void FakePrinter::MoveWasher(int position) {
    std::lock_guard lock(mutex_);
    Record("MoveWasher" + Numbers({double(position)}));
}

void FakePrinter::StartAntiFoam(int32_t milliseconds) {
    std::lock_guard lock(mutex_);
    Record("StartAntiFoam" + Numbers({double(milliseconds)}));
}

void FakePrinter::ResetMediaCounter() {
    std::lock_guard lock(mutex_);
    Record("ResetMediaCounter");
    state_.readings.mediaCounter = 0;
}

void FakePrinter::ResetUnwinderTorqueCorrection() {
    std::lock_guard lock(mutex_);
    Record("ResetUnwinderTorqueCorrection");
}

Login FakePrinter::CurrentLogin() const {
    return Read(&State::login);
}

bool FakePrinter::AccountExists(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return state_.accounts.contains(name);
}

// The file is read without holding the lock. One that cannot be opened is not newer; otherwise its
// bytes are compared with the test's adminsRevision.
bool FakePrinter::IsNewerAdminsFile(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return IsNewerAdminsImage(bytes, Read(&State::adminsRevision));
}

bool FakePrinter::DualCmykPossible() const {
    return Read(&State::dualCmyk);
}

bool FakePrinter::EmbeddedSystem() const {
    return Read(&State::embedded);
}

std::chrono::system_clock::time_point FakePrinter::Now() const {
    return Read(&State::now);
}

// The line is recorded before the checks, so refused attempts are listed too, without the
// password. A taken name is reported ahead of a password mismatch when both apply. The level
// appears only in the line.
int FakePrinter::AddAccount(bool admin, const std::string& name, const std::string& password,
                            const std::string& confirm, int level) {
    std::lock_guard lock(mutex_);
    Record("AddAccount " + std::to_string(int(admin)) + " " + name + " " + std::to_string(level));
    if (state_.accounts.contains(name)) return kAccountNameTaken;
    if (password != confirm) return kAccountPasswordMismatch;
    state_.accounts[name] = password;
    return kAccountAdded;
}

// An unknown name is refused and not created, which indexing the map would do. The password stays
// out of the recorded line.
bool FakePrinter::SetPassword(const std::string& name, const std::string& password) {
    std::lock_guard lock(mutex_);
    Record("SetPassword " + name);
    const auto account = state_.accounts.find(name);
    if (account == state_.accounts.end()) return false;
    account->second = password;
    return true;
}

// The accounts stay as they are and the file is not read; the answer is success in every case.
bool FakePrinter::ReplaceAdmins(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    Record("ReplaceAdmins " + file.string());
    return true;
}

void FakePrinter::ScanInkSet() {
    std::lock_guard lock(mutex_);
    Record("ScanInkSet");
}

bool FakePrinter::SaveCounters() {
    std::lock_guard lock(mutex_);
    Record("SaveCounters");
    return true;
}

void FakePrinter::RestartPorts() {
    std::lock_guard lock(mutex_);
    Record("RestartPorts");
}

// An empty error code means success. A test that sets clockRefusal gets that error back and Now
// keeps its time. The line holds whole seconds since the epoch.
std::error_code FakePrinter::SetSystemClock(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mutex_);
    Record("SetSystemClock " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count()));
    if (!state_.clockRefusal) state_.now = time;
    return state_.clockRefusal;
}

void FakePrinter::ApplyAutoCleaning() {
    std::lock_guard lock(mutex_);
    Record("ApplyAutoCleaning");
}

// Blocks its caller, so StopDualXCheck has to come from another thread. The wait gives up the lock
// while it sleeps, which is why a unique_lock is used: others can meanwhile see DualXCheckRunning
// and stop the check.
bool FakePrinter::CheckDualXEncoders() {
    std::unique_lock lock(mutex_);
    Record("CheckDualXEncoders");
    state_.dualXCheckRunning = true;
    // Runs until it is stopped, as the real check runs across the printing width.
    constexpr auto kLongest = std::chrono::seconds(10);
    // The condition is tested again on each wake-up, so a spurious one does not end the check
    // early.
    checkStopped_.wait_for(lock, kLongest, [this] { return !state_.dualXCheckRunning; });
    // After a timeout the flag is still set, so it is cleared here for both endings. The caller
    // cannot tell them apart: the answer is commandResult in either case.
    state_.dualXCheckRunning = false;
    return state_.commandResult;
}

// The flag changes under the lock, so the waiting check cannot miss it between testing the flag
// and going to sleep. A stop without a running check has no lasting effect, because the next check
// sets the flag again.
void FakePrinter::StopDualXCheck() {
    {
        std::lock_guard lock(mutex_);
        Record("StopDualXCheck");
        state_.dualXCheckRunning = false;
    }
    // Notifying after the lock is released lets the woken check take it without first waiting for
    // this thread.
    checkStopped_.notify_all();
}

}  // namespace printer
