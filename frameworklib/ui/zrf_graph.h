#pragma once
// ZRFgraph: a monitor window that plots up to eight integer variables of the machine against time,
// like a small oscilloscope. A sampling thread reads the variables every 1 to 100 ms (or their
// producers push samples), the window redraws every 120 ms from the rings of the last 1000 samples.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "frameworklib/ui/hud_wnd.h"

class ZRFgraph : public HUDwnd {
  public:
    static constexpr int kChannels = 8;
    static constexpr int kRing = 1000;
    static constexpr int kDrawn = 700;
    static constexpr int kPlotWidth = 720, kPlotHeight = 260;
    static constexpr int kPlotX = 140, kPlotY = 20;
    static constexpr size_t kNameLength = 31;
    static constexpr int kPeriods[] = {1, 2, 5, 10, 20, 100};
    static constexpr int kZooms[] = {100, 50, 25, 12};
    // Tick bytes of a sample.
    static constexpr uint8_t kNoTick = 0, kSecondTick = 1, kGapTick = 2;

    explicit ZRFgraph(os::Clock& clock = os::Clock::system());
    ~ZRFgraph() override;

    // Registers a variable sampled as a percentage of [minimum, maximum]; type 0 is sampled by the
    // timer, type 1 pushed by its producer (PushSample). A null name removes every channel. A known
    // name or a ninth channel changes nothing. The variable is read on the sampling thread while its
    // producer (the automation loop) writes it, hence atomic; it must outlive the channel.
    void AddChannel(const char* name, const std::atomic<int32_t>* data, int32_t minimum, int32_t maximum,
                    int type);
    // Opens the window at (x, y) and starts the sampling thread; nothing when it is open.
    void Start(int x, int y);
    // A sample of a type-1 channel, while running.
    void PushSample(int channel);
    // One timer sampling step (the sampling thread's work).
    void Sample();
    void Close() override;

    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnTimerDone() override { Sample(); }
    void OnInput(int keyFlags, int x, int y) override;
    void OnButton(int index) override;

    // --- State ---
    int ChannelCount() const;
    std::string ChannelName(int channel) const;
    bool Enabled(int channel) const;
    // Sample k (0 = first ever, kept for the last 1000) of a channel: value, time and tick.
    int32_t SampleValue(int channel, int k) const;
    uint8_t SampleTick(int channel, int k) const;
    int SampleCount(int channel) const;
    uint32_t SampleCounter() const { return sampleCounter_.load(); }
    bool Running() const { return running_.load(); }
    int Period() const { return period_.load(); }
    int Zoom() const { return zoom_; }
    bool TimeScale() const { return timeScale_; }
    bool Grid() const { return grid_; }
    bool Stretch() const { return stretch_; }
    int SelectedChannel() const { return selected_; }
    // The read-out under the cursor while stopped, as drawn; empty when none.
    std::string CursorText() const { return TextAt(30, 246 + kPlotY); }

  private:
    struct Channel {
        char name[kNameLength + 1] = {};
        const std::atomic<int32_t>* data = nullptr;
        int32_t minimum = 0, maximum = 0;
        int64_t span = 0;  // maximum - minimum, without overflow
        uint8_t enabled = 1;
        uint8_t type = 0;
        std::array<int32_t, kRing> samples{};
        std::array<int64_t, kRing> times{};
        std::array<uint8_t, kRing> ticks{};
        int count = 0;
    };
    // The percentage of the span of a value; 0 when the span is 0 (minimum = maximum).
    static int32_t Percent(const Channel& channel, int32_t value);
    int64_t NowMs() const;
    void Record(Channel& channel, int position, uint32_t counter, int64_t now);
    void PaintBackground();
    void DrawByTime(int newest);
    void DrawByIndex();
    int PlotY(int32_t value) const;
    void RunSampling();
    void StopSampling();

    mutable std::mutex mutex_;  // channels, rings and counters between the sampler and the UI thread
    std::array<Channel, kChannels> channels_{};
    int channelCount_ = 0;
    std::atomic<uint32_t> sampleCounter_{0};
    int64_t lastSampleTime_ = 0;
    std::atomic<int> period_{20};
    int zoom_ = 100;
    std::atomic<bool> running_{false};
    bool timeScale_ = true, grid_ = false, stretch_ = false;
    int selected_ = -1;
    int cursorX_ = 0, cursorY_ = 0;
    os::Surface background_, work_;

    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
