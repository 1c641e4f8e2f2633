#pragma once
// The hub that lets several processes share one virtual CAN bus: a UNIX-domain stream socket on
// which every connected process is one station. The hub owns a Bus; each client is a channel on
// it, and channels of the hub's own process attach to the same bus directly.
//
// How a program finds the bus (openChannel): the environment variable KOA_CAN_HUB names the hub's
// socket path. When it is unset or empty, the program uses its own in-process bus (processBus()).
// When it is set and no hub listens there yet, the first program to ask starts the hub inside
// itself (serialised by a lock file beside the socket); the hub then lives as long as that
// process. The program `canhub` (or `cansim`) runs a hub on its own.
#include <memory>
#include <string>

#include "oslayer/can/bus.h"

namespace os::can {

inline constexpr const char* kHubEnvironment = "KOA_CAN_HUB";

class Hub {
  public:
    // Listens on path, replacing a stale socket (one that refuses connections). Throws std::system_error
    // when it cannot, when a hub listens there already, or when the path is a file of another kind.
    explicit Hub(const std::string& path, BusOptions options = {});
    ~Hub();  // closes every connection and removes its socket file
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    Bus& bus();
    const std::string& path() const;
    size_t clientCount() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A station on the hub at path; nullptr (and the reason in error) when nothing listens there.
std::unique_ptr<Channel> connectHub(const std::string& path, std::string* error = nullptr);

// A station on the bus the environment names (see above); nullptr when it cannot be reached.
std::unique_ptr<Channel> openChannel(std::string* error = nullptr);

}  // namespace os::can
