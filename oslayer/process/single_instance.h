#pragma once
// One running instance per program: an exclusive flock on a lock file named after the program.
#include <string>

namespace os {

class SingleInstanceLock {
public:
    // name: any text (the module path); it is turned into a file name in the lock folder
    // ($KOA_LOCK_DIR, else $XDG_RUNTIME_DIR, else /tmp).
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock; false when another process holds it.
    bool tryAcquire();
    bool held() const { return held_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace os
