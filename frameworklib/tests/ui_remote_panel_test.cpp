// The remote panel: a viewer on loopback receives the screen record and the frames, and operates the
// panel with its event records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <turbojpeg.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/ui_dialog_fixture.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_rpanel.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

namespace {

TEST(RemotePanelRecords, LayoutOfTheRecords) {
    EXPECT_EQ(rpanel::ScreenRecord(800, 600),
              (rpanel::Record{0x01, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x03, 0x58, 0x02}));
    EXPECT_EQ(rpanel::FrameRecord(0x012345, -1, 2, 300, 4),
              (rpanel::Record{0x32, 0x45, 0x23, 0x01, 0xFF, 0xFF, 0x02, 0x00, 0x2C, 0x01, 0x04, 0x00}));
    const std::array<uint8_t, 8> press{0x01, 0x02, 0xAA, 0xBB, 0x10, 0x00, 0xFE, 0xFF};
    const auto event = rpanel::ParseEvent(press);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message, rpanel::kPress);
    EXPECT_EQ(event->x, 16);
    EXPECT_EQ(event->y, -2);
    for (const uint16_t message : {0x200, 0x203, 0x0000, 0xFFFF}) {
        const std::array<uint8_t, 8> other{uint8_t(message), uint8_t(message >> 8), 0, 0, 1, 0, 1, 0};
        EXPECT_FALSE(rpanel::ParseEvent(other)) << message;
    }
}

// The connection's event loop: presses and releases reach the window with their point inside the screen,
// other records are passed over, a receive time-out is waited out, and a record cut off ends the loop.
TEST(RemotePanelRecords, TheEventLoopHoldsPointsToTheScreenAndEndsWithTheConnection) {
    const auto record = [](uint16_t message, int16_t x, int16_t y) {
        return std::vector<uint8_t>{
            uint8_t(message), uint8_t(message >> 8),     0,          0,
            uint8_t(x),       uint8_t(uint16_t(x) >> 8), uint8_t(y), uint8_t(uint16_t(y) >> 8)};
    };
    std::vector<std::vector<uint8_t>> receives = {
        record(0x201, 10, 20),  record(0x200, 1, 1),          {},
        record(0x202, -5, 900), record(0x201, 32767, -32768), {0x01, 0x02, 0x00}};
    size_t next = 0;
    const auto receive = [&](void* buffer, uint32_t length) {
        if (next == receives.size()) return -1;
        const std::vector<uint8_t>& bytes = receives[next++];
        if (bytes.empty()) return 0;  // the receive time-out
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), length), static_cast<uint8_t*>(buffer));
        return static_cast<int>(bytes.size());
    };
    std::vector<std::array<int, 3>> posted;
    rpanel::ReadEvents(receive, 800, 600, [&](const rpanel::Event& e) {
        posted.push_back({e.message, e.x, e.y});
    });
    EXPECT_EQ(posted, (std::vector<std::array<int, 3>>{{0x201, 10, 20}, {0x202, 0, 599}, {0x201, 799, 0}}));
    EXPECT_EQ(next, receives.size());
}

// How a test viewer reads: the receive buffer it asks for before connecting (0: the system's), and at
// most `piece` bytes per receive (0: as much as there is).
struct Reading {
    int receiveBuffer = 0;
    size_t piece = 0;
};

