#pragma once
// The data port's command protocol: a RIP sends 4-byte command heads ('X', a command letter, the
// parameter length n, the first parameter byte), then n - 1 further parameter bytes, and raster lines
// after 'D' heads. A session reads one connection's commands and drives the job through a JobTarget.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "printing/engine/print_engine.h"
#include "printing/ports/port_stream.h"

namespace ripports {

// The job that the data port fills: the print engine, or a fake in the parser's tests and fuzzer.
class JobTarget {
  public:
    virtual ~JobTarget() = default;
    // `channels`: the job's 8 channel bytes.
    virtual bool StartPrintJob(const PrintJobInfo& job, const uint8_t* channels) = 0;
    // The line of a head row; the caller writes its first `written` bytes, the rest is blank.
    virtual std::span<uint8_t> GetLineBuffer(int headRow, size_t written) = 0;
    virtual void SubmitLine() = 0;
    virtual bool EndPrintJob() = 0;
    // False when the height is refused.
    virtual bool SetJobHeight(int32_t lines) = 0;
    // Whether the running job takes lines for that head row.
    virtual bool HasHeadRow(int headRow) const = 0;
    virtual int32_t JobState() const = 0;
    virtual void SetJobState(int32_t state) = 0;
    // Bytes of one raster line of a head row in the running job.
    virtual int32_t BytesPerLine() const = 0;
};

// The print engine as the data port drives it.
class EngineJobTarget : public JobTarget {
  public:
    explicit EngineJobTarget(PrintEngine& engine) : engine_(engine) {}
    // The channel bytes stay with the port's job: the heads keep their own drive settings.
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t* /*channels*/) override {
        return engine_.StartPrintJob(job);
    }
    std::span<uint8_t> GetLineBuffer(int headRow, size_t written) override {
        return engine_.GetLineBuffer(headRow, written);
    }
    void SubmitLine() override { engine_.SubmitLine(); }
    bool EndPrintJob() override { return engine_.EndPrintJob(); }
    bool SetJobHeight(int32_t lines) override { return engine_.SetJobHeight(lines); }
    bool HasHeadRow(int headRow) const override { return headRow >= 0 && headRow < engine_.LineRows(); }
    int32_t JobState() const override { return engine_.JobState(); }
    void SetJobState(int32_t state) override { engine_.SetJobState(state); }
    int32_t BytesPerLine() const override { return engine_.Job().bytesPerLine; }

  private:
    PrintEngine& engine_;
};

// What a session needs of the machine.
class DataPortMachine {
  public:
    virtual ~DataPortMachine() = default;
    virtual void RaiseError(int32_t code, int32_t sub1, int32_t sub2) = 0;
    // Leaves remote mode; with `wait`, after the moves of a printing job.
    virtual int EnterLocalMode(bool wait) = 0;
};

// The errors of the protocol.
inline constexpr int32_t kCommandError = 248;
inline constexpr int32_t kParameterError = printjob::kRipParameterError;
inline constexpr int32_t kSubXgOrder = 1;
inline constexpr int32_t kSubIncomplete = 2;
inline constexpr int32_t kSubXgParameters = 3;
inline constexpr int32_t kSubLineLength = 4;
inline constexpr int32_t kSubHeight = printjob::kInvalidHeight;
inline constexpr int32_t kSubOffset = 8;
inline constexpr int32_t kSubHeadRow = 9;
// The largest offset ('O') taken, either way: carriage counts or belt pulses, well inside what the
// head controllers' 24-bit trigger positions and the moves' arithmetic hold.
inline constexpr int32_t kMaxOffset = (1 << 23) - 1;
inline constexpr int32_t kSubStartState = 83;

// The job as the RIP describes it.
struct RipJob {
    static constexpr size_t kNameLength = 120;
    static constexpr size_t kUuidLength = 39;
    static constexpr size_t kOrderDigits = 15;
    static constexpr size_t kOrderMinimum = 7;
    PrintJobInfo info;
    std::array<uint8_t, 8> channels{1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t spare = 0;  // the 'P' command's third byte
};

// The order number in a job name: the digits after the last '_' up to a '.' or the end, 7 to 15 of
// them; empty otherwise.
std::string OrderNumberOf(const std::string& name);

class DataPortSession {
  public:
    struct Options {
        bool orderNumberRequired = false;  // "Options.Tessavi.OrderNumberRequired"
        std::string dumpPath;              // "-dump_rawripdata": the file the bytes are mirrored to
    };

    DataPortSession(Stream& stream, JobTarget& target, DataPortMachine& machine, Options options);

    // Serves the connection until it ends: "E", a lost connection, or an abort of the job. The job is
    // ended in every case.
    void Run();
    const RipJob& Job() const { return job_; }

  private:
    enum class Next { kContinue, kClose };
    Next Step();
    Next Execute(char letter, std::span<const uint8_t> p);
    bool StartIfFirst();
    void Data(std::span<const uint8_t> p);
    void Levels(std::span<const uint8_t> p);
    void Offsets(std::span<const uint8_t> p);
    void Passes(std::span<const uint8_t> p);
    void Name(std::span<const uint8_t> p);
    bool Printing() const { return target_.JobState() == JOB_PRINTING; }
    void Raise(int32_t code, int32_t sub = 0) { machine_.RaiseError(code, sub, 0); }

    Stream& stream_;
    JobTarget& target_;
    DataPortMachine& machine_;
    Options options_;
    DataReader reader_;
    RipJob job_;
};

}  // namespace ripports
