/*
 * Sets up what a print engine needs to run in a benchmark without a machine. Printer prepares the
 * process-wide parameter store and working folder, and its host answers the engine's calls with
 * fixed values and drops the swathes. The engine is given that host, so the Printer is declared
 * first and outlives it.
 */
#pragma once
// The printer of the print-engine benchmarks: the parameter catalogue of model 0 with eight printing
// head rows in a scratch working folder, and a host whose heads take every swathe at once.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/parms/parameter_catalogue.h"
#include "printing/engine/print_engine.h"

namespace bench {

class NullHost : public PrintEngineHost {
  public:
    void RaiseError(int32_t, int32_t, int32_t) override {}
    ActiveRows ActiveHeadRows() override { return {1, 2558}; }
    int32_t StartHeads(const PrintJobInfo&, const printjob::JobGeometry&, const uint8_t*) override {
        return 100000;
    }
    int32_t HeadLinkState() override { return 3; }
    bool ReducedDrops(int, int) override { return false; }
    void SendSwathe(int, int, int, std::span<const uint8_t>, const std::string&) override {}
};

class Printer {
  public:
    // The process id keeps two runs at once out of each other's folder.
    explicit Printer(const std::string& name)
        : folder_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
        // The store starts empty, then the catalogue is built and loaded; the settings below come
        // after Load so that loading cannot replace them.
        ZRFparm::ResetStore();
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(8);
        ZRFparm::Find("InkSet.EnableDualCMYKmode").SetValue(0);
        ZRFparm::Find("Status.PrintWidth").SetValue(1000);
        // A colour index other than 0 and an ink name are what ReadInkColumn asks of a column in
        // use.
        for (int c = 1; c <= 8; ++c) {
            ZRFparm::Find(("InkSet.Color" + std::to_string(c) + ".ColorIndex").c_str()).SetValue(c);
            ZRFparm::Find(("InkSet.Color" + std::to_string(c) + ".InkWaveform").c_str()).SetText("Ink");
        }
    }
    ~Printer() {
        // The catalogue goes before the store it was built on is reset.
        catalogue_.reset();
        ZRFparm::ResetStore();
        // Steps out of the folder before deleting it; the process stays in the temporary
        // directory, not where it started.
        std::filesystem::current_path(folder_.parent_path());
        std::filesystem::remove_all(folder_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    NullHost host;

  private:
    std::filesystem::path folder_;
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
};

}  // namespace bench
