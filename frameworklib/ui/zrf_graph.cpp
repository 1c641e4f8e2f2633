/*
 * Records values from atomics as percentages of their range in ring buffers and plots them as
 * curves in a HUD window. A thread started by Start wakes once per period and calls OnTimerDone;
 * Sample records the type 0 channels together, while PushSample records one type 1 channel on
 * demand. DrawHeader renders the scale into background_, and DrawContent copies that into work_,
 * adds the curves and transfers the result to the canvas. mutex_ guards the channel data, and
 * threadMutex_ guards the stop flag.
 */
#include "frameworklib/ui/zrf_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "frameworklib/ui/hud_draw.h"

namespace {

constexpr uint32_t kChannelColours[ZRFgraph::kChannels] = {
    hud::Rgb(255, 0, 0),   hud::Rgb(0, 0, 255), hud::Rgb(0, 255, 0),   hud::Rgb(255, 0, 255),
    hud::Rgb(255, 128, 0), hud::Rgb(1, 1, 1),   hud::Rgb(255, 255, 0), hud::Rgb(0, 255, 255)};
constexpr uint32_t kDisabled = hud::Rgb(55, 55, 55);
constexpr uint32_t kSelectedBar = hud::Rgb(200, 155, 32);
constexpr uint32_t kLine = hud::Rgb(128, 128, 128);
// The order is a contract: DrawHeader uses each position as a bit number and OnButton uses it as
// the index, so inserting a caption means changing both.
const std::vector<std::string> kButtons = {"LOG", "RUN",  "x1",   "x2",    "x4",  "x8",   "1ms", "2ms",
                                           "5ms", "10ms", "20ms", "100ms", "T/S", "Grid", "Zx2"};

// The remainder of a negative number is negative in C++, so the ring size is added before the
// second modulo: -1 maps to the last slot, kRing - 1.
int Position(int k) {
    return ((k % ZRFgraph::kRing) + ZRFgraph::kRing) % ZRFgraph::kRing;
}

}  // namespace

ZRFgraph::ZRFgraph(os::Clock& clock) : HUDwnd(clock) {}

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
ZRFgraph::~ZRFgraph() {
    StopSampling();
}

int ZRFgraph::ChannelCount() const {
    std::lock_guard lock(mutex_);
    return channelCount_;
}

std::string ZRFgraph::ChannelName(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < channelCount_ ? channels_[size_t(channel)].name : "";
}

bool ZRFgraph::Enabled(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < kChannels && channels_[size_t(channel)].enabled;
}

int32_t ZRFgraph::SampleValue(int channel, int k) const {
    std::lock_guard lock(mutex_);
    if (channel < 0 || channel >= kChannels) return 0;
    // k is wrapped into the ring, so an index older than kRing samples returns whatever newer
    // sample now occupies that slot.
    return channels_[size_t(channel)].samples[size_t(Position(k))];
}

uint8_t ZRFgraph::SampleTick(int channel, int k) const {
    std::lock_guard lock(mutex_);
    if (channel < 0 || channel >= kChannels) return 0;
    return channels_[size_t(channel)].ticks[size_t(Position(k))];
}

int ZRFgraph::SampleCount(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < kChannels ? channels_[size_t(channel)].count : 0;
}

