#pragma once
// The client of one KTB204 Ethernet-to-CAN gateway, shared by all the nodes behind it (ACC_DEV_KTB)
// and the function blocks running in it (KTB_FB). It holds the command connection (port 50000:
// 64-byte commands, serialised by commandLock together with the master heartbeat) and the event
// connection (port 50001: the gateway's event frames in, the host's PDO records out), and runs two
// threads while connected:
//   - the event thread reads the event frames and stores received PDO values, emergency messages,
//     function-block values and the gateway's state changes;
//   - the heartbeat thread writes the master heartbeat every 250 ms; once it runs, the event stream
//     must deliver within 750 ms or the connection counts as lost (427/102).
// Every wait and time-out is measured on the os::Clock of the gateway settings.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fieldbus/gateway/ktb_protocol.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/net/tcp.h"
#include "oslayer/time/clock.h"

class ACC_MANAGER;
class ACC_DEV;
class ACC_DEV_KTB;
class KTB_FB;

// What the gateways take from their surroundings; every member has a working default.
struct KtbSettings {
    os::Clock* clock = nullptr;  // null: the manager's clock
    // The address of a gateway's port; default "2.1.1.<gateway>" through os::net::mapEndpoint.
    std::function<os::net::Endpoint(int gateway, uint16_t port)> endpoint;
    // Whether the command line holds an option ("-no_guarding", "-no_watchdog", "-no_heartbeat");
    // default: the application's command line.
    std::function<bool(std::string_view option)> commandLineHas;
    // The newest update file "<prefix>-<version>.mhx": its version, 0 when none; default
    // FindLatestUpdate in the application's update folders.
    std::function<int32_t(std::string_view prefix, std::string* path)> findUpdate;
    // The automation's progress display ("Updating %s..."); default: none.
    std::function<void(const char* text)> progress;
    // Hardware address look-up before a firmware transfer: true when the address is known. Default:
    // the system's neighbour table; a loopback address needs none.
    std::function<bool(const std::string& address)> neighbourKnown;
};

// The settings with every missing member set to its default (`clock`: the given one).
KtbSettings CompleteSettings(KtbSettings settings, os::Clock& clock);

// Results of the initialisation of one gateway.
enum KtbInitResult : int {
    kKtbInitOk = 5,
    kKtbInitRestart = 4,
    kKtbInitNoConnection = 6,
    kKtbInitFailed = 7
};

class KTB204 {
  public:
    static constexpr size_t kPdoBufferSize = 4096;  // 256 records of 16 bytes
    static constexpr std::chrono::seconds kConnectWindow{40};
    static constexpr std::chrono::milliseconds kHeartbeatPeriod{250};
    static constexpr std::chrono::milliseconds kStreamTimeout{750};
    static constexpr std::chrono::milliseconds kCommandTimeout{500};
    static constexpr std::chrono::seconds kSetupCommandTimeout{5};
    static constexpr std::chrono::milliseconds kLateReplyWait{1000};  // for a reply that timed out

    enum State : int32_t { kConnecting = 1, kConfigured = 2, kUpdating = 3, kFailed = 7 };
    enum class Link { Running, Bootloader, NoConnection };

    KTB204(ACC_MANAGER& manager, int gatewayNumber, std::string name, const KtbSettings& settings);
    ~KTB204();
    KTB204(const KTB204&) = delete;
    KTB204& operator=(const KTB204&) = delete;

    // --- Commands (any thread; serialised by commandLock) ---
    bool Command(const ktb::Frame64& request, ktb::Frame64& reply);
    // The byte count the gateway reported (at most `length` bytes are copied); 0 on failure.
    int ReadSDO(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length, void* data);
    bool WriteSDO(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length,
                  const void* data);
    // The entry number of a new or existing mapped input; 0 when the command failed.
    int AddMappedInput(uint8_t line, uint8_t node, uint8_t kind, uint8_t pdo, uint8_t size,
                       uint32_t parameter, bool enable);
    // Rewrites an existing entry with a new PDO number.
    bool SetMappedInput(int entry, uint8_t pdo, uint8_t size, uint32_t parameter, bool enable);
    bool MapPdoToPdo(uint32_t source, uint32_t destination);
    // KTB_RESET_BOARD, closes both connections and waits 15 s for the board to restart.
    void ResetBoard();

    // --- Process data (automation thread) ---
    // Appends one record to the cycle's buffer; a full buffer is sent first, so nothing is overrun.
    void AppendPdo(const ktb::PdoRecord& record);
    // Sends the buffered records in one write and empties the buffer.
    void FlushPdos();
    size_t PendingPdoBytes() const { return pdoBufferUsed_; }

    // --- Connection and set-up (the thread that runs Connect) ---
    int Initialise();
    Link ConnectLink();
    bool Connected() const;
    void StartThreads(bool heartbeat);
    // Ends the heartbeat thread (which sends its last frame); the other steps of the disconnect follow.
    void StopHeartbeat();
    void Disconnect();

    // One frame of the event stream as the event thread read it: `announcedLength` from its header and
    // its body. A frame longer than 1500 bytes is only traced.
    void HandleEventFrame(uint16_t announcedLength, std::span<const uint8_t> body);

    // Transfers an S-record file: command 14 (CPU), 42 (CAN) or 48 (a node behind the gateway).
    bool UpdateFirmware(const std::string& title, const std::string& file, uint32_t command, uint8_t line,
                        uint8_t node, int mode);

