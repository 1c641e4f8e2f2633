// The moving roll behind the simulated gateway board: the unit attaches its five function blocks to
// gateway 1, and connecting the fieldbus downloads them with their parameters, in the order the unit
// attached them; before its roll control board is connected, the unit does not judge the board's inputs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/base/perf_counter.h"
#include "devices/ktb/ktb224.h"
#include "devices/ktb/ktb231.h"
#include "devices/lxm32/lxm32.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/plotter.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/units/moving_roll.h"
#include "oslayer/net/le_bytes.h"

namespace {

class IdleRollHost : public MovingRollHost {
  public:
    int32_t JobState() override { return 0; }
    bool IsRemoteMode() override { return false; }
    bool MachineRunning() override { return true; }
    bool JobPaused() override { return false; }
    bool TestPrint() override { return false; }
};

class MovingRollGatewayTest : public GatewayTest {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(parmClock_);
        model_.id = 12;
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        ZRFparm::Find("Motion.PressureRoll.Kspeed").SetValue(0.35);
        ZRFparm::Find("Motion.PressureRoll.AccDecReduction").SetValue(0.8);
        StartBoard();
    }
    void TearDown() override {
        GatewayTest::TearDown();
        unit.reset();
        plotter.yAxisDrv = nullptr;  // the test's own drive
        catalogue_.reset();
        ZRFparm::ResetStore();
    }
    // The parameter words (object 0xF001) the board received for a block on the pseudo-line 5.
    std::vector<uint32_t> ParameterWrites(uint8_t block) {
        std::vector<uint32_t> words;
        for (const sim::SimSdoWrite& w : sim_.sdoWrites())
            if (w.line == 5 && w.node == block && w.index == 0xF001 && w.data.size() == 4)
                words.push_back(os::le::get<uint32_t>(w.data, 0));
        return words;
    }

    os::TestClock parmClock_{false};
    WorkFolder folder_{"moving_roll_gateway"};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    PLOTTER plotter{ZRFauto::Options{&clock_, &manager_, false}};
    ZRFdrv belt;
    IdleRollHost host;
    std::unique_ptr<MovingRoll> unit;
};

}  // namespace

TEST_F(MovingRollGatewayTest, ConnectDownloadsTheFollowAndElBlocks) {
    plotter.yAxisDrv = &belt;
    unit = std::make_unique<MovingRoll>("MovingRoll", 20712, plotter, host,
                                        MovingRoll::Options{&manager_, false, MovingRoll::kWidenerWithEl});
    KTB204* gateway = gateways_->Client(kGateway);
    ASSERT_NE(gateway, nullptr);
    const std::vector<KTB_FB*> expected{&unit->followDelta, &unit->followSelect, &unit->elDelta, &unit->elPid,
                                        &unit->elSelect};
    EXPECT_EQ(gateway->FunctionBlocks(), expected);
    EXPECT_EQ(unit->followDelta.name, "MovingRoll::delta");
    EXPECT_EQ(unit->elSelect.name, "E+L::select");
    EXPECT_EQ(unit->compute.gateway, nullptr);
    EXPECT_EQ(unit->spareDelta.gateway, nullptr);

    // The roll's nodes stand offline, as under "-debug_auto": the board has none of them.
    const ZRFdrv* drives[] = {&unit->RollMotor(), &unit->RollControl(), unit->ElMotor(), unit->ElControl()};
    for (const ZRFdrv* drive : drives) {
        ASSERT_NE(drive->device, nullptr);
        drive->device->online = false;
    }
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastError().code;
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(expected[k]->id, static_cast<int32_t>(k + 1)) << k;
    const std::vector<uint32_t> delta = ParameterWrites(1);
    ASSERT_EQ(delta.size(), 11u);
    EXPECT_EQ(delta[0], 3500u);               // value1_mul: 0.35 x 10000
    EXPECT_EQ(delta[1], 10000u);              // value1_div
    EXPECT_EQ(delta[4], 80u);                 // result_mul: 0.8 x 100
    EXPECT_EQ(delta[5], 100u);                // result_div
    EXPECT_TRUE(ParameterWrites(2).empty());  // the selector has no parameters
    const std::vector<uint32_t> pid = ParameterWrites(4);
    ASSERT_EQ(pid.size(), 15u);
    EXPECT_EQ(pid[9], 10u);  // update_timer
    EXPECT_EQ(pid[6], 25u);  // ffwd_div
}

// Before the connect the board's inputs read 0: no SSR or roll-up error is raised however long that
// lasts, and the unit is not Ready; once the board runs, an SSR relay that stays off raises error 1.
TEST_F(MovingRollGatewayTest, InputsOfABoardNotYetConnectedAreNotJudged) {
    dev::PerfClockScope perfClock{clock_};
    plotter.yAxisDrv = &belt;
    unit = std::make_unique<MovingRoll>("MovingRoll", 20712, plotter, host,
                                        MovingRoll::Options{&manager_, false, 0});
    ACC_DEV& board = *unit->RollControl().device;
    ASSERT_TRUE(board.online);
    ASSERT_FALSE(board.connected.load());
    unit->RollMotor().axes[0].status[kStReady] = 1;
    for (int k = 0; k < 3; ++k) {
        unit->Execute();
        clock_.advance(std::chrono::seconds(5));
    }
    unit->Execute();
    EXPECT_EQ(unit->UnitError(), 0);
    EXPECT_EQ(unit->axes[0].status[kStReady].load(), 0);

    board.connected = true;  // as the connect leaves it
    unit->ssrThermalSwitch = 1;
    plotter.mediaFeed.rollUpSensor.value = 1;
    unit->Execute();
    clock_.advance(std::chrono::seconds(3));
    unit->Execute();
    EXPECT_EQ(unit->UnitError(), 1);
    board.connected = false;
}
