/*
 * Maps a program name to a lock file path on construction, opens that file on the first tryAcquire
 * and keeps its flock until destruction.
 */
#include "oslayer/process/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace os {

static std::string lockFolder() {
    for (const char* var : {"KOA_LOCK_DIR", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "/tmp";
}

static std::string lockFileName(const std::string& name) {
    std::string out = "koa-";
    // Slashes are replaced too, so "/opt/x" gives the single file name "koa-_opt_x.lock".
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
    return out + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name) : path_(lockFolder() + "/" + lockFileName(name)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

bool SingleInstanceLock::tryAcquire() {
    if (held_) return true;
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    // LOCK_NB fails at once when the lock is taken; the descriptor stays open, so a later call
    // only repeats the flock.
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

}  // namespace os
