#pragma once
// The link to the head controller boards. Up to eight controllers (1 to 8) each serve up to eight heads;
// the program talks to every controller over TCP: a command connection for 32-byte requests, a log
// connection for the controller's text lines and reports, and a data connection per head for swathes and
// their acknowledge bytes. In virtual mode the controllers are local programs that the link starts on
// this PC and reaches on 127.0.0.1; in physical mode they are boards at "1.<n>.<interface>.1".
//
// Locks: every exchange on a command connection holds that controller's recursive lock from the first
// write to the last read; broadcasts take all eight at once, all or nothing. Command sockets have send
// and receive time-outs, so a controller that stops answering fails its request instead of holding its
// lock. The socket table has its own small lock; sockets are shared, so a close never frees a socket
// that another thread is still using.
//
// Threads: one connect thread per controller during initialisation, one log thread per controller and
// one acknowledge thread per data connection while they are open, and the initialisation thread. All of
// them end when their connections close; the destructor closes everything and joins them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/data/data_records.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"
#include "printing/heads/zrhc_wire.h"

class MachineData;

// What the head link needs of the machine around it. The application wires machine control, the
// error registry and the installed-heads list behind it; tests put a fake in its place.
class HeadLinkHost {
  public:
    struct RowInk {
        bool hasInk = false;
        std::string inkName;
        int colorIndex = 0;
        std::string colorName;  // the colour name that ends a waveform file name
    };

    virtual ~HeadLinkHost() = default;
    virtual bool MachineControlStarted() = 0;
    virtual bool MachineHalted() = 0;
    virtual bool HeadPowerOn() = 0;
    virtual bool XAxisHomed() = 0;
    virtual int32_t XEncoderPosition() = 0;
    virtual void SetOutput(int channel, int value) = 0;
    virtual void RaiseError(int32_t code, int32_t sub1, int32_t sub2) = 0;
    virtual void AddVersion(const std::string& name, const std::string& version) = 0;
    virtual int32_t JobState() = 0;
    virtual RowInk InkOfRow(int row) = 0;
    // The installed-heads list; null when the program keeps none.
    virtual MachineData* InstalledHeads() = 0;
    // Programs are kept as update packages in "C:/Updates": the controller program is unpacked from its
    // package into the folder "Vantrell" before it starts.
    virtual bool PackagedInstallation() { return false; }
    // The heads pages' change mark is cleared / the main panel's head grid is redrawn.
    virtual void HeadsChanged() {}
};

struct HeadLinkOptions {
    os::Clock* clock = nullptr;  // null: the system clock
    int model = 0;               // machine model id 0 to 14
    bool forceVirtual = false;   // "-vh"
    bool noHeads = false;        // "-no_heads": simulated heads
    bool noControl = false;      // "-no_ctrl"
    bool simulator = false;      // "-simulator": the controller programs are started by someone else
    // Send and receive time-out of the command connections (real time).
    std::chrono::milliseconds socketTimeout{10000};
    // Pause between two connection attempts.
    std::chrono::milliseconds reconnectPause{200};
    // Wait for a board to restart with a new program.
    std::chrono::milliseconds restartWait{12000};
    int updateTries = 3;
    // The head-controller program started per controller in virtual mode.
    std::string controllerProgram = "Vantrell";
};

class HeadLink {
  public:
    static constexpr int kControllers = zrhc::kControllers;
    static constexpr int kHeads = zrhc::kHeads;
    static constexpr int kRows = 8;
    static constexpr int kPositions = 8;
    static constexpr uint16_t kCommandPort = 50000;
    static constexpr uint16_t kDataPort = 50001;
    static constexpr uint16_t kLogPort = 50100;
    static constexpr int kVirtualPortStep = 1000;
    static constexpr int kCommandConnectLimit = 120;  // seconds
    static constexpr int kLogConnectLimit = 10;
    static constexpr int kDataConnectLimit = 60;
    static constexpr int32_t kReferenceVersion = 346;
    static constexpr int kWaveformSize = 224;
    // "<Head communication failure>": a controller lost or never served.
    static constexpr int32_t kErrCommunication = 224;

    // Head subsystem states.
    enum State : int32_t {
        kSwitchedOff = -1,
        kNotInitialised = 0,
        kInitialising = 2,
        kReady = 3,
        kFailed = 7,
        kSimulated = 9,
    };

    // A head position's controller and head (0-based), when its port byte names one.
    struct HeadAddress {
        int controller = -1;
        int head = -1;
        bool valid() const { return controller >= 0 && head >= 0; }
    };