    // --- Devices and blocks ---
    void AddDevice(ACC_DEV_KTB* device);
    void RemoveDevice(ACC_DEV_KTB* device);
    void AddFunctionBlock(KTB_FB* block);
    const std::vector<ACC_DEV_KTB*>& Devices() const { return devices_; }
    const std::vector<KTB_FB*>& FunctionBlocks() const { return functionBlocks_; }
    void SetExpectedNodes(int line, std::optional<std::array<uint8_t, 17>> nodes);

    ACC_MANAGER& manager() const { return manager_; }
    os::Clock& clock() const { return clock_; }
    int LogSource() const { return logSource_; }

    // --- Fields ---
    std::string name;
    std::atomic<int32_t> state{kConnecting};
    std::array<std::atomic<uint32_t>, 9> statusValues{};
    std::atomic<uint32_t> statusWord1{0}, statusWord2{0};
    std::atomic<uint16_t> resetCounter{0};  // from the first heartbeat event after connect
    std::atomic<bool> heartbeatRunning{false};
    const int32_t gatewayNumber;
    uint32_t linesUsed = 0;  // bit n: a device on line n exists
    int32_t traceLevel = 2;
    uint32_t maxRecordsSent = 0;
    std::atomic<uint32_t> maxRecordsReceived{0};  // PDO records in one event frame
    std::atomic<uint32_t> frameMicros{0};         // processing time of the last event frame
    bool* recoveryRequested = nullptr;  // the operator's firmware-recovery command (owned by the gateways)

  private:
    struct Timestamps {
        bool started = false;
        int64_t firstArrivalMs = 0;
        uint32_t firstStamp = 0;
        int64_t average = 0;
        int samples = 0;
    };

    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Progress(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void RegisterErrorTexts() const;
    int Raise(int32_t code, int32_t value1, int32_t value2, int32_t value3, const char* text = nullptr);
    bool Exchange(const ktb::Frame64& request, ktb::Frame64& reply, const char* label);
    void CatchUp(uint32_t code);
    os::net::IoResult WriteCommand(std::span<const uint8_t> frame);
    void LogCommandFailure(const ktb::Frame64& request) const;
    void AnalyseError();
    std::string DeviceText(int line, int node) const;
    ACC_DEV_KTB* FindDevice(int line, int node) const;
    // The device a record from the wire names; null (and traced) for a line or node no device can have.
    ACC_DEV* DeviceFromWire(const char* record, int line, int node) const;
    os::net::Endpoint EndpointOf(uint16_t port) const;
    void CloseSockets();

    int ConnectAttempts(int32_t cpuFile, int32_t canFile, const std::string& cpuPath,
                        const std::string& canPath);
    bool UpdateIfNeeded(const char* what, uint32_t running, int32_t file, const std::string& path,
                        uint32_t command, const char* suffix);
    bool ConfigureNodes();
    bool WaitLinesReady();
    bool ScanNetwork();
    bool ScanLine(int line);
    int StartNodes();
    bool DownloadBlocks();

    bool TransferFirmware(os::net::TcpStream& socket, const std::vector<std::string>& lines,
                          const std::string& title, uint32_t command, uint8_t line, uint8_t node);
    void LookUpHardwareAddress();

    void EventThread();
    bool ReadEvent(std::span<uint8_t> data);
    void HandleFrame(std::span<const uint8_t> frame);
    void HandleRecord(const ktb::RawRecord& record);
    // The trace lines of a frame's records, without using them.
    void TraceFrame(std::span<const uint8_t> frame) const;
    void TraceRecord(const ktb::RawRecord& record) const;
    void OnHeartbeat(const ktb::HeartbeatEvent& e);
    void OnLcanState(const ktb::LcanStateEvent& e);
    void OnBridgeState(const ktb::BridgeStateEvent& e);
    void OnEmcy(const ktb::EmcyEvent& e);
    void OnPdo(const ktb::PdoEvent& e);
    void CheckTimestamp(int pdo, uint32_t stamp);
    void RunDeltaMonitor(ACC_DEV& device, int pdo, uint64_t value);
    void HeartbeatThread();

    ACC_MANAGER& manager_;
    KtbSettings settings_;
    os::Clock& clock_;
    int logSource_;
    // commandLock_ serialises the command exchanges (a write and its reply); writeLock_, taken inside
    // it, each single write on commandSocket_ (commands and heartbeats) and the socket's replacement.
    std::mutex commandLock_;
    mutable std::mutex writeLock_;
    os::net::TcpStream commandSocket_;
    size_t owedReplyBytes_ = 0;  // of a reply that timed out (under commandLock_)
    os::net::TcpStream eventSocket_;
    std::atomic<int64_t> commandTimeoutMs_{std::chrono::milliseconds(kSetupCommandTimeout).count()};
    std::thread eventThread_;
    std::thread heartbeatThread_;
    std::array<uint8_t, kPdoBufferSize> pdoBuffer_{};
    size_t pdoBufferUsed_ = 0;
    std::vector<std::array<uint8_t, 4>> mappedInputs_;
    std::vector<ACC_DEV_KTB*> devices_;
    std::vector<KTB_FB*> functionBlocks_;
    std::array<std::optional<std::array<uint8_t, 17>>, 2> expectedNodes_;
    bool firstHeartbeat_ = true;
    Timestamps timestamps_;
    std::array<uint8_t, ktb::kMaxFrame> frame_{};
};
