// Arbitrary bytes as what a RIP sends to the data port, handed out in pieces whose size the first byte
// picks: the session parses every command and its parameters and fills a job that the job set-up of a
// model 8 printer lays out, extreme widths, heights, offsets and line counts included. Nothing may
// crash, overflow, read outside the bytes or write outside a line buffer, and no offset beyond the
// port's range may reach a job.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "printing/engine/job_setup.h"
#include "printing/ports/data_port.h"

namespace {

constexpr int kModel = 8;
constexpr int kHeadRows = 4;

class LineTarget : public ripports::JobTarget {
  public:
    LineTarget() : lists_(kModel) {
        // Model 8's 150-dpi heads in two shifted columns.
        settings_.model = kModel;
        settings_.headYResolution = 150, settings_.headOffset = 688, settings_.shiftedRows = true;
        settings_.swatheNozzles = settings_.activeNozzles = 664, settings_.headNozzles = 2656;
        lists_.Build({kModel, false, false, 1}, {});
    }
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t*) override {
        if (std::abs(job.xOffset) > ripports::kMaxOffset || std::abs(job.yOffset) > ripports::kMaxOffset)
            std::abort();
        int subCode = 0;
        if (!printjob::SetUpJob(job.request, settings_, lists_, geometry_, subCode)) return false;
        state_ = JOB_RECEIVING;
        line_.assign(static_cast<size_t>(geometry_.bytesPerLine), 0);
        return true;
    }
    std::span<uint8_t> GetLineBuffer(int, size_t) override { return line_; }
    void SubmitLine() override {}
    bool EndPrintJob() override {
        state_ = JOB_IDLE;
        return true;
    }
    bool SetJobHeight(int32_t lines) override {
        return lines > 0 && state_ != JOB_IDLE &&
               printjob::FitsLineCounters(printjob::CountSwathes(geometry_, lines));
    }
    bool HasHeadRow(int headRow) const override { return headRow >= 0 && headRow < kHeadRows; }
    int32_t JobState() const override { return state_; }
    void SetJobState(int32_t state) override { state_ = state; }
    int32_t BytesPerLine() const override { return static_cast<int32_t>(line_.size()); }

  private:
    printjob::JobSettings settings_;
    printmode::PrintModeLists lists_;
    printjob::JobGeometry geometry_;
    int32_t state_ = JOB_IDLE;
    std::vector<uint8_t> line_;
};

class NoMachine : public ripports::DataPortMachine {
  public:
    void RaiseError(int32_t, int32_t, int32_t) override {}
    int EnterLocalMode(bool) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    ripports::MemoryStream stream(std::span(data + 1, size - 1), piece);
    LineTarget target;
    NoMachine machine;
    ripports::DataPortSession::Options options;
    options.orderNumberRequired = (data[0] & 0x80) != 0;
    ripports::DataPortSession(stream, target, machine, options).Run();
    return 0;
}