    // A lock on one controller ({c, c + 1}) or on all ({0, 8}); released on destruction.
    class ControllerLock {
      public:
        ControllerLock(HeadLink& link, int first, int end);
        ~ControllerLock();
        ControllerLock(const ControllerLock&) = delete;
        ControllerLock& operator=(const ControllerLock&) = delete;

      private:
        HeadLink& link_;
        int first_, end_;
    };

    HeadLink(HeadLinkHost& host, HeadLinkOptions options);
    // Shutdown.
    ~HeadLink();
    // Ends the initialisation, closes every connection and ends the controller programs; nothing
    // starts again afterwards.
    void Shutdown();
    HeadLink(const HeadLink&) = delete;
    HeadLink& operator=(const HeadLink&) = delete;

    bool VirtualMode() const { return virtual_; }
    bool SimulatedHeads() const { return options_.noHeads; }
    // The head-controller switch, decided by the boot for the model before the link starts: the
    // controller programs then run with the large switch and its memory, else with the small one.
    void SetControllerSwitch(bool large) { largeSwitch_ = large; }
    // The command line that starts controller `c`'s program (0-based), `program` first.
    std::vector<std::string> ControllerProgramArguments(int c, const std::string& program) const;
    HeadLinkHost& Host() const { return host_; }

    // --- Connections and requests ---
    using Socket = std::shared_ptr<os::net::TcpStream>;
    Socket ZRHC_Connect(int controllerNumber, int interface, uint16_t port, int limitSeconds);
    // Length on success, 0 on failure.
    size_t ZRHC_Read(const Socket& socket, std::span<uint8_t> buffer, int32_t tag);
    size_t ZRHC_Write(const Socket& socket, std::span<const uint8_t> data, int32_t tag);
    ControllerLock LockController(int c) { return ControllerLock(*this, c, c + 1); }
    ControllerLock LockAllControllers() { return ControllerLock(*this, 0, kControllers); }
    void HEAD_CloseConnections();
    void ZRHC_ConnectThread(int c);

    // --- Port map ---
    // The port byte of a head position (colour row r, position p, both 0-based).
    uint8_t PortByte(int row, int position) const;
    // Its controller and head; none when a digit is outside 1..8 (an out-of-range byte is logged once).
    HeadAddress AddressOf(int row, int position) const;
    static HeadAddress DecodePort(uint8_t port);
    // Every head position of the port map within head rows × "HeadsLayout.HeadsPerColor" that names a
    // head, in row-major order.
    struct Position {
        int row, position;
        HeadAddress address;
    };
    std::vector<Position> NamedPositions() const;

    // --- Commands (head_commands.cpp) ---
    // One exchange with controller c: the frame, an optional block after it, then the answer bytes.
    // False when a write or read fails.
    bool Exchange(int c, const zrhc::ZRHC_Request& frame, std::span<const uint8_t> block,
                  std::span<uint8_t> answer);
    // The frame to controller c and its answer word; 0 on failure.
    int32_t Request(int c, const zrhc::ZRHC_Request& frame);
    // A broadcast under all controller locks: the frame of each active controller (index order) is sent
    // first, then each answer of `answerSize` bytes is read and handed to `onAnswer`. The answers of the
    // controllers that were sent to are always read, also after a failure, so that no answer is left for
    // the next request; a connection whose read failed is closed. With `stopAtFailedSend` nothing more is
    // sent after a failed send.
    using FrameOf = std::function<zrhc::ZRHC_Request(int c)>;
    using OnAnswer = std::function<void(int c, std::span<const uint8_t> answer)>;
    struct BroadcastResult {
        bool sent = true;  // every send succeeded
        bool read = true;  // every answer of a controller sent to was read
        bool ok() const { return sent && read; }
    };
    BroadcastResult Broadcast(const FrameOf& frameOf, size_t answerSize, bool stopAtFailedSend,
                              const OnAnswer& onAnswer);
    BroadcastResult Broadcast(const zrhc::ZRHC_Request& frame, const OnAnswer& onAnswer = {});

