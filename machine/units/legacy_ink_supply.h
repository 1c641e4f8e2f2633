#pragma once
// Legacy_InkSupply_PLC, the legacy ink-supply board of the older printers on CANopen node 104: up to
// eight colours (main and secondary tanks, loading valves, pumps, negative pressure) and the two UV
// lamps. Per cycle the unit copies the machine's ink-supply signals into the board's command bits and
// the board's status back, writes its parameter record when values change, decodes the board's error
// code and acknowledges it with the "Reset error" pulse.
//
// Threads: as the legacy motion unit (legacy_motion.h); SendParameters runs on machine control's
// threads and hands its request to the cycle.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/base/zrf_phase.h"
#include "machine/units/legacy_unit.h"

class Legacy_InkSupply_PLC : public LegacyUnit {
  public:
    static constexpr int kNode = 104;
    static constexpr size_t kStatusLength = 28;
    static constexpr size_t kParamsLength = 88;
    static constexpr int kChannels = 8;

    Legacy_InkSupply_PLC(PLOTTER& plotter, ACC_MANAGER& manager, const char* variant, const char* name,
                         int node, const char* spec);
    ~Legacy_InkSupply_PLC() override;

    bool SendParameters() override;
    void Execute() override;
    int Startup() override;

    std::array<uint8_t, kParamsLength> ParamsRecord() const;
    int ResetPhase() const { return resetPhase_; }

    std::atomic<uint8_t> inkParamsRequest{0};

  private:
    void CopyInputs();
    void WriteOutputs();
    void CopyAnalogValues();
    void HandleBoardErrors();
    void DecodeBoardError(int code);
    void RunResetPhase();
    // Writes the parameter record; false on failure (raised as the failures demand).
    bool TransferParameters();
    // Copies the UV and per-channel sources into the record; true when a field changed.
    bool UpdateParameterRecord();

    bool present_ = true;
    mutable std::mutex recordsMutex_;
    LegacyRecord status_;
    LegacyRecord params_;
    bool errorLatched_ = false;
    int statusFailures_ = 0;
    int paramsFailures_ = 0;
    int handshakeState_ = 10;
    ZRFphase resetPhase_;
    std::vector<std::string> pointNames_;  // the I/O description table points into these
};
