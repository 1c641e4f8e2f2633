#pragma once
// The access device of a CANopen node on the PC's own CAN interface ("ixxat_can:" and a node number),
// and the IXXAT side of the fieldbus manager: the connect pass that opens the board and configures,
// supervises and starts every IXXAT node, the close and release of the board, and the four callbacks
// through which the CANopen master library delivers PDOs, emergency messages, events and syncs.
//
// All IXXAT nodes share one CAN line driven by the one CANopen master library of the program
// (xat_coplib.h). The callbacks find their device in row 0 of the manager's table at its node number;
// node and PDO numbers from the library are checked against the tables before they are used.
//
// Threads: the connect, close and release run on the thread that connects the fieldbus; the device's
// slots on the automation thread; the callbacks on the library's own thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "fieldbus/access/acc_manager.h"

struct IxxatOptions {
    std::string programPath;          // empty: the running program's; selects the library version
    std::optional<bool> noGuarding;   // empty: whether the command line holds "-no_guarding"
    std::optional<bool> boardDialog;  // empty: whether the command line holds "-IXXAT_BOARD_DIALOG"
    // The automation object's progress display, for the firmware update's progress lines.
    AccProgressFn showProgress;
};

class ACC_DEV_XAT : public ACC_DEV {
  public:
    explicit ACC_DEV_XAT(ACC_MANAGER& manager) : ACC_DEV(manager, kAccIxxat) {}

    // Writes every TxPDO whose masked value changed; with library version 6 a busy transmit queue
    // (17) is tried up to 3 more times, 3 ms apart. A failure keeps 412; the other PDOs still go.
    bool SendTxPDOs() override;
    void StartNode() override;
    void EnterPreOperational() override;
    bool PrepareDisconnect() override { return true; }
    bool DeleteNode() override;
    bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) override;
    int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                bool raiseOnFailure) override;
    bool RequestPDO(int pdo) override;
    // Loads an S-record file into the node's bootloader through the CAN adapter library: 0 when the
    // update was done and succeeded; 1 without a file or when the node refused the reset request;
    // -1 on any other failure.
    int UpdateFirmware(const char* file) override;

  private:
    void Raise(int32_t code, int32_t value1);
};

// The IXXAT side of the manager (its connect, close and release).
class IxxatSide : public AccBusSide {
  public:
    IxxatSide(ACC_MANAGER& manager, IxxatOptions options);
    ~IxxatSide() override;  // releases the board and exits the library
    IxxatSide(const IxxatSide&) = delete;
    IxxatSide& operator=(const IxxatSide&) = delete;

    // Connects the IXXAT side: library, board, interface, time-outs, callbacks, then every online
    // IXXAT node (supervision, PDOs, boot-up, search, start-up), the supervision objects, and the start
    // of all nodes. False with the failing step's error kept (401 to 410).
    bool Connect() override;
    // Stops and resets all nodes (unless the manager keeps the board open).
    void Close() override;
    // Releases the board.
    void Release() override;

    ACC_MANAGER& manager() const { return manager_; }
    const IxxatOptions& options() const { return options_; }
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // The side the library's callbacks serve (the last one constructed that still exists).
    static IxxatSide* Active();

    // The callbacks, as the library calls them.
    static void OnPdo();
    static void OnEmergency();
    static void OnEvent();
    static void OnSync();

    // One entry of the library's queues, as the callbacks hand it on. Node and PDO numbers are checked
    // against the device table and the device's PDO table; unknown ones are passed over.
    void DeliverPdo(uint8_t node, uint8_t pdo, const uint8_t data[8]);
    void DeliverEmergency(uint8_t node, uint16_t code, uint8_t errorRegister, const uint8_t data[5]);
    void DeliverEvent(uint8_t kind, uint8_t a, uint8_t b);

  private:
    bool Fail(int32_t code, int32_t value1, int32_t value2 = 0);
    // The end of a callback's queue reads: anything but "queue empty" keeps the queue's error.
    void QueueReadEnded(int32_t error, int result);
    bool OpenBoard();
    bool OpenInterface(bool anyHeartbeat);
    bool ConfigureNode(ACC_DEV& device);
    bool CreatePdos(ACC_DEV& device);
    void WaitBootUp(ACC_DEV& device);
    void WriteSupervision(ACC_DEV& device);
    bool Flag(const std::optional<bool>& option, const char* commandLineOption) const;
    ACC_DEV* Device(uint8_t node) const;

    ACC_MANAGER& manager_;
    const IxxatOptions options_;
    std::atomic<bool> stopping_{false};
    bool noGuarding_ = false;
};

// Makes the manager create ACC_DEV_XAT for "ixxat_can:" and connect them through an IxxatSide.
void InstallIxxatAccess(ACC_MANAGER& manager, IxxatOptions options = {});