    int32_t ZRHC_GetVersion(int c);
    int32_t ZRHC_GetBootState(int c);
    int32_t ZRHC_GetHeadState(int c, int h);
    int32_t ZRHC_EnablePrint(std::span<const int16_t, kControllers> masks);
    int32_t ZRHC_DisablePrint();
    int32_t ZRHC_GetStatus(int c);
    int32_t HEAD_GetAllStatus();
    int32_t ZRHC_GetHeadSpit();
    int32_t ZRHC_SetHeadSpit(int type, int32_t value);
    int32_t ZRHC_SetHeadsEnable(int32_t flag);
    int32_t ZRHC_SetHeadsPower(int32_t a, int32_t b);
    int32_t HEAD_SuspendPrinting(int32_t flag);
    int32_t ZRHC_BeginPrinting();
    int32_t ZRHC_StopPrinting(bool noJobFlags);
    void ZRHC_NotifyPass();
    void ResetEncoder(int32_t value);
    void ZRHC_SetEncoderMonitor(int32_t value);
    void ZRHC_SetHeatingValue(int32_t value);
    int32_t ZRHC_GetBoardUpdateProgress();
    // Drop counters of every active controller into a 3072-byte block, controller c at c × 384.
    int32_t ZRHC_GetDropCounters(std::span<uint8_t, kControllers * zrhc::DropCounters::kSize> block);
    int32_t ZRHC_GetBoardVersions(int c, int32_t& version, int32_t& boards);
    int32_t ZRHC_ReadHeadSerial(int c, int h, std::array<uint8_t, zrhc::kHeadTypeSize>& type);
    int32_t ZRHC_ReadVoltages(int c, int h, zrhc::VoltageAnswer& out);
    int32_t ZRHC_SendWaveform(int c, int h, std::span<const uint8_t> waveform);
    int32_t ZRHC_SetHeadMask(int c, int32_t mask);
    int32_t ZRHC_SetTime(int c);
    int32_t ZRHC_GetFeatureMask(int c, int h);
    int32_t ZRHC_SetFeatureMask(int c, int h, int32_t mask);
    int32_t ZRHC_SetHeaterTarget(int c, int h, int32_t hundredths);
    int32_t ZRHC_SetControllerValue23(int c, int32_t value);
    int32_t ZRHC_SetEncoderRatio(int c, int32_t multiply, int32_t divide);
    int32_t ZRHC_SetJobFormat(int c, int32_t swathes, int32_t width, int32_t bits, int32_t resolution,
                              int32_t direction);
    int32_t ZRHC_SetDropMap(int c, int32_t level1, int32_t level2, int32_t level3);
    int32_t ZRHC_SetFireClock(int c, bool highSpeed);
    int32_t ZRHC_SetFire6(int c, int32_t interval, int32_t duration, int32_t density);
    int32_t ZRHC_SetHeadDrive(int c, int h, const char (&pattern)[5], int32_t frequency, int32_t value);
    // Arms controller c for a job (with the power spitting before it); its swathe memory, 0 on failure.
    int32_t ZRHC_ArmJob(int c, bool flag40);
    int32_t ZRHC_ReadValue8(int c);
    float ZRHC_ReadHeadValue11(int row, int position);
    int32_t ZRHC_SendTextSetting(const char (&text)[8], char number, char character);
    int32_t HEAD_SetVoltageOffset(int row, int position, float offset);
    int32_t HEAD_SetSubVoltageOffsets(int row, int position, std::span<const uint8_t, 16> offsets);

    // --- Initialisation (head_init.cpp) ---
    int HEAD_Lifecycle(int kind);
    void HEAD_InitThread();
    void HEAD_StartControllers();
    void ZRHC_BootCheck();
    HeadRecord ZRHC_GetHeadSerial(int c, int h);
    void HEAD_SetProgress(const std::string& text, bool dots, int percent);
    void HEAD_SetFailed() { state_.store(kFailed); }
    int32_t State() const { return state_.load(); }
    std::string ProgressText() const;
    bool ProgressIndeterminate() const;
    // Joins a finished initialisation thread; waits at most `bound` for one that runs. True when none runs.
    bool WaitInitialised(std::chrono::milliseconds bound);

    // --- Per-model head geometry ---
    struct Geometry {
        int interleave = 1, xResolution = 600, yResolution = 600, swatheNozzles = 2558, headNozzles = 2558,
            headOffset = 432;
    };
    static Geometry GeometryOf(int model);
    // A row of the heads' drive setting table (index 0-9): its pattern text and its two numbers.
    struct DriveSettingRow {
        std::string pattern;
        int32_t frequency = 0, value = 0;
    };
    static std::optional<DriveSettingRow> DriveSettingOf(int index);
    const Geometry& HeadGeometry() const { return geometry_; }

