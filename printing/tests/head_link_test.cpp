// The head link against simulated controllers: connecting, single requests and broadcasts, and the
// faults of a controller that stops answering or answers wrongly.
#include <gtest/gtest.h>

#include "printing/tests/head_link_fixture.h"

namespace {

constexpr int kVirtualModel = 5;  // VQ6evo: local controller programs

class HeadLinkConnectTest : public HeadLinkTest {
  protected:
    // Two controllers, connected by their connect threads as the initialisation does.
    void Connect(int model = kVirtualModel) {
        CreateCatalogue(model);
        StartControllers(2);
        CreateLink(Options(model));
        Initialise();
    }
};

TEST_F(HeadLinkConnectTest, ConnectsEveryConnectionOfTheControllersInUse) {
    Connect();
    HeadLink& link = *link_;
    EXPECT_TRUE(link.VirtualMode());
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(link.CommandConnected(c)) << c;
        EXPECT_TRUE(link.DataConnected(c, 0)) << c;
        EXPECT_FALSE(link.DataConnected(c, 1)) << c;
        EXPECT_EQ(link.ActiveHeads(c), 1);
        // The simulated board takes the connection on its own thread.
        EXPECT_TRUE(Eventually([&] { return Sim(c + 1).LogConnected(); }));
    }
    EXPECT_FALSE(link.CommandConnected(2));
    // Version first, then the time.
    const auto commands = Sim(1).Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].code, zrhc::kVersion);
    EXPECT_EQ(commands[1].code, zrhc::kSetTime);
    // 2023-11-14 22:13:20 UTC, a Tuesday, is the test clock's wall time.
    const auto& t = commands[1].frame;
    const auto u16 = [&t](size_t o) { return t[o] | t[o + 1] << 8; };
    EXPECT_EQ(u16(4), 2023);
    EXPECT_EQ(u16(6), 11);
    EXPECT_EQ(u16(8), 2);
    EXPECT_EQ(u16(10), 14);
    EXPECT_EQ(u16(12), 22);
    EXPECT_EQ(u16(14), 13);
    EXPECT_EQ(u16(16), 20);

    link.HEAD_CloseConnections();
    EXPECT_FALSE(link.CommandConnected(0));
    EXPECT_FALSE(link.DataConnected(1, 0));
    EXPECT_EQ(link.HeadState(0, 0), 0);
}

TEST_F(HeadLinkConnectTest, AHeadNamedTwiceGetsOneDataConnection) {
    CreateCatalogue(kVirtualModel);
    Set("HeadsLayout.HeadsPerColor", 2);
    Set("HeadsLayout.Color1Row2.Port", 11);  // the same head again
    StartControllers(2);
    CreateLink(Options(kVirtualModel));
    const uint32_t mark = GetLog()->Posted();
    Initialise();
    EXPECT_TRUE(link_->DataConnected(0, 0));
    const std::string opening = "Opening ZRHC #1 connection '127.0.0.1:50001'...";
    EXPECT_EQ(LogCount("HeadDriver", opening, mark), 1);
}

TEST_F(HeadLinkConnectTest, PortDigitsOutsideOneToEightNameNoHead) {
    CreateCatalogue(kVirtualModel);
    Set("HeadsLayout.Color2Row1.Port", 29);  // head 9 of controller 2
    StartControllers(2);
    const uint32_t mark = GetLog()->Posted();
    CreateLink(Options(kVirtualModel));
    Initialise();
    EXPECT_EQ(link_->ActiveHeads(1), 0);
    EXPECT_FALSE(link_->AddressOf(1, 0).valid());
    EXPECT_TRUE(Sim(2).Commands().empty());
    // Said once, however often the map is read.
    EXPECT_EQ(LogCount("HeadDriver", "Head 2,1: port 29 names no head controller and head", mark), 1);
}

TEST_F(HeadLinkConnectTest, SingleRequestsAndBroadcastsReachTheirControllers) {
    Connect();
    HeadLink& link = *link_;
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
    int32_t version = 0, boards = 0;
    EXPECT_EQ(link.ZRHC_GetBoardVersions(0, version, boards), 1);
    EXPECT_EQ(version, 346);
    EXPECT_EQ(boards, 0x01020304);
    std::array<uint8_t, zrhc::kHeadTypeSize> type{};
    EXPECT_EQ(link.ZRHC_ReadHeadSerial(1, 0, type), 20010);
    EXPECT_EQ(zrhc::FieldText(type), "KM1800i-0");

    const std::array<int16_t, 8> masks{1, 1};
    EXPECT_EQ(link.ZRHC_EnablePrint(masks), 1);
    EXPECT_EQ(link.HEAD_SuspendPrinting(1), 1);
    EXPECT_EQ(link.ZRHC_SetHeadsPower(0, 0), 1);
    link.ZRHC_NotifyPass();
    link.ZRHC_SetHeatingValue(100);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);  // the pass start has no answer to be left over
    for (int n = 1; n <= 2; ++n) {
        const auto commands = Sim(n).Commands();
        const auto find = [&](int32_t code) {
            return std::find_if(commands.begin(), commands.end(),
                                [code](const auto& c) { return c.code == code; });
        };
        ASSERT_NE(find(zrhc::kEnablePrint), commands.end());
        EXPECT_EQ(find(zrhc::kEnablePrint)->arguments[0], -1);
        EXPECT_EQ(find(zrhc::kEnablePrint)->arguments[1], 1);
        ASSERT_NE(find(zrhc::kHeatingValue), commands.end());
        EXPECT_EQ(find(zrhc::kHeatingValue)->arguments[0], 2000);  // raised to the least value
        EXPECT_NE(find(zrhc::kPassStart), commands.end());
    }
}

