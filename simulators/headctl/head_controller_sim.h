#pragma once
// A simulated head controller board: the command connection with its 32-byte requests and their answers,
// the log connection with its 128-byte records, and a data connection per head that takes swathe bytes
// and sends acknowledge bytes: 1 when a swathe is loaded, 4 when a shared section named on the connection
// has been taken, 2 when a loaded swathe is fired at a pass start. With temperature reports on, its heads
// heat towards the heater targets they were given and it reports their temperatures on the log
// connection, as a board does while it runs. It keeps what it was sent for tests to
// read and injects faults on request: silence, answers of a wrong size, late acknowledge bytes, another
// program version.
//
// Where it listens: controller n in virtual mode on 127.0.0.1, ports 50000, 50001 + h and 50100, each
// raised by (n - 1) x 1000; as a board ("physical") at "1.n.1.1" (command, log, data of even heads) and
// "1.n.2.1" (data of odd heads) on ports 50000, 50001 + h, 50100. Both go through the platform's address
// override (KOA_NET_LOOPBACK, KOA_NET_PORT_OFFSET).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/net/tcp.h"

namespace sim {

struct HeadControllerOptions {
    int number = 1;                // controller number 1 to 8
    bool physical = false;         // board addresses instead of local ports
    int32_t version = 346;         // program version x 100
    int32_t updatedVersion = 346;  // the version after a program package
    uint8_t headsPresent = 0xFF;   // bit h: head h answers as present and ready
    int32_t serialBase = 20000;    // head h answers serial serialBase + (number - 1) x 10 + h
    int32_t swatheMemory = 16;
    int32_t boardVersions = 0x01020304;
    int32_t status = 0;
    // Nozzle rows of one swathe: a swathe sent as bytes is nozzles rows of job width x bits per pixel / 8
    // bytes, each led by (head offset x 2 + 1056) x job x resolution / 2400 bytes on heads with the
    // two-column layout, whose offset constant `headOffset` is then (0: heads without it).
    int32_t swatheNozzles = 2558;
    int32_t headOffset = 0;
    // When set, every request is appended to this file as a line, its command code and its seven
    // argument words in decimal ("27 1 1069547520 0 0 0 0 0"), after "pid N" and the options the
    // program was started with; each swathe received as "swathe H" (head H, 0 to 7).
    std::string journal;
    // When set, the bytes of each of the first `savedSwathes` swathes of head H are written to the file
    // "swatheFiles-H-I" (I counting from 0) before the swathe is journalled.
    std::string swatheFiles;
    size_t savedSwathes = 64;
    std::string startOptions;
    // How often the head temperatures are reported on the log connection; 0: never on its own.
    std::chrono::milliseconds temperatureReports{0};
};

// The heads' temperatures in hundredths of a degree: they start at the room's, and each step takes them
// closer to their heater targets (to the room's while a target is 0) by at most `kHeatingStep`.
class HeadHeaters {
  public:
    static constexpr int32_t kRoom = 2500;
    static constexpr int32_t kHeatingStep = 500;
    void SetTarget(int head, int32_t target);
    std::array<int32_t, 8> Step();
    std::array<int32_t, 8> Temperatures() const;

  private:
    mutable std::mutex mutex_;
    std::array<int32_t, 8> target_{};
    std::array<int32_t, 8> temperature_{kRoom, kRoom, kRoom, kRoom, kRoom, kRoom, kRoom, kRoom};
};

// One request as received, with the block that followed it.
struct ReceivedCommand {
    int32_t code = 0;
    std::array<int32_t, 7> arguments{};
    std::array<uint8_t, 32> frame{};
    std::vector<uint8_t> block;
};

// One swathe as a data connection received it: the header word, then the swathe bytes, sent as they
// are or read from the shared section named.
struct ReceivedSwathe {
    uint32_t header = 0;
    std::string section;  // empty when the bytes came on the connection
    bool sectionFound = false;
    std::vector<uint8_t> data;
};

class HeadControllerSim {
  public:
    explicit HeadControllerSim(HeadControllerOptions options);
    ~HeadControllerSim();
    HeadControllerSim(const HeadControllerSim&) = delete;
    HeadControllerSim& operator=(const HeadControllerSim&) = delete;

    // Listens on every port; false (with the reason in `error`) when one cannot be bound.
    bool Start(std::string& error);
    void Stop();

    // --- Faults ---
    // Requests are read and never answered.
    void SetSilent(bool silent) { silent_.store(silent); }
    // Every answer gets this many bytes more (or fewer, down to none).
    void SetAnswerSizeError(int bytes) { answerSizeError_.store(bytes); }
    // Acknowledge bytes are sent this late.
    void SetAcknowledgeDelay(std::chrono::milliseconds delay) { ackDelayMs_.store(delay.count()); }
    void SetVersion(int32_t version);
    void SetBootState(int32_t state) { bootState_.store(state); }
    void SetStatus(int32_t status) { status_.store(status); }
    // Shared sections are read but their taking (acknowledge 4) is never reported.
    void SetSectionsUnacknowledged(bool on) { sectionsUnacknowledged_.store(on); }
    // Drop counts of one head and drop size (1 to 4), answered by command 31.
    void SetDropCount(int head, int dropSize, int64_t count);