// A viewer written from the wire format: blocking reads of whole records.
class TestViewer {
  public:
    explicit TestViewer(uint16_t port, const Reading& reading = {}) : reading_(reading) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (reading.receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &reading.receiveBuffer, sizeof reading.receiveBuffer);
        sockaddr_in a = net_test::loopback(port);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TestViewer() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Read(uint8_t* out, size_t count) {
        while (count > 0) {
            const size_t want = reading_.piece > 0 ? std::min(count, reading_.piece) : count;
            const ssize_t n = ::recv(fd_, out, want, 0);
            if (n <= 0) return false;
            out += n;
            count -= size_t(n);
        }
        return true;
    }
    // The screen record, which every connection starts with.
    bool ReadScreen() {
        std::array<uint8_t, 12> screen{};
        return Read(screen.data(), screen.size()) && screen[0] == rpanel::kScreenKind;
    }
    void Send(uint16_t message, int16_t x, int16_t y) {
        const uint8_t record[8] = {
            uint8_t(message), uint8_t(message >> 8),     0,          0,
            uint8_t(x),       uint8_t(uint16_t(x) >> 8), uint8_t(y), uint8_t(uint16_t(y) >> 8)};
        ::send(fd_, record, sizeof record, MSG_NOSIGNAL);
    }
    struct Frame {
        int x = 0, y = 0, w = 0, h = 0;
        int jpegWidth = 0, jpegHeight = 0;  // from the image's frame header
        bool ok = false;
        std::vector<uint8_t> jpeg;
    };
    Frame NextFrame() {
        Frame f;
        uint8_t header[12];
        if (!Read(header, sizeof header) || header[0] != 0x32) return f;
        const size_t length = header[1] | header[2] << 8 | header[3] << 16;
        const auto i16 = [&header](int at) {
            return int(int16_t(uint16_t(header[at] | header[at + 1] << 8)));
        };
        f.x = i16(4), f.y = i16(6), f.w = i16(8), f.h = i16(10);
        std::vector<uint8_t> jpeg(length);
        if (!Read(jpeg.data(), length)) return f;
        // The baseline frame header: FF C0, length, precision, height, width (big-endian).
        for (size_t i = 2; i + 8 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                f.jpegHeight = jpeg[i + 5] << 8 | jpeg[i + 6];
                f.jpegWidth = jpeg[i + 7] << 8 | jpeg[i + 8];
                break;
            }
        f.ok = jpeg.size() > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
        f.jpeg = std::move(jpeg);
        return f;
    }

  private:
    Reading reading_;
    int fd_ = -1;
};

class RemotePanelTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        port = net_test::freePort();
        // The designed port 9201 reaches the free one through the network override.
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(port) - 9201).c_str(), 1);
        panel.StartRemotePanel(1);
        unsetenv("KOA_NET_PORT_OFFSET");
        ASSERT_NE(panel.RemotePanel(), nullptr);
    }
    // Runs the panel's loop on this thread while `client` runs; the client's end ends the loop.
    void RunWith(std::function<void()> client) {
        std::thread viewer([this, client = std::move(client)] {
            client();
            panel.EndModalLoop(0);
        });
        panel.RunModalLoop();
        viewer.join();
    }
    uint16_t port = 0;
};

