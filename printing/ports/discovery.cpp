/*
 * Answers discovery datagrams so that a RIP can find the printer on the network. Start launches a
 * thread that binds a UDP socket and polls it; a received datagram goes through AnswerDiscovery,
 * and the reply, if there is one, goes back to its sender. AnswerDiscovery touches no socket and
 * no parameter, so the packet format can be exercised by itself. Stop and the thread share the
 * stop flag, which the thread tests between polls.
 */
#include "printing/ports/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/net/socket_error.h"
#include "printing/ports/port_stream.h"

namespace ripports {

namespace {

constexpr size_t kFieldSize = 8;
constexpr size_t kAddressOffset = 16;
constexpr size_t kAddressSize = 48;
constexpr int kStopPollMs = 250;
static_assert(kAddressOffset + kAddressSize == kDiscoverySize);

// Whether the 8-byte field at `offset` holds the terminated text.
bool FieldIs(std::span<const uint8_t> d, size_t offset, std::string_view text) {
    if (d.size() < offset + kFieldSize) return false;
    const auto field = d.subspan(offset, kFieldSize);
    // The text must be shorter than 8 characters, so that its terminator lies inside the field:
    // "KOAsoft" fills bytes 0 to 6 and byte 7 must be 0.
    return std::equal(text.begin(), text.end(), field.begin(), field.begin() + text.size()) &&
           field[text.size()] == 0;
}

std::string AddressText() {
    char text[ZRFparm::kTextSize] = {};
    ZRFparm::Find("Settings.Network.Address").FormatForFile(text);
    return text;
}

}  // namespace

std::optional<DiscoveryPacket> AnswerDiscovery(std::span<const uint8_t> datagram,
                                               const std::string& address) {
    if (!FieldIs(datagram, 0, "KOAsoft") || !FieldIs(datagram, kFieldSize, "WhoRU")) return std::nullopt;
    DiscoveryPacket reply{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), reply.size()), reply.begin());
    std::fill_n(reply.begin() + kFieldSize, kFieldSize, 0);
    std::memcpy(reply.data() + kFieldSize, "HereIM", 6);
    std::fill_n(reply.begin() + kAddressOffset, kAddressSize, 0);
    // At most 47 of the 48 bytes are copied onto a cleared field, so the address text stays
    // terminated even when it is cut.
    std::memcpy(reply.data() + kAddressOffset, address.data(), std::min(address.size(), kAddressSize - 1));
    return reply;
}

void DiscoveryResponder::Start(uint16_t port) {
    // A thread that has ended by itself is still joinable, so a new Start needs a Stop first.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, port] { Serve(port); });
}

void DiscoveryResponder::Stop() {
    // Set before the join, which would otherwise wait for a loop that does not end.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void DiscoveryResponder::Serve(uint16_t port) {
    const int source = LogSource();
    LogPrintf(GetLog(), source, "Responder startup");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    LogPrintf(GetLog(), source, "Responder running...");
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        // A timeout and a poll error both lead back to the stop test.
        if (::poll(&p, 1, kStopPollMs) <= 0) continue;
        DiscoveryPacket buffer{};
        sockaddr_in from{};
        // recvfrom overwrites the length, so it is set again for each datagram.
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            const int32_t error = os::net::lastSocketError();
            // A reset or refused status leaves the socket in use and the loop goes on; other
            // errors end the thread.
            if (error != os::net::kWsaConnectionReset && errno != ECONNREFUSED) {
                LogPrintf(GetLog(), source, "Responder error %d", error);
                break;
            }
            LogPrintf(GetLog(), source, "Lost remote connection, waiting for new one.");
            continue;
        }
        const auto reply = AnswerDiscovery(std::span(buffer).first(static_cast<size_t>(n)), AddressText());
        if (!reply) continue;
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        LogPrintf(GetLog(), source, "UDP discover request from %s:%d", host, ntohs(from.sin_port));
        ::sendto(fd, reply->data(), reply->size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from),
                 length);
    }
    ::close(fd);
}

}  // namespace ripports
