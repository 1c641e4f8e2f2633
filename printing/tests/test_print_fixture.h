/*
 * Runs test prints with no machine behind them and keeps what they would have printed.
 * CreateMachine rebuilds the parameter store for a model and matches the host's channels and
 * nozzle rows to it; Run then hands a control id to a fresh TestPrints, which asks the host for
 * answers and sends its lines to the intake. Every job start appends a RecordedJob, and buffers,
 * lines and feed settings go to the newest one, so a start must come before them. Jobs and events
 * pile up over several runs until a test clears them.
 */
#pragma once
// Shared fixture of the test-print tests: the parameter catalogue of a model in a fresh working folder,
// a line intake that records every job instead of printing it, and a host with fixed answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "printing/heads/head_link.h"
#include "printing/testprint/test_print.h"
#include "printing/tests/parameter_setting.h"

// One recorded job: its start, its feed settings, and the lines each channel received.
struct RecordedJob {
    std::string name;
    printjob::JobRequest request;
    bool testJob = false;  // started by StartTestJob
    bool overridden = false;
    std::map<int, int32_t> feedPulses;
    std::optional<int32_t> firstMove;
    int32_t lineBytes = 0;
    int32_t lines = 0;  // submitted
    // Per channel: the lines kept (up to kKeptLines) and a CRC-32 chain over every line.
    std::map<int, std::vector<std::vector<uint8_t>>> kept;
    // Each line does crc = crc * 31 + the CRC of the line, with 0 for a blank one. Blank lines
    // before the first ink leave the chain at 0; later ones multiply it, so the gaps between inked
    // lines count too.
    std::map<int, uint32_t> crc;
    // Filled in submission order, so it is ascending, which the binary search in Inked needs;
    // unlike kept it has no limit.
    std::map<int, std::vector<int32_t>> inked;  // line numbers with any ink, per channel
    bool ended = false;
    static constexpr int32_t kKeptLines = 8000;

    // The pixel value at (x, line) of a channel (2 or 4 bits by the request).
    int Pixel(int channel, int x, int line) const {
        const auto it = kept.find(channel);
        if (it == kept.end() || line < 0 || line >= static_cast<int>(it->second.size())) return 0;
        const auto& row = it->second[static_cast<size_t>(line)];
        const int bits = request.bitsPerPixel;
        const size_t byte = static_cast<size_t>(x * bits / 8);
        // The test of x is needed besides the size: at 4 bits x = -1 gives -4 / 8 = 0, a valid
        // byte. Gap lines are stored as empty rows and end here as well.
        if (x < 0 || byte >= row.size()) return 0;
        // The leftmost pixel sits in the highest bits: x = 5 at 2 bits is byte 1 shifted right by
        // 4, at 4 bits the low half of byte 2.
        if (bits == 2) return row[byte] >> (2 * (3 - x % 4)) & 3;
        return x % 2 == 0 ? row[byte] >> 4 : row[byte] & 0xF;
    }
    bool Inked(int channel, int line) const {
        const auto it = inked.find(channel);
        return it != inked.end() && std::binary_search(it->second.begin(), it->second.end(), line);
    }
};

