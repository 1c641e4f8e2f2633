// The KTB238 keypad driver against the simulated keypad: presses, releases and long presses posted to
// the main panel's queue, added inputs standing for contacts, LEDs and contact states bound to
// variables, the start-up snapshot that keeps keys held during a reconnection from being replayed, the
// two board variants, a keypad without a board, and references outside the tables.
#include <gtest/gtest.h>

#include "devices/ktb/ktb238.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/ktb238_model.h"

namespace {

// Has to match the number in the driver's "ixxat_can:30".
constexpr uint8_t kNode = 30;
using Commands = std::vector<std::pair<uint64_t, int64_t>>;

// The commands posted to the main panel since the last call.
Commands Posted() {
    // Each pair is the configured code and the new state, 1 for pressed and 0 for released.
    Commands commands;
    // The zero wait ends the loop as soon as the queue is empty. Messages with another id are
    // taken out and dropped as well, so every call leaves an empty queue for the next comparison.
    while (auto m = os::ui::mainPanelQueue().get(std::chrono::milliseconds(0)))
        if (m->id == os::ui::UiCommandMessage) commands.emplace_back(m->wParam, m->lParam);
    return commands;
}

// Keeps the main panel's queue open for the length of a scope. The tests share that queue through
// a global accessor, so each one that reads commands opens it before its driver exists.
struct PanelQueue {
    PanelQueue() { os::ui::mainPanelQueue().open(); }
    ~PanelQueue() { os::ui::mainPanelQueue().close(); }
};

struct Ktb238Test : ::testing::Test {
    Ktb238Test() { bench.automation.AddDriver(&driver); }

    // Connects and runs one cycle with every key released, so the driver has matched the word it read
    // at start-up before a test presses: a word that differs from it is no event yet.
    bool Connect() { return bench.Connect({board}) && bench.Cycle(); }
    // Cycles until the driver has taken the board's input word.
    bool Seen(uint32_t word) {
        // The received word can change between two cycles, so one more cycle runs after the match.
        // By then the driver has worked on the new word and its codes are in the queue.
        return bench.CyclesUntil([&] { return driver.RxPdo(0) == word; }, 200) && bench.Cycle();
    }
    bool Press(int key, int contact) {
        board->press(key, contact);
        // Waits for the board's complete word, so keys still held from earlier steps are included
        // in the match.
        return Seen(board->inputWord());
    }
    bool Release(int key, int contact) {
        board->release(key, contact);
        return Seen(board->inputWord());
    }
    void Code(const char* key, int32_t code) { driver.SetConfig(key, code, 0); }

    // Declared first, so the queue opens before the bench and driver are built and closes after
    // they are gone.
    PanelQueue panel;
    CanDriverBench bench{"ktb238"};
    KTB238 driver{bench.manager, "Keypad", 3800, "ixxat_can:30"};
    std::shared_ptr<sim::Ktb238Model> board =
        std::make_shared<sim::Ktb238Model>(kNode, "KT238 KEYPAD", "0105");
};

}  // namespace

TEST_F(Ktb238Test, AStartedKeypadHasItsVersionAndKeySettings) {
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.BoardName(), "KTB238");
    EXPECT_EQ(driver.Version(), "KTB238 V0105");
    EXPECT_EQ(board->number(0x2011, 40), 5u);
    EXPECT_EQ(board->number(0x2011, 41), 2u);
    // The access device carries this model name even though the connected board calls itself
    // KT238; BoardName() follows the board instead.
    EXPECT_EQ(driver.device->model, "KTB243");
    EXPECT_EQ(driver.device->gatewayNodeRecord.kind, 11);
    EXPECT_NE(driver.FindIOAddress("Button:12.2", kIOInput), 0u);
    // Each LED takes two bits, so LED 3 starts at bit (3 - 1) * 2 = 4.
    EXPECT_EQ(driver.FindIOAddress("Led:3", kIOOutput), PackIOAddress(true, 0, kNode, 0, 4, 2));
}

TEST_F(Ktb238Test, PressesAndReleasesPostTheirCodes) {
    Code("OnPress:1.1", 10);
    // Without a contact the code applies to both contacts of the key, and the name is accepted in
    // lower case.
    Code("onchange:2", 20);
    Code("OnRelease:3.2", 32);
    Code("OnChange:3.1", 31);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(Press(1, 1));
    EXPECT_EQ(Posted(), (Commands{{10, 1}}));
    ASSERT_TRUE(Release(1, 1));
    EXPECT_EQ(Posted(), Commands{});  // no release code

    ASSERT_TRUE(Press(2, 1));
    ASSERT_TRUE(Press(2, 2));
    ASSERT_TRUE(Release(2, 1));
    ASSERT_TRUE(Release(2, 2));
    EXPECT_EQ(Posted(), (Commands{{20, 1}, {20, 1}, {20, 0}, {20, 0}}));

    ASSERT_TRUE(Press(3, 2));
    ASSERT_TRUE(Press(3, 1));
    ASSERT_TRUE(Release(3, 2));
    ASSERT_TRUE(Release(3, 1));
    // Contact 2 has only a release code, so its press posts nothing, while contact 1 posts on both
    // changes.
    EXPECT_EQ(Posted(), (Commands{{31, 1}, {32, 0}, {31, 0}}));
}

