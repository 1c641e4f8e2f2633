#pragma once
// The printer application object, as far as the program has it yet: it starts the framework's boot
// (parameters and the boot thread), keeps the program running until the process is asked to end
// (SIGTERM or SIGINT), and then ends with exit code 0. The main panel, the pages and the machine come
// later and take over its run operation and boot thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/machine_model.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/sync/waitable.h"

class KfwApp : public ZRFapp, private ErrorSinkServices {
  public:
    // Exit code when the boot thread could not be started.
    static constexpr int kExitBootFailed = 3;

    KfwApp();

    int AppRun() override;
    void AppBootThread() override;
    void AppCreateParameters() override;
    // The printer's error sink: the machine's reaction, the event history, and whether the main
    // panel shows the record.
    bool SetError(ErrorRecord* record) override;

    // The machine status; each change wakes the companion unit's connection when it runs.
    int32_t SetStatus(int32_t status) { return status_.Set(status); }
    MachineStatus& Status() { return status_; }
    MachineControl& Control() { return control_; }
    // The event history of this run, oldest first.
    std::vector<EventLogEntry> Events() const;

    MachineModel& Model() { return model_; }
    // The parameter catalogue; null before Boot, or when it could not be created (logged).
    ParameterCatalogue* Catalogue() { return catalogue_.get(); }

  private:
    bool GlueApplicationMode() override;
    void PostPanelCommand(uint64_t code, int64_t argument) override;
    void EnterLocalMode() override;
    void HandleError(const ErrorRecord& record) override;
    void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) override;
    void AppendEvent(const EventLogEntry& entry) override;

    // Settled before the catalogue is created; model 0 until the model table chooses one.
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    int logSource_ = 0;              // "MainApp"
    os::Event booted_{true, false};  // set when the boot thread has loaded the parameters
    // The print engine's job state; no job runs until the print engine comes.
    std::atomic<int32_t> jobState_{kJobIdle};
    MachineControl control_{CTRL_Executor(), thePlotter(), jobState_};
    MachineStatus status_;
    mutable std::mutex eventsMutex_;
    std::vector<EventLogEntry> events_;  // kept in memory until the event list file comes
};
