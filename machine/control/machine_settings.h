#pragma once
// The operator's settings pushed to the drives and units: the motion settings (ramps, limits, the
// legacy motion unit's values, heater and dryer values) and the channel settings (which ink channels are
// supplied, their meniscus set points, the channel outputs, the ink temperatures); the per-channel
// statuses and alarm bits derived from the ink supply and the head link, with the signal lamp; and two
// routines of the service pages: the carriage speed calibration and the check of the carriage encoder
// against the head controllers' encoders.
//
// Threads: everything runs outside the automation thread (UI, boot, cleaning and job control). The
// machine-settings mutex serialises the two apply operations; the status and alarm updates run on the
// supervision thread (the status update also on the boot and cleaning threads, one at a time by the
// status mutex) and write per-channel atomics that the pages read without a lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class MachineControl;
class PLOTTER;

class MachineSettings {
  public:
    static constexpr int kChannels = 8;
    static constexpr int kHeadsPerChannel = 8;
    static constexpr int kSpeedSteps = 3;
    // Channel status codes.
    enum ChannelStatus : uint8_t { kSupplyFault = 0, kSupplyWarning = 1, kSupplyGood = 2 };
    // Calibration state of a speed step and direction.
    enum CalibrationState : uint8_t { kCalibrationRunning = 1, kCalibrationDone = 3 };
    static constexpr const char* kDualEncoderFile = "dual_x_enc_check.txt";

    // Per-channel results of the status and alarm updates.
    struct ChannelReport {
        std::atomic<uint8_t> status{kSupplyFault};
        std::atomic<float> pressure{0};  // millibar
        std::array<std::atomic<float>, kHeadsPerChannel> headTemperatures{};
        std::atomic<uint32_t> alarms{0};
    };

    explicit MachineSettings(MachineControl& control);
    MachineSettings(const MachineSettings&) = delete;
    MachineSettings& operator=(const MachineSettings&) = delete;

    // Pushes the motion settings; with `send` (ignored until machine control is ready, and with
    // "-no_ctrl" or "-no_motion") also to the legacy motion unit.
    void ApplyMotionSettings(bool send);
    // Supply mask and meniscus set points by the pairing mode, the channel outputs (with
    // `applyOutputs`), the pump period, the ink temperatures; with `send` the legacy ink-supply unit's
    // parameters.
    void ApplyChannelSettings(bool send, bool applyOutputs);
    void OpenChannelValves();
    // Closes every channel valve and gives the valves a second.
    void CloseChannelValves();
    // Channel statuses and pressures, head temperatures and the environment readings; always true.
    bool UpdateHeadsStatus();
    // Channel alarm bits and the signal lamp.
    void UpdateHeadsAlarms();
    // Measures the carriage speed of each speed step in both directions and stores the trial speeds
    // that meet it; false when the capping could not be opened or closed or a move failed.
    bool CalibrateCarriageSpeed();
    // Steps the carriage across the printing width, writing the carriage encoder and two head
    // controller encoders to "dual_x_enc_check.txt" at each step; false when a move failed or the
    // file could not be created.
    bool CheckDualXEncoders();

    const ChannelReport& Report(int channel) const { return reports_[static_cast<size_t>(channel)]; }
    uint8_t Calibration(int step, bool reverse) const {
        return calibration_[static_cast<size_t>(step)][reverse ? 1 : 0].load();
    }
    // The calibration's progress as the speed calibration page reads and advances it: entry 2i is step
    // i forward, 2i + 1 reverse. The page marks what it has shown (1 → 2, 3 → 4) while the calibration
    // runs on another thread, so an entry changes only from the value the page saw: a step that the
    // calibration finished meanwhile stays done.
    bool AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) {
        if (entry >= 2 * kSpeedSteps) return false;
        return calibration_[entry / 2][entry % 2].compare_exchange_strong(from, to);
    }
    void ClearCalibration() {
        for (auto& step : calibration_)
            for (auto& state : step) state = 0;
    }
    std::array<int32_t, 2> EnvironmentReadings() const {
        return {environment_[0].load(), environment_[1].load()};
    }
    bool EnvironmentValid() const { return environmentValid_.load(); }

    // Cleared by the diagnostics page to stop the encoder check.
    std::atomic<bool> dualEncoderRun{false};

  private:
    struct ChannelMask {
        uint32_t mask = 0;
        std::array<int32_t, kChannels> setPoints{};
    };

    bool Installed(int channel) const;
    void ApplyLegacyMotion();
    void ApplyAxes();
    void ApplyUnitValues();
    ChannelMask SupplyMask(int colours) const;
    void ApplyChannelOutputs(const ChannelMask& channels);
    void ApplyPumpPeriod();
    void ApplyLoadingOutputs(int colours);
    void ReadHeadTemperatures();
    void ReadChannelStatuses();
    void ReadPressures();
    void ReadEnvironment();
    uint32_t ChannelAlarms(int channel) const;
    void SetSignalLamp();
    // One speed step; false when a move failed.
    bool CalibrateStep(int step);
    bool MoveCarriage(int32_t position, int32_t speed, int32_t acceleration = 0, int32_t deceleration = 0);
    bool ParkCarriage();

    MachineControl& control_;
    PLOTTER& plotter_;
    std::mutex settingsMutex_;
    std::mutex statusMutex_;  // UpdateHeadsStatus
    std::array<ChannelReport, kChannels> reports_{};
    std::array<int8_t, kChannels> lastWarning_;  // -1 until the first value is seen
    std::array<int8_t, kChannels> lastFault_;
    std::array<std::atomic<int32_t>, 2> environment_{};
    std::atomic<bool> environmentValid_{false};
    int64_t nextEnvironmentSample_ = 0;  // seconds since 1970
    std::array<std::array<std::atomic<uint8_t>, 2>, kSpeedSteps> calibration_{};
    std::atomic<uint32_t> loggedDivisors_{0};
};
