#pragma once
// Test support: one line to a simulator's command FIFO (cansim --commands FIFO), without waiting for a
// reader: false when none has the FIFO open or the line did not fit.
#include <fcntl.h>
#include <unistd.h>

#include <string>

inline bool SendCommandLine(const std::string& fifo, const std::string& line) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool sent = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return sent;
}