TEST_F(RemotePanelTest, FramesAreClippedToTheScreenAndPressesReachTheTopWindow) {
    // Command n paints rectangle n - 1.
    const os::Rect painted[] = {
        {-10, 0, 50, 20}, {780, 10, 100, 10}, {800, 0, 10, 10}, {0, -5, 10, 10}, {100, 100, 10, 10}};
    panel.onEvent = [this, &painted](int id, int) {
        if (id >= 1 && id <= 5) {
            const os::Rect& r = painted[id - 1];
            panel.UpdateScreen(r.x, r.y, r.w, r.h);
        }
    };
    ZRFwidget* button = panel.Widget(77);
    button->Create(&panel, 4096 + 300, 4096 + 300, 4096 + 100, 4096 + 50, "Go", "", 77, "go", kKindButton,
                   nullptr);
    button->visible = true;
    panel.AddLiveWidget(button);
    std::vector<TestViewer::Frame> frames;
    std::array<uint8_t, 12> screen{};
    RunWith([&] {
        TestViewer viewer(port);
        if (!viewer.Read(screen.data(), screen.size())) return;
        frames.push_back(viewer.NextFrame());  // the whole screen
        for (int id = 1; id <= 5; ++id)
            os::ui::mainPanelQueue().post({os::ui::UiCommandMessage, uint64_t(id), 0, nullptr});
        for (int i = 0; i < 4; ++i) frames.push_back(viewer.NextFrame());
        viewer.Send(0x200, 350, 325);  // a move: read and ignored
        viewer.Send(rpanel::kPress, 350, 325);
        frames.push_back(viewer.NextFrame());  // the pressed button
        viewer.Send(rpanel::kRelease, 350, 325);
        frames.push_back(viewer.NextFrame());
    });
    EXPECT_EQ(screen, (std::array<uint8_t, 12>{0x01, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x03, 0x58, 0x02}));
    struct Expected {
        int x, y, w, h;
    };
    const Expected expected[] = {{0, 0, 800, 600},   {0, 0, 40, 20},      {780, 10, 20, 10},  {0, 0, 10, 5},
                                 {100, 100, 10, 10}, {300, 300, 100, 50}, {300, 300, 100, 50}};
    ASSERT_EQ(frames.size(), std::size(expected));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = frames[i];
        EXPECT_TRUE(f.ok);
        EXPECT_EQ((std::array<int, 4>{f.x, f.y, f.w, f.h}),
                  (std::array<int, 4>{expected[i].x, expected[i].y, expected[i].w, expected[i].h}));
        EXPECT_EQ(f.jpegWidth, f.w);
        EXPECT_EQ(f.jpegHeight, f.h);
    }
    EXPECT_NE(std::find(panel.events.begin(), panel.events.end(), 77), panel.events.end());
}

// The image of a frame shows the rectangle's own pixels, also from a work bitmap wider and higher than
// the screen: decoded by the JPEG library's decoder, every pixel is near the colour painted there.
TEST(RemotePanelFrames, TheImageShowsThePixelsOfTheRectangle) {
    ZRFrpanel listener(800, 600);
    ASSERT_TRUE(listener.Listen("Rpanel", 0, false, true));
    TestViewer viewer(listener.LocalPort());
    std::array<uint8_t, 12> screen{};
    ASSERT_TRUE(viewer.Read(screen.data(), screen.size()));
    // Whether a viewer is active is asked under the viewer lock, as the window asks it.
    const auto connected = [&listener] {
        std::lock_guard lock(listener.Lock());
        return listener.ViewerConnected();
    };
    for (int i = 0; i < 2000 && !connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    os::Surface work(1000, 700);
    work.fill(os::argb(255, 0, 0, 255));
    for (int y = 500; y < 700; ++y)
        for (int x = 700; x < 1000; ++x) work.setPixel(x, y, os::argb(255, 255, 0, 0));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) work.setPixel(x, y, os::argb(255, 0, 255, 0));
    struct Case {
        os::Rect rect;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {{{700, 500, 300, 200}, {255, 0, 0}}, {{0, 0, 40, 40}, {0, 255, 0}}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(listener.Lock());
            ASSERT_TRUE(listener.ViewerConnected());
            listener.SendFrame(work, c.rect);
        }
        const TestViewer::Frame f = viewer.NextFrame();
        ASSERT_TRUE(f.ok);
        const os::Rect clipped = c.rect.intersect({0, 0, 800, 600});
        EXPECT_EQ((std::array<int, 4>{f.x, f.y, f.w, f.h}),
                  (std::array<int, 4>{clipped.x, clipped.y, clipped.w, clipped.h}));
        tjhandle decoder = tjInitDecompress();
        std::vector<uint8_t> rgb(size_t(f.w) * size_t(f.h) * 3);
        ASSERT_EQ(tjDecompress2(decoder, f.jpeg.data(), f.jpeg.size(), rgb.data(), f.w, 0, f.h, TJPF_RGB, 0),
                  0);
        tjDestroy(decoder);
        int far = 0;
        for (size_t p = 0; p < rgb.size(); p += 3)
            for (size_t k = 0; k < 3; ++k) far += std::abs(int(rgb[p + k]) - c.rgb[k]) > 24;
        EXPECT_EQ(far, 0) << "frame at " << f.x << "," << f.y;
    }
    listener.StopListening();
}