TEST_F(HeadLinkConnectTest, SpittingTypesOnTheWire) {
    Connect();
    HeadLink& link = *link_;
    Set("InkSupply.Spitting.OnPrintPowerCount", 77);
    EXPECT_EQ(link.ZRHC_SetHeadSpit(7, 0), 0);
    EXPECT_EQ(link.ZRHC_SetHeadSpit(1, 0), 0);
    EXPECT_EQ(link.ZRHC_SetHeadSpit(5, 0), 1);
    const auto last = Sim(2).Commands().back();
    EXPECT_EQ(last.code, zrhc::kSpitting);
    EXPECT_EQ(last.arguments[5], 2);   // power spitting goes as type 2
    EXPECT_EQ(last.arguments[2], 77);  // with the power count
    EXPECT_EQ(link.ZRHC_GetHeadSpit(), 1);
    const auto codes = Sim(1).CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), zrhc::kSpitting), 2);
}

TEST_F(HeadLinkConnectTest, ASilentControllerFailsItsRequestsWhileTheOtherGoesOn) {
    Connect();
    HeadLink& link = *link_;
    Sim(1).SetSilent(true);
    EXPECT_EQ(link.ZRHC_GetStatus(0), 0);  // within the socket time-out
    EXPECT_FALSE(link.CommandConnected(0));
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
    // The lock of the silent controller is free again: a broadcast ends too.
    EXPECT_EQ(link.HEAD_SuspendPrinting(0), 0);
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 0);
}

TEST_F(HeadLinkConnectTest, ABroadcastThatFailsPartWayLeavesNoAnswerBehind) {
    Connect();
    HeadLink& link = *link_;
    // Controller 2's connection is lost; controller 1 is sent to first and answers the suspend with 1.
    Sim(2).SetSilent(true);
    EXPECT_EQ(link.ZRHC_GetStatus(1), 0);
    ASSERT_FALSE(link.CommandConnected(1));
    EXPECT_EQ(link.HEAD_SuspendPrinting(1), 0);
    // The next request to controller 1 reads its own answer, not the suspend's.
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);
    EXPECT_EQ(link.ZRHC_SetHeadsEnable(1), 0);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);
}

TEST_F(HeadLinkConnectTest, ASilentControllerInABroadcastKeepsTheOthersAnswersInStep) {
    Connect();
    HeadLink& link = *link_;
    Sim(1).SetSilent(true);
    EXPECT_EQ(link.ZRHC_SetHeadsPower(1, 1), 0);
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
    Sim(2).SetVersion(347);
    EXPECT_EQ(link.ZRHC_GetVersion(1), 347);
}

TEST_F(HeadLinkConnectTest, AnswersOfTheWrongSize) {
    Connect();
    HeadLink& link = *link_;
    // Two bytes too many: the word is taken and the rest dropped before the next request.
    Sim(1).SetAnswerSizeError(2);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);
    Sim(1).SetAnswerSizeError(0);
    EXPECT_EQ(link.ZRHC_GetStatus(0), 0);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 346);
    // Two bytes too few: the request fails at the time-out and the connection is given up.
    Sim(1).SetAnswerSizeError(-2);
    EXPECT_EQ(link.ZRHC_GetVersion(0), 0);
    EXPECT_FALSE(link.CommandConnected(0));
    EXPECT_EQ(link.ZRHC_GetVersion(1), 346);
}

TEST_F(HeadLinkConnectTest, BoardUpdateProgressIsTheMeanOfTheReports) {
    Connect();
    // The simulated boards report nothing (0): no mean.
    EXPECT_EQ(link_->ZRHC_GetBoardUpdateProgress(), 0);
}

TEST_F(HeadLinkConnectTest, PhysicalBoardsAreReachedAtTheirAddresses) {
    setenv("KOA_NET_LOOPBACK", "1", 1);
    CreateCatalogue(0);
    sim::HeadControllerOptions board;
    board.physical = true;
    StartControllers(2, board);
    HeadLinkOptions o = Options(0);
    CreateLink(o);
    EXPECT_FALSE(link_->VirtualMode());
    Initialise();
    EXPECT_TRUE(link_->CommandConnected(0));
    EXPECT_TRUE(link_->CommandConnected(1));
    EXPECT_TRUE(link_->DataConnected(1, 0));
    EXPECT_TRUE(Eventually([&] { return Sim(2).DataConnectionsAccepted(0) == 1; }));
    EXPECT_EQ(link_->State(), HeadLink::kReady);
}

TEST_F(HeadLinkConnectTest, AControllerThatIsNotThereIsGivenUpAtItsLimit) {
    CreateCatalogue(kVirtualModel);
    StartControllers(1);  // controller 2 is missing
    CreateLink(Options(kVirtualModel));
    const auto before = clock_.now();
    Initialise();
    EXPECT_TRUE(link_->CommandConnected(0));
    EXPECT_FALSE(link_->CommandConnected(1));
    EXPECT_GE(clock_.now() - before, std::chrono::seconds(HeadLink::kCommandConnectLimit));
    // Its requests fail at the write; the boot wait then runs out and the heads fail.
    EXPECT_EQ(link_->ZRHC_GetVersion(1), 0);
    EXPECT_EQ(link_->State(), HeadLink::kFailed);
}

}  // namespace
