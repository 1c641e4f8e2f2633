#include "oslayer/process/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace os {
namespace {

// The pipe through which the handler hands a signal to the waiting thread (the self-pipe method: a
// write is the one thing a handler may safely do).
int pipeFds[2] = {-1, -1};

void onStopSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catchStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);  // a full pipe drops a signal, never blocks the handler
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
}

std::optional<int> waitStopSignal(std::optional<std::chrono::milliseconds> timeout) {
    if (pipeFds[0] < 0) return std::nullopt;
    pollfd fd{pipeFds[0], POLLIN, 0};
    const int wait = timeout ? static_cast<int>(timeout->count()) : -1;
    for (;;) {
        const int ready = ::poll(&fd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char byte = 0;
        if (::read(pipeFds[0], &byte, 1) == 1) return static_cast<int>(byte);
        return std::nullopt;
    }
}

}  // namespace os
