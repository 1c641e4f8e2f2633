// The KTB231 temperature controller driver against the simulated board: the start-up's PID values, PDO
// configuration, configuration file and used settings in their order, the board's error word turned
// into device errors, the alarm reset the driver requests itself or on ResetFault, the run command and
// set point, the working-value log lines, and numbers outside their ranges.
#include <gtest/gtest.h>

#include "devices/ktb/ktb231.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/ktb231_model.h"

namespace {

// Must agree with the number at the end of the driver's "ixxat_can:17", or the driver and the
// simulated board would not meet on the bus.
constexpr uint8_t kNode = 17;
using Download = sim::KtbBoardModel::Download;

// Joins one driver and one simulated board on the bench's bus. Settings given before Connect()
// become part of the start-up, later ones act on the running driver through the cycles. The member
// order matters: the driver takes the bench's manager, so the bench has to be built before it and
// destroyed after it.
struct Ktb231Test : ::testing::Test {
    Ktb231Test() {
        bench.automation.AddDriver(&driver);
        driver.MapAnalogInput(2, &auxTemperature);
    }

    bool Connect() { return bench.Connect({board}); }
    // Cycles until the driver has seen the auxiliary probe at `value`.
    bool AuxAt(int16_t value) {
        // The main probe stays at 200 here, so only the auxiliary value differs between the calls.
        board->setTemperatures(200, value);
        // The mapped variable holds the raw 16-bit word, so a negative temperature has to be
        // compared in its unsigned form: -1 is awaited as 65535.
        return bench.CyclesUntil([&] { return auxTemperature == static_cast<uint16_t>(value); }, 200);
    }
    // Reduces each record to its code and two sub-codes, so one comparison checks the number,
    // order and values of the errors without their texts.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Errors() {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> errors;
        for (const ErrorRecord& r : bench.app.Records()) errors.emplace_back(r.code, r.sub1, r.sub2);
        return errors;
    }

    CanDriverBench bench{"ktb231"};
    KTB231 driver{bench.manager, "Dryer Temp", 3100, "ixxat_can:17"};
    std::shared_ptr<sim::Ktb231Model> board = std::make_shared<sim::Ktb231Model>(kNode, "0102");
    std::atomic<uint16_t> auxTemperature{0};
};

// Lines of the application log since the mark that begin with `prefix`.
int Count(uint32_t mark, const std::string& prefix) {
    int n = 0;
    ZRFlog::LogEntry entry;
    // Posted() is read again on each pass, so a line logged during the walk still counts. When
    // ReadEntry returns false, the && keeps the entry's text from being examined and the line adds
    // nothing.
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        n += GetLog()->ReadEntry(k, entry) && std::string_view(entry.text).starts_with(prefix);
    return n;
}

}  // namespace

TEST_F(Ktb231Test, AFreshBoardGetsThePidStartValuesBetweenTheConfiguringMarks) {
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB231 V0102");
    // Compares the whole write sequence, so an extra or reordered write fails too. The four start
    // values come before sub-index 37 is set to 0 and then 1; with no file and no settings,
    // nothing is written between those two.
    EXPECT_EQ(board->downloads(), (std::vector<Download>{{0x2012, 1, 100},
                                                         {0x2012, 2, 60},
                                                         {0x2012, 3, 0},
                                                         {0x2012, 19, 0},
                                                         {0x2012, 37, 0},
                                                         {0x2012, 37, 1}}));
    EXPECT_EQ(driver.AlarmLimit(), sim::Ktb231Model::kDefaultAlarmLimit);
    // The four transmitted PDOs: type 255, 100 ms inhibit time, no event timer.
    for (uint16_t pdo = 0x1800; pdo <= 0x1803; ++pdo) {
        EXPECT_EQ(board->number(pdo, 2), 255u) << pdo;
        // Inhibit times count in units of 100 microseconds, so 1000 stands for 100 ms.
        EXPECT_EQ(board->number(pdo, 3), 1000u) << pdo;
        EXPECT_EQ(board->number(pdo, 5), 0u) << pdo;
    }
    EXPECT_TRUE(bench.app.Records().empty());
}

