// KOAfw on an X display (Xvfb): the program opens its main window with the panel and the start-up page,
// the test takes a screenshot of it, and the program closes its window and ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/program_run.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/ui/image.h"

// Last: Xlib defines macros with common names.
#include <X11/extensions/XTest.h>
#include "app/tests/virtual_display.h"
#include "oslayer/tests/test_paths.h"

namespace {

using namespace std::chrono_literals;

const std::string kProgram = koa_test::Built("KOAfw");
const std::string kFrameworkData = koa_test::SourcePath("frameworklib/data");

using namespace virtual_display;

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// What the start-up page shows where no control is: the boot picture of model 0 (the program's model
// when the command line names none), the skin's boot ground with the model's name plate at its top
// left. Where the plate is opaque it shows the plate, where it is clear the ground; nullopt at the
// plate's soft edges and letters, where the two blend.
class BootPicture {
  public:
    BootPicture()
        : ground_(os::loadImage(kFrameworkData + "/Skins/Default/BootGround.png")),
          plate_(os::loadImage(kFrameworkData + "/Skins/Default/BootGround-VQK.png")) {}

    bool Loaded() const { return ground_ && plate_; }

    std::optional<uint32_t> At(int x, int y) const {
        if (x >= plate_->width() || y >= plate_->height()) return ground_->pixel(x, y);
        const uint32_t plate = plate_->pixel(x, y);
        if (os::alphaOf(plate) == 255) return plate;
        if (os::alphaOf(plate) == 0) return ground_->pixel(x, y);
        return std::nullopt;
    }

  private:
    std::optional<os::Surface> ground_, plate_;
};

// KOAfw with the options on the display, in the working folder, with the framework's skins and fonts.
// KOAfw on the display of `x`, its ports moved into the range `ports` leases for as long as it runs, so
// that display runs beside other program runs never share a port.
std::optional<os::ChildProcess> StartOn(const VirtualDisplay& x, const WorkFolder& folder,
                                        std::vector<std::string> options,
                                        std::optional<program_run::ProgramPorts>& ports) {
    ports = program_run::ClaimWithHeadControllerPorts();
    EXPECT_TRUE(ports) << "no free port range";
    if (!ports) return std::nullopt;
    setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->offset()).c_str(), 1);
    setenv("KOA_LOCK_DIR", folder.path().c_str(), 1);
    setenv("DISPLAY", x.name().c_str(), 1);
    unsetenv("KOA_DISPLAY");
    options.insert(options.begin(), kProgram);
    options.push_back(program_run::FrameworkPathOption());
    std::error_code error;
    auto program = os::ChildProcess::start(options, error);
    unsetenv("DISPLAY");
    unsetenv("KOA_LOCK_DIR");
    unsetenv("KOA_NET_PORT_OFFSET");
    EXPECT_TRUE(program) << error.message();
    return program;
}

TEST(KOAfwDisplay, ShowsItsWindowUnderXvfbAndClosesOnSigterm) {
    WorkFolder folder("koafw_display");
    VirtualDisplay x;
    if (!x.display()) GTEST_SKIP() << "Xvfb could not be started";
    std::optional<program_run::ProgramPorts> ports;
    auto program = StartOn(x, folder, {"-window", "-no_auto"}, ports);
    ASSERT_TRUE(program);

    XSetErrorHandler(CountXError);
    const auto shown = WaitForShownWindow(x, "VQ Series", *program);
    ASSERT_TRUE(shown) << "no window titled VQ Series shows the UI";
    const os::Surface& shot = shown->second;
    EXPECT_EQ(shot.width(), 800);
    EXPECT_EQ(shot.height(), 600);
    ASSERT_TRUE(os::savePng(shot, std::filesystem::path(koa_test::BuildPath("koafw_window.png")), false));
    // The start-up page shows the model's boot picture; the Maintenance button (grid column 6, row 1),
    // the machine's progress line (column 0.5, row 9, five columns wide), the state badge (column 0.5,
    // row 3.65) and, once the machine waits for its initialisation, the Initialize button (column 1,
    // row 5) may show on it by the time the window does; while the machine starts, the panel draws
    // the heads' status grid into the bottom right corner (160 × 150 pixels).
    const BootPicture boot;
    ASSERT_TRUE(boot.Loaded());
    const auto onControl = [](int x0, int y) {
        return (x0 >= 100 && x0 < 210 && y >= 295 && y < 365) ||
               (x0 >= 45 && x0 < 555 && y >= 535 && y < 580) ||
               (x0 >= 595 && x0 < 700 && y >= 60 && y < 125) ||
               (x0 >= 50 && x0 < 120 && y >= 215 && y < 285) || (x0 >= 640 && y >= 450);
    };
    int differing = 0, compared = 0;
    for (int y = 0; y < std::min(600, shot.height()); y += 7)
        for (int x0 = 0; x0 < std::min(800, shot.width()); x0 += 7) {
            const std::optional<uint32_t> e = boot.At(x0, y);
            if (!e || onControl(x0, y)) continue;
            ++compared;
            differing += !Near(shot.pixel(x0, y), *e, 8);
        }
    EXPECT_GT(compared, 5000);
    EXPECT_EQ(differing, 0);

    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
    XSync(x.display(), False);
    EXPECT_FALSE(x.FindWindow("VQ Series"));
}