    // --- Active rows and waveforms (head_waveform.cpp) ---
    void ApplyActiveHeadRows();
    int Banks() const { return banks_.load(); }
    int FirstPosition() const { return firstPosition_.load(); }
    int ActiveNozzles() const { return activeNozzles_.load(); }
    int HEAD_DownloadWaveform(int row, int position, const std::string& inkName, int colorIndex, bool force);

    // --- Status, log channel, ink (head_status.cpp) ---
    void ZRHC_LogThread(int c, Socket socket);
    void HandleLogRecord(int c, const zrhc::ZRHC_LogRecord& record);
    void ZRHC_AcknowledgeThread(int c, int h, Socket socket);
    void HandleAcknowledge(int c, int h, uint8_t byte);
    // Ink used per head row by the last job: millilitres for printing and for cleanings.
    struct RowInkUse {
        float printed = 0, cleaning = 0;
        uint8_t cleanings[3] = {};  // soft clean, cleaning, strong purge; counted by cleaning
    };
    void HEAD_UpdateInkConsumption(std::span<RowInkUse, kRows> rows);
    void HEAD_SetHeaterTargets(bool on);
    int32_t HEAD_SetHeaterTarget(int row, int position, float degrees);

    // Tables the job set-up fills: controller and head of each [row][bank], -1 for none.
    void SetJobHeads(int row, int bank, int controller, int head);
    // The controller and head of a job's (row, bank); none outside the tables.
    HeadAddress JobHead(int row, int bank) const;
    void SetJobSpeed(int speed) { jobSpeed_.store(speed); }

    // --- Job start (head_job.cpp) ---
    // What the job set-up tells the heads about a job.
    struct HeadJob {
        int32_t width = 0, height = 0, xResolution = 0, yResolution = 0;
        int32_t realWidth = 0, realXResolution = 0;  // the section's width and x resolution
        int32_t totalSwathes = 0, bitsPerPixel = 2, direction = 0, speed = 0;
        int32_t flags = 0;    // the job's test flags
        int32_t xOffset = 0;  // carriage encoder counts
        std::array<int32_t, 4> levels{};
    };
    // What the job start computed, read by the swathe transfer and the motion profile.
    struct JobTiming {
        int32_t encoderMultiply = 1, encoderDivide = 1, encoderPassOffset = 0;
        double jobEncoderResolution = 0;
        int32_t printDelayForward = 0, printDelayReverse = 0;  // PDfwd, PDrev
        int32_t headSwatheMemory = 0, preload = 0, swathesToPreload = 0;
        int32_t bidirAlignment = 0;
        std::array<std::array<int32_t, kHeads>, kControllers> forwardOffset{}, reverseOffset{};
        std::array<int16_t, kControllers> enableMask{};
    };
    // Maps the active head positions to their controllers, enables the heads that print, sends the
    // encoder ratio, drive settings and job format to every controller, arms them and computes the
    // trigger offsets. `driveOverride` is null or 8 × 16 bytes replacing the XT settings. Always true.
    bool HEAD_StartJob(const HeadJob& job, const uint8_t* driveOverride);
    JobTiming Timing() const;
    // The encoder ratio for an encoder resolution E (counts per inch) and an x resolution R (dpi).
    static void EncoderRatio(double encoder, int32_t resolution, int32_t& multiply, int32_t& divide);

