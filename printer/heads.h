#pragma once
// The heads: the head link's state and tables, the heads in their places, and the commands to the
// head controllers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/data/data_records.h"

namespace printer {

// The head link's state, as the head link numbers it.
enum class HeadLinkState : int32_t {
    SwitchedOff = -1,     // the heads are off (or were never started)
    WaitingForPower = 0,  // started, waiting for the heads' power before the initialisation
    Initialising = 2,     // the initialisation thread runs: controllers, heads, waveforms
    Ready = 3,            // every active head is ready to print
    Failed = 7,           // the initialisation or a controller failed; the progress text says why
    Simulated = 9,        // "-no_heads": nothing is sent to the controllers
};

// The head link as the pages show it.
struct HeadsState {
    bool present = false;  // false outside the program's run
    HeadLinkState state = HeadLinkState::SwitchedOff;
    std::string progress;  // the heads' progress or failure text
};

// The head link's lifecycle steps that the heads pages ask for.
enum class HeadsStep : int {
    Off = 0,      // the heads switched off: active heads cleared, the connections closed
    Start = 1,    // head columns := colours × heads, and the initialisation thread started
    Restart = 2,  // the connections closed and, after a pause of about 3 s, started again
};

// A head's place on its controllers: controller and head, 0-based; -1 when the port names none.
struct HeadAddress {
    int controller = -1, head = -1;
    bool valid() const { return controller >= 0 && head >= 0; }
};

// A port byte is controller × 10 + head, both from 1; a digit of 0 means no head, and a digit outside
// 1 … 8 names none either.
HeadAddress DecodeHeadPort(uint8_t port);

// One head as its controller last reported it.
struct HeadReading {
    uint8_t status = 0;   // 0 … 6: controller, board, head connecting; ready; error; warning; incompatible
    uint32_t errors = 0;  // error bits
    uint32_t warnings = 0;  // warning bits
    int32_t encoder = 0;
    uint8_t dataRate = 0;   // MB/s of its swathe data during a job
    int32_t jobErrors = 0;  // head errors during the job
};

// The head link's tables as the heads pages read them.
struct HeadTables {
    static constexpr int kControllers = 8, kHeads = 8, kColumns = 8, kRows = 8;
    bool present = false;         // false without a head link
    bool simulatedHeads = false;  // "-no_heads": nothing is sent to the controllers
    bool boardsUpdating = false;  // a controller reports a firmware update
    bool layoutChanged = false;   // the layout changed since the heads were last initialised
    int32_t columns = 0;          // head columns: colours × heads
    int groupSize = 1;            // the model's head group size
    std::array<std::array<uint8_t, kRows>, kColumns> ports{};  // [column][row], see DecodeHeadPort
    std::array<int32_t, kControllers> masks{};                 // active heads; non-zero: active controller
    std::array<std::array<HeadReading, kHeads>, kControllers> heads{};
    std::array<std::array<float, kHeads>, kControllers> temperatures{};  // °C
    // The installed head of each place (its serial text; compatibility 0, or 1, 2, 3 kinds of
    // incompatibility); none where no head was found.
    std::array<std::array<std::optional<HeadRecord>, kRows>, kColumns> installed{};
};

// The head link's geometry: the head columns (colours × heads per colour) and the columns of one head
// group, the heads that print one swathe together (4 on model 8; 2 on models 4, 7, 10 and 14; else 1).
struct HeadGeometry {
    int columns = 0;
    int groupSize = 1;
};

// A head in its place: its head column and row (from 0) and its record.
struct InstalledHead {
    int column = 0, row = 0;
    HeadRecord record;
};

class HeadsView {
  public:
    virtual ~HeadsView() = default;

    virtual HeadsState Heads() const = 0;
    // The head link's tables; `present` false without a head link.
    virtual HeadTables HeadTable() const = 0;
    virtual HeadGeometry HeadLayout() const = 0;
    // The heads in their places: a record for each head column and row that holds a head.
    virtual std::vector<InstalledHead> InstalledHeads() const = 0;
};

class HeadsCommands {
  public:
    virtual ~HeadsCommands() = default;

    // The head link; nothing without one. Those that talk to the controllers wait for their answers
    // (bounded by the link's socket time-outs); the long ones are given from the asynchronous executor.
    virtual void HeadsLifecycle(HeadsStep step) = 0;
    virtual void SetHeadMasks(const std::array<int32_t, HeadTables::kControllers>& masks) = 0;
    virtual void SetHeadsEnable(bool on) = 0;
    virtual void SetEncoderMonitor(int32_t value) = 0;
    // A controller's status word (0-7); 0 when it does not answer.
    virtual int32_t ControllerStatus(int controller) = 0;
    // Command 27 / 39 to the head of (column, row); nothing for a position without a head.
    virtual void SetVoltageOffset(int column, int row, float value) = 0;
    virtual void SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) = 0;
    // The waveform of an ink and colour code to the head of (column, row); 0 when nothing was done.
    virtual int DownloadHeadWaveform(int column, int row, const std::string& inkName, int code,
                                     bool force) = 0;
    virtual void SetHeadsLayoutChanged() = 0;
    // Head columns := colours × heads; with `headsChanged` the waveforms are scanned again and the print
    // mode lists rebuilt.
    virtual void ApplyHeadsLayout(bool headsChanged) = 0;
    // The heads speed test on a thread of its own (a job that runs until it is aborted); false when it
    // could not start.
    virtual bool StartSpeedTest() = 0;
    // The ink and waveform check again, after the waveform files changed.
    virtual void ScanWaveforms() = 0;
    // Downloads a waveform to every head of a head column (from 0); a head that holds it already is not
    // sent it again.
    virtual void DownloadWaveform(int column, const std::string& name) = 0;
};

}  // namespace printer