// The pixels of the whole screen (the root window).
os::Surface RootPixels(Display* display, int width, int height) {
    XSync(display, False);
    os::Surface shot(width, height);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image) return shot;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            shot.setPixel(x, y, uint32_t(XGetPixel(image, x, y) & 0xFFFFFF) | 0xFF000000u);
    XDestroyImage(image);
    return shot;
}

bool InHistory(const std::string& text) {
    std::ifstream in("events.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// Full screen on a 1280 × 1024 screen without a window manager: the window is as large as the screen
// and the 800 × 600 UI fills it (scaled by 1.6 to 1280 × 960, 32 rows above and below); a tap on the
// drawn Initialize button starts the initialisation. The probes take their expected colours from the
// skin's picture files: the boot picture the start-up page shows.
TEST(KOAfwDisplay, FullScreenWithoutAWindowManagerFillsTheScreenAndTakesTaps) {
    WorkFolder folder("koafw_fullscreen");
    VirtualDisplay x("1280x1024x24");
    if (!x.display()) GTEST_SKIP() << "Xvfb could not be started";
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x.display(), &event, &error, &major, &minor)) GTEST_SKIP() << "no XTEST";
    std::optional<program_run::ProgramPorts> ports;
    auto program = StartOn(x, folder, {"-no_ctrl", "-no_heads"}, ports);
    ASSERT_TRUE(program);

    const BootPicture boot;
    const auto button = os::loadImage(kFrameworkData + "/Skins/Default/Initialize.png");
    ASSERT_TRUE(boot.Loaded() && button);
    // UI point to screen point.
    const auto screen = [](int ux, int uy) { return std::pair{ux * 8 / 5, 32 + uy * 8 / 5}; };
    // The Initialize button (grid column 1, row 5 of the 8 × 10 grid: 99 × 59 cells, margins 4 and 5)
    // shows its white house at the middle of the top half.
    const int buttonX = 4 + 99, buttonY = 5 + 5 * 59;
    const auto [tapX, tapY] = screen(buttonX + 49, buttonY + 29);
    const auto [houseX, houseY] = screen(buttonX + button->width() / 2, buttonY + 20);
    os::Surface shot;
    bool drawn = false;
    for (int i = 0; i < 1500 && !drawn; ++i) {
        if (const std::optional<int> ended = program->wait(0ms))
            FAIL() << "the program ended with " << *ended;
        std::this_thread::sleep_for(100ms);
        shot = RootPixels(x.display(), 1280, 1024);
        drawn = Near(shot.pixel(houseX, houseY), 0xFFFFFFFFu, 40);
    }
    ASSERT_TRUE(os::savePng(shot, std::filesystem::path(koa_test::BuildPath("koafw_fullscreen.png")), false));
    ASSERT_TRUE(drawn) << "no Initialize button where the UI draws it";
    // The boot picture over the whole screen but the bands above and below the scaled UI: the plate at
    // the top left, the ground elsewhere.
    for (const auto& [ux, uy] : {std::pair{40, 30}, std::pair{780, 20}, std::pair{400, 300},
                                 std::pair{20, 580}, std::pair{780, 580}, std::pair{600, 150}}) {
        const auto [sx, sy] = screen(ux, uy);
        const std::optional<uint32_t> expected = boot.At(ux, uy);
        ASSERT_TRUE(expected) << ux << "," << uy;
        EXPECT_TRUE(Near(shot.pixel(sx, sy), *expected, 12)) << ux << "," << uy;
    }
    EXPECT_TRUE(Near(shot.pixel(640, 10), 0xFF000000u, 8));
    EXPECT_TRUE(Near(shot.pixel(640, 1015), 0xFF000000u, 8));

    XTestFakeMotionEvent(x.display(), -1, tapX, tapY, CurrentTime);
    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
    bool initialising = false;
    for (int i = 0; i < 1200 && !initialising; ++i) {
        std::this_thread::sleep_for(100ms);
        initialising = InHistory("Initializing");
    }
    EXPECT_TRUE(initialising);

    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
}

}  // namespace
