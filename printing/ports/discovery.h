#pragma once
// Discovery: a RIP looks for printers with a UDP datagram "KOAsoft"/"WhoRU"; the printer answers the
// sender with "HereIM" and its address text.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace ripports {

inline constexpr size_t kDiscoverySize = 64;
using DiscoveryPacket = std::array<uint8_t, kDiscoverySize>;

// The answer to a received datagram, or nothing when it is not a discovery request.
std::optional<DiscoveryPacket> AnswerDiscovery(std::span<const uint8_t> datagram, const std::string& address);

// The responder thread on a UDP port (already mapped); the address text is read for each answer.
class DiscoveryResponder {
  public:
    DiscoveryResponder() = default;
    ~DiscoveryResponder() { Stop(); }
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Starts the thread; it ends at once when the socket cannot be had.
    void Start(uint16_t port);
    void Stop();
    bool Running() const { return thread_.joinable(); }

  private:
    void Serve(uint16_t port);

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ripports
