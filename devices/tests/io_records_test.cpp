// Bound I/O records and timers on the simulated performance counter.
#include "devices/base/io_records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/tests/device_fixture.h"

using namespace std::chrono_literals;

// Each record wraps one atomic byte that Ptr() exposes. A fresh input or output reads false, while
// a fresh flag starts out true. Assigning to an output yields the new state, so the assignment can
// stand inside the expectation.
TEST(BoundIo, DigitalRecordsAreBytesTheLoopCopies) {
    ZRFdi input;
    ZRFdo output;
    ZRFflag flag;
    EXPECT_FALSE(input);
    EXPECT_FALSE(output);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(output = true);
    EXPECT_EQ(output.Ptr()->load(), 1);
    EXPECT_FALSE(output = false);
    StoreFlag(*flag.Ptr(), 0);
    EXPECT_FALSE(flag);
    input.Ptr()->store(1);
    EXPECT_TRUE(input);
}

TEST(BoundIo, AnalogInputScaling) {
    struct Case {
        int raw1, value1, raw2, value2;
        uint16_t raw;
        double value;
    };
    const Case cases[] = {
        {0, 100, 65535, 0, 0, 100.0},    // a falling line: raw 0 reads 100
        {0, 100, 65535, 0, 65535, 0.0},  // and the top of the range 0
        {0, 0, 1000, 250, 400, 100.0},   // 0.25 per count
        {100, -50, 300, 50, 200, 0.0},   // an offset line
    };
    for (const Case& c : cases) {
        ZRFai ai;
        // The input's line goes through both points: value = value1 + (raw - raw1) * (value2 -
        // value1) / (raw2 - raw1). For the last case the gain is 100 / 200 = 0.5, and raw 200
        // gives -50 + 100 * 0.5 = 0.
        ai.SetScale(c.raw1, c.value1, c.raw2, c.value2);
        ai.Ptr()->store(c.raw);
        EXPECT_NEAR(ai.Value(), c.value, 1e-9) << c.raw1 << "," << c.value1 << " raw " << c.raw;
    }
}

TEST(BoundIo, AnalogInputSetValueKeepsTheLow16BitsOfTheIntegerPart) {
    ZRFai ai;
    ai.SetScale(0, 10, 100, 60);  // gain 0.5, offset 10: raw = (value - 10) * 2
    struct Case {
        double value;
        int raw;
    };
    const Case cases[] = {
        {35.0, 50},       {35.4, 50},  // the integer part
        {9.0, 65534},     {9.75, 0},   // below the offset: -2 in 16 bits; -0.5 truncates toward zero
        {32777.5, 65535}, {32778.0, 0}, {32778.5, 1},  // past 16 bits: the low bits
    };
    for (const Case c : cases) {
        // The inverse is cut to an integer first and to 16 bits second. 35.4 gives 50.8 and so 50;
        // 32778.0 gives 65536, which wraps to 0.
        EXPECT_EQ(ai.SetValue(c.value), c.raw) << c.value;
        EXPECT_EQ(ai.Raw(), c.raw);
    }
    // ToRaw converts a difference, so the offset of 10 plays no part: 2.5 / 0.5 = 5. The result is
    // signed and cut toward zero, so -5.5 becomes -5.
    EXPECT_EQ(ai.ToRaw(2.5), 5);
    EXPECT_EQ(ai.ToRaw(-2.75), -5);
    EXPECT_FALSE(ai.IsZero());
    ai.Ptr()->store(0);
    EXPECT_TRUE(ai.IsZero());
    ai.SetRawRange(1000, 500);
    // The span is stored as unsigned 16 bits, so a reversed range wraps: 500 - 1000 = -500 becomes
    // 65036.
    EXPECT_EQ(ai.rawSpan, static_cast<uint16_t>(-500));
}

TEST(BoundIo, ScalesWithEqualPointsKeepTheirLineAndZeroGainsDivideNothing) {
    const LogLines log;
    ZRFai ai;
    ai.SetScale(0, 0, 100, 50);
    ai.SetScale(7, 1, 7, 2);  // equal raw points: the 0.5 line stays
    EXPECT_DOUBLE_EQ(ai.gain, 0.5);
    ai.SetScale(7, 1, 7, 3);
    EXPECT_TRUE(log.Contains("ZRFai::SetScale with equal points: the scale is kept"));

    ZRFai flat;
    // A zero gain has no inverse: SetValue leaves the stored 77 alone and returns it, and ToRaw
    // answers 0.
    flat.gain = 0;
    flat.Ptr()->store(77);
    EXPECT_EQ(flat.SetValue(5.0), 77);  // kept
    EXPECT_EQ(flat.ToRaw(5.0), 0);

    ZRFao ao;
    // An output takes its points as value, raw, value, raw, the reverse of an input, and its gain
    // is counts per unit: 1000 / 10 = 100.
    ao.SetScale(0, 0, 10, 1000);
    ao.SetScale(3, 0, 3, 1);
    EXPECT_DOUBLE_EQ(ao.gain, 100.0);
    EXPECT_EQ(ao.SetValue(std::nan("")), 0);  // not a number: the raw stays
}