TEST_F(Ktb238Test, ALongPressPostsOneOfItsTwoCodes) {
    // With a long-press code present, the press code can no longer go out at the press, since the
    // driver has to wait to see which of the two applies.
    Code("OnLongPress:4.2", 40);
    Code("OnPress:4.2", 41);
    ASSERT_TRUE(Connect());
    // Released within 1500 ms: the press code, at the release.
    ASSERT_TRUE(Press(4, 2));
    bench.Cycles(150);  // 300 ms
    EXPECT_EQ(Posted(), Commands{});
    ASSERT_TRUE(Release(4, 2));
    EXPECT_EQ(Posted(), (Commands{{41, 1}}));

    // Held: the long-press code once 1500 ms have passed, nothing at the release.
    ASSERT_TRUE(Press(4, 2));
    const auto pressed = bench.clock.now();
    // Looks at the queue's size because Posted() would remove the command that is compared below.
    // At 2 ms a cycle, 1000 cycles cover 2 seconds, enough for the 1500 ms.
    ASSERT_TRUE(bench.CyclesUntil([&] { return os::ui::mainPanelQueue().size() > 0; }, 1000));
    const auto held = bench.clock.now() - pressed;
    EXPECT_GE(held, std::chrono::milliseconds(KTB238::kLongPressMs));
    EXPECT_LE(held, std::chrono::milliseconds(KTB238::kLongPressMs + 10));
    EXPECT_EQ(Posted(), (Commands{{40, 1}}));
    bench.Cycles(250);  // 2 seconds in all
    ASSERT_TRUE(Release(4, 2));
    // The long press has used up this press, so code 41 must not follow at the release.
    EXPECT_EQ(Posted(), Commands{});
}

TEST_F(Ktb238Test, AnAddedInputActsAsItsContact) {
    std::atomic<uint8_t> footSwitch{0};
    Code("OnPress:5.1", 51);
    Code("OnRelease:5.1", 50);
    driver.SetConfigVariable("AddInput:5.1", &footSwitch);
    ASSERT_TRUE(Connect());
    footSwitch = 1;
    // The driver reads the variable directly, so no bus traffic has to be awaited.
    bench.Cycles(2);
    EXPECT_EQ(Posted(), (Commands{{51, 1}}));
    // The contact counts as pressed while either the switch or the key holds it. With the switch
    // still at 1, pressing and releasing the key changes nothing and posts nothing.
    ASSERT_TRUE(Press(5, 1));  // the same contact, pressed already
    ASSERT_TRUE(Release(5, 1));
    EXPECT_EQ(Posted(), Commands{});
    footSwitch = 0;
    bench.Cycles(2);
    EXPECT_EQ(Posted(), (Commands{{50, 0}}));
}

TEST_F(Ktb238Test, LedsAndContactStatesFollowTheirVariables) {
    // Only the low two bits reach the LED: 6 is binary 110, which leaves 2.
    std::atomic<uint8_t> led3{6}, led12{1}, button21{0};
    driver.BindCommand("Led:3", &led3);
    driver.BindCommand("led:12", &led12);
    driver.BindStatus("Button:2.1", &button21);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->led(3) == 2 && board->led(12) == 1; }, 200));
    // LED 3 sits at bit 4 and LED 12 at bit (12 - 1) * 2 = 22; the comparison also proves that the
    // unbound LEDs stay at 0.
    EXPECT_EQ(board->received(1), uint64_t{2} << 4 | uint64_t{1} << 22);
    ASSERT_TRUE(Press(2, 1));
    bench.Cycles(1);
    EXPECT_EQ(button21, 1);
    ASSERT_TRUE(Release(2, 1));
    bench.Cycles(1);
    EXPECT_EQ(button21, 0);
}

TEST_F(Ktb238Test, KeysHeldAtStartUpAreNotReplayed) {
    Code("OnPress:6.1", 61);
    Code("OnRelease:6.1", 60);
    driver.logFlags = 3;
    const LogLines log;
    // The steps of Connect() are written out here because the key has to go down after the host
    // starts and before the manager connects.
    bench.host.add(board);
    bench.host.start();
    board->press(6, 1);  // held while the fieldbus connects
    ASSERT_TRUE(bench.manager.Connect({}));
    bench.automation.PrepareLoop();
    // The word is logged in hexadecimal. Key 6, contact 1 is bit (6 - 1) * 2 = 10, and 1 << 10 is
    // 0x400.
    EXPECT_TRUE(log.Contains("First IN: 400"));
    bench.Cycles(20);
    EXPECT_EQ(Posted(), Commands{});
    ASSERT_TRUE(Release(6, 1));
    // Only the press is suppressed; the release happens after the start-up and counts as an
    // ordinary event.
    EXPECT_EQ(Posted(), (Commands{{60, 0}}));
}