// The settings are given out of order on purpose. Before the connection SetConfig sends nothing;
// the start-up later writes the values in its own order, so the diagnostic value, given first,
// goes out just before the closing mark.
TEST_F(Ktb231Test, TheUsedSettingsFollowTheConfigurationFileInTheirOrder) {
    // The fields are index, sub-index, size and data bytes, low byte first: the two bytes 34 12
    // arrive as 0x1234. The text after them is not part of the value.
    WorkFolder::Write("DeviceConfigs/dryer.ccr", "0x2012, 20, 2,34 12    Zero preset\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/dryer.ccr");
    driver.SetConfig("OUT Diagnostic", 3, 0);
    // 300000 ms would be 300 seconds, more than the 255 that are kept.
    driver.SetConfig("DI Set Latch Time", 2, 300000);  // held at 255 seconds
    driver.SetConfig("kd", 7, 0);
    driver.SetConfig("Kp", 150, 0);
    driver.SetConfig("AO Type", 2, 0);
    // Output 2 is bit 1 of the value word, hence 1 << 1 = 0x0002 at sub-index 19 below.
    driver.SetConfig("DO Set Value On Error", 2, 1);
    driver.SetConfig("AI Threshold", 4, 900);  // the channel is not looked at
    driver.SetConfig("AI Filter", 6, 0);
    driver.SetConfig("D Refresh", 20, 0);
    driver.SetConfig("DI Inhibit Time", 30, 0);  // milliseconds: 300 in the PDO
    driver.SetConfig("AI Inhibit Time", 44, 0);  // stored, not sent
    // Read before connecting, so the limit is already applied when the setting is stored and not
    // only when it is written.
    EXPECT_EQ(driver.LatchTime(2), 255);
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    // Later writes win: the start values go first, the file can replace them, and the used
    // settings come after the file. Kp is therefore written as 100 and then 150, Kd as 0 and then
    // 7.
    const std::vector<Download> expected = {
        {0x2012, 1, 100},     {0x2012, 2, 60},      {0x2012, 3, 0},    {0x2012, 19, 0},
        {0x2012, 37, 0},      {0x2012, 20, 0x1234},                     // the file
        {0x2011, 8, 20},      {0x2011, 11, 6},      {0x2011, 16, 900},  // refresh, filter, threshold
        {0x2011, 18, 0xFFFF}, {0x2011, 19, 0x0002},                     // error mode and value
        {0x2012, 28, 2},      {0x2012, 1, 150},     {0x2012, 3, 7},     // AO type, Kp, Kd
        {0x2011, 41, 1},      {0x2011, 49, 255},    {0x2011, 62, 3},   {0x2012, 37, 1},  // latch 2,
                                                                                         // diagnostic
    };
    EXPECT_EQ(board->downloads(), expected);
    EXPECT_EQ(board->number(0x1800, 3), 300u);
    // Had the 44 ms been sent, this would read 440.
    EXPECT_EQ(board->number(0x1801, 3), 1000u);
}

TEST_F(Ktb231Test, AConfigurationFileThatFailsRestartsTheConnection) {
    driver.SetConfigText("ConfigFile", "DeviceConfigs/missing.ccr");
    // A missing file fails the whole connection, whereas a refused parameter, as in the next test,
    // leaves an error record and lets the connection succeed.
    EXPECT_FALSE(Connect());
    EXPECT_EQ(bench.manager.LastErrorCode(), kErrRestartRequired);
    EXPECT_EQ(board->writes(0x2012, 37), 1);  // configuring, never configured
}

