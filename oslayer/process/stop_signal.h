#pragma once
// The request to end the process from outside: SIGTERM (a service stop) or SIGINT (Ctrl+C). Once
// caught, the signals no longer end the process; their arrival is recorded and a waiting thread takes
// it, whichever thread the system delivered the signal to.
#include <chrono>
#include <optional>

namespace os {

// Installs the handlers of SIGTERM and SIGINT; later calls do nothing.
void catchStopSignals();

// Waits for a stop signal that arrived since catchStopSignals and takes it: its number, or nothing
// when none arrived within the timeout.
std::optional<int> waitStopSignal(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace os
