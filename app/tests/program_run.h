#pragma once
// What the tests of whole program runs share: the lines of the program's logs (and of a simulator's
// output kept in Logs/), the event history, a bounded poll, the program's ports in a leased range, its
// status port, a viewer of its remote panel that taps the screen, and the file that keeps its output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frameworklib/tests/net_fixture.h"
#include "oslayer/net/tcp.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

namespace program_run {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text of every line of the program's logs and of the simulator's output, without the time.
inline std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::directory_iterator it("Logs", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::erase(line, '\0');
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t text = line.find(' ', line.find(' ') + 1);
            lines.push_back(text == std::string::npos ? line : line.substr(text + 1));
        }
    }
    return lines;
}

inline bool Has(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool StartsWith(const std::string& prefix) {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// Whether the event history (written as each event comes, unlike the log) holds the text.
inline bool InHistory(const std::string& text) {
    std::ifstream in("events.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// Whether the log holds the lines in this order (other lines between them).
inline void ExpectInOrder(std::initializer_list<const char*> expected) {
    const std::vector<std::string> lines = Lines();
    auto at = lines.begin();
    for (const char* line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
    }
}

// The framework's data (skins, fonts and its web files) and the printer's own web files, as the build
// stages them and an installed program has them beside it.
inline std::string FrameworkPathOption() {
    return "-framework_path=" + koa_test::Built("framework_data");
}
inline std::string PrinterWebFiles() {
    return koa_test::Built("printer_web") + "/Http";
}

// Polls until the condition holds, for at most `limit` (far above what a loaded machine needs).
template <typename Condition>
bool Within(std::chrono::seconds limit, Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The ports the system hands out for outgoing connections ("first last" in the kernel's file); the
// kernel's default when the file cannot be read.
inline std::pair<int, int> EphemeralPorts() {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0, last = 0;
    if (file >> first >> last && 0 < first && first <= last && last <= 65535) return {first, last};
    return {32768, 60999};
}

// The program's ports moved by one offset and leased: the data, status and control ports (9100-9102)
// to base + 99 .. 101, the remote panel (9201) to base + 200, and further ports given by their distance
// from 9001 (where they must still be ports). These are free at the claim, and none lies among the
// ephemeral ports: an outgoing connection of any process could take it between the claim and the
// listener's start. The lease also holds the other ports the run may listen on, so that no other lease
// hands them out: the web port, the share server's (51667, the run's highest, which must stay a port but
// need not be free: the program runs on without its share server), and the first head controller's
// between its ports where the run has them.
class ProgramPorts {
  public:
    static constexpr int kShareFrom9001 = 51667 - 9001;
    static constexpr int kHeadsFrom9001 = 50000 - 9001;
    static std::optional<ProgramPorts> Claim(const std::vector<int>& more = {}) {
        std::vector<int> wanted = {99, 100, 101, 200};
        wanted.insert(wanted.end(), more.begin(), more.end());
        std::vector<int> withHeads = wanted;
        for (const int port : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100}) withHeads.push_back(kHeadsFrom9001 + port);
        const std::pair<int, int> ephemeral = EphemeralPorts();
        const std::vector<int> held = Held(wanted);
        const std::vector<int> bases = Bases(wanted, ephemeral);
        // Few bases suit a run with the head controllers' ports (20001 to 22869 with the usual ephemeral
        // ports): the bases whose ports meet none such a run may hold are taken first, and a claim may
        // wait while other runs hold every base.
        std::vector<bool> headRuns(65536);
        const std::vector<int> headRunHeld = Held(withHeads);
        for (const int base : Bases(withHeads, ephemeral))
            for (const int port : headRunHeld) headRuns[base + port] = true;
        std::vector<int> apart, last;
        for (const int base : bases) {
            const bool meets =
                std::any_of(held.begin(), held.end(), [&](int p) { return headRuns[base + p]; });
            (meets ? last : apart).push_back(base);
        }
        constexpr std::chrono::minutes kWait{10};
        std::optional<net_test::PortRangeLease> lease = net_test::PortRangeLease::ClaimPorts(
            held, {apart, last},
            [&](int base) {
                std::vector<os::net::TcpListener> taken;
                for (const int port : wanted) {
                    taken.push_back(
                        os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
                    if (!taken.back().valid()) return false;
                }
                return true;
            },
            kWait);
        if (!lease) return std::nullopt;
        return ProgramPorts(std::move(*lease));
    }

    // What KOA_NET_PORT_OFFSET gives the program.
    int offset() const { return lease_.base() - 9001; }
    uint16_t data() const { return Moved(9100); }
    uint16_t status() const { return Moved(9101); }
    uint16_t control() const { return Moved(9102); }
    uint16_t panel() const { return Moved(9201); }
    uint16_t Moved(int port) const { return static_cast<uint16_t>(port + offset()); }

  private:
    explicit ProgramPorts(net_test::PortRangeLease lease) : lease_(std::move(lease)) {}
    // The ports a run with `wanted` ports holds: those, its own listeners' and, with the first head
    // controller's ports, every port between them.
    static std::vector<int> Held(const std::vector<int>& wanted) {
        std::vector<int> held = wanted;
        held.insert(held.end(), {80 - 9001, kShareFrom9001});
        for (int port = 99; port <= 200; ++port) held.push_back(port);
        if (std::find(wanted.begin(), wanted.end(), kHeadsFrom9001) != wanted.end())
            for (int port = kHeadsFrom9001; port <= kHeadsFrom9001 + 100; ++port) held.push_back(port);
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        return held;
    }
    // The bases where the `wanted` ports are ports outside the `ephemeral` ones (first, last) and the
    // share server's port is a port, as many as the held ports of their runs never meet.
    static std::vector<int> Bases(const std::vector<int>& wanted, std::pair<int, int> ephemeral) {
        const auto [firstEphemeral, lastEphemeral] = ephemeral;
        return net_test::PortRangeLease::Bases(
            Held(wanted), net_test::PortRangeLease::kFirst, 65535 - kShareFrom9001, [&](int base) {
                return std::all_of(wanted.begin(), wanted.end(), [&](int p) {
                    const int port = base + p;
                    return port >= 1 && port <= 65535 && (port < firstEphemeral || port > lastEphemeral);
                });
            });
    }
    net_test::PortRangeLease lease_;
};

// The program's ports with the first head controller's (50000-50008, 50100), which move with them, and
// further ports given by their distance from 9001.
inline std::optional<ProgramPorts> ClaimWithHeadControllerPorts(std::vector<int> more = {}) {
    for (const int port : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100})
        more.push_back(ProgramPorts::kHeadsFrom9001 + port);
    return ProgramPorts::Claim(more);
}

// A TCP connection on loopback to `port`, or -1; each try bounded by a receive/send time-out.
inline int Connect(uint16_t port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before the connection, so that the window it offers is this large (the kernel caps it).
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool ReceiveExact(int fd, uint8_t* data, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

inline uint16_t U16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The status port's machine line code (request 1: u16 length, then the 52-byte record whose first
// byte is the code): 1 initialisation required, 2 initialising, 7 idle in local mode, 8 remote mode
// without a job, 9 printing. -1 when the port did not answer.
inline int StatusCode(uint16_t port) {
    const int fd = Connect(port);
    if (fd < 0) return -1;
    const uint8_t request = 1;
    std::array<uint8_t, 2 + 52> reply{};
    const bool answered =
        send(fd, &request, 1, MSG_NOSIGNAL) == 1 && ReceiveExact(fd, reply.data(), reply.size());
    close(fd);
    return answered && U16(reply.data()) == 52 ? reply[2] : -1;
}

// How many of the points on a grid of 4 pixels in `area` (x, y, width, height) differ from the same
// point of `reference` by more than `tolerance` in a colour channel: what a page drew over its
// background there.
inline int Drawn(const os::Surface& screen, const os::Surface& reference, std::array<int, 4> area,
                 int tolerance) {
    const auto [left, top, width, height] = area;
    int drawn = 0;
    for (int y = top; y < top + height && y < screen.height() && y < reference.height(); y += 4)
        for (int x = left; x < left + width && x < screen.width() && x < reference.width(); x += 4) {
            const uint32_t a = screen.pixel(x, y), b = reference.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
                    ++drawn;
                    break;
                }
        }
    return drawn;
}

// The page background of the source tree's default skin, which the program's pages draw over; empty
// when it cannot be read.
inline const os::Surface& SkinBackground() {
    static const os::Surface background =
        os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png"))
            .value_or(os::Surface());
    return background;
}

// The largest difference of two colours in a channel.
inline int ColourDistance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

// The pale white of a box's or a list's ground.
inline bool Pale(uint32_t colour) {
    return ColourDistance(colour, 0xFFFFFF) < 40;
}

// A strong colour: a message box's frame line (orange, blue or red by its kind), never a page's grey.
inline bool Saturated(uint32_t colour) {
    int low = 255, high = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int channel = int((colour >> shift) & 0xFF);
        low = std::min(low, channel);
        high = std::max(high, channel);
    }
    return high - low >= 100;
}

// Walking from `from` by `step` pixels for at most `limit` pixels: a frame line of a strong colour, then
// its pale inside for 30 pixels.
inline bool FrameEdge(const os::Surface& screen, std::pair<int, int> from, std::pair<int, int> step,
                      int limit) {
    const auto at = [&](int i) {
        return screen.pixel(from.first + i * step.first, from.second + i * step.second);
    };
    for (int i = 0; i < limit; ++i) {
        if (!Saturated(at(i))) continue;
        int line = i;
        while (line < i + 12 && Saturated(at(line))) ++line;
        for (int inside = line + 2; inside < line + 30; ++inside)
            if (!Pale(at(inside))) return false;
        return true;
    }
    return false;
}

// A message box: its frame, a coloured line round a pale inside, met from the screen's left, top and
// right edges halfway along them, within a quarter of the screen (a box is never smaller).
inline bool MessageBoxShown(const os::Surface& screen) {
    const int width = screen.width(), height = screen.height();
    if (width < 8 || height < 8) return false;
    return FrameEdge(screen, {0, height / 2}, {1, 0}, width / 4) &&
           FrameEdge(screen, {width / 2, 0}, {0, 1}, height / 4) &&
           FrameEdge(screen, {width - 1, height / 2}, {-1, 0}, width / 4);
}

// A viewer of the remote panel: reads the screen record, then drains the frames on a thread of its
// own, counting those of the whole screen (a page or a window shown anew), while the test presses
// points of the screen. With `keepScreen` it also paints each frame (a JPEG of an updated rectangle)
// into its copy of the screen, which Screen() returns. The panel drops a viewer that keeps its frames
// waiting for more than a few tens of milliseconds, so the socket takes many frames, one thread only takes
// the bytes off it and a second one decodes and paints them, however slowly a loaded machine lets it.
class PanelViewer {
  public:
    explicit PanelViewer(uint16_t port, bool keepScreen = false) {
        // A receive buffer of many frames: while every thread of the test waits for a core, the panel's
        // frames still find room and its send does not time out.
        Within(60s, [&] { return (fd_ = Connect(port, 8 << 20)) >= 0; });
        std::array<uint8_t, 12> screen{};
        if (fd_ < 0 || !ReceiveExact(fd_, screen.data(), screen.size()) || screen[0] != 0x01) return;
        width_ = U16(&screen[8]);
        height_ = U16(&screen[10]);
        if (keepScreen) screen_ = os::Surface(width_, height_);
        drain_ = std::thread([this] {
            std::array<uint8_t, 65536> bytes{};
            for (int idle = 0; idle < 60;) {
                const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
                if (n == 0 && !closing_) closed_ = true;
                idle = n > 0 ? 0 : idle + 1;
                if (n <= 0) continue;
                std::lock_guard lock(inboxMutex_);
                inbox_.insert(inbox_.end(), bytes.data(), bytes.data() + n);
                inboxChanged_.notify_one();
            }
            std::lock_guard lock(inboxMutex_);
            drained_ = true;
            inboxChanged_.notify_one();
        });
        paint_ = std::thread([this] {
            for (std::vector<uint8_t> bytes;; bytes.clear()) {
                {
                    std::unique_lock lock(inboxMutex_);
                    inboxChanged_.wait(lock, [&] { return !inbox_.empty() || drained_; });
                    if (inbox_.empty()) return;
                    bytes.swap(inbox_);
                }
                Take(bytes.data(), bytes.size());
            }
        });
    }
    ~PanelViewer() {
        closing_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (drain_.joinable()) drain_.join();
        if (paint_.joinable()) paint_.join();
        if (fd_ >= 0) close(fd_);
    }
    PanelViewer(const PanelViewer&) = delete;
    PanelViewer& operator=(const PanelViewer&) = delete;

    bool Ready() const { return width_ > 0 && height_ > 0; }
    // The screen as the frames so far painted it (kept only with `keepScreen`).
    os::Surface Screen() const {
        std::lock_guard lock(mutex_);
        return screen_;
    }
    // A press and a release at the middle of the grid cell (column, row) of the 8 x 10 grid.
    bool Tap(double column, double row) { return Press(column, row) && Release(column, row); }
    bool Press(double column, double row) { return Send(0x201, CellMiddle(column, row)); }
    bool Release(double column, double row) { return Send(0x202, CellMiddle(column, row)); }
    // The pixel of the point (x, y) in grid units as the panel places its controls: 8 columns and 10
    // rows of (width / 8 - 1) x (height / 10 - 1) pixels, centred on the screen.
    std::pair<int, int> Pixel(double x, double y) const {
        const int cellWidth = width_ / 8 - 1, cellHeight = height_ / 10 - 1;
        return {static_cast<int>(cellWidth * x + (width_ - 8 * cellWidth) / 2),
                static_cast<int>(cellHeight * y + (height_ - 10 * cellHeight) / 2)};
    }
    // A press, a release, or both at the middle of a control at (x, y), w x h grid units.
    bool PressControl(double x, double y, double w, double h) {
        return Send(0x201, Pixel(x + w / 2, y + h / 2));
    }
    bool ReleaseControl(double x, double y, double w, double h) {
        return Send(0x202, Pixel(x + w / 2, y + h / 2));
    }
    bool TapControl(double x, double y, double w, double h) {
        return PressControl(x, y, w, h) && ReleaseControl(x, y, w, h);
    }
    // A press and a release at a pixel.
    bool TapAt(std::pair<int, int> pixel) { return Send(0x201, pixel) && Send(0x202, pixel); }
    // The area (x, y, w, h) in grid units as pixels (x, y, width, height).
    std::array<int, 4> Area(double x, double y, double w, double h) const {
        const auto [left, top] = Pixel(x, y);
        const auto [right, bottom] = Pixel(x + w, y + h);
        return {left, top, right - left, bottom - top};
    }
    // Whether the kept screen has something drawn over most of `area` (pixels): more than half of its
    // points differ from `reference` (the skin's background, or the screen as it was).
    bool Covers(const os::Surface& reference, std::array<int, 4> area) const {
        return Covers(Screen(), reference, area);
    }
    // The same on a picture of the screen taken before.
    static bool Covers(const os::Surface& screen, const os::Surface& reference, std::array<int, 4> area) {
        const int points = ((area[2] + 3) / 4) * ((area[3] + 3) / 4);
        return 2 * Drawn(screen, reference, area, kDrawnTolerance) > points;
    }
    // Whether the page drew over most of the area (x, y, w, h) in grid units.
    bool Shows(double x, double y, double w, double h) const { return Shows(Screen(), x, y, w, h); }
    // The same on a picture of the screen taken before: a page told apart by several areas is judged on
    // one picture, since areas read from pictures taken while one page replaces another mix the two.
    bool Shows(const os::Surface& screen, double x, double y, double w, double h) const {
        return Covers(screen, SkinBackground(), Area(x, y, w, h));
    }
    // How many frames of the whole screen came so far.
    int WholeScreens() const { return wholeScreens_.load(); }
    // Whether the panel closed the connection (it drops a viewer whose frames wait too long): the
    // screen stays as it was last painted and presses go nowhere.
    bool Dropped() const { return closed_.load(); }
    // How many whole screens showed a message box once painted (with the screen kept): a box that closed
    // before a look at the screen is counted too.
    int BoxesShown() const { return boxesShown_.load(); }

  private:
    // Above what a frame's JPEG changes of a colour it did not draw anew.
    static constexpr int kDrawnTolerance = 24;

    std::pair<int, int> CellMiddle(double column, double row) const {
        return {static_cast<int>((column + 0.5) * width_ / 8), static_cast<int>((row + 0.5) * height_ / 10)};
    }
    bool Send(uint16_t message, std::pair<int, int> pixel) {
        const auto x = static_cast<int16_t>(pixel.first);
        const auto y = static_cast<int16_t>(pixel.second);
        std::array<uint8_t, 8> event{};
        event[0] = static_cast<uint8_t>(message);
        event[1] = static_cast<uint8_t>(message >> 8);
        event[4] = static_cast<uint8_t>(x);
        event[5] = static_cast<uint8_t>(x >> 8);
        event[6] = static_cast<uint8_t>(y);
        event[7] = static_cast<uint8_t>(y >> 8);
        return send(fd_, event.data(), event.size(), MSG_NOSIGNAL) == 8;
    }
    // The stream after the screen record: frame records (0x32, the JPEG's length in 24 bits, x, y, width,
    // height), each followed by its JPEG.
    void Take(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (skip_ > 0) {
                const size_t n = std::min(skip_, size);
                if (screen_.width() > 0) jpeg_.insert(jpeg_.end(), data, data + n);
                skip_ -= n;
                data += n;
                size -= n;
                if (skip_ == 0 && screen_.width() > 0) {
                    Paint();
                    if (std::exchange(wholePending_, false)) {
                        if (MessageBoxShown(Screen())) ++boxesShown_;
                        ++wholeScreens_;
                    }
                }
                continue;
            }
            const size_t n = std::min(record_.size() - filled_, size);
            std::copy_n(data, n, record_.begin() + static_cast<std::ptrdiff_t>(filled_));
            filled_ += n;
            data += n;
            size -= n;
            if (filled_ < record_.size()) return;
            filled_ = 0;
            if (record_[0] != 0x32) continue;
            skip_ = static_cast<size_t>(record_[1] | record_[2] << 8 | record_[3] << 16);
            const bool whole = U16(&record_[4]) == 0 && U16(&record_[6]) == 0 && U16(&record_[8]) == width_ &&
                               U16(&record_[10]) == height_;
            // With the screen kept, a whole screen counts once it is painted: what it shows is then in
            // Screen().
            wholePending_ = whole && skip_ > 0 && screen_.width() > 0;
            if (whole && !wholePending_) ++wholeScreens_;
        }
    }

    // The JPEG of the frame whose record was read last, painted at the record's place.
    void Paint() {
        const std::optional<os::Surface> frame = os::decodeJpeg(jpeg_);
        jpeg_.clear();
        if (!frame) return;
        const int x = static_cast<int16_t>(U16(&record_[4])), y = static_cast<int16_t>(U16(&record_[6]));
        std::lock_guard lock(mutex_);
        os::DrawContext(&screen_).copy(x, y, *frame, frame->bounds());
    }

    int fd_ = -1;
    int width_ = 0, height_ = 0;
    std::array<uint8_t, 12> record_{};
    size_t filled_ = 0, skip_ = 0;
    bool wholePending_ = false;  // the frame being read is a whole screen, counted once painted
    std::atomic<int> wholeScreens_{0}, boxesShown_{0};
    std::atomic<bool> closed_{false}, closing_{false};  // the panel closed it; the destructor runs
    std::vector<uint8_t> jpeg_;
    mutable std::mutex mutex_;
    os::Surface screen_;  // written by the paint thread under `mutex_`; its size is set before
    std::mutex inboxMutex_;
    std::condition_variable inboxChanged_;
    std::vector<uint8_t> inbox_;  // the bytes taken off the socket and not yet painted
    bool drained_ = false;        // the socket gave its last bytes
    std::thread drain_, paint_;
};

// The operator's entry of `digits` on the numeric keyboard that a value field opens, whose keys stand in
// the grid cells from column 2: "AC" at (4, 3), 1 to 9 in rows 4 to 6, 0 at (2, 7) two cells wide, the
// point at (4, 7) and Enter at (5, 6) two cells high. The entry is cleared first; true once every key
// was sent (the program takes them in its own time).
inline bool TypeNumber(PanelViewer& viewer, std::string_view digits) {
    if (!viewer.Tap(4.0, 3.0)) return false;
    for (const char digit : digits) {
        const int k = digit - '1';
        const bool sent = digit == '0'   ? viewer.Tap(2.5, 7.0)
                          : digit == '.' ? viewer.Tap(4.0, 7.0)
                                         : k >= 0 && k <= 8 && viewer.Tap(2 + k % 3, 4 + k / 3);
        if (!sent) return false;
    }
    return viewer.Tap(5.0, 6.5);
}

// The operator's Initialize on the start-up page, tapped until the machine initialises: the control
// appears at the page's next update after motion control is ready, and a tap before that meets the
// bare background. True once the machine is idle in local mode.
inline bool Initialise(PanelViewer& viewer, uint16_t statusPort) {
    const auto initialising = [&] {
        const int code = StatusCode(statusPort);
        return code == 2 || code == 7;
    };
    return Within(60s, [&] { return viewer.Tap(1.0, 5.0) && Within(2s, initialising); }) &&
           Within(150s, [&] { return StatusCode(statusPort) == 7; });
}

// The operator's Remote on the local page, tapped until the machine reports remote mode.
inline bool EnterRemoteMode(PanelViewer& viewer, uint16_t statusPort) {
    return Within(
        60s, [&] { return viewer.Tap(1.0, 0.0) && Within(2s, [&] { return StatusCode(statusPort) == 8; }); });
}

// Sets an environment variable for the programs started in the object's lifetime; the value before
// returns at its end.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (before_)
            setenv(name_, before_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

// A file that takes a program's standard output and error (sanitizer reports included): the
// descriptor to start it with, or -1.
inline int OutputFile(const fs::path& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The last `count` lines of such a file on the test's error output, each marked with `mark`.
inline void PrintEnd(const fs::path& path, size_t count, const char* mark) {
    std::ifstream in(path, std::ios::binary);
    std::deque<std::string> end;
    for (std::string line; std::getline(in, line);) {
        end.push_back(std::move(line));
        if (end.size() > count) end.pop_front();
    }
    for (const std::string& line : end) std::fprintf(stderr, "%s %s\n", mark, line.c_str());
}

}  // namespace program_run
