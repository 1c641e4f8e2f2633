#pragma once
// Test prints: raster jobs the printer draws itself (head alignment, nozzle checks, voltage and feeding
// adjustment). A generator draws one canvas per ink channel, starts a local job and hands the canvas
// rows to the line intake one line at a time, as a RIP would send them.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "printing/engine/print_engine.h"
#include "printing/testprint/canvas.h"

// The line intake a test print feeds: the print engine's job start, line buffers and end.
class TestPrintIntake {
  public:
    virtual ~TestPrintIntake() = default;
    virtual bool StartTestJob(const std::string& name, int32_t width, int32_t height, int32_t xResolution,
                              int32_t yResolution, int32_t direction, int32_t passes, int32_t flags) = 0;
    virtual bool StartPrintJob(const PrintJobInfo& job, const uint8_t* driveOverride) = 0;
    virtual std::span<uint8_t> GetLineBuffer(int channel) = 0;
    // Blocks while the receive ring is full; returns at once without the line while the job aborts.
    virtual void SubmitLine() = 0;
    // False when the job ended aborted.
    virtual bool EndPrintJob(int32_t reason) = 0;
    virtual bool Aborting() const = 0;
    // The job as it was set up (its width after clamping, usable rows, pulses per line).
    virtual const printjob::JobGeometry& Job() const = 0;
    // Media feed after pass k and the first move, in belt encoder pulses.
    virtual void SetFeedPulses(int pass, int32_t pulses) = 0;
    virtual void SetFirstMove(int32_t pulses) = 0;
    // The listed print mode at an index of the mode choice (option 1333); nullopt beyond the list.
    virtual std::optional<printmode::PrintMode> ListedMode(int index) const = 0;
};

// What a test print reads of the machine and asks of it besides the parameters.
class TestPrintHost {
  public:
    struct Channel {
        std::string inkName, colourName;
        int colourIndex = 0;
        bool hasInk = false;
    };
    struct HeadRecord {
        std::string serial;
        int64_t installDate = 0;  // seconds since 1970
    };
    struct Rows {
        int activeNozzles = 2558, banks = 1, firstPosition = 0;
    };
    // A row of the heads' drive setting table: its pattern text and two numbers.
    struct DriveSetting {
        std::string delay;
        int clock2 = 0, ticks = 0;
    };
    virtual ~TestPrintHost() = default;
    virtual Channel ChannelOf(int channel) = 0;
    virtual Rows ActiveRows() = 0;
    virtual int64_t Now() = 0;  // wall time, seconds since 1970
    virtual std::optional<HeadRecord> HeadAt(int /*channel*/, int /*position*/) { return std::nullopt; }
    virtual std::string ModelName() { return {}; }
    virtual std::string MachineInformation() { return {}; }
    virtual std::optional<DriveSetting> DriveSettingRow(int /*index*/) { return std::nullopt; }
    virtual bool SecondFamily() { return false; }  // started with "-uv"
    // The print loop's test-print mark and the job's return-to-capping flag.
    virtual void SetTestPrintFlag() {}
    virtual void SetReturnToCapping(bool /*on*/) {}
    // Machine status n (CTRL_GetStatus) and the machine state word.
    virtual int MachineStatus(int /*n*/) { return 0; }
    virtual uint32_t MachineStateWord() { return 0; }
    // The carriage to the capping position and the capping closed, each waited for.
    virtual void MoveToCapping() {}
    virtual void CloseCapping() {}
};

// The generators of the test prints and their dispatch by the control id of the operator's button.
class TestPrints {
  public:
    TestPrints(TestPrintIntake& intake, TestPrintHost& host, int model);

    // The thread body of a test print: picks the reference channel, runs the generator of the id.
    void Run(int controlId);
    // True when the id has a generator.
    static bool HasGenerator(int controlId);
    // The reference channel: the first inked channel of colour index 1, else 0.
    int ReferenceChannel();