// Whether a viewer is active, asked under the viewer lock as the window asks it.
bool ViewerActive(ZRFrpanel& listener) {
    std::lock_guard lock(listener.Lock());
    return listener.ViewerConnected();
}

// Hands a rectangle to the panel as the window does: under the viewer lock, when a viewer is active.
bool Paint(ZRFrpanel& listener, const os::Surface& work, const os::Rect& rect) {
    std::lock_guard lock(listener.Lock());
    if (!listener.ViewerConnected()) return false;
    listener.SendFrame(work, rect);
    return true;
}

// Pixels without a pattern, which the encoder hardly shrinks: frames larger than the sockets hold.
void PaintNoise(os::Surface& work, const os::Rect& rect, uint32_t& seed) {
    const os::Rect area = rect.intersect(work.bounds());
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            work.setPixel(x, y, os::argb(255, uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
        }
}

// The rectangle as the JPEG library compresses it with the panel's settings (4:4:4, quality 90, the
// fast DCT).
std::vector<uint8_t> DirectJpeg(const os::Surface& work, const os::Rect& rect) {
    tjhandle encoder = tjInitCompress();
    std::vector<uint8_t> jpeg(tjBufSize(rect.w, rect.h, TJSAMP_444));
    unsigned char* out = jpeg.data();
    unsigned long length = jpeg.size();
    const auto* source = reinterpret_cast<const unsigned char*>(work.row(rect.y) + rect.x);
    const int result = tjCompress2(encoder, source, rect.w, work.width() * 4, rect.h, TJPF_BGRX, &out,
                                   &length, TJSAMP_444, 90, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    tjDestroy(encoder);
    jpeg.resize(result == 0 ? length : 0);
    return jpeg;
}

// Each frame's record and image arrive whole, in the order painted, byte for byte what the JPEG library
// makes of the rectangle, however the viewer reads: at once, or in small pieces through a small buffer,
// so that every frame's send is taken by the socket in many parts.
TEST(RemotePanelFrames, FramesArriveWholeInOrderAsTheEncoderMakesThem) {
    struct Case {
        const char* what;
        Reading reading;
    };
    const Case cases[] = {{"a viewer that reads at once", {}},
                          {"a viewer that reads small pieces through a small buffer", {4096, 509}}};
    const os::Rect painted[] = {{0, 0, 800, 600},     {100, 50, 240, 160}, {-20, 10, 200, 100},
                                {700, 520, 200, 150}, {400, 300, 16, 16},  {120, 70, 240, 160},
                                {0, 590, 800, 20},    {560, 0, 240, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRFrpanel listener(800, 600);
        ASSERT_TRUE(listener.Listen("Rpanel", 0, false, true));
        TestViewer viewer(listener.LocalPort(), c.reading);
        ASSERT_TRUE(viewer.ReadScreen());
        ASSERT_TRUE(net_test::waitFor([&] { return ViewerActive(listener); }));
        std::vector<TestViewer::Frame> frames;
        std::thread reader([&] {
            for (size_t i = 0; i < std::size(painted); ++i) {
                frames.push_back(viewer.NextFrame());
                if (!frames.back().ok) return;
            }
        });
        os::Surface work(800, 600);
        work.fill(os::argb(255, 40, 80, 120));
        uint32_t seed = 7;
        std::vector<std::vector<uint8_t>> expected;
        for (const os::Rect& r : painted) {
            if (r.w < 800) PaintNoise(work, r, seed);
            expected.push_back(DirectJpeg(work, r.intersect({0, 0, 800, 600})));
            EXPECT_TRUE(Paint(listener, work, r));
        }
        reader.join();
        listener.StopListening();
        ASSERT_EQ(frames.size(), std::size(painted));
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const os::Rect clipped = painted[i].intersect({0, 0, 800, 600});
            EXPECT_EQ((std::array<int, 4>{frames[i].x, frames[i].y, frames[i].w, frames[i].h}),
                      (std::array<int, 4>{clipped.x, clipped.y, clipped.w, clipped.h}));
            ASSERT_FALSE(expected[i].empty());
            EXPECT_TRUE(frames[i].jpeg == expected[i])
                << frames[i].jpeg.size() << " bytes, not the encoder's " << expected[i].size();
        }
        EXPECT_EQ(listener.FramesSent(), std::size(painted));
    }
}

// A viewer that stops reading (a send runs out of its time-out) or goes away in the middle of a frame
// is given up once: the painter goes on, and the next viewer gets its frames.
TEST(RemotePanelFrames, AFailedViewerIsGivenUpOnceAndTheNextOneIsServed) {
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the viewer closes in the middle of a frame" : "the viewer stops reading");
        ZRFrpanel listener(800, 600);
        ASSERT_TRUE(listener.Listen("Rpanel", 0, false, true));
        const uint32_t mark = GetLog()->Posted();
        os::Surface work(800, 600);
        uint32_t seed = 3;
        const os::Rect noisy{0, 0, 240, 160};
        PaintNoise(work, noisy, seed);
        {
            TestViewer first(listener.LocalPort(), {4096});
            ASSERT_TRUE(first.ReadScreen());
            ASSERT_TRUE(net_test::waitFor([&] { return ViewerActive(listener); }));
            int painted = 0;
            if (leaves) {
                std::thread closer([&] {
                    std::array<uint8_t, 100> part{};
                    first.Read(part.data(), part.size());
                    first.Close();
                });
                painted += Paint(listener, work, noisy);
                closer.join();
            }
            while (painted < 1000 && Paint(listener, work, noisy)) ++painted;
            EXPECT_LT(painted, 1000) << "the panel kept the viewer";
        }
        TestViewer second(listener.LocalPort());
        ASSERT_TRUE(second.ReadScreen());
        ASSERT_TRUE(net_test::waitFor([&] { return ViewerActive(listener); }));
        const os::Rect rect{300, 200, 100, 80};
        ASSERT_TRUE(Paint(listener, work, rect));
        const TestViewer::Frame f = second.NextFrame();
        EXPECT_EQ((std::array<int, 4>{f.x, f.y, f.w, f.h}), (std::array<int, 4>{300, 200, 100, 80}));
        EXPECT_TRUE(f.jpeg == DirectJpeg(work, rect));
        listener.StopListening();
        const auto lines = net_test::logLinesSince(mark, listener.logSource);
        const int deactivated = net_test::countLines(lines, "write failed, panel deactivated");
        // Going away is seen by the receive or by a send, whichever comes first.
        if (leaves) {
            EXPECT_LE(deactivated, 1);
        } else {
            EXPECT_EQ(deactivated, 1);
        }
        EXPECT_EQ(net_test::countLines(lines, "Disconnected"), deactivated);
        EXPECT_EQ(net_test::countLines(lines, "connection closed"), 2);
    }
}

// A compressor that fails: the frame is skipped and nothing reaches the viewer.
class FailingRemotePanel : public ZRFrpanel {
  public:
    using ZRFrpanel::ZRFrpanel;
    bool fail = false;

  protected:
    unsigned long Compress(const os::Surface& work, const os::Rect& rect, const uint8_t*& image) override {
        return fail ? 0 : ZRFrpanel::Compress(work, rect, image);
    }
};

TEST_F(RemotePanelTest, AFailedCompressionSkipsTheFrame) {
    FailingRemotePanel remote(kWidth, kHeight);
    const uint16_t ownPort = net_test::freePort();
    ASSERT_TRUE(remote.Listen("Rpanel", ownPort, false, true));
    panel.remotePanel = &remote;
    panel.onEvent = [this, &remote](int id, int) {
        {
            std::lock_guard lock(remote.Lock());
            remote.fail = id == 1;
        }
        panel.UpdateScreen(id * 10, 0, 10, 10);
    };
    std::vector<TestViewer::Frame> frames;
    RunWith([&] {
        TestViewer viewer(ownPort);
        std::array<uint8_t, 12> screen{};
        if (!viewer.Read(screen.data(), screen.size())) return;
        frames.push_back(viewer.NextFrame());
        os::ui::mainPanelQueue().post({os::ui::UiCommandMessage, 1, 0, nullptr});
        os::ui::mainPanelQueue().post({os::ui::UiCommandMessage, 2, 0, nullptr});
        frames.push_back(viewer.NextFrame());
    });
    panel.remotePanel = panel.RemotePanel();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].x, 20) << "the failed frame of x 10 was not sent";
    EXPECT_TRUE(frames[1].ok);
    EXPECT_EQ(remote.FramesSkipped(), 1u);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An input field bound to a parameter and a button above the logged-out user's level.
