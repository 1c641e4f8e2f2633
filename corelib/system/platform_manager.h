/*
 * Offers the operating system's services through one class behind IPlatform, and a second class
 * that joins it with the singleton so the process can share one object. Callers work through the
 * virtual methods, while the state sits behind impl_, which keeps the system and Boost headers out
 * of this one. The clock is handed in at construction, so timing can be controlled from outside.
 */
#pragma once
// The Linux platform object and the process-wide platform instance.
#include "corelib/pimpl.h"
#include "corelib/singleton.h"
#include "corelib/system/iplatform.h"

namespace os {
// The header uses Clock by reference only, so this declaration is enough.
class Clock;
}

namespace zr::system {

// The Linux platform.
class PlatformLinux : public IPlatform {
  public:
    // Uses the system clock.
    explicit PlatformLinux(const platform_events_t* events = nullptr);
    // Clock for milliseconds, sleep and the CPU-usage sampling; tests pass a simulated one.
    PlatformLinux(const platform_events_t* events, os::Clock& clock);
    ~PlatformLinux() override;

    std::string lastErrorText() override;
    std::wstring executableFolder() override;
    std::wstring userDataFolder() override;
    std::wstring tempFolder() override;
    std::wstring tempFileName(const std::wstring& folder) override;
    bool isAdmin() override;
    int32_t processorCount() override;
    std::optional<size_t> processMemory() override;
    // Empty if the CPU clock cannot be read, or if no time has passed and nothing was measured
    // before.
    std::optional<int32_t> processCpuUsage() override;
    ModuleHandle loadLibrary(const std::string& path) override;
    int32_t freeLibrary(ModuleHandle module) override;
    void* procedureAddress(ModuleHandle module, const std::string& name) override;
    void showError(const std::string& text) override;
    void showInformation(const std::string& text) override;
    uint32_t currentThreadId() override;
    bool setThreadPriority(uint32_t threadId, int32_t level) override;
    bool threadIdsEqual(uint32_t a, uint32_t b) override;
    uint32_t currentProcessId() override;
    bool isProcessAlive(uint32_t processId) override;
    double milliseconds() override;
    void sleep(uint32_t milliseconds) override;
    bool mimeTypeFromExtension(const std::string& extension, std::string& out) override;
    bool extensionFromMimeType(const std::string& mimeType, std::string& out) override;
    // visible has no effect here.
    bool shellOpen(const std::string& file, const std::string& parameters, bool visible, bool wait) override;
    // Null on failure. The caller owns the stream and gives it back through closeFile.
    FILE* openFile(const std::wstring& path, const std::wstring& mode) override;
    FILE* openFile(const std::string& path, const std::string& mode) override;
    bool closeFile(FILE* file) override;
    size_t readFile(FILE* file, void* buffer, uint32_t size) override;
    size_t writeFile(FILE* file, const void* data, uint32_t size) override;
    // origin: 0 counts from the start, 1 from the current position, 2 from the end.
    bool seekFile(FILE* file, int64_t offset, int32_t origin) override;
    int64_t tellFile(FILE* file) override;
    bool flushFile(FILE* file) override;
    bool isEndOfFile(FILE* file) override;
    bool fileTimes(FILE* file, DateTime* creation, DateTime* modification, DateTime* access) override;

  private:
    pimpl_ptr<PlatformLinux> impl_;
};

// The process-wide platform, created by core_initialize and deleted by core_finalize.
class PlatformManager : public Singleton<PlatformManager>::Dynamic, public PlatformLinux {
  protected:
    // Protected, so unrelated code cannot create another one directly. The base is built with its
    // defaults: no events and the system clock.
    PlatformManager() = default;
    ~PlatformManager() override = default;
};

}  // namespace zr::system