class RecordingIntake : public TestPrintIntake {
  public:
    bool StartTestJob(const std::string& name, int32_t width, int32_t height, int32_t xResolution,
                      int32_t yResolution, int32_t direction, int32_t passes, int32_t flags) override {
        PrintJobInfo job;
        job.name = name;
        auto& r = job.request;
        r.width = width, r.height = height, r.xResolution = xResolution, r.yResolution = yResolution;
        r.direction = direction, r.passes = passes, r.testFlags = flags;
        r.bitsPerPixel = (flags & 0x800) ? 2 : 4;
        const bool ok = Start(job, nullptr);
        jobs.back().testJob = true;
        return ok;
    }
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t* driveOverride) override {
        return Start(job, driveOverride);
    }
    // Hands out the channel's own buffer, so repeated calls before a submit go on with the same
    // line. The span must not be kept across a start, which drops the buffers.
    std::span<uint8_t> GetLineBuffer(int channel) override {
        auto& line = buffers[channel];
        line.resize(static_cast<size_t>(jobs.back().lineBytes));
        return line;
    }
    void SubmitLine() override {
        RecordedJob& job = jobs.back();
        if (aborting) {
            ++abortedSubmissions;
            return;
        }
        // All eight channels advance on every line, drawn or not, so their chains stay in step
        // with the line number.
        for (int c = 0; c < 8; ++c) {
            uint32_t crc = 0;
            const auto it = buffers.find(c);
            if (it != buffers.end()) {
                auto& line = it->second;
                if (std::any_of(line.begin(), line.end(), [](uint8_t b) { return b != 0; })) {
                    job.inked[c].push_back(job.lines);
                    crc = Crc32(line);
                    auto& kept = job.kept[c];
                    if (job.lines < RecordedJob::kKeptLines) {
                        kept.resize(static_cast<size_t>(job.lines));
                        kept.push_back(line);
                    }
                }
                // The next line starts blank; without this, ink would repeat on lines the print
                // leaves untouched.
                std::fill(line.begin(), line.end(), 0);
            }
            job.crc[c] = job.crc[c] * 31u + crc;
        }
        ++job.lines;
        // The line that reaches the limit still counts: with 3, the third is recorded and the
        // fourth is the first one dropped. A negative limit never aborts.
        if (abortAfterLines >= 0 && job.lines >= abortAfterLines) aborting = true;
    }
    bool EndPrintJob(int32_t) override {
        jobs.back().ended = true;
        const bool aborted = aborting;
        aborting = false;
        return !aborted;
    }
    bool Aborting() const override { return aborting; }
    const printjob::JobGeometry& Job() const override { return geometry; }
    void SetFeedPulses(int pass, int32_t pulses) override { jobs.back().feedPulses[pass] = pulses; }
    void SetFirstMove(int32_t pulses) override { jobs.back().firstMove = pulses; }
    std::optional<printmode::PrintMode> ListedMode(int index) const override {
        if (index != 0) return std::nullopt;
        return mode;
    }

    std::vector<RecordedJob> jobs;
    printjob::JobGeometry geometry;
    printmode::PrintMode mode{"A", printmode::Code("A"), 600, 600, 1, 3, 0, 1, 1, 0, {1, 2, 3},
                              0,   "Test mode"};
    bool refuseStart = false;
    bool aborting = false;
    int32_t abortAfterLines = -1;  // the job aborts after that many lines
    int abortedSubmissions = 0;
    int usableRows = 2558;
    int32_t widthOverride = 0;  // a clamped width the job reports, 0: the request's
    std::vector<std::vector<uint8_t>> overrides;
    std::function<void()> onStart;  // called at every job start

  private:
    // Records the job even when it is refused, so a test can look at the request; onStart runs
    // once record and geometry are in place and may still change refuseStart.
    bool Start(const PrintJobInfo& job, const uint8_t* driveOverride) {
        RecordedJob recorded;
        recorded.name = job.name;
        recorded.request = job.request;
        recorded.overridden = driveOverride != nullptr;
        if (driveOverride) overrides.emplace_back(driveOverride, driveOverride + 128);
        const int32_t width = widthOverride ? widthOverride : job.request.width;
        geometry = {};
        geometry.printWidth = width;
        // Rounded up to 32 pixels, which keeps lines to whole bytes at both depths: 1000 becomes
        // 1024, or 512 bytes at 4 bits and 256 at 2.
        geometry.width = (width + 31) / 32 * 32;
        geometry.usableRows = usableRows;
        geometry.pulsesPerLine = 10.5;
        recorded.lineBytes = geometry.width * job.request.bitsPerPixel / 8;
        jobs.push_back(std::move(recorded));
        buffers.clear();
        if (onStart) onStart();
        return !refuseStart;
    }
    std::map<int, std::vector<uint8_t>> buffers;
};

