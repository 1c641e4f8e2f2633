#pragma once
// The core library's door to the operating system: folders, processes, threads, dynamic
// libraries, clocks, the MIME database and C run-time files.
//
// Texts are narrow UTF-8 or wide (wchar_t); paths use '/'. Every operation reports failure in
// its result (false, empty text, null, absent), never by an exception.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "corelib/object.h"

namespace zr::system {

class IPlatform;

// Event callbacks given to a platform when it is built; each may be null.
struct platform_events_t {
    bool (*init_callback)(IPlatform* platform, const platform_events_t* events) = nullptr;
    void (*release_callback)(IPlatform* platform) = nullptr;
    void (*thread_start_callback)(IPlatform* platform) = nullptr;
    void (*thread_exit_callback)(IPlatform* platform) = nullptr;
};

// Thread-priority levels of setThreadPriority; any other value means normal.
inline constexpr int32_t kPriorityIdle = 0;
inline constexpr int32_t kPriorityLowest = 1;
inline constexpr int32_t kPriorityNormal = 2;
inline constexpr int32_t kPriorityHighest = 3;
inline constexpr int32_t kPriorityTimeCritical = 4;

using ModuleHandle = void*;
using DateTime = boost::posix_time::ptime;

class IPlatform : public Object {
  public:
    explicit IPlatform(const platform_events_t* events = nullptr);
    ~IPlatform() override;
    IPlatform(const IPlatform&) = delete;
    IPlatform& operator=(const IPlatform&) = delete;

    virtual std::string lastErrorText() = 0;
    virtual std::wstring executableFolder() = 0;
    virtual std::wstring userDataFolder() = 0;
    virtual std::wstring tempFolder() = 0;
    virtual std::wstring tempFileName(const std::wstring& folder) = 0;
    virtual bool isAdmin() = 0;
    virtual int32_t processorCount() = 0;
    virtual std::optional<size_t> processMemory() = 0;
    virtual std::optional<int32_t> processCpuUsage() = 0;
    virtual ModuleHandle loadLibrary(const std::string& path) = 0;
    virtual int32_t freeLibrary(ModuleHandle module) = 0;
    virtual void* procedureAddress(ModuleHandle module, const std::string& name) = 0;
    virtual void showError(const std::string& text) = 0;
    virtual void showInformation(const std::string& text) = 0;
    virtual uint32_t currentThreadId() = 0;
    virtual bool setThreadPriority(uint32_t threadId, int32_t level) = 0;
    virtual bool threadIdsEqual(uint32_t a, uint32_t b) = 0;
    virtual uint32_t currentProcessId() = 0;
    virtual bool isProcessAlive(uint32_t processId) = 0;
    virtual double milliseconds() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    virtual bool mimeTypeFromExtension(const std::string& extension, std::string& out) = 0;
    virtual bool extensionFromMimeType(const std::string& mimeType, std::string& out) = 0;
    virtual bool shellOpen(const std::string& file, const std::string& parameters, bool visible,
                           bool wait) = 0;
    virtual FILE* openFile(const std::wstring& path, const std::wstring& mode) = 0;
    virtual FILE* openFile(const std::string& path, const std::string& mode) = 0;
    virtual bool closeFile(FILE* file) = 0;
    virtual size_t readFile(FILE* file, void* buffer, uint32_t size) = 0;
    virtual size_t writeFile(FILE* file, const void* data, uint32_t size) = 0;
    virtual bool seekFile(FILE* file, int64_t offset, int32_t origin) = 0;
    virtual int64_t tellFile(FILE* file) = 0;
    virtual bool flushFile(FILE* file) = 0;
    virtual bool isEndOfFile(FILE* file) = 0;
    virtual bool fileTimes(FILE* file, DateTime* creation, DateTime* modification, DateTime* access) = 0;

    void notifyThreadStart();
    void notifyThreadExit();
    void yield();
    std::wstring pathInExecutableFolder(const std::wstring& name);

  protected:
    // The most-derived class calls these at the end of its construction and at the start of its
    // destruction, so that the callbacks meet a complete platform object.
    void runInitCallback();
    void runReleaseCallback();

  private:
    const platform_events_t events_;
};

// Free functions behind the thread slots, usable without a platform object.
uint32_t current_thread_id();
bool set_thread_priority(uint32_t threadId, int32_t level);

// The version record of the system. Linux has no Windows version: the record carries its size
// and zeros, so both Windows tests answer false.
struct WindowsVersion {
    uint32_t size = sizeof(WindowsVersion);
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;
};
WindowsVersion GetWindowsVersion();
bool IsWindows10();
bool IsWindows7();
bool IsWindows10(const WindowsVersion& version);
bool IsWindows7(const WindowsVersion& version);

// Native path forms: '/' separates. to_native_path turns every '\' into '/' and, with trailing
// set, makes sure the path ends with '/'; an empty path stays empty.
std::wstring to_native_path(const std::wstring& path, bool trailing);
std::wstring join_native_path(const std::wstring& first, const std::wstring& second);

// Sets the working directory back to the one current at construction when it ends.
class WorkingDirectoryGuard {
  public:
    WorkingDirectoryGuard();
    ~WorkingDirectoryGuard();
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

  private:
    std::wstring saved_;
};

}  // namespace zr::system
