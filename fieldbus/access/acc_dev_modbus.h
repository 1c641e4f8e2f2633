#pragma once
// The Modbus-TCP access device: a PLC driver's process image over Modbus. TxPDOs become function-16
// writes and RxPDOs function-3 polls, each described by an 8-byte request header that the driver sets
// through the CANopen PDO configuration objects (0x1600/0x1A00 subindex 1 and 2, 0x1800 subindex 5 for
// the poll period). At most one request goes out per automation cycle: a due poll first, else the next
// changed TxPDO. One response thread per PLC connection reads every answer: poll answers (transaction id
// 0xE0.. with the RxPDO number in the low 4 bits) go to the RxPDOs, exceptions to the EMCY fields, and
// answers to the PLC driver's own requests to the driver's SendCmd by transaction id.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/modbus_frame.h"
#include "fieldbus/access/modbus_plc_services.h"

// A millisecond timer of the cycle: Expired answers false while fewer than the given milliseconds have
// passed since it started (an unstarted timer starts and answers false), true once they have (and it
// starts again).
class PerfTimer {
  public:
    explicit PerfTimer(os::Clock& clock) : clock_(&clock) {}
    bool Expired(uint32_t milliseconds);
    void Restart() { start_ = clock_->now(); }

  private:
    os::Clock* clock_;
    std::optional<os::Clock::Steady::time_point> start_;
};

class ACC_DEV_MODBUS : public ACC_DEV {
  public:
    static constexpr uint32_t kDefaultPollPeriod = 100;  // ms
    static constexpr uint32_t kResendPeriod = 1000;      // ms: TxPDO 1 goes out at least this often
    static constexpr uint8_t kPollTransactionBase = 0xE0;

    explicit ACC_DEV_MODBUS(ACC_MANAGER& manager);

    bool SendTxPDOs() override;
    bool PrepareDisconnect() override { return true; }
    bool DeleteNode() override;
    bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) override;
    int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                bool raiseOnFailure) override;
    bool RequestPDO(int pdo) override;

    // The PLC link of the driver bound to this device; null when the driver has none.
    ModbusPlcLink* plc() const { return dynamic_cast<ModbusPlcLink*>(driver); }
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Fields.
    PerfTimer resendTimer;
    bool resendDue = false;
    std::array<modbus::PdoHeader, kAccMaxPdos> writeHeaders{};
    std::vector<PerfTimer> pollTimers;
    std::array<uint32_t, kAccMaxPdos> pollPeriods{};
    std::array<modbus::PdoHeader, kAccMaxPdos> pollHeaders{};
    int32_t nextTx = 0;
    // For the response thread: the registers each poll asks for, and the receive time-out the poll
    // periods call for (0: none set yet).
    std::array<std::atomic<uint16_t>, kAccMaxPdos> pollRegisters{};
    std::atomic<uint32_t> receiveTimeout{0};

  private:
    bool SendPoll(ModbusPlcLink& plc, int n);
    bool SendWrite(ModbusPlcLink* plc, bool up, int n, uint64_t value);
    bool CheckWritable(ModbusPlcLink& plc, bool& result);
    // A connection that is down: logged once until it is up again; 461 is kept each time.
    void ReportDown(const char* where);
    void UpdateReceiveTimeout(ModbusPlcLink& plc);

    bool downReported_ = false;
};

// The response thread's work on one PLC connection. `read` reads exactly n bytes like
// ZRFsocket::Receive with waitAll: n, 0 when the receive time-out passed, -1 when the connection failed.
// `waiting` (the connection's AnswerWaiting) lets the thread wait for an answer without reading it, so
// that a request of the driver that holds the reading role reads its own; without it the thread reads
// straight on.
class ModbusResponseReader final : public ModbusAnswerReader {
  public:
    using Read = std::function<int(uint8_t* buffer, uint32_t length)>;
    using Waiting = std::function<bool(bool wait)>;
    static constexpr int kMaxRetries = 5;

    ModbusResponseReader(ACC_DEV_MODBUS& device, ModbusPlcLink& plc, Read read,
                         const std::atomic<bool>& stopping, Waiting waiting = {});
    // Reads and handles answers until the connection fails or a frame breaks the protocol. An end that
    // was not asked for keeps error 460.
    void Run();

    bool ReadAnswer() override;
    bool NothingArrived() override;

  private:
    enum class Step { kNext, kEnd };
    static constexpr size_t kHeaderBytes = 6;  // transaction, protocol, length
    // Reads (with the reading role) what the wait found: an answer, or none within the time-out.
    void ReadWhatArrived(bool arrived);
    bool Continue(Step step);
    Step ReadFrame();
    Step NoAnswer();
    bool StartsAnswer(uint8_t byte) const;
    bool Drain(uint32_t length);
    Step Handle(uint8_t transactionHigh, std::span<const uint8_t> body);
    void HandlePoll(uint8_t transactionHigh, std::span<const uint8_t> body);
    void HandleException(std::span<const uint8_t> body);
    void RunDeltaMonitor(int n, uint64_t value);
    void KeepLost();

    ACC_DEV_MODBUS& device_;
    ModbusPlcLink& plc_;
    Read read_;
    Waiting waiting_;
    const std::atomic<bool>& stopping_;
    // Used by the holder of the reading role only.
    int retries_ = 0;                                      // consecutive failed starts of a frame
    std::array<uint8_t, modbus::kMaxFrameLength> body_{};  // the frame being read
    std::atomic<bool> ended_{false};
};

// The manager's Modbus side: connects every online Modbus device's PLC, starts its response thread,
// and on Disconnect closes the connections and joins the threads.
class ModbusBusSide : public AccBusSide {
  public:
    static constexpr int kMaxPlcs = 32;
    static constexpr uint32_t kConnectReceiveTimeout = 5000;  // ms

    explicit ModbusBusSide(ACC_MANAGER& manager) : manager_(manager) {}
    ~ModbusBusSide() override { DisconnectModbus(); }

    bool Connect() override { return ConnectModbus(); }
    void Release() override { DisconnectModbus(); }

    bool ConnectModbus();
    void DisconnectModbus();

  private:
    struct Link {
        ACC_DEV_MODBUS* device;
        ModbusPlcLink* plc;
        std::thread responseThread;
    };
    bool ConnectDevice(ACC_DEV_MODBUS& device, Link& link);
    void RegisterTexts(int position, int32_t node);
    void StartResponseThread(Link& link);
    // Reads the PLC's answers; when the connection is lost, closes it and makes it again.
    void ResponseThread(ACC_DEV_MODBUS& device, ModbusPlcLink& plc);

    ACC_MANAGER& manager_;
    std::vector<Link> links_;
    std::array<bool, kMaxPlcs> textsRegistered_{};
    std::atomic<bool> stopping_{false};
};

// Makes "modbus:" devices available on the manager.
void EnableModbusDevices(ACC_MANAGER& manager);
