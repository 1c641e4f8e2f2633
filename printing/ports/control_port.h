#pragma once
// The control port's commands: a 16-byte command field, matched by its beginning, and single-byte
// replies. "local" leaves remote mode, "fw_update" takes an update package, "copyfile" a data file of
// the working folder, "set_date" the date, and "xq_connect" subscribes the companion unit to the
// machine status.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "printing/ports/port_stream.h"

namespace os {
class Semaphore;
}

namespace ripports {

class ControlMachine {
  public:
    virtual ~ControlMachine() = default;
    // Leaves remote mode; with `wait`, after the moves of a printing job.
    virtual int EnterLocalMode(bool wait) = 0;
    virtual int32_t JobState() = 0;
    virtual int32_t MachineStatus() = 0;
    // Seconds since 1970 (UTC).
    virtual int64_t Now() = 0;
    // Makes a written file persistent (the write filter's commit).
    virtual void CommitFile(const std::filesystem::path& path) = 0;
    // Loads the account lists again after "admins.dat" was replaced.
    virtual void ReloadAccounts() = 0;
    // Ends the program to install the update package.
    virtual void RequestUpdateExit() = 0;
    virtual void AddVersion(std::string_view name, std::string_view version) = 0;
    // The semaphore released at every machine status change; null when the companion unit is off.
    virtual std::shared_ptr<os::Semaphore> StatusSemaphore() = 0;
};

inline constexpr size_t kCommandSize = 16;
inline constexpr size_t kFileNameSize = 64;
inline constexpr uint32_t kUpdateLimit = 256u << 20;
inline constexpr uint32_t kCopyLimit = 16u << 20;
inline constexpr const char* kUpdatePackage = "C:/Updates/fw_update.pkg";

// Whether a "copyfile" name field names a plain file of the working folder: terminated inside its
// 64 bytes, not empty, without '/', '\\', ':' or "..". The name, or empty.
std::string PlainFileName(std::span<const uint8_t, kFileNameSize> field);

class ControlSession {
  public:
    struct Options {
        std::filesystem::path workFolder = ".";  // where "copyfile" writes
        std::filesystem::path updatePackage;     // default: kUpdatePackage on the drive
    };

    ControlSession(Stream& stream, ControlMachine& machine, std::mutex& commandLock,
                   const std::atomic<bool>& stopping, Options options);
    // Serves commands until the connection ends.
    void Run();

  private:
    enum class Next { kContinue, kClose };
    Next Execute(std::string_view command);
    Next Reply(uint8_t value);
    Next Update();
    Next CopyFile();
    Next SetDate();
    Next Subscribe();
    // Streams `length` bytes into a file that replaces `path` when all arrived; false when the
    // connection failed (nothing is written). `written` tells whether the file was replaced.
    bool ReceiveFile(const std::filesystem::path& path, uint32_t length, bool& written);
    bool Discard(uint32_t length);
    bool ReceiveU32(uint32_t& value);

    Stream& stream_;
    ControlMachine& machine_;
    std::mutex& lock_;
    const std::atomic<bool>& stopping_;
    Options options_;
};

}  // namespace ripports