TEST_F(Ktb231Test, AFailedWriteNamesItsParameter) {
    struct FailingKp : sim::Ktb231Model {
        using Ktb231Model::Ktb231Model;
        void failKp() {
            // The host is already running when the fault is installed, so the model's lock is held
            // while its faults are replaced.
            std::lock_guard lock(mutex_);
            sim::Faults faults;
            faults.aborts[{0x2012, 1}] = sim::abort::kValueTooHigh;
            app().setFaults(faults);
        }
    };
    auto failing = std::make_shared<FailingKp>(kNode, "0102");
    bench.host.add(failing);
    bench.host.start();
    failing->failKp();
    ASSERT_TRUE(bench.manager.Connect({}));
    const auto records = bench.app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, kErrInvalidParameter);
    EXPECT_NE(records[0].text.find("Kp"), std::string::npos) << records[0].text;
}

TEST_F(Ktb231Test, TheLowestErrorBitRaises500WithItsText) {
    ASSERT_TRUE(Connect());
    std::string text;
    const LogLines log;
    // This bit stays set in the board's word and reappears below in 0x8044, where it must not be
    // picked as the error.
    board->raiseErrors(0x8000);  // not an error bit
    bench.Cycles(20);
    EXPECT_TRUE(bench.app.Records().empty());
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "");

    board->raiseErrors(0x0044);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.ErrorCode() != 0; }, 200));
    // 0x0044 holds the bits 0x0040 and 0x0004. The lower one becomes the first sub-code, and the
    // second carries the complete word, 0x8000 included.
    EXPECT_EQ(Errors(), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{500, 0x0004, 0x8044}}));
    EXPECT_NE(bench.app.Records()[0].text.find("<Main input>|<Probe shortcut>"), std::string::npos);
    EXPECT_TRUE(log.Contains("Error 0x8044!"));
    EXPECT_TRUE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "E0004 <Main input>|<Probe shortcut>");
    EXPECT_FALSE(driver.QueryText("WarningMessage", text, 0));
    bench.Cycles(20);
    EXPECT_EQ(bench.app.Records().size(), 1u);  // one error per new word
}

TEST_F(Ktb231Test, TheDriverResetsAnOvertemperatureOnceTheAuxProbeIs50BelowTheLimit) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(AuxAt(1200));
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.ErrorCode() == 0x40; }, 200));
    // 1050 must not trigger the reset and 1049 must, which pins the threshold to a single step.
    ASSERT_TRUE(AuxAt(1050));  // below the limit, not 50 below it
    bench.Cycles(20);
    EXPECT_FALSE(driver.AlarmResetRequested());
    EXPECT_EQ(board->alarmResets(), 0);

    ASSERT_TRUE(AuxAt(1049));
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->alarmResets() == 1; }, 200));
    // The board counts the reset before the driver knows of it. The cleared error word has to
    // travel back first, and then the driver drops its request.
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return driver.ErrorCode() == 0 && !driver.AlarmResetRequested(); }, 200));
    EXPECT_EQ(board->errors(), 0);
    std::string text;
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
}

TEST_F(Ktb231Test, OtherAlarmsWaitForResetFault) {
    ASSERT_TRUE(Connect());
    board->raiseErrors(0x0010);  // main probe disconnected
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.ErrorCode() == 0x10; }, 200));
    bench.Cycles(20);
    EXPECT_EQ(board->alarmResets(), 0);
    // ResetFault only places the request, and true does not mean that the alarm is gone; the
    // cycles below carry it to the board.
    EXPECT_TRUE(driver.ResetFault(0));
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->alarmResets() == 1; }, 200));
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return driver.ErrorCode() == 0 && !driver.AlarmResetRequested(); }, 200));
}

