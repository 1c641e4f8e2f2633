#pragma once
// A simulated KTB204 Ethernet-to-CAN gateway board. It speaks the board's side of the wire protocol
// from the outside, as the real board does:
//   - the command port answers 64-byte commands with 64-byte replies and takes the master heartbeat
//     (KTB_ETH_WATCHDOG frames, which get no reply); their arrival times are recorded;
//   - the first event-port connection after a command connection is the event stream: the board sends
//     heartbeat events and the process data of its nodes there and reads the host's 16-byte PDO
//     records; every further event-port connection (and every one in bootloader mode) is a firmware
//     transfer, whose packets are echoed and whose running sum is checked;
//   - CANopen nodes (sim::CanopenNode) sit behind it on lines 0 and 1: SDOs, PDOs and NMT start reach
//     them as CAN frames, and what they send comes back as events.
// Faults for tests: answer a command with an error status, stall (read commands, answer nothing), drop
// the event stream (send nothing more), act as a bootloader (the command port does not listen).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/net/tcp.h"
#include "oslayer/time/clock.h"
#include "simulators/canopen/canopen_node.h"

namespace sim {

struct GatewaySimOptions {
    std::string host = "127.0.0.1";
    uint16_t commandPort = 0;  // 0: chosen by the system
    uint16_t eventPort = 0;
    os::Clock* clock = nullptr;  // null: the system clock
    uint32_t cpuVersion = 9999;
    uint32_t canVersion = 9999;
    uint32_t cpuVersionAfterUpdate = 0;  // reported after a complete firmware transfer; 0: unchanged
    uint32_t canVersionAfterUpdate = 0;
    std::chrono::milliseconds heartbeatPeriod{100};  // of the board's heartbeat events
    bool bootloader = false;
};

struct SimSdoWrite {
    uint8_t line = 0;
    uint8_t node = 0;
    uint16_t index = 0;
    uint8_t subindex = 0;
    std::vector<uint8_t> data;
};

struct SimPdoRecord {
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t pdo = 0;
    uint64_t value = 0;
};

struct SimFirmware {
    uint32_t command = 0;
    uint32_t announcedLines = 0;
    uint32_t line = 0;
    uint32_t node = 0;
    std::vector<std::string> lines;  // as received, without CR LF
    uint8_t sum = 0;                 // the board's own running sum
    uint32_t hostSum = 0;            // the sum in the end request
    bool complete = false;           // end request received and the sums agreed
};

class GatewaySim {
  public:
    explicit GatewaySim(GatewaySimOptions options = {});
    ~GatewaySim();
    GatewaySim(const GatewaySim&) = delete;
    GatewaySim& operator=(const GatewaySim&) = delete;

    // Listens on both ports (the command port not in bootloader mode). False when a port cannot be had.
    bool start();
    void stop();
    uint16_t commandPort() const { return commandPort_; }
    uint16_t eventPort() const { return eventPort_; }

    // Before start: a node on line 0 or 1.
    void addNode(uint8_t line, std::shared_ptr<CanopenNode> node);
    // Before start: any simulated node (a drive model) of the given number on line 0 or 1.
    void addNode(uint8_t line, uint8_t nodeId, std::shared_ptr<SimNode> node);

    // --- Faults ---
    void failCommand(uint32_t code, uint8_t status);  // status 0 clears
    // While stalled the board reads commands and answers nothing; when the stall ends, the withheld
    // answers go out late, in order.
    void setStall(bool stall);
    // Each reply goes out this long (on the board's clock) after its command, like a board that is
    // slow to answer; heartbeat frames are still read as they come. 0 answers at once.
    void setReplyDelay(std::chrono::milliseconds delay);
    void dropEventStream();  // the board sends nothing more on the current event stream
    void setLineStatus(uint8_t system, uint32_t line0, uint32_t line1);
    void setErrorDetails(uint8_t line, std::array<uint8_t, 64> reply);

    // --- Events sent by hand (raw frame body, or one record) ---
    void sendFrame(std::vector<uint8_t> body);
    void sendPdo(uint8_t line, uint8_t node, uint8_t pdo, uint8_t direction, uint64_t value,
                 std::optional<uint32_t> timestamp = std::nullopt);