class OperatedPage : public ZRFpage {
  public:
    void BuildControls(ZRFpage* target) override {
        if (target != this) return;
        ClearControls();
        AddControls(1, 0, 0, 1, 1, 2, 1, nullptr, int32_t(kKindInput | UI_FONT_BIG), 300, "speed", {"Speed"});
        AddControls(1, 0, 0, 4, 1, 2, 1, nullptr, int32_t(kKindButton | (1u << 21)), 301, "service",
                    {"Service"});
    }
};

TEST_F(RemotePanelTest, AViewerTypesAValueOnTheKeyboardAndAProtectedButtonAsksForALogin) {
    int32_t speed = 0;
    ZRFparm speedParameter("Feed.Speed", -100, 10, 1000, &speed, 300, "%d");
    OperatedPage page;
    ASSERT_TRUE(ZRFpage::Register(&page, "OperatedPage"));
    panel.ShowPage("OperatedPage");
    // Grid cells of 99 × 59 with margins (4, 5): the field covers cells (1, 1) and (2, 1), the button
    // (4, 1) and (5, 1). The numeric keys: four columns from x = 202, grid rows from the top; Esc of
    // the full block: 1.5 keys of 57 pixels at the start of grid row 3.
    const auto key = [](int column, int row) {
        return std::vector<std::string>{"click", std::to_string(202 + column * 99 + 49),
                                        std::to_string(5 + row * 59 + 29)};
    };
    std::vector<std::string> argv{"/usr/bin/python3",
                                  koa_test::SourcePath("frameworklib/tests/data/remote_panel_client.py"),
                                  std::to_string(port),
                                  "full",
                                  "ignored",
                                  "202",
                                  "93",
                                  "click",
                                  "202",
                                  "93",
                                  "changed"};
    for (const auto& k : {key(0, 4), key(1, 4), key(2, 4), key(3, 6)})
        argv.insert(argv.end(), k.begin(), k.end());
    for (const char* s : {"changed", "click", "499", "93", "changed", "click", "43", "211", "changed"})
        argv.push_back(s);
    const std::string output = "client.txt";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const uint32_t from = GetLog()->Posted();
    std::optional<int> status;
    RunWith([&] {
        std::error_code error;
        auto child = os::ChildProcess::start(argv, error, {}, os::ChildStdio{-1, out});
        // Every step waits for the panel's next whole-screen frame, which a loaded machine under
        // ThreadSanitizer sends slowly; the bound only catches a hung viewer.
        if (child) status = child->wait(std::chrono::seconds(240));
        if (child && !status) child->kill();
    });
    ::close(out);
    ASSERT_EQ(status, 0) << ReadAll(output);
    EXPECT_EQ(speed, 123);
    const auto logged = LoggedSince(from);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Feed.Speed changed from 10 to 123"), logged.end());
    EXPECT_EQ(panel.logins, 1);
    panel.ActivatePage(nullptr);
}

}  // namespace
