#pragma once
// The printer application object, as far as the program has it yet: it starts the framework's boot
// (parameters and the boot thread), keeps the program running until the process is asked to end
// (SIGTERM or SIGINT), and then ends with exit code 0. The main panel, the pages and the machine come
// later and take over its run operation and boot thread.
#include <memory>

#include "frameworklib/app/zrf_app.h"
#include "machine/model/machine_model.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/sync/waitable.h"

class KfwApp : public ZRFapp {
  public:
    // Exit code when the boot thread could not be started.
    static constexpr int kExitBootFailed = 3;

    KfwApp();

    int AppRun() override;
    void AppBootThread() override;
    void AppCreateParameters() override;

    MachineModel& Model() { return model_; }
    // The parameter catalogue; null before Boot, or when it could not be created (logged).
    ParameterCatalogue* Catalogue() { return catalogue_.get(); }

  private:
    // Settled before the catalogue is created; model 0 until the model table chooses one.
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    int logSource_ = 0;              // "MainApp"
    os::Event booted_{true, false};  // set when the boot thread has loaded the parameters
};
