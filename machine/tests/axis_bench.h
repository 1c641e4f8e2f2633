#pragma once
// Machine commands on simulated axes: a thread stands for the automation side and ends each armed
// request as the drives would (home done, move at its target, jog started or stopped), mirroring the
// positions into the machine object's axis records; and a machine bench with X, Y, Z and wiper drives
// whose command events are bound as the start-up of machine control binds them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/control/axis_event.h"
#include "machine/parms/machine_parameters.h"
#include "machine_fixture.h"

using namespace std::chrono_literals;

inline int InstantSlice(os::Waitable& error, os::Waitable& command) {
    return os::waitAny({&error, &command}, 0ms);
}

class AxisSimulator {
  public:
    struct Axis {
        std::string name;
        ZRFdrv* drive;
        std::atomic<int32_t>* mirror;  // the process value the configuration binds, or null
    };
    struct Move {
        std::string axis;
        int32_t target;
        bool operator==(const Move&) const = default;
    };

    explicit AxisSimulator(std::vector<Axis> axes) : axes_(std::move(axes)), thread_([this] { Run(); }) {}
    ~AxisSimulator() {
        stop_ = true;
        thread_.join();
    }
    void Hold(bool hold) { held_ = hold; }
    // Set events of the winder managers when they have reached the requested mode.
    void ServeEvent(std::shared_ptr<os::Event> event) {
        std::lock_guard lock(mutex_);
        served_.push_back(std::move(event));
    }
    std::vector<Move> Moves() {
        std::lock_guard lock(mutex_);
        return moves_;
    }

  private:
    static std::vector<uint8_t> JogFlags(const std::vector<Axis>& axes) {
        std::vector<uint8_t> flags;
        for (const Axis& axis : axes) flags.push_back(axis.drive->Flag(0, kFlagJog) != 0 ? 1 : 0);
        return flags;
    }
    void Run() {
        for (int k = 0; k < 60000 && !stop_; ++k) {
            if (!held_) Step();
            std::this_thread::sleep_for(1ms);
        }
    }
    void Step() {
        std::lock_guard lock(mutex_);
        for (size_t k = 0; k < axes_.size(); ++k) Serve(axes_[k], jogging_[k]);
        for (auto& event : served_)
            if (!event->isSet()) event->set();
    }
    // Ends a request once its flag is up, as a drive does: a home or a move, or a jog that started or
    // stopped. A completion that is reset while no flag is up is not a request yet: the caller resets it
    // before it raises the flag, and ending it then would report a home done before the axis is homed.
    void Serve(Axis& axis, uint8_t& jogging) {
        ZRFaxis& record = *axis.drive->Axis(0);
        const uint8_t jog = axis.drive->Flag(0, kFlagJog) != 0 ? 1 : 0;
        if (axis.drive->Flag(0, kFlagHome)) {
            axis.drive->SetFlag(0, kFlagHome, 0);
            record.status[kStRefDone] = 1;
            record.actualPosition = 0;
        } else if (axis.drive->Flag(0, kFlagMove)) {
            axis.drive->SetFlag(0, kFlagMove, 0);
            const int32_t target =
                record.moveMode == 1 ? record.actualPosition + record.moveTarget : record.moveTarget.load();
            record.actualPosition = target;
            moves_.push_back({axis.name, target});
        } else if (jog == jogging) {
            return;
        }
        jogging = jog;
        if (axis.mirror != nullptr) *axis.mirror = record.actualPosition.load();
        record.completion.set();
    }

    std::vector<Axis> axes_;
    std::vector<uint8_t> jogging_ = JogFlags(axes_);  // each axis's jog flag as last served
    std::mutex mutex_;
    std::vector<Move> moves_;
    std::vector<std::shared_ptr<os::Event>> served_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

class AxisBenchTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        SetParm(parm::kHeightResolution, 25400.0);    // 1000 counts per millimetre
        SetParm(parm::kCarriageResolution, 25400.0);  // the same for X
        SetParm(parm::kBeltResolution, 254.0);        // 10 counts per millimetre
        SetParm(parm::kWipingPositionZ, 10000);
        SetParm(parm::kHeightOffset, 2000);
        SetParm(parm::kCappingPosition, 50000);
        SetParm(parm::kCappingPositionZ, 8000);
        x = Add(plotter.xAxisDrv);
        y = Add(plotter.yAxisDrv);
        z = Add(plotter.zAxisDrv);
        wiper = Add(plotter.wiperDrv);
        plotter.wiperReadyEvent = AxisCompletionEvent(wiper, 0);
        BindEvents();
        z->Axis(0)->status[kStReady] = 1;
        plotter.wiperIo.home.value = 1;  // the wiper is parked
        SetZ(20000);
    }
    // As the start-up of machine control binds them.
    void BindEvents() {
        for (int id : {CMD_X_HOME, CMD_X_JOG, CMD_X_POSITION})
            executor.BindEvent(id, AxisCompletionEvent(x, 0));
        for (int id : {CMD_Y_HOME, CMD_Y_POSITION}) executor.BindEvent(id, AxisCompletionEvent(y, 0));
        for (int id : {CMD_Z_HOME, CMD_Z_JOG, CMD_Z_POSITION})
            executor.BindEvent(id, AxisCompletionEvent(z, 0));
        for (int id = CMD_WIPING; id <= CMD_WIPER_MOVETO; ++id)
            executor.BindEvent(id, plotter.wiperReadyEvent);
    }
    void SetZ(int32_t counts) {
        z->Axis(0)->actualPosition = counts;
        plotter.zAxis.position = counts;
    }
    std::unique_ptr<AxisSimulator> Simulate() {
        auto sim = std::make_unique<AxisSimulator>(std::vector<AxisSimulator::Axis>{
            {"X", x, &plotter.xAxis.position},
            {"Y", y, &plotter.yAxis.position},
            {"Z", z, &plotter.zAxis.position},
            {"W", wiper, nullptr},
        });
        sim->ServeEvent(executor.Event(CMD_UW_SETOPMODE));
        return sim;
    }
    void CountSlices() {
        executor.SetSliceWait([this](os::Waitable& error, os::Waitable& command) {
            ++slices;
            return InstantSlice(error, command);
        });
    }

    SimDrive* x = nullptr;
    SimDrive* y = nullptr;
    SimDrive* z = nullptr;
    SimDrive* wiper = nullptr;
    int slices = 0;
};