class RecordingHost : public TestPrintHost {
  public:
    Channel ChannelOf(int c) override {
        return c < static_cast<int>(channels.size()) ? channels[c] : Channel{};
    }
    Rows ActiveRows() override { return rows; }
    int64_t Now() override { return now; }
    std::optional<HeadRecord> HeadAt(int c, int position) override {
        if (noHeadRecords) return std::nullopt;
        return HeadRecord{"SN" + std::to_string(c) + "-" + std::to_string(position), 1577880000};
    }
    std::string ModelName() override { return "Model"; }
    std::string MachineInformation() override { return "Info"; }
    std::optional<DriveSetting> DriveSettingRow(int index) override {
        return DriveSetting{"0" + std::to_string(index) + "00", index * 2, index * 3};
    }
    void SetTestPrintFlag() override { events.push_back("test print flag"); }
    void SetReturnToCapping(bool on) override {
        events.push_back(on ? "capping return on" : "capping return off");
    }
    int MachineStatus(int n) override { return n == 33 ? status33 : 0; }
    uint32_t MachineStateWord() override { return stateWord; }
    void MoveToCapping() override { events.push_back("to capping"); }
    void CloseCapping() override { events.push_back("capping closed"); }

    std::vector<Channel> channels;
    Rows rows;
    int64_t now = 1700000000;  // 14/11/2023 22:13:20 UTC
    bool noHeadRecords = false;
    int status33 = 0;
    uint32_t stateWord = 0;
    std::vector<std::string> events;
};

// Lines the test prints logged since the mark was taken.
class PrintLog {
  public:
    // Create it before the action to check: earlier entries are left out.
    PrintLog() : mark_(GetLog()->Posted()) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        ZRFlog::LogEntry entry;
        for (uint32_t k = mark_; k < GetLog()->Posted(); ++k)
            if (GetLog()->ReadEntry(k, entry) &&
                GetLog()->SourceName(entry.source) == std::string("PrintEngine"))
                lines.push_back(entry.text);
        return lines;
    }
    bool Contains(const std::string& prefix) const {
        for (const auto& line : Lines())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

  private:
    uint32_t mark_;
};

class TestPrintTest : public ::testing::Test, protected ParameterSetting {
  protected:
    void SetUp() override {
        // Times the prints show must not depend on the zone of the building machine.
        setenv("TZ", "UTC", 1);
        tzset();
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
    }
    void TearDown() override {
        catalogue_.reset();
        ZRFparm::ResetStore();
    }

    // The catalogue of `model` with `colours` inked channels; channel `black` (if any) is black.
    void CreateMachine(int model, int colours, int black = 0) {
        catalogue_.reset();
        ZRFparm::ResetStore();
        model_.id = static_cast<int8_t>(model);
        modelId_ = model;
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        Set("HeadsLayout.NumberOfColors", colours);
        Set("HeadsLayout.NumberOfHeads", 1);
        Set("HeadsLayout.HeadsPerColor", 1);
        Set("Motion.Belt.EncoderResolution", 32570);
        SetId(1335, 50);
        SetId(1336, 50);
        host_.channels.clear();
        // Number 1 goes to the black channel and 2 + c to the others: two colours with black = 1
        // give Ink1 Cyan 2 and Ink2 Black 1.
        for (int c = 0; c < colours; ++c)
            host_.channels.push_back(
                {"Ink" + std::to_string(c + 1), c == black ? "Black" : "Cyan", c == black ? 1 : 2 + c, true});
        const auto geometry = HeadLink::GeometryOf(model);
        // Host and intake take the same nozzle count, or the prints would be laid out for a head
        // other than the one the job reports.
        host_.rows = {geometry.swatheNozzles, 1, 0};
        intake_.usableRows = geometry.swatheNozzles;
    }
    // Replaces the earlier selection: all eight flags go to 0 first. Ids run from 1309 for channel
    // 0 to 1316 for channel 7.
    static void Select(std::initializer_list<int> channels) {
        for (int c = 0; c < 8; ++c) SetId(1309 + c, 0);
        for (const int c : channels) SetId(1309 + c, 1);
    }
    TestPrints Prints() { return TestPrints(intake_, host_, modelId_); }
    // Runs the test print of a control id.
    void Run(int id) { Prints().Run(id); }

    WorkFolder folder_{"test_print"};
    os::TestClock clock_{true};
    MachineModel model_{};
    int modelId_ = 0;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    RecordingIntake intake_;
    RecordingHost host_;
};
