#pragma once
// The RIP ports as the program wires them: the machine status, remote mode and inks of machine
// control, the job of the print engine, the identity and backups of the application.
#include <memory>

#include "printing/ports/rip_ports.h"

class KfwApp;

class KfwRipHost : public ripports::RipPortsHost {
  public:
    explicit KfwRipHost(KfwApp& app) : app_(app) {}

    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override;
    int EnterLocalMode(bool wait) override;
    bool IsRemoteMode() override;
    int32_t MachineStatus() override;
    int32_t JobState() override;
    int32_t PrintedSwathes() override;
    int32_t TotalSwathes() override;
    float MetresPrinted() override;
    bool ColourInstalled(int colour) override;
    int InkStatus(int colour) override;
    std::string MachineName() override;
    std::string ModelName() override;
    MachineInfo Identity() override;
    uint32_t SystemId() override;
    std::vector<uint8_t> ParametersBackup() override;
    std::vector<printmode::PrintMode> ListedModes() override;
    int64_t Now() override;
    void CommitFile(const std::filesystem::path& path) override;
    void ReloadAccounts() override;
    void RequestUpdateExit() override;
    void AddVersion(std::string_view name, std::string_view version) override;
    std::shared_ptr<os::Semaphore> StatusSemaphore() override;
    void ResetStatusSemaphore(bool create) override;
    void StartWebServer() override;
    void RaisePortError(int32_t code, std::string_view text) override;

  private:
    KfwApp& app_;
};
