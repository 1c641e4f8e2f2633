#pragma once
// The machine's parameters for the page tests and pictures: a fresh store with the catalogue of one
// model and its defaults, loaded in the current folder (which holds no group files: the defaults stand),
// and a save thread whose clock never moves, so that nothing is written. The store is reset at the end.
#include <memory>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_model.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"

class PageParameters {
  public:
    explicit PageParameters(int model) {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
    }
    ~PageParameters() {
        catalogue_.reset();
        ZRFparm::ResetStore();
    }
    PageParameters(const PageParameters&) = delete;
    PageParameters& operator=(const PageParameters&) = delete;

  private:
    os::TestClock clock_{false};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
};