    // X alignment.
    void AlignmentPattern(int a);
    void XFineTest(int a, int variant);
    void HeadPerfectOverlay(int a, bool bidirectional);
    void XAlignmentCheckForward(int a);
    void XAlignmentTest(int a, bool reverse);
    // Heads.
    void TestDraw(int a);
    void AllLevelsTestDraw(int a);
    void FullDensityTest(int a);
    void VerticalLines(int a);
    void XEncoderCheck(int a);
    void VoltageAdjust(int a, int kHz);
    void GridTestDraw(int a);
    void HeadParmsTest(int a, char variant);
    // Run by the heads-diagnostics page on a thread of its own; ended by an abort.
    void HeadsConnectionTest();
    // Stack and slant.
    void YAlignmentTest(int a);
    void AllColoursSlantTest(int a);
    void AllColoursStackAdjust(int a);
    void FineStackTest(int a);
    void ColourStackSlantTest(int a, bool reverse);
    void HeadSlantTest(int a);
    // Bidirectional.
    void BidirectionAlignment(int a, int variant);
    void BidirectionLongCheck(int a);
    void PlanarCheck(int a);
    void DotsSpeedCheck(int a);
    void AdvanceBidirectionalCheck(int a);
    // Feeding and the bitmap.
    void FeedingTest(int a, bool cross);
    void PrintBitmap(int a);

  private:
    using Canvases = std::array<Canvas, 8>;
    struct Geometry {
        int xr = 600, yr = 600, nozzles = 2558, interleave = 1;
        int C = 1, K = 1, Hc = 1, U = 2558, B = 1, firstPosition = 0;
    };

    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void ReadGeometry();
    int Option(int id) const;
    int Level() const;       // option 1326 capped at 3
    int LevelAsSet() const;  // option 1326
    bool Selected(int channel) const;
    int FirstSelected(int otherwise) const;
    std::vector<int> SelectedChannels() const;
    int Mm(double v) const;
    std::string Date(bool shortYear = false) const;
    // Creates the rasters (2-bit unless told) of the channels given; false, logged, when one cannot be had.
    bool Create(Canvases& canvases, std::span<const int> channels, int32_t w, int32_t h, int depth = 2);
    bool Create(Canvas& canvas, int32_t w, int32_t h, int depth = 2);
    static std::vector<int> Range(int n);
    void HeaderText(Canvas& canvas, int x, int y, int box, const std::string& text, int height = 80,
                    int flags = kTextAlongY, int level = 3);
    // Rows of a canvas into a channel's line buffer (a row beyond the canvas stays blank).
    void Copy(const Canvas& canvas, int row, int channel);
    // One row of a canvas into each listed channel.
    void CopyToChannels(const Canvas& canvas, int row, std::span<const int> channels);
    // `lines` submissions, each filled by `fill`(line) first; with stopOnAbort the loop ends at the
    // first submission made while the job aborts. False when it ended so.
    bool Feed(int lines, const std::function<void(int)>& fill, bool stopOnAbort = false);
    void FeedBlank(int lines) {
        Feed(lines, [](int) {});
    }
    // Rows 0..lines − 1 (row r mod modulo) of every listed canvas into its channel.
    void FeedRows(const Canvases& canvases, std::span<const int> channels, int lines, int modulo);
    // Rows 0..lines − 1 of one canvas into each listed channel.
    void FeedCanvas(const Canvas& canvas, std::span<const int> channels, int lines);
    void SetAdvanceLines(int pass, double lines);
    void ClearAll(Canvases& canvases);
    // The end of a mode-driven job set-up; false when the job did not start.
    bool StartModeJob(const std::string& title, int testFlags, int heightLines, PrintJobInfo& job);
    void ParkAfterSeries();
    void XEncoderOrLines(int a, bool encoder);

    // Pieces shared by several generators.
    void TickGroup(Canvas& canvas, int x0, int pitch, int y0, int y1);
    void TestDrawPattern(Canvas& canvas, int x, int rows, int b, int level);
    // The texts of a head at bank k beside a levels test; false when the head has no record.
    bool HeadInfoTexts(Canvas& canvas, int c, int k, bool parmsTest);
    // The job of a levels test filled in directly.
    PrintJobInfo LevelsJob(const std::string& title, int32_t width, int32_t height, int levelsIndex,
                           std::array<int32_t, 4> levels, int testFlags) const;

    TestPrintIntake& intake_;
    TestPrintHost& host_;
    int model_;
    int logSource_ = 0;
    Geometry g_;
};