TEST_F(Ktb238Test, ReferencesOutsideTheTablesAreRefused) {
    // Starts at 1 so that a wrongly bound LED would show up in the PDO checked at the end.
    std::atomic<uint8_t> variable{1};
    const LogLines log;
    Code("OnPress:13.1", 1);
    Code("OnRelease:1.3", 1);
    Code("OnLongPress:3", 1);  // no contact
    Code("OnChange:0", 1);
    driver.SetConfigVariable("AddInput:2", &variable);
    driver.BindCommand("Led:13", &variable);
    driver.BindStatus("Button:0.1", &variable);
    for (const char* line :
         {"OnPress:13.1 refused: key 1-12 and contact 1-2", "OnRelease:1.3 refused: key 1-12 and contact 1-2",
          "OnLongPress:3 refused: key 1-12 and contact 1-2", "OnChange:0 refused: key 1-12 and contact 1-2",
          "AddInput:2 refused: key 1-12 and contact 1-2", "Led:13 refused: LED 1-12",
          "Button:0.1 refused: key 1-12 and contact 1-2"})
        EXPECT_TRUE(log.Contains(line)) << line;
    // 128 added inputs at most.
    for (size_t k = 0; k < KTB238::kMaxAddedInputs; ++k) driver.SetConfigVariable("AddInput:1.1", &variable);
    // The 128 entries before it all name contact 1.1, so the limit counts added inputs and not
    // distinct contacts.
    driver.SetConfigVariable("AddInput:1.2", &variable);
    EXPECT_TRUE(log.Contains("AddInput:1.2 refused: 128 inputs added already"));
    // Refused references are only logged; they do not keep the keypad from starting.
    ASSERT_TRUE(Connect());
    bench.Cycles(5);
    EXPECT_EQ(board->received(1), 0u);  // no LED bound
}

TEST(Ktb238Variants, AKtb243KeypadIsNamedAfterItsBoard) {
    PanelQueue panel;
    CanDriverBench bench{"ktb238_variants"};
    KTB238 driver{bench.manager, "Keypad", 3800, "ixxat_can:30"};
    auto keypad = std::make_shared<sim::Ktb238Model>(kNode, "KT243 KEYPAD", "0107");
    ASSERT_TRUE(bench.Connect({keypad}));
    EXPECT_EQ(driver.BoardName(), "KTB243");
    EXPECT_EQ(driver.Version(), "KTB243 V0107");
}

TEST(Ktb238Variants, AnyOtherBoardIsRefused) {
    CanDriverBench bench{"ktb238_mismatch"};
    KTB238 driver{bench.manager, "Keypad", 3800, "ixxat_can:30"};
    // The board answers at the right node but is of another class, so the connection fails with
    // the mismatch as its only error.
    EXPECT_FALSE(bench.Connect({std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(kNode, "0105"))}));
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrDeviceMismatch}));
}

TEST(Ktb238Variants, OnlyAKtb243IsUpdated) {
    PanelQueue panel;
    CanDriverBench bench{"ktb238_update"};
    KTB238 driver{bench.manager, "Keypad", 3800, "ixxat_can:30"};
    // The file name offers 0200, newer than the board's 0105, so the version alone would not
    // prevent an update; what differs is the board's name.
    WorkFolder::Write("Updates/KTB243-0200.mhx", "S00F000068656C6C6F202020202000003C\r\n");
    auto keypad = std::make_shared<sim::Ktb238Model>(kNode, "KT238 KEYPAD", "0105");
    ASSERT_TRUE(bench.Connect({keypad})) << bench.manager.LastErrorCode();
    EXPECT_EQ(keypad->updates(), 0);
}

TEST(Ktb238WithoutBoard, AddedInputsAloneDriveTheKeys) {
    PanelQueue panel;
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    RecordingApp app;
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    KTB238 driver{manager, "Keypad", 3800, nullptr};
    EXPECT_EQ(driver.device, nullptr);
    // With no address there is no access device, yet the start-up still reports success so that
    // the driver can run on its added inputs.
    EXPECT_EQ(driver.Startup(), kKtbStarted);
    std::atomic<uint8_t> pedal{0};
    driver.SetConfig("OnChange:7.2", 72, 0);
    driver.SetConfigVariable("AddInput:7.2", &pedal);
    // Runs once with the pedal at 0 to settle the initial state; the next two calls then each see
    // one change.
    driver.Execute();
    pedal = 1;
    driver.Execute();
    pedal = 0;
    driver.Execute();
    EXPECT_EQ(Posted(), (Commands{{72, 1}, {72, 0}}));
}
