#pragma once
// The head link as the program wires it: what the link asks of the machine is answered from the parts
// the program has so far, and its start options come from the command line.
#include <atomic>
#include <memory>
#include <string>

#include "printing/heads/head_link.h"

class MachineControl;
class MachineData;
class ParameterCatalogue;
class ZRFapp;

class KfwHeadHost : public HeadLinkHost {
  public:
    KfwHeadHost(ZRFapp& app, MachineControl& control, MachineData& data)
        : app_(app), control_(control), data_(data) {}

    // Set once the parameters are loaded; until then there is no ink to report.
    void SetCatalogue(ParameterCatalogue* catalogue) { catalogue_.store(catalogue); }
    void SetMachineControlStarted(bool started) { controlStarted_.store(started); }

    // Machine control's start-up is not part of the program yet: the boot thread says when the heads
    // may start. The statuses are machine control's 1 (halted), 68 (head power), 25 (X homed) and 19 (X
    // encoder).
    bool MachineControlStarted() override { return controlStarted_.load(); }
    bool MachineHalted() override;
    bool HeadPowerOn() override;
    bool XAxisHomed() override;
    int32_t XEncoderPosition() override;
    void SetOutput(int channel, int value) override;
    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override;
    void AddVersion(const std::string& name, const std::string& version) override;
    int32_t JobState() override;
    RowInk InkOfRow(int row) override;
    MachineData* InstalledHeads() override { return &data_; }
    // An embedded system keeps its programs as update packages in "C:/Updates".
    bool PackagedInstallation() override;

  private:
    ZRFapp& app_;
    MachineControl& control_;
    MachineData& data_;
    std::atomic<ParameterCatalogue*> catalogue_{nullptr};
    std::atomic<bool> controlStarted_{false};
};

// The link's start options from the command line ("-vh", "-no_heads", "-no_ctrl", "-simulator"), the
// machine model and the head-controller program: $KOA_HEAD_CONTROLLER_PROGRAM, else "./Vantrell".
HeadLinkOptions HeadLinkOptionsOf(const ZRFapp& app, int model);
