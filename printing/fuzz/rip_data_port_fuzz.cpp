// Arbitrary bytes as what a RIP sends to the data port, handed out in pieces whose size the first byte
// picks: the session parses every command and its parameters and fills a job. Nothing may crash, read
// outside the bytes or write outside a line buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "printing/ports/data_port.h"

namespace {

class LineTarget : public ripports::JobTarget {
  public:
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t*) override {
        // A job of an unusual shape fails to start, as the engine refuses it.
        if (job.request.width <= 0 || job.request.passes == 0) return false;
        state_ = JOB_RECEIVING;
        line_.assign(kBytesPerLine, 0);
        return true;
    }
    std::span<uint8_t> GetLineBuffer(int) override { return line_; }
    void SubmitLine() override {}
    bool EndPrintJob() override {
        state_ = JOB_IDLE;
        return true;
    }
    void SetJobHeight(int32_t) override {}
    int32_t JobState() const override { return state_; }
    void SetJobState(int32_t state) override { state_ = state; }
    int32_t BytesPerLine() const override { return static_cast<int32_t>(line_.size()); }

  private:
    static constexpr size_t kBytesPerLine = 96;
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
