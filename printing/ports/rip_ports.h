#pragma once
// The printer's ports for the RIP: the data port (print data and job commands, one connection at a
// time, only in remote mode), the status port (data port + 1) and the control port (data port + 2),
// each connection of those two on a thread of its own, and the discovery responder (UDP, data port +
// 1). Start and stop come from the boot and the network settings.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "printing/ports/control_port.h"
#include "printing/ports/data_port.h"
#include "printing/ports/discovery.h"
#include "printing/ports/status_port.h"

namespace ripports {

// Everything the ports need of the machine around them.
class RipPortsHost : public DataPortMachine, public ControlMachine, public StatusSource {
  public:
    // Forgets the companion unit's status semaphore; with `create`, makes a new one.
    virtual void ResetStatusSemaphore(bool create) = 0;
    // The web server (and its relay to the dryer program), started with the ports.
    virtual void StartWebServer() {}
    // Raises a port's start failure (243, 244, 245) with a text that follows the error's own: the
    // ports that could not open, each with its number and the system's reason.
    virtual void RaisePortError(int32_t code, std::string_view text) = 0;
};

struct RipPortsOptions {
    std::vector<std::string> arguments;      // the program's command line
    std::filesystem::path workFolder = ".";  // where "copyfile" writes
    std::filesystem::path updatePackage;     // empty: "C:/Updates/fw_update.pkg" on the drive
};

inline constexpr uint16_t kDefaultDataPort = 9100;
inline constexpr int32_t kErrorDataPort = 243;
inline constexpr int32_t kErrorStatusPort = 244;
inline constexpr int32_t kErrorControlPort = 245;

// The data port: 9100, or the number after "-pellix_mode_printer_port:" when the companion unit is
// enabled (digits up to a blank or the end; 0 or more than 65533 keep 9100).
uint16_t DataPortNumber(const std::vector<std::string>& arguments, bool companionUnit);

class RipPorts {
  public:
    RipPorts(RipPortsHost& host, JobTarget& target, RipPortsOptions options);
    ~RipPorts();
    RipPorts(const RipPorts&) = delete;
    RipPorts& operator=(const RipPorts&) = delete;

    // Opens the control, status and data ports, starts the web server and, once, the discovery
    // responder. Ports that cannot open are raised as one error, the first one's (245, 244 or 243), that
    // names each of them with its number and the reason; the others still open. 0, or -1 when the host
    // has no network address (nothing opens).
    int StartPorts();
    // Closes the listening sockets and ends every connection and port thread.
    void StopPorts();
    // Off while a local test print runs.
    void SetDataPortEnabled(bool enabled) { dataPortEnabled_ = enabled; }
    // The data port's number chosen by the last start (before the environment's port offset).
    uint16_t DataPort() const { return dataPort_; }

  private:
    struct Listener {
        explicit Listener(const char* n) : name(n) {}
        const char* name;
        int fd = -1;
        std::thread thread;
    };
    struct Connection {
        std::shared_ptr<SocketStream> stream;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Opens the listener and starts its accept thread; on failure its line for the error text
    // ("ControlPort 9102: Address already in use").
    std::optional<std::string> Open(Listener& listener, uint16_t port, void (RipPorts::*serve)(int));
    void DataPortThread(int listening);
    void StatusPortThread(int listening);
    void ControlPortThread(int listening);
    void ServeData(SocketStream& stream);
    void ServeStatus(SocketStream& stream);
    void ServeControl(SocketStream& stream);
    // Starts a thread for an accepted connection; ends the finished ones.
    void StartConnection(const char* name, int fd, void (RipPorts::*serve)(SocketStream&));
    void ReapConnections(bool all);
    bool WaitForRemoteMode();

    RipPortsHost& host_;
    JobTarget& target_;
    RipPortsOptions options_;
    uint16_t dataPort_ = kDefaultDataPort;
    std::atomic<bool> dataPortEnabled_{true};
    std::atomic<bool> stopping_{false};
    std::mutex startMutex_;  // one start or stop at a time
    Listener control_{"ControlPort"}, status_{"StatusPort"}, data_{"DataPort"};
    std::mutex connectionsMutex_;
    std::list<Connection> connections_;
    std::shared_ptr<SocketStream> dataConnection_;  // under connectionsMutex_
    std::mutex commandLock_;                        // the control port's file and date commands
    DiscoveryResponder responder_;
};

}  // namespace ripports
