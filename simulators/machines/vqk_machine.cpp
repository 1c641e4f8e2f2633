#include "simulators/machines/vqk_machine.h"

#include <algorithm>
#include <chrono>

#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/flexi_gateway.h"
#include "simulators/canopen/impact67_module.h"
#include "simulators/canopen/ktb231_model.h"
#include "simulators/canopen/ktb238_model.h"
#include "simulators/canopen/ktb_ink_supply_model.h"
#include "simulators/canopen/ktb_motor_model.h"
#include "simulators/canopen/m200_inverter.h"
#include "simulators/canopen/mkt_drive.h"
#include "simulators/canopen/msa501_encoder.h"
#include "simulators/plant/ink_plant_link.h"

namespace sim {

namespace {

constexpr int kMiniVesto = 12;
constexpr uint8_t kLine0 = 0, kLine1 = 1;
constexpr auto kPlantPeriod = std::chrono::milliseconds(5);
// The moving roll's control board inputs: 1 "Roll Up", 3 "SSR Ready", 4-6 the thermal switches.
constexpr uint64_t kRollControlInputs = 0x3D;
constexpr uint16_t kSpareInput = 0x8000;  // an input of the unwinder drive that nothing reads

uint64_t Bit(int input) {
    return uint64_t{1} << (input - 1);
}

std::shared_ptr<Cia402Drive> Drive(uint8_t node, bool iom1 = false) {
    DriveSettings settings;
    settings.node = node;
    settings.iom1 = iom1;
    return std::make_shared<Cia402Drive>(settings);
}

std::shared_ptr<KtbMotorModel> MotorBoard(uint8_t node, bool ktb196, int32_t homeSwitchAt = -100) {
    KtbMotorSettings motor;
    motor.ktb196 = ktb196;
    motor.homeSwitchAt = homeSwitchAt;
    return std::make_shared<KtbMotorModel>(ktb196 ? ktb196Model(node, "0106") : ktb183Model(node, "0105"),
                                           motor);
}

std::shared_ptr<MktDrive> Mkt(uint8_t node) {
    MktSettings settings;
    settings.node = node;
    return std::make_shared<MktDrive>(settings);
}

std::shared_ptr<Msa501Encoder> Encoder(uint8_t node) {
    EncoderSettings settings;
    settings.node = node;
    return std::make_shared<Msa501Encoder>(settings);
}

}  // namespace

VqkMachine::VqkMachine(VqkMachineOptions options)
    : options_(std::move(options)),
      gateway_(std::make_unique<GatewaySim>(options_.gateway)),
      safety_(std::make_shared<FlexiGateway>(16, "FLEXI GATEWAY", "1.05", 2)),
      keypad_(std::make_shared<Ktb238Model>(2, "KT238 KEYPAD", "0105")),
      unwinder_(Drive(14)),
      xAxis_(Drive(11, true)),  // a Lexium 32M
      belt_(Drive(12)),
      rollControl_(std::make_shared<Ktb231Model>(7, "0102")),
      inkSupply_(std::make_shared<KtbInkSupplyModel>(ktb184Model(9, "0107", "01"))),
      carriage_(MotorBoard(10, false)) {
    addLine0();
    addLine1();
    // The positive side of these machines hangs on the building's compressed air: its tank holds the
    // line's pressure, its loading output is never switched.
    InkPlant::Settings plant;
    plant.externalAir = plant.positiveStart;
    inkPlant_ = std::make_unique<InkPlantLink>(inkSupply_, carriage_, plant);
    uint64_t inputs = Bit(kPhasesOk) | Bit(kHeadsEdm);
    for (const int input : kEmergencyInputs) inputs |= Bit(input);
    for (const int input : kCoverInputs) inputs |= Bit(input);
    safetyInputs_ = inputs;
}

VqkMachine::~VqkMachine() {
    stop();
}

void VqkMachine::addLine0() {
    GatewaySim& g = *gateway_;
    zMotors_[0] = Mkt(1);
    g.addNode(kLine0, 1, zMotors_[0]);  // Z (VQK'20), or the first motor of the dual Z axis
    g.addNode(kLine0, 4, std::make_shared<KtbBoardModel>(ktb224Model(4, "0102")));  // fold sensors
    M200Settings motor;
    g.addNode(kLine0, motor.node, std::make_shared<M200Inverter>(motor));  // washer motor
    IoModuleSettings control;
    g.addNode(kLine0, control.node, std::make_shared<Impact67Module>(control));  // washer control
    // The wiper's home switch still reads closed where its board sets the zero, so the wiper rests
    // "at home" after its homing.
    g.addNode(kLine0, 8, MotorBoard(8, true, 0));
    g.addNode(kLine0, 10, carriage_);  // carriage
    g.addNode(kLine0, 11, xAxis_);
    g.addNode(kLine0, 12, belt_);
    g.addNode(kLine0, 16, safety_);
    if (options_.model == kMiniVesto) g.addNode(kLine0, 5, Encoder(5));
}

void VqkMachine::addLine1() {
    GatewaySim& g = *gateway_;
    g.addNode(kLine1, 2, keypad_);
    g.addNode(kLine1, 9, inkSupply_);
    g.addNode(kLine1, 14, unwinder_);
    g.addNode(kLine1, 12, Drive(12));    // the moving roll's motor
    g.addNode(kLine1, 7, rollControl_);  // and its control board, whose inputs the plant holds
    if (options_.model != kMiniVesto) return;
    g.addNode(kLine1, 8, std::make_shared<KtbInkSupplyModel>(ktb184Model(8, "0107", "01")));  // "ISS2"
    g.addNode(kLine1, 10, MotorBoard(10, false));  // the second carriage
    zMotors_[1] = Mkt(1);
    g.addNode(kLine1, 1, zMotors_[1]);  // the second motor of the dual Z axis
    g.addNode(kLine1, 5, Encoder(5));
}

bool VqkMachine::start() {
    if (running_) return true;
    if (!gateway_->start()) return false;
    running_ = true;
    plant_ = std::thread(&VqkMachine::runPlant, this);
    return true;
}

void VqkMachine::stop() {
    if (running_.exchange(false) && plant_.joinable()) plant_.join();
    gateway_->stop();
}

void VqkMachine::setInput(int input, bool on) {
    if (input < 1 || input > 64) return;
    if (on)
        safetyInputs_.fetch_or(Bit(input));
    else
        safetyInputs_.fetch_and(~Bit(input));
}

void VqkMachine::runPlant() {
    // The loop of media between the roll and the belt, in unwinder counts from where it hangs at
    // the start.
    const double span = options_.sensorSpan;
    double loop = 0;
    int32_t unwinderAt = unwinder_->position(), beltAt = belt_->position();
    bool tick = false;
    while (running_) {
        const int32_t unwinder = unwinder_->position(), belt = belt_->position();
        loop =
            std::clamp(loop + (unwinder - unwinderAt) - options_.beltDraw * (belt - beltAt), -2 * span, span);
        unwinderAt = unwinder;
        beltAt = belt;
        const bool onSensor = loop > -span;
        if (sensor_.exchange(onSensor) != onSensor) ++(onSensor ? sensorReached_ : sensorLeft_);
        // The drive's inputs go out on their own every other period, as a Lexium's input PDO does on
        // its event timer: a spare input bit toggles, since the simulated drive sends on a change only.
        tick = !tick;
        unwinder_->setInputs(static_cast<uint16_t>((onSensor ? 0x01 : 0x00) | (tick ? kSpareInput : 0)));
        safety_->setSent(1, safetyInputs_.load());
        rollControl_->setSent(1, kRollControlInputs);
        inkPlant_->Step(kPlantPeriod);
        std::this_thread::sleep_for(kPlantPeriod);
    }
}

}  // namespace sim