TEST_F(Ktb231Test, TheControllerRunsOnlyWithASetPointAndWithoutAlarm) {
    ASSERT_TRUE(Connect());
    driver.SetConfig("Run", 1, 0);
    bench.Cycles(1);
    // The refused command is not kept for later, so Run is given again once there is a set point.
    EXPECT_FALSE(driver.RunRequested());  // no set point

    driver.SetConfig("SetPoint", 500, 0);
    driver.SetConfig("Run", 1, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->running(); }, 200));
    // The set point fills the low 16 bits of this PDO; the mask leaves out whatever the higher
    // bits carry.
    EXPECT_EQ(board->received(2) & 0xFFFF, 500u);
    EXPECT_TRUE(driver.RunRequested());

    driver.SetConfig("SetPoint", 0, 0);
    // One cycle is enough for the driver to withdraw the command, but the board stops only when
    // the new PDO reaches it, hence the wait below.
    bench.Cycles(1);
    EXPECT_FALSE(driver.RunRequested());
    ASSERT_TRUE(bench.CyclesUntil([&] { return !board->running(); }, 200));

    // An alarm clears the run command too; the unit must give it again.
    driver.SetConfig("SetPoint", 500, 0);
    driver.SetConfig("Run", 1, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->running(); }, 200));
    board->raiseErrors(0x0001);
    ASSERT_TRUE(bench.CyclesUntil([&] { return !driver.RunRequested(); }, 200));
}

TEST_F(Ktb231Test, TheWorkingValuesAreLoggedOnceWhileWaitingAndEveryMinuteWhileRunning) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(AuxAt(200));  // the temperatures have arrived
    driver.logFlags = 3;
    // Taken before the set point is given, so the single line logged while waiting falls inside
    // the counted range.
    const uint32_t log = GetLog()->Posted();
    driver.SetConfig("SetPoint", 500, 0);
    bench.Cycles(20);
    EXPECT_EQ(Count(log, "Target: 500, CurTemp:200, Y:0, P:0, I:0, D:0"), 1);

    driver.SetConfig("Run", 1, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->running(); }, 200));
    bench.Cycles(20);
    EXPECT_EQ(Count(log, "Target:"), 1);
    // Moves the test clock a whole period ahead instead of cycling through it.
    bench.clock.advance(std::chrono::milliseconds(KTB231::kLogPeriodMs));
    ASSERT_TRUE(bench.CyclesUntil([&] { return Count(log, "Target:") == 2; }, 20));
    EXPECT_EQ(Count(log, "Target: 500, CurTemp:200, Y:300, P:300,"), 1);
}

TEST_F(Ktb231Test, PointsOutsideTheImageAreRefused) {
    // The 7s are markers: d must be overwritten with 0, while beyond must keep its 7 because its
    // mapping is refused.
    std::atomic<uint16_t> main{0}, y{0}, p{0}, d{7}, beyond{7};
    std::atomic<uint8_t> latch8{0}, out4{0};
    driver.MapAnalogInput(1, &main);
    driver.MapAnalogInput(9, &y);  // the controller's words follow in the fourth PDO
    driver.MapAnalogInput(10, &p);
    driver.MapAnalogInput(12, &d);
    driver.MapDigitalInput(16, &latch8);
    driver.MapDigitalOutput(4, &out4);
    const LogLines log;
    driver.MapAnalogInput(13, &beyond);
    driver.SetConfig("DI Set Latch Time", 9, 100);
    EXPECT_TRUE(log.Contains("MapAnalogInput: input 13 refused (1-12)"));
    EXPECT_TRUE(log.Contains("DI Set Latch Time: input 9 refused (1-8)"));
    ASSERT_TRUE(Connect());
    // 0x8000 is bit 15, which is digital input 16.
    board->setSent(1, 0x8000);  // the latch of input 8
    board->setTemperatures(321, 200);
    driver.SetConfig("SetPoint", 400, 0);
    driver.SetConfig("Run", 1, 0);
    out4 = 1;
    // The set point of 400 less the main temperature of 321 gives the 79 expected in y and p.
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return main == 321 && y == 79 && p == 79 && d == 0 && latch8 == 1; }, 200));
    // Output 4 is bit 3: 1 << 3 = 0x08.
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->received(1) == 0x08; }, 200));
    EXPECT_EQ(beyond, 7);
}
