/*
 * Drives the two adapter interfaces, VCI2 and VCI3, against the bus inside the test process. The
 * fixture attaches a second station, the peer: what a board transmits is received there, and what
 * the peer sends is read back through the board's queue or channel. Two helper structs run the
 * opening calls in the order the interfaces need and undo them in their destructors. The remaining
 * cases call the interfaces directly to check which boards exist and which calls are refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "oslayer/can/adapter.h"
#include "oslayer/can/hub.h"
#include "oslayer/can/vci2.h"
#include "oslayer/can/vci3.h"

using namespace std::chrono_literals;
namespace can = os::can;

namespace {

// Every case here runs on the process bus with one adapter board.
class CanAdapter : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so a value left by an earlier case is cleared
    // before the bus and boards are used.
    void SetUp() override {
        unsetenv(can::kHubEnvironment);
        unsetenv(can::kAdaptersEnvironment);
        peer = can::processBus().attach();
    }
    std::unique_ptr<can::Channel> peer;
};

// Opens board 0 the way the flasher does; returns the handle and the queues.
struct Vci2Board {
    int board = -1;
    uint16_t tx = 0, rx = 0;
    Vci2Board() {
        board = VCI2_PrepareBoard(98, 0);
        EXPECT_GE(board, 0);
        EXPECT_EQ(VCI_InitCan(board, 0, 0x03, 0x1C, 0), VCI_OK);
        EXPECT_EQ(VCI_ConfigQueue(board, 0, VCI_TX_QUEUE, 50, 0, 0, 100, &tx), VCI_OK);
        EXPECT_EQ(VCI_ConfigQueue(board, 0, VCI_RX_QUEUE, 50, 0, 0, 100, &rx), VCI_OK);
        EXPECT_EQ(VCI_StartCan(board, 0), VCI_OK);
    }
    // Undoes the constructor from the inside out: first the controller, then the board, and the
    // handle last, since the other two calls need it.
    ~Vci2Board() {
        VCI_ResetCan(board, 0);
        VCI_ResetBoard(board);
        VCI_CancelBoard(board);
    }
    // Asks up to 500 times, so a frame that is not queued at the first try is still found. Any
    // result other than 0 ends the loop and is passed on, which is why callers compare with
    // exactly 1; 0 means nothing came.
    int read(VCI_CAN_OBJ& obj) {
        for (int i = 0; i < 500; ++i)
            if (int n = VCI_ReadQueObj(board, rx, 1, &obj); n != 0) return n;
        return 0;
    }
};

TEST_F(CanAdapter, Vci2BoardsExistOnlyAsTheEnvironmentSays) {
    setenv(can::kAdaptersEnvironment, "0", 1);
    EXPECT_LT(VCI2_PrepareBoard(98, 0), 0);
    unsetenv(can::kAdaptersEnvironment);
    EXPECT_LT(VCI2_PrepareBoard(98, 1), 0) << "one board by default";
    const int b = VCI2_PrepareBoard(7, 0);
    ASSERT_GE(b, 0);
    VCI_CancelBoard(b);
    // The number is still in b, but after the release it must no longer be accepted as a handle.
    EXPECT_EQ(VCI_StartCan(b, 0), VCI_ERR_HANDLE) << "a released board is gone";
}

TEST_F(CanAdapter, Vci2TransmitsAndReceivesThroughItsQueues) {
    Vci2Board b;
    const uint8_t data[3] = {'k', 'M', 'h'};
    EXPECT_EQ(VCI_TransmitObj(b.board, b.tx, 0x640 + 5, 3, data), VCI_OK);
    auto f = peer->receive(1s);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, can::makeFrame(0x645, {'k', 'M', 'h'}));

    peer->send(can::makeRemoteFrame(0x5C5, 1));
    VCI_CAN_OBJ obj;
    ASSERT_EQ(b.read(obj), 1);
    // The first entry read is the peer's frame, so the board's own 0x645 sent earlier did not land
    // in its receive queue.
    EXPECT_EQ(obj.id, 0x5C5u);
    // One field holds both the length and the remote flag, here length 1 with VCI_RTR added.
    EXPECT_EQ(obj.lengthInfo, 1 | VCI_RTR);
    EXPECT_EQ(obj.status, 0);
    EXPECT_EQ(VCI_ReadQueObj(b.board, b.rx, 1, &obj), 0);
    // 0x7FF is the largest 11-bit identifier, so 0x800 is the first one to be refused.
    EXPECT_EQ(VCI_TransmitObj(b.board, b.tx, 0x800, 1, data), VCI_ERR_TX) << "identifier above 11 bits";
}

TEST_F(CanAdapter, Vci2FilterNeedsAResetAndPassesOnlyItsIdentifier) {
    Vci2Board b;
    EXPECT_EQ(VCI_AssignRxQueObj(b.board, b.rx, 1, 0x585, 0xFFFFFFFF), VCI_ERR) << "controller running";
    ASSERT_EQ(VCI_ResetCan(b.board, 0), VCI_OK);
    const uint8_t byte = 1;
    EXPECT_EQ(VCI_TransmitObj(b.board, b.tx, 0x605, 1, &byte), VCI_ERR_TX) << "controller in reset";
    // It carries the very identifier the filter will pass, so its absence later is due to the
    // reset and not to the filter.
    peer->send(can::makeFrame(0x585, {0xAA}));  // lost: the controller is in reset
    EXPECT_EQ(VCI_AssignRxQueObj(b.board, b.rx, 0, 0xFFFF, 0), VCI_OK);
    EXPECT_EQ(VCI_AssignRxQueObj(b.board, b.rx, 1, 0x585, 0xFFFFFFFF), VCI_OK);
    ASSERT_EQ(VCI_StartCan(b.board, 0), VCI_OK);
    peer->send(can::makeFrame(0x586, {1}));
    peer->send(can::makeFrame(0x585, {2}));
    VCI_CAN_OBJ obj;
    // The first frame read must be the last one sent, with data 2: 0xAA was lost in the reset, and
    // 0x586, which differs from 0x585 in the two lowest bits, was filtered out.
    ASSERT_EQ(b.read(obj), 1);
    EXPECT_EQ(obj.id, 0x585u);
    EXPECT_EQ(obj.data[0], 2);
}

// Opens device 0 the way the main program's firmware update does.
struct Vci3Board {
    Vci3Handle device = 0, controller = 0, channel = 0;
    Vci3Board() {
        EXPECT_EQ(Vci3Initialize(), VCI3_OK);
        Vci3Handle list = 0;
        Vci3DeviceInfo info;
        EXPECT_EQ(Vci3OpenDeviceList(&list), VCI3_OK);
        EXPECT_EQ(Vci3NextDevice(list, &info), VCI3_OK);
        EXPECT_EQ(Vci3NextDevice(list, &info), VCI3_E_NO_MORE_ITEMS) << "one board";
        EXPECT_EQ(Vci3CloseDeviceList(list), VCI3_OK);
        EXPECT_EQ(Vci3OpenDevice(0, &device), VCI3_OK);
        EXPECT_EQ(Vci3OpenController(device, 0, &controller), VCI3_OK);
        EXPECT_EQ(Vci3InitController(controller, 5, 0x00, 0x1C), VCI3_OK);
        EXPECT_EQ(Vci3OpenChannel(device, 0, true, &channel), VCI3_OK);
        // Must come before the activation below, which is refused with VCI3_E_NOT_READY on a
        // channel that was not initialised.
        EXPECT_EQ(Vci3InitChannel(channel, 1000, 1, 1000, 1), VCI3_OK);
        EXPECT_EQ(Vci3StartController(controller, true), VCI3_OK);
        EXPECT_EQ(Vci3ActivateChannel(channel, true), VCI3_OK);
    }
    // Closes the channel and the controller before the device they were opened from, each one
    // stopped first.
    ~Vci3Board() {
        Vci3ActivateChannel(channel, false);
        Vci3CloseChannel(channel);
        Vci3StartController(controller, false);
        Vci3CloseController(controller);
        Vci3CloseDevice(device);
    }
};

TEST_F(CanAdapter, Vci3SendsReceivesAndFilters) {
    Vci3Board b;
    Vci3Message m;
    // With a wait of 0 an empty queue is reported at once.
    EXPECT_EQ(Vci3ReadMessage(b.channel, 0, &m), VCI3_E_RX_QUEUE_EMPTY);

    m.id = 0x605;
    m.info = 8u << VCI3_INFO_LENGTH_SHIFT;
    const uint8_t reset[8] = {0x2F, 0x00, 0x48, 0x00, 0x28, 0, 0, 0};
    std::copy(reset, reset + 8, m.data);
    ASSERT_EQ(Vci3SendMessage(b.channel, &m), VCI3_OK);
    auto f = peer->receive(1s);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, can::makeFrame(0x605, {0x2F, 0x00, 0x48, 0x00, 0x28, 0, 0, 0}));

    ASSERT_EQ(Vci3StartController(b.controller, false), VCI3_OK);
    // The identifier sits one bit up: 0x585 << 1 is 0xB0A, and the mask 0xFFF covers its 11 bits
    // and the bit below them.
    ASSERT_EQ(Vci3SetAcceptance(b.controller, 0x585 << 1, 0xFFF), VCI3_OK);
    ASSERT_EQ(Vci3StartController(b.controller, true), VCI3_OK);
    // Sent ahead of the wanted frame, so if the filter let it through, the read below would return
    // it first.
    peer->send(can::makeFrame(0x5C5, {'k'}));
    peer->send(can::makeFrame(0x585, {0x60, 0x00, 0x48, 0x00}));
    ASSERT_EQ(Vci3ReadMessage(b.channel, 1000, &m), VCI3_OK);
    EXPECT_EQ(m.id, 0x585u);
    EXPECT_EQ(m.info, VCI3_MSG_DATA | (4u << VCI3_INFO_LENGTH_SHIFT));

    // The filter for 0x585 is still in place; this frame sets nothing but the error flag and must
    // arrive all the same, marked by its message type.
    can::Frame error;
    error.error = true;
    peer->send(error);
    ASSERT_EQ(Vci3ReadMessage(b.channel, 1000, &m), VCI3_OK);
    EXPECT_EQ(m.info & VCI3_INFO_TYPE_MASK, VCI3_MSG_ERROR);

    char text[64];
    ASSERT_EQ(Vci3FormatError(VCI3_E_RX_QUEUE_EMPTY, text, sizeof text), VCI3_OK);
    EXPECT_STREQ(text, "no message");
}

TEST_F(CanAdapter, Vci3RefusesWhatIsNotReady) {
    setenv(can::kAdaptersEnvironment, "0", 1);
    Vci3Handle device = 0;
    EXPECT_EQ(Vci3OpenDevice(0, &device), VCI3_E_NOT_FOUND);
    unsetenv(can::kAdaptersEnvironment);
    ASSERT_EQ(Vci3OpenDevice(0, &device), VCI3_OK);
    Vci3Handle channel = 0;
    ASSERT_EQ(Vci3OpenChannel(device, 0, true, &channel), VCI3_OK);
    Vci3Message m;
    EXPECT_EQ(Vci3SendMessage(channel, &m), VCI3_E_NOT_READY) << "channel not active";
    EXPECT_EQ(Vci3ActivateChannel(channel, true), VCI3_E_NOT_READY) << "channel not initialised";
    // The refused call must also leave the channel open, as the proper close after it still
    // succeeds.
    EXPECT_EQ(Vci3CloseController(channel), VCI3_E_INVALID_HANDLE) << "a channel is no controller";
    EXPECT_EQ(Vci3CloseChannel(channel), VCI3_OK);
    EXPECT_EQ(Vci3CloseDevice(device), VCI3_OK);
    EXPECT_EQ(Vci3CloseDevice(device), VCI3_E_INVALID_HANDLE);
}

}  // namespace
