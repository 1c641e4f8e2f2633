#pragma once
// A simulated CANopen gateway of the modular safety controller (ktb_board_model.h): it sends the 64
// logic inputs (PDO 1), the devices 2-7 and the safety line (PDO 2), the status of modules 1-8 (PDO 3)
// and of FlexiLoops 1-7 with the controller's version (PDO 4), and takes 32 logic outputs (received PDO
// 1) and the command bits (received PDO 4: teach, machine is wide, media feeding). A healthy controller
// is operational, its loops online and its modules without fault. While it requires a teach, a teach
// pulse clears the request.
#include <cstdint>
#include <string>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

KtbModelSettings flexiGatewayModel(uint8_t node, std::string deviceName, std::string version);

class FlexiGateway : public KtbBoardModel {
  public:
    static constexpr int kTeachRequestBit = 57;
    static constexpr int kOperationalBit = 63;

    FlexiGateway(uint8_t node, std::string deviceName, std::string version, uint8_t controllerVersion);

    void setInput(int input, bool on);           // 1-64
    void setDevice(int device, uint8_t status);  // 2-7
    void setModule(int module, uint8_t status);  // 1-8
    void setLoop(int loop, uint8_t status);      // 1-7
    void requireTeach();
    bool teachRequired() const;
    int teachPulses() const;  // rising edges of the teach bit taken

  protected:
    void step(NodeIo& io) override;
    void afterBoot() override;

  private:
    void setByte(int pdo, int byte, uint8_t value);
    void setBit(int pdo, int bit, bool on);

    uint8_t controllerVersion_;
    bool teachHeld_ = false;
    int teachPulses_ = 0;
};

}  // namespace sim