TEST(BoundIo, AnalogOutputScaling) {
    ZRFao ao;
    ao.SetScale(0, 0, 10, 32000);  // 0-10 V on 0-32000
    EXPECT_EQ(ao.SetValue(5.0), 16000);
    // 3200 counts per unit make this 3.168, cut to 3.
    EXPECT_EQ(ao.SetValue(0.00099), 3);
    EXPECT_EQ(ao.SetIntValue(10), 32000);
    EXPECT_EQ(ao.Ptr()->load(), 32000);
    ao.SetScale(4, 0, 20, 1600);  // 4-20 mA: raw = 100 * (value - 4)
    EXPECT_EQ(ao.SetValue(12.0), 800);
    EXPECT_EQ(ao.SetValue(3.0), 65436);  // -100 in 16 bits
}

namespace {

struct TimerTest : ::testing::Test {
    void Pass(std::chrono::milliseconds ms) { clock.advance(ms); }
    os::TestClock clock{false};
    // The scope holds on to the clock, so it is declared after it and is destroyed first.
    dev::PerfClockScope scope{clock};
};

}  // namespace

TEST_F(TimerTest, OnDelayHoldsATrueBackAndAFalseWithinItStaysFalse) {
    ZRFdelay d;
    // The second delay holds back a true, the first one a false.
    d.delays.SetSecond(500);
    d.Set(true);
    EXPECT_FALSE(d.Get());
    Pass(499ms);
    EXPECT_FALSE(d.Get());
    Pass(1ms);
    EXPECT_TRUE(d.Get());

    d.Set(false);  // no off-delay: at once
    EXPECT_FALSE(d.Get());
    // This true is withdrawn after 200 of its 500 ms. The last check comes 600 ms after it was
    // set, so a deadline left pending would show up as a late true.
    d.Set(true);
    Pass(200ms);
    d.Set(false);
    EXPECT_FALSE(d.Get());
    Pass(400ms);
    EXPECT_FALSE(d.Get());
}

TEST_F(TimerTest, OffDelayHoldsAFalseBack) {
    ZRFdelay d;
    d.delays.SetFirst(100);
    EXPECT_EQ(d.delays.onDelay, 0);
    d.Set(true);
    EXPECT_TRUE(d.Get());
    d.Set(false);
    Pass(99ms);
    EXPECT_TRUE(d.Get());
    Pass(1ms);
    EXPECT_FALSE(d.Get());
    // A deadline of 0 means that no change is pending.
    EXPECT_EQ(d.deadline, 0);
}

TEST_F(TimerTest, NoDelaysPassTheInputThrough) {
    ZRFdelay d;
    for (bool v : {true, false, false, true}) {
        d.Set(v);
        EXPECT_EQ(d.Get(), v);
    }
}

TEST_F(TimerTest, ExpiredStartsAFreshTimerAndRestartsAtThePollThatFoundIt) {
    PerfTimer t;
    EXPECT_EQ(t.ElapsedMs(), 0);
    EXPECT_FALSE(t(100));  // starts it
    std::vector<int> expiries;
    for (int poll = 1; poll <= 30; ++poll) {
        Pass(10ms);
        // An expiry moves the start to the poll that saw it, so polls 10 ms apart find one at
        // every tenth poll.
        if (t.Expired(100)) expiries.push_back(poll * 10);
    }
    EXPECT_EQ(expiries, (std::vector<int>{100, 200, 300}));
    EXPECT_EQ(t.period, dev::MsToCounts(100));

    Pass(250ms);  // a late poll is not made up
    EXPECT_TRUE(t.Expired(100));
    // The late poll restarted the period at itself. Had the missed periods been counted, 50 ms
    // would have been left over, and 50 + 60 = 110 ms would expire here.
    Pass(60ms);
    EXPECT_FALSE(t.Expired(100));
    EXPECT_EQ(t.ElapsedMs(), 60);

    // A set hold blocks the expiry although far more than the period has passed.
    t.hold = 1;
    Pass(1s);
    EXPECT_FALSE(t.Expired(100));
    t.hold = 0;
    t.Clear();
    EXPECT_EQ(t.ElapsedMs(), 0);
}

TEST_F(TimerTest, ElapsedWhileRestartsWheneverTheConditionDrops) {
    PerfTimer t;
    EXPECT_FALSE(t.ElapsedWhile(true, 50));
    Pass(40ms);
    EXPECT_FALSE(t.ElapsedWhile(false, 50));
    EXPECT_EQ(t.start, 0);
    // The two stretches of 40 ms do not add up to the 50 ms: the drop set the start back to 0, and
    // this call begins a new count.
    EXPECT_FALSE(t.ElapsedWhile(true, 50));
    Pass(40ms);
    EXPECT_FALSE(t.ElapsedWhile(true, 50));
    Pass(10ms);
    EXPECT_TRUE(t.ElapsedWhile(true, 50));
}