    // --- Read-outs ---
    int32_t ActiveHeads(int c) const { return activeHeads_[c].load(); }
    int32_t HeadRows() const { return headRows_.load(); }
    // The head column count (colours × heads), when the layout changes.
    void SetHeadRows(int32_t rows) { headRows_.store(rows); }
    uint8_t HeadState(int c, int h) const { return headState_[c][h].load(); }
    int32_t HeadFaults(int c, int h) const { return faults_[c][h].load(); }
    int32_t LatchedErrors(int c, int h) const { return latched_[c][h].load(); }
    int32_t HeadWarnings(int c, int h) const { return warnings_[c][h].load(); }
    // Head errors reported on the head's data connection during the current job, and the rate of its
    // swathe data in MB/s (0-255); both start at 0 with each job.
    int32_t JobErrors(int c, int h) const { return jobErrors_[c][h].load(); }
    uint8_t DataRate(int c, int h) const { return dataRate_[c][h].load(); }
    void SetDataRate(int c, int h, uint8_t rate);
    // A controller reports a firmware update during the boot check.
    bool BoardsUpdating() const { return boardsUpdating_.load(); }
    // The heads layout was changed since the last initialisation started; its start clears the mark.
    bool LayoutChanged() const { return layoutChanged_.load(); }
    void SetLayoutChanged() { layoutChanged_.store(true); }
    // The active-heads mask of controller c (0-7), which the broadcasts go to; others are ignored.
    void SetActiveHeads(int c, int32_t mask);
    int32_t EncoderMonitor(int c, int h) const { return encoderMonitor_[c][h].load(); }
    int32_t Temperature(int c, int h) const { return temperatures_[c][h].load(); }
    HeadRecord HeadRecordAt(int row, int position) const;
    bool CommandConnected(int c) const;
    bool DataConnected(int c, int h) const;
    // Controller c's data connection of head h; null when closed.
    Socket DataSocket(int c, int h) const;
    os::Event& AcknowledgeEvent(int c, int h) { return ackEvents_[c][h]; }
    // Whether the acknowledge thread of controller c's head h ended (its data connection lost): no
    // acknowledge comes from it any more.
    bool AcknowledgesEnded(int c, int h) const { return ackEnded_[c][h].load(); }
    // Called for acknowledge bytes 1 (loaded) and 2 (triggered); set by the swathe transfer. Replacing it
    // waits for the calls still running in the old one.
    void SetSwatheCounter(std::function<void(int c, int h, uint8_t byte)> counter);
    // The controller program started for controller c, when one runs.
    bool ControllerProgramRunning(int c) const;
    // The controller programs this link starts are watched: one that ends (at its start, its port taken,
    // or later) is reaped, logged and raised as error 224 with the controller's number and command port,
    // and started again by a restart of the heads within a few seconds. One that ends within
    // kProgramQuickEnd of its start kProgramStarts times in a row is not started again by the watch (the
    // heads fail); one that ran longer starts the count anew.
    static constexpr auto kProgramWatchPeriod = std::chrono::milliseconds(200);
    static constexpr auto kProgramQuickEnd = std::chrono::seconds(10);
    static constexpr int kProgramStarts = 3;
    // Controller c's program ended and was not started again since.
    bool ControllerProgramEnded(int c) const { return programEnded_[c].load(); }

  private:
    os::Clock& clock() const { return *clock_; }
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Closes every connection and joins the threads that served them.
    void CloseSockets();
    void StoreCommandSocket(int c, Socket socket);
    Socket CommandSocket(int c) const;
    // Closes controller c's command connection when it is still `socket`.
    void DropCommandSocket(int c, const Socket& socket);
    // A broadcast whose result is the last answer when every exchange succeeded and none answered 0.
    int32_t LastAnswer(const zrhc::ZRHC_Request& frame);
    void StoreDataSocket(int c, int h, Socket socket);
    void StartLogThread(int c, Socket socket);
    bool ConnectCommand(int c, int32_t& version);
    bool UpdateProgram(int c, Socket& socket, int32_t& version);
    void ConnectDataPorts(int c);
    bool SendTimeCommand(int c, const Socket& socket);
    bool Cancelled() const { return stopping_.load(); }
    // Sleeps on the link's clock in slices, ending early when the link stops; false when it stopped.
    bool Pause(std::chrono::milliseconds duration);
    void PrepareLifecycle();
    void StartInitThread();
    void RunInitialisation();
    bool WaitForHeadPower();
    bool WaitForXAxis();
    bool InitWaitAborted();
    void ClearHeadTables();
    void LoadReferencePackage();
    // The controller program of a packaged installation, unpacked from the reference package into its
    // folder; nothing when the package is missing or damaged (logged).
    std::optional<std::filesystem::path> UnpackControllerProgram();
    void StartControllerPrograms();
    void StartControllerProgram(int c, const std::string& program, const std::string& folder);
    // The watch of the controller programs (its thread's body), the programs it found ended (reaped, each
    // with its exit code) and what it does about them.
    struct EndedProgram {
        int controller = 0;
        int exitCode = 0;
        bool quick = false;  // within kProgramQuickEnd of its start
    };
    void WatchControllerPrograms();
    std::vector<EndedProgram> ReapEndedPrograms();
    void ReportEndedProgram(const EndedProgram& ended);
    // The command port where controller c's program listens, as moved by the port offset.
    uint16_t ProgramPort(int c) const;
    void BootWait();
    void ReadHeadSerials();
    void ReadVoltages();
    bool DownloadWaveforms();
    void ApplyHeadFeatures();
    void AddBoardVersions();
    void TestHeadFailure(int c, const std::array<std::atomic<int32_t>, kHeads>& words, int32_t sub1);
    HeadRecord& RecordSlot(int row, int position);
    int32_t ArmWithPowerSpitting(int c, bool flag40);
    void PowerSpitting();

