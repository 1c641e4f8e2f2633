/*
 * Hands the intake calls of the test prints on to a print engine, passing arguments and results
 * through unchanged. The exception is Aborting, which reduces the engine's job state to a yes or
 * no. The adapter has no state of its own beyond a reference, so the job, the line buffers and the
 * feed values all come from the engine.
 */
#pragma once
// The print engine as the line intake of the test prints.
#include "printing/engine/print_engine.h"
#include "printing/testprint/test_print.h"

class EngineIntake : public TestPrintIntake {
  public:
    explicit EngineIntake(PrintEngine& engine) : engine_(engine) {}

    bool StartTestJob(const std::string& name, int32_t width, int32_t height, int32_t xResolution,
                      int32_t yResolution, int32_t direction, int32_t passes, int32_t flags) override {
        return engine_.StartTestJob(name, width, height, xResolution, yResolution, direction, passes, flags);
    }
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t* driveOverride) override {
        return engine_.StartPrintJob(job, driveOverride);
    }
    std::span<uint8_t> GetLineBuffer(int channel) override { return engine_.GetLineBuffer(channel); }
    void SubmitLine() override { engine_.SubmitLine(); }
    bool EndPrintJob(int32_t reason) override { return engine_.EndPrintJob(reason); }
    bool Aborting() const override { return engine_.JobState() == JOB_ABORTING; }
    const printjob::JobGeometry& Job() const override { return engine_.Job(); }
    void SetFeedPulses(int pass, int32_t pulses) override { engine_.SetFeedPulses(pass, pulses); }
    void SetFirstMove(int32_t pulses) override { engine_.SetFirstMove(pulses); }
    std::optional<printmode::PrintMode> ListedMode(int index) const override {
        return engine_.ListedMode(index);
    }

  private:
    // Not owned: the engine must outlive this adapter.
    PrintEngine& engine_;
};