    // --- What it was sent ---
    std::vector<ReceivedCommand> Commands() const;
    std::vector<int32_t> CommandCodes() const;
    // Waits until a request with `code` has come (at most `bound`).
    bool WaitForCommand(int32_t code, std::chrono::milliseconds bound) const;
    std::vector<uint8_t> Waveform(int head) const;
    std::vector<uint8_t> DataReceived(int head) const;
    // Swathes of head h, in their order; waits until `count` have come (at most `bound`).
    std::vector<ReceivedSwathe> Swathes(int head) const;
    bool WaitForSwathes(int head, size_t count, std::chrono::milliseconds bound) const;
    // The heads' temperatures now (hundredths of a degree).
    std::array<int32_t, 8> Temperatures() const { return heaters_.Temperatures(); }
    // Passes triggered on head h (acknowledge 2 sent).
    int Triggered(int head) const;
    std::vector<uint8_t> Package() const;
    int Restarts() const { return restarts_.load(); }
    int32_t Version() const { return version_.load(); }
    // Whether connections are open now.
    bool CommandConnected() const;
    bool LogConnected() const;
    int DataConnections() const;
    // Data connections accepted for head h since the start.
    int DataConnectionsAccepted(int head) const;

    // --- What it sends on its own ---
    bool SendLogText(const std::string& text);
    bool SendReport(int32_t kind, const std::array<int32_t, 8>& values,
                    const std::array<uint8_t, 8>& bytes = {});
    bool SendAcknowledge(int head, uint8_t byte);

  private:
    struct Listener;
    struct Endpoint {
        std::string host;
        uint16_t port;
    };
    Endpoint EndpointOf(int interface, uint16_t port) const;
    void AcceptLoop(Listener& listener);
    void ServeCommands(std::shared_ptr<os::net::TcpStream> stream);
    void ServeData(int head, std::shared_ptr<os::net::TcpStream> stream);
    // One swathe after its header; false when the connection failed.
    bool ReceiveSwathe(int head, os::net::TcpStream& stream, ReceivedSwathe& swathe);
    // The swathe length of the job format last set; shared sections with 2-bit data on local ports.
    size_t SwatheLength() const;
    bool SharedSections() const;
    // A pass start: every head holding a loaded swathe fires it (acknowledge 2).
    void TriggerPass();
    // The answer of one request; `close` when the board restarts after it.
    std::vector<uint8_t> Answer(ReceivedCommand& command, os::net::TcpStream& stream, bool& close);
    void Restart(const std::shared_ptr<os::net::TcpStream>& asked);
    bool WriteOn(const std::shared_ptr<os::net::TcpStream>& stream, const std::vector<uint8_t>& bytes);
    void DropConnections();
    void Journal(const std::string& line);
    void SaveSwathe(int head, size_t index, const std::vector<uint8_t>& data) const;
    // Every period while running: the heads heat one step and their temperatures are reported.
    void ReportTemperatures();

    const HeadControllerOptions options_;
    std::atomic<bool> running_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> answerSizeError_{0};
    std::atomic<int64_t> ackDelayMs_{0};
    std::atomic<int32_t> version_;
    std::atomic<int32_t> status_;
    std::atomic<int32_t> bootState_{1};
    std::atomic<int> restarts_{0};
    std::atomic<bool> sectionsUnacknowledged_{false};
    std::atomic<int32_t> jobWidth_{0};
    std::atomic<int32_t> jobBits_{0};
    std::atomic<int32_t> jobResolution_{0};
    HeadHeaters heaters_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedCommand> commands_;
    std::array<std::vector<uint8_t>, 8> waveforms_;
    std::array<std::vector<uint8_t>, 8> data_;
    std::array<std::vector<ReceivedSwathe>, 8> swathes_;
    std::array<int, 8> loadedPending_{};
    std::array<int, 8> triggered_{};
    std::array<int, 8> dataAccepted_{};
    std::array<std::array<int64_t, 4>, 8> drops_{};
    std::vector<uint8_t> package_;
    std::shared_ptr<os::net::TcpStream> command_;
    std::shared_ptr<os::net::TcpStream> log_;
    std::array<std::shared_ptr<os::net::TcpStream>, 8> dataStreams_;
    std::mutex logWriteMutex_;
    std::mutex journalMutex_;  // the command and data threads append whole lines
    std::mutex ackWriteMutex_;

    std::vector<std::unique_ptr<Listener>> listeners_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
};

}  // namespace sim