    HeadLinkHost& host_;
    HeadLinkOptions options_;
    os::Clock* clock_;
    bool virtual_ = false;
    Geometry geometry_;
    int logSource_ = 0;                                               // "HeadDriver"
    int controlSource_ = 0;                                           // "Control"
    std::array<std::atomic<int>, kControllers> controllerSources_{};  // log threads read them
    std::atomic<bool> stopping_{false};
    std::atomic<bool> largeSwitch_{false};
    bool shutDown_ = false;  // Shutdown has run (on the owner's thread)

    std::array<std::recursive_mutex, kControllers> controllerMutex_;

    mutable std::mutex socketsMutex_;  // the socket table and the connection threads
    std::array<Socket, kControllers> command_{};
    std::array<Socket, kControllers> log_{};
    std::array<std::array<Socket, kHeads>, kControllers> data_{};
    std::vector<std::thread> connectionThreads_;

    std::array<std::atomic<int32_t>, kControllers> activeHeads_{};
    std::atomic<int32_t> headRows_{0};
    std::array<std::array<std::atomic<uint8_t>, kHeads>, kControllers> headState_{};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> faults_{};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> latched_{};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> warnings_{};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> jobErrors_{};
    std::array<std::array<std::atomic<uint8_t>, kHeads>, kControllers> dataRate_{};
    std::atomic<bool> layoutChanged_{false};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> encoderMonitor_{};
    std::array<std::array<std::atomic<int32_t>, kHeads>, kControllers> temperatures_{};
    mutable std::mutex boardMutex_;
    std::array<zrhc::ZRHC_LogRecord, kControllers> boardReports_{};
    std::array<std::array<os::Event, kHeads>, kControllers> ackEvents_;
    std::array<std::array<std::atomic<bool>, kHeads>, kControllers> ackEnded_{};
    std::shared_mutex counterMutex_;  // the swathe counter and the calls running in it
    std::function<void(int, int, uint8_t)> swatheCounter_;
    mutable std::atomic<uint64_t> badPortsLogged_{0};

    std::atomic<int32_t> state_{kNotInitialised};
    mutable std::mutex progressMutex_;
    std::string progress_;
    bool indeterminate_ = false;
    std::atomic<bool> initRunning_{false};
    std::mutex initThreadMutex_;
    std::thread initThread_;
    std::atomic<bool> boardsUpdating_{false};

    mutable std::mutex recordsMutex_;
    std::array<std::array<HeadRecord, kPositions>, kRows> records_{};
    bool headsListChanged_ = false;

    // The reference program package while controllers are started.
    int32_t referenceVersion_ = 0;
    std::vector<uint8_t> referencePackage_;
    std::string referenceName_;
    mutable std::mutex childrenMutex_;  // the programs, their start times and counts, the watch's thread
    std::array<std::optional<os::ChildProcess>, kControllers> children_;
    std::array<std::chrono::steady_clock::time_point, kControllers> programStarted_{};
    std::array<int, kControllers> quickEnds_{};
    std::array<std::atomic<bool>, kControllers> programEnded_{};
    std::thread programWatch_;

    std::atomic<int> banks_{1};
    std::atomic<int> firstPosition_{0};
    std::atomic<int> activeNozzles_{2558};
    std::atomic<int> jobSpeed_{0};
    std::array<std::array<std::atomic<int16_t>, kPositions>, kRows> jobController_{};
    std::array<std::array<std::atomic<int16_t>, kPositions>, kRows> jobHead_{};
    std::array<std::atomic<bool>, kControllers> spitConfirmed_{};
    mutable std::mutex timingMutex_;
    JobTiming timing_;
};

// The XOR scrambling under which waveform data is stored and sent; applying it twice restores the data.
void ScrambleWaveform(std::span<const uint8_t> source, std::span<uint8_t> destination);

// What a head is sent of a waveform file: its first bytes, at most a waveform's size, read without
// blocking; when the file holds a whole waveform and `fire6Pulses` (held to 0-4) is not 0, with its Fire6
// pulse area set for that many pulses. Nothing when the file cannot be read (a pipe in its place is no
// waveform).
std::optional<std::vector<uint8_t>> LoadWaveform(const std::filesystem::path& path, int fire6Pulses);

// Entries of the active-rows list for a number of heads per colour: {banks, first position}.
struct ActiveRowsEntry {
    int banks = 1, first = 0;
};
std::vector<ActiveRowsEntry> ActiveRowsTable(int headsPerColor);
