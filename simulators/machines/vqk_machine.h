#pragma once
// The simulated model 12 (MiniVesto) and model 13 (VQK'20) printers: every field device of the
// machine's tree behind gateway 1, on the CAN line the program expects it, with the safety controller's
// emergency and cover inputs closed, the mains phases and the heads' contactor reporting, and the
// unwinder's lower sensor following the media between the roll and the machine: the roll feeding
// media (turning forwards) lets the media hang down onto the sensor, turning backwards or the belt
// drawing media forwards lifts it off.
//
// The boards take their inputs anew at every start of their application, so the plant thread writes
// the safety controller's inputs, the moving roll's sensors (roll up, its heater relay ready, thermal
// switches closed) and the lower sensor every 5 ms, and steps the ink plant piped to the ink-supply
// board and the carriage board, whose positive tank an external air source holds at its pressure.
//
// Threads: the gateway runs the nodes on its own threads, the plant thread its own. Every accessor may be
// used from any thread (the node models lock themselves).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "simulators/gateway/gateway_sim.h"

namespace sim {

class Cia402Drive;
class FlexiGateway;
class Ktb238Model;
class KtbBoardModel;
class KtbMotorModel;
class InkPlantLink;
class MktDrive;

struct VqkMachineOptions {
    int model = 13;  // 12 MiniVesto, 13 VQK'20
    GatewaySimOptions gateway;
    // The unwinder turns this far backwards (drive counts) from its start before the media leaves the
    // lower sensor.
    int32_t sensorSpan = 6000;
    // Media the belt draws off the hanging loop, in unwinder counts per belt count. The loop reaches
    // at most two spans past the sensor (the media piles up) and at most a span clear of it.
    double beltDraw = 1.0;
};

class VqkMachine {
  public:
    // The safety controller's inputs that the machine's configuration reads.
    static constexpr int kPhasesOk = 36, kHeadsEdm = 38, kServiceButton = 40;
    static constexpr int kEmergencyInputs[] = {1, 2, 3, 4, 5, 6};
    static constexpr int kCoverInputs[] = {9, 10, 11, 12, 13, 17, 18, 19, 20, 21, 25, 26, 27};

    explicit VqkMachine(VqkMachineOptions options = {});
    ~VqkMachine();
    VqkMachine(const VqkMachine&) = delete;
    VqkMachine& operator=(const VqkMachine&) = delete;

    // The gateway listens and the plant runs; false when a port cannot be had.
    bool start();
    void stop();

    GatewaySim& gateway() { return *gateway_; }
    FlexiGateway& safety() { return *safety_; }
    Ktb238Model& keypad() { return *keypad_; }
    Cia402Drive& unwinder() { return *unwinder_; }
    Cia402Drive& xAxis() { return *xAxis_; }
    Cia402Drive& belt() { return *belt_; }
    // The carriage-height motor on line 0 (n = 1) or, on model 12, the second motor of the linked Z unit
    // on line 1 (n = 2).
    MktDrive& zMotor(int n) { return *zMotors_.at(static_cast<size_t>(n - 1)); }
    // An input of the safety controller (1-64) on or off: a cover closed or opened, a key pressed or
    // released.
    void setInput(int input, bool on);
    void setCover(int input, bool closed) { setInput(input, closed); }
    // The safety controller's 64 inputs, bit k-1 for input k.
    uint64_t safetyInputs() const { return safetyInputs_.load(); }
    bool lowerSensor() const { return sensor_.load(); }
    // How often the media has left the lower sensor and how often it has come back onto it.
    int sensorLeft() const { return sensorLeft_.load(); }
    int sensorReached() const { return sensorReached_.load(); }

  private:
    void addLine0();
    void addLine1();
    void runPlant();

    VqkMachineOptions options_;
    std::unique_ptr<GatewaySim> gateway_;
    std::shared_ptr<FlexiGateway> safety_;
    std::shared_ptr<Ktb238Model> keypad_;
    std::shared_ptr<Cia402Drive> unwinder_;
    std::shared_ptr<Cia402Drive> xAxis_;
    std::shared_ptr<Cia402Drive> belt_;
    std::array<std::shared_ptr<MktDrive>, 2> zMotors_;  // the second only on model 12
    std::shared_ptr<KtbBoardModel> rollControl_;
    std::shared_ptr<KtbBoardModel> inkSupply_;
    std::shared_ptr<KtbMotorModel> carriage_;
    std::unique_ptr<InkPlantLink> inkPlant_;  // stepped by the plant thread only
    std::atomic<uint64_t> safetyInputs_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> sensor_{true};
    std::atomic<int> sensorLeft_{0}, sensorReached_{0};
    std::thread plant_;
};

}  // namespace sim