    // --- What the board saw ---
    std::vector<uint32_t> commands() const;  // codes in arrival order, heartbeats left out
    std::vector<os::Clock::Steady::time_point> heartbeats() const;
    bool lastHeartbeatWasFinal() const;
    std::vector<SimSdoWrite> sdoWrites() const;
    std::vector<SimPdoRecord> pdoRecords() const;
    std::vector<std::array<uint8_t, 64>> commandFrames(uint32_t code) const;
    std::vector<SimFirmware> firmware() const;
    int eventConnections() const;
    // Heartbeat events written to the event stream so far.
    int heartbeatEventsSent() const;
    // Waits (real time, bounded) until the predicate over the board holds.
    bool waitUntil(const std::function<bool()>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    class NodeLink;
    using Frame64 = std::array<uint8_t, 64>;

    void acceptCommands();
    void acceptEvents();
    // Keeps a weak hold on each connection so that stop() can end the threads blocked on it.
    std::shared_ptr<os::net::TcpStream> track(os::net::TcpStream stream);
    void serveCommands(os::net::TcpStream& stream);
    void serveStream(std::shared_ptr<os::net::TcpStream> stream);
    void serveFirmware(std::shared_ptr<os::net::TcpStream> connection);
    void recordFirmware(SimFirmware fw);
    std::optional<Frame> exchangeSdo(NodeLink& n, const Frame& request);
    void runBoard();
    std::optional<Frame64> answer(const Frame64& request);
    Frame64 respond(const Frame64& request, uint32_t code);
    bool sdoWrite(const Frame64& request);
    bool sdoRead(const Frame64& request, Frame64& reply);
    bool uploadSegments(NodeLink& n, uint8_t node, Frame64& reply);
    void pdoFromHost(const SimPdoRecord& r);
    void queueRecord(std::vector<uint8_t> record);
    void closeFrame();
    void sendDueReplies();
    void tickNodes();
    NodeLink* findNode(uint8_t line, uint8_t node);

    GatewaySimOptions options_;
    os::Clock& clock_;
    os::net::TcpListener commandListener_;
    os::net::TcpListener eventListener_;
    uint16_t commandPort_ = 0;
    uint16_t eventPort_ = 0;
    std::atomic<bool> running_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex threadsMutex_;
    std::vector<std::thread> connectionThreads_;
    std::vector<std::weak_ptr<os::net::TcpStream>> open_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<NodeLink>> nodes_;
    std::map<uint32_t, uint8_t> failures_;
    bool stall_ = false;
    std::vector<Frame64> withheld_;
    std::chrono::milliseconds replyDelay_{0};
    std::vector<std::pair<os::Clock::Steady::time_point, Frame64>> delayed_;  // in order of their times
    std::weak_ptr<os::net::TcpStream> command_;
    std::mutex commandWrite_;  // replies, in time and late, never interleave
    bool bootloader_ = false;
    bool commandConnected_ = false;
    std::shared_ptr<os::net::TcpStream> stream_;
    bool streamDropped_ = false;
    std::vector<uint8_t> pendingEvents_;          // records of the frame being filled
    std::vector<std::vector<uint8_t>> outgoing_;  // whole frames, in order
    uint8_t lineSystem_ = 0;
    uint32_t line0Status_ = 0;
    uint32_t line1Status_ = 0;
    std::map<uint8_t, Frame64> errorDetails_;
    uint8_t functionBlocks_ = 0;
    uint16_t resetCounter_ = 7;
    std::vector<uint32_t> commands_;
    std::vector<os::Clock::Steady::time_point> heartbeats_;
    bool finalHeartbeat_ = false;
    std::vector<SimSdoWrite> sdoWrites_;
    std::vector<SimPdoRecord> pdoRecords_;
    std::vector<std::pair<uint32_t, Frame64>> frames_;
    std::vector<SimFirmware> firmware_;
    int eventConnections_ = 0;
    std::atomic<int> heartbeatEventsSent_{0};
};

}  // namespace sim
