// Arbitrary bytes as what peers send to the control port and the status port: the first byte splits
// them; the status part is a run of request bytes, the control part a stream of commands with their
// file names, lengths and data. Nothing may crash, and no file may appear outside the working folder
// and the updates folder.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "frameworklib/fuzz/sandbox.h"
#include "printing/ports/control_port.h"
#include "printing/ports/status_port.h"

namespace {

class NoMachine : public ripports::ControlMachine, public ripports::StatusSource {
  public:
    int EnterLocalMode(bool) override { return 0; }
    int32_t JobState() override { return 0; }
    int32_t MachineStatus() override { return 3; }
    int64_t Now() override { return 0; }
    void CommitFile(const std::filesystem::path&) override {}
    void ReloadAccounts() override {}
    void RequestUpdateExit() override {}
    void AddVersion(std::string_view, std::string_view) override {}
    std::shared_ptr<os::Semaphore> StatusSemaphore() override { return nullptr; }
    bool IsRemoteMode() override { return true; }
    int32_t PrintedSwathes() override { return 5; }
    int32_t TotalSwathes() override { return 3; }
    float MetresPrinted() override { return 1e12f; }
    bool ColourInstalled(int) override { return true; }
    int InkStatus(int c) override { return c; }
    std::string MachineName() override { return std::string(80, 'm'); }
    std::string ModelName() override { return {}; }
    MachineInfo Identity() override { return {}; }
    uint32_t SystemId() override { return 0; }
    std::vector<uint8_t> ParametersBackup() override { return {}; }
    std::vector<printmode::PrintMode> ListedModes() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t split = std::min<size_t>(data[0], size - 1);
    NoMachine machine;
    for (size_t i = 1; i <= split; ++i) ripports::BuildStatusReply(data[i], machine);

    const fuzz::fs::path& sandbox = fuzz::Sandbox("rip_control_fuzz");
    fuzz::ResetSandbox(sandbox, {"work", "updates"});
    ripports::MemoryStream stream(std::span(data + 1 + split, size - 1 - split), 5);
    std::mutex lock;
    std::atomic<bool> stopping{false};
    ripports::ControlSession::Options options;
    options.workFolder = sandbox / "work";
    options.updatePackage = sandbox / "updates" / "fw_update.pkg";
    ripports::ControlSession(stream, machine, lock, stopping, options).Run();
    fuzz::CheckNothingOutside(sandbox, {}, {"work", "updates"});
    return 0;
}