// A null name empties the list and switches every channel back on; otherwise the channel is
// appended unless the table is full or the name is taken. The data pointer is stored, not the
// value, so the atomic must outlive its use here.
void ZRFgraph::AddChannel(const char* name, const std::atomic<int32_t>* data, int32_t minimum,
                          int32_t maximum, int type) {
    {
        std::lock_guard lock(mutex_);
        if (name == nullptr) {
            channelCount_ = 0;
            for (Channel& channel : channels_) channel.enabled = 1;
            sampleCounter_ = 0;
        } else {
            if (channelCount_ >= kChannels) return;
            for (int k = 0; k < channelCount_; ++k) {
                // Only the first kNameLength characters are compared, so longer names that agree
                // that far count as duplicates.
                if (std::strncmp(channels_[size_t(k)].name, name, kNameLength) == 0) return;
            }
            Channel& channel = channels_[size_t(channelCount_)];
            // Clears the samples and settings an earlier channel may have left in the slot before
            // the reset.
            channel = Channel{};
            std::strncpy(channel.name, name, kNameLength);
            channel.data = data;
            channel.minimum = minimum;
            channel.maximum = maximum;
            // Widened before subtracting, because the full int32_t range does not fit in 32 bits.
            channel.span = int64_t{maximum} - minimum;
            channel.type = type == 1 ? 1 : 0;
            ++channelCount_;
        }
    }
    // The lock's block has ended by now, so painting, which takes mutex_ in DrawHeader and
    // DrawContent, does not find it held here.
    if (IsOpen()) Repaint();
}

// A value of 75 in a range of 50 to 150 gives 25. Values outside the range give results below 0 or
// above 100, and the clamp keeps the cast defined when the span is tiny. An empty span gives 0
// instead of a division by zero.
int32_t ZRFgraph::Percent(const Channel& channel, int32_t value) {
    if (channel.span == 0) return 0;
    const double percent =
        std::floor((double(value) - double(channel.minimum)) / static_cast<double>(channel.span) * 100.0);
    return static_cast<int32_t>(std::clamp(percent, double(INT32_MIN), double(INT32_MAX)));
}

int64_t ZRFgraph::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
}

// Callers hold mutex_. A channel without data records 0.
void ZRFgraph::Record(Channel& channel, int position, uint32_t counter, int64_t now) {
    const int32_t value = channel.data ? channel.data->load(std::memory_order_relaxed) : 0;
    const size_t at = size_t(position);
    channel.samples[at] = Percent(channel, value);
    channel.times[at] = now;
    // At a period of 10 ms every 100th sample gets the second mark. The lower limit of 1 keeps the
    // modulo valid for periods above 1000 ms.
    const int perSecond = std::max(1000 / period_.load(), 1);
    channel.ticks[at] = counter % uint32_t(perSecond) == 0 ? kSecondTick : kNoTick;
    ++channel.count;
}

void ZRFgraph::Sample() {
    if (!running_) return;
    std::lock_guard lock(mutex_);
    const int64_t now = NowMs();
    const uint32_t counter = sampleCounter_;
    // All type 0 channels share this slot and time stamp, so one index addresses the same moment
    // in each of them.
    const int position = int(counter % kRing);
    for (int k = 0; k < channelCount_; ++k) {
        if (channels_[size_t(k)].type == 0) Record(channels_[size_t(k)], position, counter, now);
    }
    // At 10 ms, more than 20 ms since the last sample marks a gap, replacing any second mark in
    // the slot. Pausing does not update lastSampleTime_, so a longer pause shows up as a gap too.
    if (channelCount_ > 0 && now - lastSampleTime_ > 2 * int64_t{period_.load()})
        channels_[0].ticks[size_t(position)] = kGapTick;
    sampleCounter_ = counter + 1;
    lastSampleTime_ = now;
}

void ZRFgraph::PushSample(int channel) {
    if (!running_) return;
    std::lock_guard lock(mutex_);
    if (channel < 0 || channel >= channelCount_ || channels_[size_t(channel)].type != 1) return;
    Channel& c = channels_[size_t(channel)];
    // Slot and second marks follow the channel's own count here, independent of sampleCounter_.
    Record(c, c.count % kRing, uint32_t(c.count), NowMs());
}

void ZRFgraph::Start(int x, int y) {
    // Also protects thread_: assigning to a std::thread that is still joinable ends the program.
    if (IsOpen()) return;
    // Recording begins paused; the thread runs regardless, but Sample and PushSample return at
    // once until running_ is set.
    running_ = false;
    selected_ = -1;
    zoom_ = 100;
    SetTitleAlignment(0);
    background_ = os::Surface(kPlotWidth, kPlotHeight);
    work_ = os::Surface(kPlotWidth, kPlotHeight);
    HUDwnd::Open(x, y, 870, 285, "Graph");
    SetTimer(std::chrono::milliseconds(120));
    SetAlpha(255);
    std::lock_guard lock(threadMutex_);
    stopping_ = false;
    thread_ = std::thread([this] { RunSampling(); });
}

