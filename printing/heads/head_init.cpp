// Head initialisation: the lifecycle of the head subsystem, the initialisation thread, the start of the
// local head-controller programs and the boot check.
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/update_package.h"
#include "machine/data/machine_data.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/net/endpoint.h"
#include "printing/heads/head_link.h"
#include "printing/heads/head_models.h"
#include "printing/heads/head_parms.h"

namespace {

using namespace headmodels;

// WaitForHeadPower and WaitForXAxis poll the machine at this step.
constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kEncoderStep = std::chrono::milliseconds(250);
constexpr auto kBootPassPause = std::chrono::milliseconds(500);
constexpr auto kRestartPause = std::chrono::seconds(3);
// The watch sleeps in slices this short so that a cancelled link is noticed within about 50 ms
// instead of after a whole watch period.
constexpr auto kWatchSlice = std::chrono::milliseconds(50);
// Counted in seconds: BootWait makes two passes for each unit, half a second apart, so 180 gives
// 360 passes or about three minutes plus the time of the queries.
constexpr int kBootLimit = 180;
// Takes the place of kBootLimit once a controller reports a board update, which doubles the wait
// to 720 passes.
constexpr int kUpdatingBootLimit = 360;
// Four readings in a row must each differ from the one before by fewer than kSteadyCounts, so the
// encoder has to rest for at least a second.
constexpr int kSteadyReadings = 4;
constexpr int kSteadyCounts = 3;
constexpr int32_t kBootDone = 1;
constexpr int32_t kBootUpdating = 3;
constexpr int kProgressDone = 100;
// 256 MiB, the size limit handed to readWholeFile for the reference package.
constexpr uint64_t kMaxPackageSize = 256u << 20;
// A packaged installation's controller program, unpacked from its package.
constexpr const char* kProgramFolder = "Vantrell";
constexpr const char* kProgramFile = "Vantrell";

// Models that also wait for the emergency reset (machine not halted).
bool WaitsForEmergencyReset(int model) {
    switch (model) {
        case model::kVqk:
        case model::kVq6:
        case model::kVqk2:
        case model::kVqkEvo:
        case model::kVq5Evo:
        case model::kVq6Evo:
        case model::kVq7:
        case model::kVq4:
        case model::kVq4x:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The rows agree within themselves: the first number times the fourth gives the fifth (4 * 664 and
// 2 * 1328 are both 2656), and the second divided by the first gives the third (600 / 4 = 150, 600
// / 2 = 300). A changed row has to keep these relations. Other models get a default geometry.
HeadLink::Geometry HeadLink::GeometryOf(int model) {
    if (model == model::kVq3) return {4, 600, 150, 664, 2656, 688};
    if (IsHalfResolution(model)) return {2, 600, 300, 1328, 2656, 624};
    return {};
}

// --- Progress and state ---

void HeadLink::HEAD_SetProgress(const std::string& text, bool dots, int percent) {
    // A percent of -1 marks progress without a known end, and 0 or less adds no number. "<Updating
    // head boards>" with 40 becomes "<Updating head boards> 40%". The mark is set before the test
    // for empty text, so clearing the text also sets it anew.
    std::lock_guard lock(progressMutex_);
    indeterminate_ = percent == -1;
    if (text.empty()) {
        progress_.clear();
        return;
    }
    std::string out = text + (dots ? "..." : "");
    if (percent > 0) out.append(" ").append(std::to_string(percent)).append("%");
    // The limit counts the dots and the percentage too, so a long text can lose them.
    progress_ = out.substr(0, 80);
}

// Returns a copy made under the lock, as the initialisation and watch threads may replace the text
// at the same time.
std::string HeadLink::ProgressText() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
}

bool HeadLink::ProgressIndeterminate() const {
    std::lock_guard lock(progressMutex_);
    return indeterminate_;
}

// --- Lifecycle ---

int HeadLink::HEAD_Lifecycle(int kind) {
    switch (kind) {
        case 0:
            // With empty masks, the later loops over the controllers pass over them as having no
            // heads.
            for (auto& mask : activeHeads_) mask.store(0);
            HEAD_SetProgress("<Heads switched off!>", false, 0);
            HEAD_CloseConnections();
            break;
        case 1:
            // Stored before the thread starts, so the initialisation already sees the row count of
            // the current layout.
            headRows_.store(headparms::Int("HeadsLayout.NumberOfColors") *
                            headparms::Int("HeadsLayout.NumberOfHeads"));
            StartInitThread();
            break;
        case 2:
            // The simulator keeps its connections: a restart does nothing there and still reports
            // 0.
            if (options_.simulator) break;
            HEAD_CloseConnections();
            Pause(kRestartPause);
            return HEAD_Lifecycle(1);
        case 3:
        case 4:
        case 7:
            HEAD_CloseConnections();
            break;
        case 5:
            // The value has to be sent while the connections are open, so this loop stands before
            // the close. Controllers without active heads are left out.
            for (int c = 0; c < kControllers; ++c)
                if (activeHeads_[c].load() != 0) ZRHC_SetControllerValue23(c, 0);
            HEAD_CloseConnections();
            break;
        case 6:
            PrepareLifecycle();
            break;
        default:
            return kind;
    }
    return 0;
}

// HEAD_StartJob takes the head offset for its print delays from the geometry set here. State 0
// means that nothing has been read from the head yet.
void HeadLink::PrepareLifecycle() {
    geometry_ = GeometryOf(options_.model);
    for (auto& row : headState_)
        for (auto& s : row) s.store(0);
}

void HeadLink::StartInitThread() {
    std::lock_guard lock(initThreadMutex_);
    // One initialisation at a time: the running mark is taken in one exchange.
    if (Cancelled() || initRunning_.exchange(true)) return;
    // The earlier thread has already cleared the mark, so the join is short. It is needed because
    // assigning to a std::thread that is still joinable ends the process.
    if (initThread_.joinable()) initThread_.join();
    initThread_ = std::thread([this] { RunInitialisation(); });
}

// Runs the initialisation in the caller's thread and returns when it is over. It shares the
// running mark with StartInitThread, so if one is already under way the call returns at once
// without waiting for it.
void HeadLink::HEAD_InitThread() {
    if (initRunning_.exchange(true)) return;
    RunInitialisation();
}

// Returns false when the bound passes first, and then leaves the thread unjoined. The time is real
// time, polled every 5 ms.
bool HeadLink::WaitInitialised(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (initRunning_.load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The lock keeps this join apart from the join and replacement of the thread in
    // StartInitThread.
    std::lock_guard lock(initThreadMutex_);
    if (initThread_.joinable()) initThread_.join();
    return true;
}

// The records need their mutex, while the other tables are atomics and are cleared one entry at a
// time. Another thread can therefore see a half-cleared set. The active masks also become 0 here,
// so RunInitialisation fills them afterwards.
void HeadLink::ClearHeadTables() {
    {
        std::lock_guard lock(recordsMutex_);
        for (auto& row : records_) row.fill(HeadRecord{});
    }
    for (int c = 0; c < kControllers; ++c) {
        activeHeads_[c].store(0);
        for (int h = 0; h < kHeads; ++h) {
            headState_[c][h].store(0);
            faults_[c][h].store(0);
            latched_[c][h].store(0);
            warnings_[c][h].store(0);
        }
    }
}

// Not a plain query: when power is lost, or a model that waits for the emergency reset is halted,
// it also puts the link back to not initialised and clears the head states. On cancellation it
// returns true and leaves the state alone.
bool HeadLink::InitWaitAborted() {
    if (Cancelled()) return true;
    if (host_.HeadPowerOn() && !(host_.MachineHalted() && WaitsForEmergencyReset(options_.model)))
        return false;
    state_.store(kNotInitialised);
    for (auto& row : headState_)
        for (auto& s : row) s.store(0);
    return true;
}

// There is no time limit: the loop ends when all conditions hold together or when Pause returns
// false. One model passes without waiting at all.
bool HeadLink::WaitForHeadPower() {
    const int model = options_.model;
    if (model == model::kVq3) return true;
    const bool emergency = WaitsForEmergencyReset(model);
    if (emergency) Log("Waiting emergency reset");
    for (;;) {
        const bool ready = host_.MachineControlStarted() && headparms::Int("Status.BoardsPower") != 0 &&
                           !(emergency && host_.MachineHalted());
        if (ready) return true;
        if (!Pause(kStep)) return false;
    }
}

bool HeadLink::WaitForXAxis() {
    Log("Waiting for X axis homing");
    while (!host_.XAxisHomed()) {
        if (!Pause(kStep) || InitWaitAborted()) return false;
    }
    Log("Waiting for steady X encoder");
    // Each reading is compared with the previous one, not with the first. Readings of 1000, 1002,
    // 1001 and 1005 count 1, then 2, then fall back to 0, because the last step of 4 is not below
    // 3.
    int32_t last = host_.XEncoderPosition();
    for (int steady = 0; steady < kSteadyReadings;) {
        if (!Pause(kEncoderStep) || InitWaitAborted()) return false;
        const int32_t now = host_.XEncoderPosition();
        steady = std::abs(now - last) < kSteadyCounts ? steady + 1 : 0;
        last = now;
    }
    // The link's encoder is reset to the last steady reading, which is why homing and standstill
    // must come first.
    ResetEncoder(last);
    return true;
}

// The caller must have set initRunning_. Each way out goes through done, which clears the mark; a
// new return without it would block later initialisations and make WaitInitialised run into its
// bound.
void HeadLink::RunInitialisation() {
    layoutChanged_.store(false);
    host_.HeadsChanged();
    const auto done = [this] { initRunning_.store(false); };
    if (!headparms::Int("Status.BoardsPower")) {
        state_.store(kSwitchedOff);
        HEAD_SetProgress("<Heads switched off!>", false, 0);
        Log("HEAD_InitThread: Head Power OFF");
        return done();
    }
    state_.store(kNotInitialised);
    Log("HEAD_InitThread: Head Power ON");
    Log("Wait for head power...");
    if (!WaitForHeadPower()) return done();
    // The output is switched on only after the wait has succeeded, and before any controller is
    // contacted.
    host_.SetOutput(output::kHeadsPower, 1);
    Log("Head power available!");
    state_.store(kInitialising);
    HEAD_SetProgress("<Initializing heads>", false, -1);
    ClearHeadTables();
    // The masks have one bit per head: heads 0 and 2 of a controller give 5. They must be complete
    // before HEAD_StartControllers, which starts programs only for controllers with a mask other
    // than 0.
    if (!options_.noHeads)
        for (const Position& p : NamedPositions())
            activeHeads_[p.address.controller].fetch_or(1 << p.address.head);
    ApplyActiveHeadRows();
    if (options_.noHeads) {
        Log("simulation mode");
        // State 3 is the one that DownloadWaveforms and ApplyHeadFeatures treat as a working head.
        for (const Position& p : NamedPositions()) headState_[p.address.controller][p.address.head].store(3);
        state_.store(kSimulated);
    } else {
        HEAD_StartControllers();
        ZRHC_BootCheck();
    }
    // Clears the text and the endless-progress mark before the wait for the X axis, which can last
    // as long as homing takes.
    HEAD_SetProgress("", false, 0);
    if (!options_.noControl && !WaitForXAxis()) return done();
    // A failure met on the way is kept and shown; otherwise the link becomes ready only here,
    // after the boot check and the axis wait.
    if (state_.load() == kFailed)
        HEAD_SetProgress("<Heads initialization failed!>", false, 0);
    else
        state_.store(kReady);
    done();
}

// --- Controller programs ---

void HeadLink::LoadReferencePackage() {
    referenceVersion_ = 0;
    referencePackage_.clear();
    char name[64];
    // The version stands in this name, in the log text below and in kReferenceVersion, so a new
    // reference version has to change all three.
    std::snprintf(name, sizeof name, "Vantrell-%s.pkg", "346");
    referenceName_ = name;
    const std::filesystem::path path =
        os::findCaseInsensitive(os::mapDrivePath(std::string("C:\\Updates\\") + name));
    const os::WholeFile file = os::readWholeFile(path, kMaxPackageSize);
    if (file.status != os::FileRead::kOk) return;
    Log("Vantrell reference version is '%s'", "346");
    referenceVersion_ = kReferenceVersion;
    referencePackage_.assign(file.content.begin(), file.content.end());
}

// Yields the path of the program, or nothing after logging the reason, in which case
// StartControllerPrograms starts none. The target folder lies below the current directory and may
// already exist.
std::optional<std::filesystem::path> HeadLink::UnpackControllerProgram() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error) / kProgramFolder;
    std::filesystem::create_directories(folder, error);
    if (error) {
        Log("Controller program folder '%s' cannot be created: no controller program started",
            kProgramFolder);
        return std::nullopt;
    }
    const std::string package =
        os::findCaseInsensitive(os::mapDrivePath("C:/Updates/" + referenceName_)).string();
    UpdatePackage reader;
    if (!reader.Open(package)) {
        Log("Controller program package '%s' cannot be opened: no controller program started",
            referenceName_.c_str());
        return std::nullopt;
    }
    reader.SetTargetDir(folder.string());
    if (!reader.ExtractAll(false)) {
        Log("Controller program package '%s' is damaged: no controller program started",
            referenceName_.c_str());
        return std::nullopt;
    }
    // Package entries carry no file modes: the program is made executable here.
    const std::filesystem::path program = folder / kProgramFile;
    using std::filesystem::perms;
    // The add option keeps the modes the file already has. A missing program shows up as an error
    // here and is reported by the test that follows.
    std::filesystem::permissions(program, perms::owner_exec | perms::group_exec | perms::others_exec,
                                 std::filesystem::perm_options::add, error);
    if (error || !std::filesystem::is_regular_file(program, error)) {
        Log("Controller program package '%s' holds no program '%s': no controller program started",
            referenceName_.c_str(), kProgramFile);
        return std::nullopt;
    }
    return program;
}

// A packaged installation runs the unpacked program in its own folder; otherwise the configured
// program runs in the current directory, which the empty folder stands for.
void HeadLink::StartControllerPrograms() {
    std::string program = options_.controllerProgram;
    std::string folder;  // the program runs in the current directory
    if (host_.PackagedInstallation()) {
        const auto unpacked = UnpackControllerProgram();
        if (!unpacked) return;
        program = unpacked->string();
        folder = unpacked->parent_path().string();
    }
    for (int c = 0; c < kControllers; ++c)
        if (activeHeads_[c].load() != 0) StartControllerProgram(c, program, folder);
}

// Programs are numbered from 1. Controller 0 with the large switch and model kVq3 gets "-vh1
// -mem=800 -large-switch -150dpi". The resolution options match the 150 and 300 in GeometryOf.
std::vector<std::string> HeadLink::ControllerProgramArguments(int c, const std::string& program) const {
    std::vector<std::string> argv{program, "-vh" + std::to_string(c + 1)};
    if (largeSwitch_)
        argv.insert(argv.end(), {"-mem=800", "-large-switch"});
    else
        argv.push_back("-small-switch");
    if (options_.model == model::kVq3) argv.push_back("-150dpi");
    if (IsHalfResolution(options_.model)) argv.push_back("-300dpi");
    return argv;
}

void HeadLink::StartControllerProgram(int c, const std::string& program, const std::string& folder) {
    std::lock_guard lock(childrenMutex_);
    // Tested under the lock, as in ReapEndedPrograms, so the decision and the change to the child
    // list are one step.
    if (Cancelled()) return;
    auto& child = children_[static_cast<size_t>(c)];
    // A program started earlier that still runs keeps serving its controller; one that ended is the
    // watch's to report.
    if (child) return;
    const std::vector<std::string> argv = ControllerProgramArguments(c, program);
    std::error_code error;
    child = os::ChildProcess::start(argv, error, folder);
    // After a failed start the slot stays empty, so the watch neither reaps nor reports this
    // controller.
    if (!child) {
        std::error_code ignored;
        const std::string dir = folder.empty() ? std::filesystem::current_path(ignored).string() : folder;
        Log("Failed to execute command '%s' (dir='%s', err=0x%X)", argv[0].c_str(), dir.c_str(),
            static_cast<unsigned>(error.value()));
        return;
    }
    programStarted_[static_cast<size_t>(c)] = std::chrono::steady_clock::now();
    // Clears the mark of an earlier end, which would otherwise make BootWait give up on the new
    // program at once.
    programEnded_[c].store(false);
    // One watch thread serves all programs. It is created with the first successful start, under
    // childrenMutex_, so two starts cannot create it twice.
    if (!programWatch_.joinable()) programWatch_ = std::thread([this] { WatchControllerPrograms(); });
}

// In real time: the programs are processes of this PC, whatever clock the link keeps.
void HeadLink::WatchControllerPrograms() {
    for (;;) {
        for (auto waited = std::chrono::milliseconds(0); waited < kProgramWatchPeriod;
             waited += kWatchSlice) {
            if (Cancelled()) return;
            std::this_thread::sleep_for(kWatchSlice);
        }
        const std::vector<EndedProgram> ended = ReapEndedPrograms();
        if (ended.empty()) continue;
        // One program worth restarting is enough: any that ran for a while, or whose quick ends
        // are still below kProgramStarts. If there is none, the heads are marked failed and the
        // watch goes on for the remaining programs.
        bool restart = false;
        for (const EndedProgram& e : ended) {
            ReportEndedProgram(e);
            restart = restart || !e.quick || quickEnds_[static_cast<size_t>(e.controller)] < kProgramStarts;
        }
        if (!restart) {
            HEAD_SetFailed();
            HEAD_SetProgress("<Heads initialization failed!>", false, 0);
            continue;
        }
        // The initialisation that runs gives up on a controller whose program ended; the restart of the
        // heads starts the program again and connects anew.
        if (WaitInitialised(std::chrono::seconds(60)) && !Cancelled()) HEAD_Lifecycle(2);
    }
}

// Polls each program without blocking. An ended one gives up its slot, so that it can be started
// again, and sets programEnded_, which BootWait reads. The caller must not hold childrenMutex_.
std::vector<HeadLink::EndedProgram> HeadLink::ReapEndedPrograms() {
    std::vector<EndedProgram> ended;
    std::lock_guard lock(childrenMutex_);
    if (Cancelled()) return ended;
    for (int c = 0; c < kControllers; ++c) {
        auto& child = children_[static_cast<size_t>(c)];
        if (!child) continue;
        const std::optional<int> code = child->wait(std::chrono::milliseconds(0));
        if (!code) continue;
        child.reset();
        const bool quick =
            std::chrono::steady_clock::now() - programStarted_[static_cast<size_t>(c)] < kProgramQuickEnd;
        int& count = quickEnds_[static_cast<size_t>(c)];
        // Counts quick ends in a row: two quick ends give 2, and a longer run sets the count back
        // to 0.
        count = quick ? count + 1 : 0;
        programEnded_[c].store(true);
        ended.push_back({c, *code, quick});
    }
    return ended;
}

void HeadLink::ReportEndedProgram(const EndedProgram& e) {
    const int n = e.controller + 1;
    const uint16_t port = ProgramPort(e.controller);
    Log("ZRHC #%d program ended (exit code %d): port %d no longer served", n, e.exitCode, port);
    if (e.quick && quickEnds_[static_cast<size_t>(e.controller)] >= kProgramStarts)
        Log("ZRHC #%d program ended %d times at its start: not started again", n, kProgramStarts);
    host_.RaiseError(kErrCommunication, n, port);
}

// Controllers lie kVirtualPortStep apart from the command port on. The result is the port after
// endpoint mapping, which is the one reported in the log and in the error.
uint16_t HeadLink::ProgramPort(int c) const {
    const auto port = static_cast<uint16_t>(kCommandPort + c * kVirtualPortStep);
    return os::net::mapEndpoint("127.0.0.1", port).port;
}

// Tells whether the slot is filled: a program that has just ended still counts as running until
// the watch reaps it.
bool HeadLink::ControllerProgramRunning(int c) const {
    std::lock_guard lock(childrenMutex_);
    auto& child = children_[static_cast<size_t>(c)];
    return child.has_value();
}

void HeadLink::HEAD_StartControllers() {
    LoadReferencePackage();
    // Only virtual controllers outside the simulator are served by local programs. They are
    // started before the connect threads, which need something to connect to.
    if (virtual_ && !options_.simulator) StartControllerPrograms();
    ZRFlog* const log = GetLog();
    for (int c = 0; c < kControllers; ++c) {
        const std::string name = "ZRHC" + std::to_string(c + 1);
        controllerSources_[static_cast<size_t>(c)].store(RegisterLogSource(log, name.c_str()));
    }
    std::vector<std::thread> threads;
    for (int c = 0; c < kControllers; ++c) threads.emplace_back([this, c] { ZRHC_ConnectThread(c); });
    // The controllers connect in parallel and all threads are joined here, so the boot check
    // begins after every attempt has ended. The package is released only then, when none of these
    // threads can still read it.
    for (std::thread& t : threads) t.join();
    referencePackage_.clear();
    referencePackage_.shrink_to_fit();
}

// --- Boot check ---

void HeadLink::BootWait() {
    int limit = kBootLimit;
    bool allBooted = false;
    for (int pass = 0; pass < 2 * limit && !allBooted && !Cancelled(); ++pass) {
        if (pass > 0) Pause(kBootPassPause);
        allBooted = true;
        for (int c = 0; c < kControllers; ++c) {
            if (activeHeads_[c].load() == 0) continue;
            if (programEnded_[c].load()) {  // nothing serves this controller: it never boots
                Log("ZRHC #%d program ended: boot check given up", c + 1);
                HEAD_SetFailed();
                return;
            }
            const int32_t boot = ZRHC_GetBootState(c);
            if (boot == kBootDone) continue;
            allBooted = false;
            // The exchange raises the limit at the first sight of an update only.
            if (boot == kBootUpdating && !boardsUpdating_.exchange(true)) limit = kUpdatingBootLimit;
            // The pass ends at the first controller in one of these states, as it cannot succeed
            // any more; the others are asked in the next pass.
            if (boot == 0 || boot == kBootUpdating) break;
        }
        if (allBooted) break;
        // Head states are refreshed about every two seconds. They are stored one higher than
        // reported, which keeps 0 for heads not yet read: a reported 2 is stored as 3.
        if (pass % 4 == 0)
            for (const Position& p : NamedPositions())
                headState_[p.address.controller][p.address.head].store(
                    static_cast<uint8_t>(ZRHC_GetHeadState(p.address.controller, p.address.head) + 1));
        if (boardsUpdating_.load()) {
            const int32_t progress = ZRHC_GetBoardUpdateProgress();
            if (progress == kProgressDone)
                HEAD_SetProgress("<Initializing heads>", false, -1);
            else
                HEAD_SetProgress("<Updating head boards>", false, progress);
        }
    }
    HEAD_SetProgress("<Initializing heads>", false, -1);
    // Reached with allBooted still false both when the limit runs out and when the link is
    // cancelled.
    if (!allBooted) HEAD_SetFailed();
    Log("BootCheck done");
}

// Returns a reference into the table, so the caller must hold recordsMutex_ for as long as it uses
// it. HeadRecordAt takes the lock itself and returns a copy.
HeadRecord& HeadLink::RecordSlot(int row, int position) {
    return records_[static_cast<size_t>(row)][static_cast<size_t>(position)];
}

HeadRecord HeadLink::HeadRecordAt(int row, int position) const {
    std::lock_guard lock(recordsMutex_);
    return records_[static_cast<size_t>(row)][static_cast<size_t>(position)];
}

// Reads the serial and enters the head in the machine's list of installed heads. Serial 0 counts
// as a failed read and gives an empty record. It takes recordsMutex_ itself, so it must be called
// without that lock.
HeadRecord HeadLink::ZRHC_GetHeadSerial(int c, int h) {
    if (options_.noHeads) return {};
    std::array<uint8_t, zrhc::kHeadTypeSize> type{};
    const int32_t serial = ZRHC_ReadHeadSerial(c, h, type);
    if (serial == 0) {
        Log("ZRHC_GetHeadSerial(%d, %d) failed", c, h);
        return {};
    }
    const int32_t now = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count());
    HeadRecord found;
    found.serial = serial;
    found.firstSeen = now;
    MachineData* const list = host_.InstalledHeads();
    if (!list) {
        found.serialText = zrhc::FieldText(type);
        found.lastSeen = now;
        return found;
    }
    list->UpdateHeads([&](std::vector<HeadRecord>& heads) {
        auto it = std::find_if(heads.begin(), heads.end(),
                               [serial](const HeadRecord& r) { return r.serial == serial; });
        // A new head takes the first entry with serial 0, and the list grows only when there is
        // none. The result of insert is used because growing invalidates the old iterator.
        if (it == heads.end()) {
            it = std::find_if(heads.begin(), heads.end(), [](const HeadRecord& r) { return r.serial == 0; });
            if (it == heads.end()) it = heads.insert(heads.end(), HeadRecord{});
            *it = found;
            std::lock_guard lock(recordsMutex_);
            headsListChanged_ = true;
        }
        // A known head keeps its firstSeen; only its text and last sighting are renewed. That does
        // not set headsListChanged_, so it alone causes no save in ReadHeadSerials.
        it->serialText = zrhc::FieldText(type);
        it->lastSeen = now;
        found = *it;
    });
    return found;
}

void HeadLink::ReadHeadSerials() {
    for (const Position& p : NamedPositions()) {
        const int c = p.address.controller, h = p.address.head;
        headState_[c][h].store(static_cast<uint8_t>(ZRHC_GetHeadState(c, h) + 1));
        const HeadRecord record = ZRHC_GetHeadSerial(c, h);
        std::lock_guard lock(recordsMutex_);
        RecordSlot(p.row, p.position) = record;
    }
    host_.HeadsChanged();
    bool changed = false;
    {
        std::lock_guard lock(recordsMutex_);
        // The flag is read and cleared in one step under the lock. The list is saved once after
        // all heads, with the lock released.
        changed = std::exchange(headsListChanged_, false);
    }
    if (changed)
        if (MachineData* const list = host_.InstalledHeads()) list->SaveHeadsData();
}

void HeadLink::ReadVoltages() {
    for (const Position& p : NamedPositions()) {
        const HeadLinkHost::RowInk ink = host_.InkOfRow(p.row);
        if (!ink.hasInk || ink.colorIndex == 0) continue;
        zrhc::VoltageAnswer v;
        if (!ZRHC_ReadVoltages(p.address.controller, p.address.head, v)) continue;
        // Parameters are laid out by position, then row. Row 2 at position 1 uses offset 2 + 8 =
        // 10, and its sub voltage 3 uses 3 + 8 + 32 = 43. The layout therefore holds 8 rows per
        // position and 4 sub voltages per head.
        ZRFparm::ById(parm::kFirstHeadVoltage + p.row + 8 * p.position)
            .SetValue(static_cast<double>(v.offset));
        for (int k = 0; k < static_cast<int>(v.sub.size()); ++k)
            ZRFparm::ById(parm::kFirstSubVoltage + k + 4 * p.row + 32 * p.position)
                .SetValue(static_cast<double>(v.sub[k]));
    }
}

// Needs the states and records that ReadHeadSerials stores. States 3 and 5 get a waveform if their
// serial is above the lowest saved one; 1, 2, 4 and 6 count as failures, and 0 is passed over. One
// failure does not stop the other heads.
bool HeadLink::DownloadWaveforms() {
    bool failure = false, downloaded = false;
    for (const Position& p : NamedPositions()) {
        const uint8_t s = headState_[p.address.controller][p.address.head].load();
        if (s == 3 || s == 5) {
            const HeadRecord record = HeadRecordAt(p.row, p.position);
            if (record.serial <= HeadRecord::kLowestSavedSerial) {
                failure = true;
                continue;
            }
            const HeadLinkHost::RowInk ink = host_.InkOfRow(p.row);
            // The call stands before the ||, so an earlier success does not skip the download for
            // the later heads.
            downloaded =
                HEAD_DownloadWaveform(p.row, p.position, ink.inkName, ink.colorIndex, false) || downloaded;
        } else if (s >= 1 && s <= 6) {
            failure = true;
        }
    }
    if (failure) HEAD_SetFailed();
    return downloaded;
}

void HeadLink::ApplyHeadFeatures() {
    // Starts with all bits set and keeps those that all heads in state 3 share. Masks 7 and 5 give
    // 5, which is then written to these heads; 7 and 6 give 6, where bit 0 is missing and nothing
    // is written.
    int32_t mask = -1;
    for (int c = 0; c < kControllers; ++c)
        for (int h = 0; h < kHeads; ++h)
            if (headState_[c][h].load() == 3) mask &= ZRHC_GetFeatureMask(c, h);
    if ((mask & 1) == 0) return;
    for (int c = 0; c < kControllers; ++c)
        for (int h = 0; h < kHeads; ++h)
            if (headState_[c][h].load() == 3) ZRHC_SetFeatureMask(c, h, mask);
}

void HeadLink::AddBoardVersions() {
    int32_t version = 0, boards = 0;
    ZRHC_GetBoardVersions(0, version, boards);
    char text[64];
    // 346 is shown as "3.46" and 305 as "3.05".
    std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
    host_.AddVersion("Printheads controller", text);
    // The board versions are packed one per byte, highest first: 0x01020304 gives "FW:1.2
    // FPGA:3.4". The unsigned cast keeps a set top bit from being shifted in as a sign.
    const auto byte = [boards](int shift) { return (static_cast<uint32_t>(boards) >> shift) & 0xFF; };
    std::snprintf(text, sizeof text, "FW:%u.%u FPGA:%u.%u", byte(24), byte(16), byte(8), byte(0));
    host_.AddVersion("Printheads boards ", text);
}

void HeadLink::ZRHC_BootCheck() {
    boardsUpdating_.store(false);
    Log("ZRHC_BootCheck");
    // The controllers are told which heads to serve before their boot state is asked for.
    for (int c = 0; c < kControllers; ++c)
        if (const int32_t mask = activeHeads_[c].load(); mask != 0) ZRHC_SetHeadMask(c, mask);
    BootWait();
    // A link that stops leaves the rest of the check.
    if (Cancelled()) return;
    // The order matters: the waveforms need the serials and states read here. These steps also run
    // after a failed boot wait, as only cancellation ends the check early.
    ReadHeadSerials();
    ReadVoltages();
    const bool downloaded = DownloadWaveforms();
    ApplyHeadFeatures();
    AddBoardVersions();
    if (downloaded)
        if (MachineData* const list = host_.InstalledHeads()) list->SaveHeadsData();
}
