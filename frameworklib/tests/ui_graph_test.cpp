// The graph monitor on simulated time: channel registration, samples as percentages of the span
// (a span of 0 samples 0), second ticks and gaps, pushed samples, the buttons and the plot and
// read-out in the window's pixels, and the sampling thread's start and end.
#include <gtest/gtest.h>

#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/zrf_graph.h"

using namespace std::chrono_literals;

namespace {

struct GraphTest : ::testing::Test {
    void TearDown() override { graph.Close(); }
    // The sampling steps of the timer, `count` periods apart.
    void SampleTimes(int count) {
        for (int k = 0; k < count; ++k) {
            clock.advance(std::chrono::milliseconds(graph.Period()));
            graph.Sample();
        }
    }
    void Run() {
        if (!graph.Running()) graph.OnButton(1);
    }

    os::TestClock clock{true};
    ZRFgraph graph{clock};
};

}  // namespace

TEST_F(GraphTest, ChannelListRefusesKnownNamesAndANinthAndIsClearedByANullName) {
    std::atomic<int32_t> values[9] = {};
    for (int k = 0; k < 8; ++k) graph.AddChannel(("Ch" + std::to_string(k)).c_str(), &values[k], 0, 100, 0);
    graph.AddChannel("Ch3", &values[8], -5, 5, 0);
    graph.AddChannel("Ninth", &values[8], 0, 10, 0);
    ASSERT_EQ(graph.ChannelCount(), 8);
    EXPECT_EQ(graph.ChannelName(3), "Ch3");
    EXPECT_EQ(graph.ChannelName(7), "Ch7");

    graph.AddChannel(nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(graph.ChannelCount(), 0);
    EXPECT_EQ(graph.SampleCounter(), 0u);
    const std::string longName(40, 'n');
    graph.AddChannel(longName.c_str(), &values[0], 0, 1, 0);
    EXPECT_EQ(graph.ChannelName(0), std::string(31, 'n'));
}

TEST_F(GraphTest, SamplesArePercentOfTheSpanAndAFlatSpanSamplesZero) {
    struct Case {
        int32_t minimum, maximum, value, percent;
    } cases[] = {
        {0, 3000, 1500, 50},  {0, 3000, 0, 0}, {0, 3000, 3000, 100},
        {-100, 100, -100, 0}, {0, 3, 1, 33},   {0, 200, -100, -50},
        {7, 7, 7, 0},         {7, 7, 1000, 0}, {INT32_MIN, INT32_MAX, 0, 50},
    };
    for (const Case& c : cases) {
        ZRFgraph g(clock);
        std::atomic<int32_t> value{c.value};
        g.AddChannel("v", &value, c.minimum, c.maximum, 0);
        g.OnButton(1);  // RUN
        g.Sample();
        EXPECT_EQ(g.SampleValue(0, 0), c.percent) << c.minimum << ".." << c.maximum << " at " << c.value;
    }
}

TEST_F(GraphTest, ATickMarksEveryFullSecondAndAGapMarksLateSamples) {
    std::atomic<int32_t> value{10};
    graph.AddChannel("speed", &value, 0, 100, 0);
    EXPECT_EQ(graph.Period(), 20);
    graph.Sample();  // not running: nothing
    EXPECT_EQ(graph.SampleCounter(), 0u);
    Run();
    SampleTimes(120);
    for (int k = 1; k < 120; ++k) EXPECT_EQ(graph.SampleTick(0, k), k % 50 == 0 ? 1 : 0) << k;
    // A sample more than two periods late carries a gap on channel 0.
    clock.advance(100ms);
    graph.Sample();
    EXPECT_EQ(graph.SampleTick(0, 120), ZRFgraph::kGapTick);
    // "5ms": every 200th sample.
    graph.OnButton(8);
    EXPECT_EQ(graph.Period(), 5);
    graph.AddChannel(nullptr, nullptr, 0, 0, 0);
    graph.AddChannel("speed", &value, 0, 100, 0);
    SampleTimes(401);
    for (int k : {0, 200, 400}) EXPECT_EQ(graph.SampleTick(0, k), 1) << k;
    for (int k : {1, 199, 201, 399}) EXPECT_EQ(graph.SampleTick(0, k), 0) << k;
}

TEST_F(GraphTest, PushedChannelsRecordOnlyWhenPushedWhileRunning) {
    std::atomic<int32_t> sampled{50}, pushed{25};
    graph.AddChannel("timer", &sampled, 0, 100, 0);
    graph.AddChannel("producer", &pushed, 0, 100, 1);
    graph.PushSample(1);
    EXPECT_EQ(graph.SampleCount(1), 0);
    Run();
    SampleTimes(3);
    EXPECT_EQ(graph.SampleCount(0), 3);
    EXPECT_EQ(graph.SampleCount(1), 0);
    for (int k = 0; k < 5; ++k) graph.PushSample(1);
    graph.PushSample(0);  // a timer channel is not pushed
    graph.PushSample(8);
    graph.PushSample(-1);
    EXPECT_EQ(graph.SampleCount(1), 5);
    EXPECT_EQ(graph.SampleCount(0), 3);
    EXPECT_EQ(graph.SampleValue(1, 4), 25);
}

TEST_F(GraphTest, WindowPlotsRunningChannelsAndFreezesWithACursorWhenStopped) {
    std::atomic<int32_t> value{1500};
    graph.AddChannel("Tens. N", &value, 0, 3000, 0);
    graph.Start(10, 10);
    ASSERT_TRUE(graph.IsOpen());
    EXPECT_EQ(graph.Width(), 870);
    EXPECT_EQ(graph.Height(), 285);
    EXPECT_EQ(graph.Title(), "Graph");
    EXPECT_FALSE(graph.TitleCentred());
    EXPECT_FALSE(graph.Running());
    Run();
    SampleTimes(100);
    graph.Tick();
    EXPECT_EQ(graph.TextAt(55, 20), "     1500");
    // 50 % at zoom x1: y = 130 - 50 * 260 / 200 = 65 in the plot; the newest sample ends at x 720.
    const uint32_t red = hud::Rgb(255, 0, 0);
    EXPECT_EQ(graph.Pixels().pixel(ZRFgraph::kPlotX + 700, ZRFgraph::kPlotY + 65) & 0xFFFFFF, red);
    EXPECT_EQ(graph.Pixels().pixel(ZRFgraph::kPlotX + 700, ZRFgraph::kPlotY + 120) & 0xFFFFFF,
              hud::Rgb(100, 100, 100));
    // "x2" doubles the scale: y = 130 - 50 * 520 / 200 = 0.
    graph.OnButton(3);
    EXPECT_EQ(graph.Zoom(), 50);
    EXPECT_EQ(graph.Pixels().pixel(ZRFgraph::kPlotX + 700, ZRFgraph::kPlotY + 0) & 0xFFFFFF, red);
    graph.OnButton(2);

    // Stopped, with the channel selected, a press in the plot sets the read-out cursor.
    graph.OnButton(1);
    EXPECT_FALSE(graph.Running());
    const uint32_t frozen = graph.SampleCounter();
    SampleTimes(10);
    EXPECT_EQ(graph.SampleCounter(), frozen);
    graph.OnInput(0, 30, 22);  // the channel's name: select
    EXPECT_EQ(graph.SelectedChannel(), 0);
    graph.OnButton(12);  // by sample index
    graph.OnInput(0, ZRFgraph::kPlotX + 20 + 50, 100);
    EXPECT_EQ(graph.CursorText(), "1500");
    EXPECT_EQ(graph.Pixels().pixel(ZRFgraph::kPlotX + 20 + 50, ZRFgraph::kPlotY + 200) & 0xFFFFFF,
              hud::Rgb(212, 128, 128));
    graph.OnInput(0, 30, 22);  // selecting it again clears the selection
    EXPECT_EQ(graph.SelectedChannel(), -1);
    // The colour square toggles the channel.
    graph.OnInput(0, 8, 24);
    EXPECT_FALSE(graph.Enabled(0));
    EXPECT_EQ(graph.Pixels().pixel(8, 24) & 0xFFFFFF, hud::Rgb(55, 55, 55));
}

TEST(GraphThread, StartSamplesOnItsOwnThreadAndCloseEndsIt) {
    ZRFgraph graph;  // the system clock: the thread's timer runs for real
    std::atomic<int32_t> value{7};
    graph.AddChannel("v", &value, 0, 10, 0);
    graph.Start(0, 0);
    graph.OnButton(6);  // "1ms"
    graph.OnButton(1);  // RUN
    for (int k = 0; k < 5000 && graph.SampleCounter() < 3; ++k) std::this_thread::sleep_for(1ms);
    EXPECT_GE(graph.SampleCounter(), 3u);
    graph.Close();
    EXPECT_FALSE(graph.IsOpen());
    const uint32_t after = graph.SampleCounter();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(graph.SampleCounter(), after);
    graph.Start(0, 0);  // opens again with a new thread
    EXPECT_TRUE(graph.IsOpen());
}