void ZRFgraph::RunSampling() {
    // Absolute deadlines on the steady clock; the period is read again after every wake-up.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(threadMutex_);
    while (!stopping_) {
        next += std::chrono::milliseconds(period_.load());
        const auto now = std::chrono::steady_clock::now();
        // After a late wake-up the schedule restarts from now, so missed periods are dropped
        // rather than made up in a burst.
        if (next < now) next = now;
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        // Released during the callback so that StopSampling can set the flag without waiting for
        // it to finish.
        lock.unlock();
        OnTimerDone();
        lock.lock();
    }
}

// The flag is set under the lock so the wake-up cannot slip in between the thread's check and its
// wait. The join happens outside the lock, which the thread needs to leave its loop. It must not
// be called from the sampling thread, which cannot join itself.
void ZRFgraph::StopSampling() {
    {
        std::lock_guard lock(threadMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ZRFgraph::Close() {
    // Comes first so that no sampling callback runs while the surfaces are released.
    StopSampling();
    background_ = os::Surface();
    work_ = os::Surface();
    HUDwnd::Close();
}

void ZRFgraph::PaintBackground() {
    hud::FillRect(background_, background_.bounds(), hud::Rgb(100, 100, 100));
    ZRFdc dc(&background_);
    dc.setFont(SmallFont());
    dc.setTextColor(hud::Rgb(192, 192, 192));
    // A smaller zoom_ gives a larger s and so a taller curve. Zero lies at y 130 and 100 percent
    // at s / 2 above it; y grows downwards, hence the label -p.
    const int s = kPlotHeight * 100 / zoom_;
    for (int p = -100; p <= 100; p += 10) {
        const int y = 130 + p * s / 200;
        hud::Line(background_, 0, y, kPlotWidth, y, kLine);
        os::Rect label{0, y - 5, 16, 10};
        dc.DrawText(std::to_string(-p), -1, label, os::kTextLeft | os::kTextSingleLine);
    }
}

void ZRFgraph::DrawHeader(ZRFdc& dc) {
    // Bit k lights button k of kButtons: 1 for running, 2 to 5 for the zoom, 6 to 11 for the
    // period, 12 to 14 for the switches.
    uint32_t active = running_ ? 1u << 1 : 0;
    for (size_t k = 0; k < std::size(kZooms); ++k) active |= zoom_ == kZooms[k] ? 1u << (2 + k) : 0;
    for (size_t k = 0; k < std::size(kPeriods); ++k) active |= period_ == kPeriods[k] ? 1u << (6 + k) : 0;
    active |= (timeScale_ ? 1u << 12 : 0) | (grid_ ? 1u << 13 : 0) | (stretch_ ? 1u << 14 : 0);
    DrawButtons(dc, kButtons, active);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < channelCount_; ++i) {
        const int y = 22 + kRowHeight * i;
        if (selected_ == i) hud::FillRect(Canvas(), {19, y, 70, 10}, kSelectedBar);
        dc.setTextColor(0xFFFFFF);
        dc.setTextBackground(0, false);
        os::Rect name{20, y - 2, 95, 14};
        dc.DrawText(channels_[size_t(i)].name, -1, name, os::kTextLeft | os::kTextSingleLine);
        hud::FillRect(Canvas(), {5, y, 10, 10},
                      channels_[size_t(i)].enabled ? kChannelColours[i] : kDisabled);
    }
    SetCellColours(dc);
    // Redrawn with the header because the scale lines depend on the zoom, and DrawContent only
    // copies them.
    PaintBackground();
}

// Uses the same scale as the lines of PaintBackground. Percentages can be huge for values far
// outside a channel's range, so the sum is done in 64 bits and limited before the cast.
int ZRFgraph::PlotY(int32_t value) const {
    const int64_t s = int64_t{kPlotHeight} * 100 / zoom_;
    return static_cast<int>(std::clamp<int64_t>(130 - int64_t{value} * s / 200, -1'000'000, 1'000'000));
}

// Called with mutex_ held. One pixel stands for one period, or half of one when stretched, and the
// newest sample sits at the right edge.
void ZRFgraph::DrawByTime(int newest) {
    const int period = period_;
    // Samples per second, which is also the spacing of the second lines in pixels: 100 at a 10 ms
    // period.
    const int64_t g = std::max(1000 / period, 1);
    const int64_t newestTime = channels_[0].times[size_t(Position(newest))];
    const int64_t step = stretch_ ? 2 * g : g;
    for (int64_t x0 = kPlotWidth - (newestTime / period) % g; x0 > 20; x0 -= step) {
        hud::Line(work_, int(x0 + 20), 0, int(x0 + 20), kPlotHeight, kLine);
        // At 100 ms a second is only 10 pixels wide, so tenths would fall on every column and fill
        // the plot.
        if (grid_ && period < 100) {
            for (int k = 1; k <= 9; ++k) {
                const int x = int(x0 + 20 + k * g / 10);
                hud::Line(work_, x, 0, x, kPlotHeight, hud::Rgb(112, 112, 112));
            }
        }
        const int half = int(stretch_ ? x0 - g + 20 : x0 - g / 2 + 20);
        hud::Line(work_, half, 0, half, kPlotHeight, hud::Rgb(110, 110, 110));
    }
    const int scale = stretch_ ? 2 : 1;
    for (int c = 0; c < channelCount_; ++c) {
        const Channel& channel = channels_[size_t(c)];
        if (!channel.enabled || channel.count == 0) continue;
        const int last = c == 0 ? newest : channel.count - 1;
        const int64_t t = channel.times[size_t(Position(last))];
        int px = kPlotWidth, py = PlotY(channel.samples[size_t(Position(last))]);
        // The walk goes from new to old and stops at the first sample, the drawing limit or the
        // oldest slot not yet overwritten, whichever comes first.
        for (int k = last - 1; k >= 0 && k > last - kDrawn && k > last - kRing; --k) {
            const size_t at = size_t(Position(k));
            // At 10 ms a sample 200 ms older than the newest lands 20 pixels to its left, or 40
            // when stretched.
            const int x = static_cast<int>(kPlotWidth - (t - channel.times[at]) / period * scale);
            // The columns up to 20 belong to the scale labels, and older samples would lie further
            // left still.
            if (x <= 20) break;
            const int y = PlotY(channel.samples[at]);
            // The gap mark sits on the newer of the two samples, hence k + 1. Channel 0 is drawn
            // first, so the dark band covers neither its own next segment nor the curves of later
            // channels.
            if (c == 0 && channel.ticks[size_t(Position(k + 1))] == kGapTick)
                hud::FillRect(work_, {x, 2, std::max(px - x, 1), 256}, hud::Rgb(22, 22, 22));
            hud::Line(work_, px, py, x, y, kChannelColours[c]);
            px = x;
            py = y;
        }
    }
}

// Called with mutex_ held. Each sample takes one column from 20 onwards, oldest first, whatever
// time passed between them.
void ZRFgraph::DrawByIndex() {
    const int counter = int(sampleCounter_.load());
    const int shown = std::min({counter, kDrawn, kRing});
    const int first = counter - shown;
    for (int i = 0; i < shown; ++i) {
        if (channels_[0].ticks[size_t(Position(first + i))] == kSecondTick)
            hud::Line(work_, i + 20, 0, i + 20, kPlotHeight, kLine);
    }
    for (int c = 0; c < channelCount_; ++c) {
        const Channel& channel = channels_[size_t(c)];
        if (!channel.enabled) continue;
        for (int i = 1; i < shown; ++i) {
            hud::Line(work_, i + 19, PlotY(channel.samples[size_t(Position(first + i - 1))]), i + 20,
                      PlotY(channel.samples[size_t(Position(first + i))]), kChannelColours[c]);
        }
    }
}

void ZRFgraph::DrawContent(ZRFdc& dc) {
    std::unique_lock lock(mutex_);
    for (int i = 0; i < channelCount_; ++i) {
        const Channel& channel = channels_[size_t(i)];
        const int32_t raw = channel.data ? channel.data->load(std::memory_order_relaxed) : 0;
        DrawCell(dc, {55, 20 + kRowHeight * i, 75, kRowHeight}, "     " + std::to_string(raw),
                 os::kTextRight);
    }
    // Starting from a fresh copy of the background wipes the previous curves without redrawing the
    // scale.
    work_ = background_;
    const int counter = int(sampleCounter_.load());
    if (timeScale_ && counter > 1 && channelCount_ > 0) {
        DrawByTime(counter - 1);
    } else if (!timeScale_ && channelCount_ > 0) {
        DrawByIndex();
    }
    std::string readOut;
    // The read-out needs a paused recording, since the samples would otherwise move under the
    // cursor.
    if (!running_ && selected_ >= 0 && selected_ < channelCount_) {
        const int x = cursorX_ - kPlotX;
        hud::Line(work_, x, 0, x, kPlotHeight, hud::Rgb(212, 128, 128));
        const Channel& channel = channels_[size_t(selected_)];
        const int shown = std::min({counter, kDrawn, kRing});
        // Column 20 is the oldest sample shown: with a counter of 500 and 300 shown, column 120 is
        // index 300.
        const int index = counter - shown + (x - 20);
        if (x >= 20 && x - 20 < shown) {
            const int64_t value = int64_t{channel.samples[size_t(Position(index))]} * channel.span / 100;
            readOut = std::to_string(value);
        }
    }
    // The rest uses only work_ and local values, so the sampler need not wait for the pixel copy.
    lock.unlock();
    for (int y = 0; y < kPlotHeight && kPlotY + y < Height(); ++y) {
        for (int x = 0; x < kPlotWidth && kPlotX + x < Width(); ++x)
            Canvas().setPixel(kPlotX + x, kPlotY + y, work_.pixel(x, y));
    }
    if (!readOut.empty()) DrawCell(dc, {30, 246 + kPlotY, 50, 12}, readOut, os::kTextLeft);
}

void ZRFgraph::OnInput(int, int x, int y) {
    cursorX_ = x;
    cursorY_ = y;
    const int row = (y - kFirstRowY) / kRowHeight;
    // The left strip switches a channel on or off and the name area selects it; in both, rows past
    // the eighth start or pause recording. Presses elsewhere only move the cursor.
    if (x < 16 || (x >= 21 && x <= 129)) {
        if (row > 7) {
            running_ = !running_;
        } else if (x < 16) {
            std::lock_guard lock(mutex_);
            channels_[size_t(row)].enabled ^= 1;
        } else {
            // Pressing the selected row again clears the selection, and with it the read-out.
            selected_ = selected_ == row ? -1 : row;
        }
        Repaint();
        return;
    }
    Refresh();
}

void ZRFgraph::OnButton(int index) {
    if (index == 1) running_ = !running_;
    if (index >= 2 && index <= 5) zoom_ = kZooms[index - 2];
    // Index 8, captioned "5ms", picks kPeriods[2]. The sampling thread reads the new period on its
    // next pass. Index 0 has no action here.
    if (index >= 6 && index <= 11) period_ = kPeriods[index - 6];
    if (index == 12) timeScale_ = !timeScale_;
    if (index == 13) grid_ = !grid_;
    if (index == 14) stretch_ = !stretch_;
    if (index >= 1) Repaint();
}
