// The pressure unit's calibration of KOAfw as model 8 on the simulated machine with its ink plant, run
// from the ink supply page through the remote panel: in the PMU test mode the start-up page opens the
// ink supply page; a service administrator (logged in through the access page) holds "Calibration" and
// types the instrument's 70 mbar on the keyboard. The point reaches the ink-supply board's EEPROM; the
// page then shows the plant's meniscus on the new scale, read off the panel's pictures; and the next
// start of the program reads the point back from the board.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/page_reference.h"
#include "app/tests/web_run.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "pages/inkheads/ink_supply_page.h"
#include "pages/inkheads/pmu_calibration.h"

using namespace std::chrono_literals;

namespace {

using namespace web_run;

// The first four slots of the board's calibration bank as cansim prints them once stored.
std::optional<std::array<uint32_t, 4>> StoredBank() {
    std::optional<std::array<uint32_t, 4>> stored;
    for (const std::string& line : SimulatorLines()) {
        std::array<uint32_t, 4> slots{};
        if (std::sscanf(line.c_str(), "cansim: ktb184 9 stored bank 0: %x %x %x %x", &slots[0], &slots[1],
                        &slots[2], &slots[3]) == 4)
            stored = slots;
    }
    return stored;
}

// The numbers of the last log line that matches `pattern`.
std::vector<int> LastMatch(const std::regex& pattern) {
    std::vector<int> numbers;
    for (const std::string& line : Lines()) {
        std::smatch match;
        if (!std::regex_search(line, match, pattern)) continue;
        numbers.clear();
        for (size_t k = 1; k < match.size(); ++k) numbers.push_back(std::stoi(match[k]));
    }
    return numbers;
}

using State = printer::FakePrinter::State;

// The page's controls read off the panel: "Current P.", the meniscus sensor's field ("CKD fb"), the
// PMU status line and "Calibration".
constexpr int kMeniscusShown = 1196, kMeniscusSensor = 1269, kPmuStatus = 1278, kCalibration = 1279;
constexpr int kTanksHeight = 1102;  // "Motion.Carriage.InkTanksHeight", cm

// The plant's meniscus sensor: raw 1000 at 0 and 408 more per 10000 hundredths of mbar.
int PlantRaw(int hundredths) {
    return static_cast<int>(std::lround(1000 + hundredths * 408.0 / 10000.0));
}

// The meniscus the page shows (mbar) for a raw reading, on the calibration through (the atmospheric raw
// → 0) and (the raw under vacuum → the typed mbar × 100): the sensor's value negated, in mbar.
double ShownMeniscus(int raw, int vacuumRaw, int atmosphericRaw, int mbar) {
    const double gain = mbar * 100.0 / (vacuumRaw - atmosphericRaw);
    return -(gain * (raw - atmosphericRaw)) / 100;
}

// The pictures of the page with the meniscus fields near `exact` (mbar, the sensor's field; "Current P."
// adds the tanks' height): those that show it ("%.1f" within 0.06 of it: two when it lies on a rounding
// edge) and neighbours that do not.
struct MeniscusPictures {
    std::vector<os::Surface> shown, others;
};
MeniscusPictures DrawMeniscus(PageReference& page, double exact, double tanksHeight) {
    MeniscusPictures pictures;
    const double nearest = std::round(exact * 10) / 10;
    for (const double step : {-1.0, -0.3, -0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 1.0}) {
        const double value = nearest + step;
        os::Surface picture = page.Draw([&](State& s) {
            s.inkSupply.channels[0].meniscus = static_cast<float>(value + tanksHeight);
            s.meniscusScale = {.gain = 0, .offset = -value * 100};
        });
        (std::abs(value - exact) <= 0.06 ? pictures.shown : pictures.others).push_back(std::move(picture));
    }
    return pictures;
}

class InkSupplyRun : public WebRunTest {
  protected:
    // The machine with its command FIFO, then KOAfw in the PMU test mode with the accounts; true once it
    // asks for its initialisation.
    bool StartInPmuTestMode() {
        std::vector<std::string> options = Options();
        options.push_back("-test_pmu");
        return mkfifo("commands", 0600) == 0 && Start(options, {"--commands", "commands"});
    }
    // The ink supply page of model 8 drawn here as a service administrator sees it.
    static PageReference InkSupplyPage() {
        return PageReference(model::kVq3, InkSupplyPageName(), 4, [](State& s) {
            s.accessLevel = 4;
            s.inkSupply.active = true;
            s.pmu.present = true;
        });
    }
    // Whether the panel shows one of `pictures.shown` in every control of `ids`.
    static bool Shows(const PanelViewer& viewer, const PageReference& page, const MeniscusPictures& pictures,
                      std::initializer_list<int> ids) {
        const os::Surface screen = viewer.Screen();
        return std::all_of(ids.begin(), ids.end(), [&](int id) {
            return ShowsRather(screen, page.Place(id), pictures.shown, pictures.others);
        });
    }

    // The operator's calibration: "Calibration" (x 5.0, y 5.95 of the page) held until the hold it asks
    // for starts the run (the status line says so) and let go before the keyboard opens over it, once the
    // line is under vacuum (the next whole screen); then 7, 0 and Enter on the numeric keyboard. A whole
    // screen that was the page's own (the start-up page opens it once) takes the keys on empty places of
    // the page and the operator tries again.
    bool Calibrate(PanelViewer& viewer) {
        const auto stored = [] {
            const std::optional<std::array<uint32_t, 4>> bank = StoredBank();
            return bank && (*bank)[2] == 70;
        };
        PageReference page = InkSupplyPage();
        const auto status = [&](const char* text) {
            return page.Draw([&](State& s) { s.pmu.statusText = text; });
        };
        const std::vector<os::Surface> running = {status(PmuCalibrationRun::kStarted),
                                                  status(PmuCalibrationRun::kNegative)};
        const std::vector<os::Surface> idle = {status("")};
        const auto started = [&] {
            return ShowsRather(viewer.Screen(), page.Place(kPmuStatus), running, idle);
        };
        return Within(600s, [&] {
            const int screens = viewer.WholeScreens();
            if (!viewer.Press(5.0, 5.8)) return false;
            const bool held = Within(30s, started);
            if (!viewer.Release(5.0, 5.8) || !held ||
                !Within(60s, [&] { return viewer.WholeScreens() > screens; }))
                return false;
            return viewer.Tap(2.0, 6.0) && viewer.Tap(2.5, 7.0) && viewer.Tap(5.0, 6.5) &&
                   Within(90s, stored);
        });
    }
};

TEST_F(InkSupplyRun, ACalibrationReachesTheBoardScalesTheShownPressureAndIsReadBack) {
    ASSERT_TRUE(StartInPmuTestMode());
    ASSERT_EQ(Curl("/access_authenticate?level=4", kService).status, 200);
    std::array<uint32_t, 4> bank{};
    {
        PanelViewer viewer(ports_->panel(), true);
        ASSERT_TRUE(viewer.Ready());
        // The viewer's first picture, then (when it came first) the start-up page's switch to the page.
        ASSERT_TRUE(Within(60s, [&] { return viewer.WholeScreens() >= 1; }));
        Within(60s, [&] { return viewer.WholeScreens() >= 2; });
        ASSERT_TRUE(Calibrate(viewer));
        // The board holds the raw reading under vacuum and the typed pressure, each with its complement.
        bank = StoredBank().value();
        EXPECT_EQ(bank[1], ~bank[0]);
        EXPECT_EQ(bank[3], ~uint32_t{70});
        // The plant's sensor at 70 mbar: 1285.6.
        EXPECT_NEAR(static_cast<double>(bank[0]), 1285.6, 2.0);

        // The page as the program should draw it, with the parameters of its folder.
        PageReference page = InkSupplyPage();
        ASSERT_EQ(viewer.Screen().width(), page.Draw([](State&) {}).width());
        const double tanksHeight = ZRFparm::ById(kTanksHeight).Value();
        const int vacuumRaw = static_cast<int>(bank[0]), atmosphericRaw = PlantRaw(0);
        // The calibration's LED shows the board's point once the atmospheric reading is taken and the
        // scale set.
        const std::vector<os::Surface> fromBoard = {
            page.Draw([](State& s) { s.pmu.source = printer::PmuState::kEeprom; })};
        const std::vector<os::Surface> uncalibrated = {
            page.Draw([](State& s) { s.pmu.source = printer::PmuState::kNone; })};
        const bool ledShown = Within(120s, [&] {
            return ShowsRather(viewer.Screen(), page.Place(kCalibration), fromBoard, uncalibrated);
        });
        ASSERT_TRUE(ledShown);
        // A pump on the line holds the plant's meniscus at 50 mbar, then at 30: the page's pressure follows.
        for (const int hundredths : {5000, 3000}) {
            SCOPED_TRACE(hundredths);
            ASSERT_TRUE(SendToSimulator("meniscus 9 " + std::to_string(hundredths)));
            const double exact = ShownMeniscus(PlantRaw(hundredths), vacuumRaw, atmosphericRaw, 70);
            const MeniscusPictures held = DrawMeniscus(page, exact, tanksHeight);
            const auto follows = [&] { return Shows(viewer, page, held, {kMeniscusShown, kMeniscusSensor}); };
            EXPECT_TRUE(Within(60s, follows)) << "expected " << exact << " mbar";
        }
        os::savePng(viewer.Screen(), fs::path(koa_test::BuildPath("ink_supply_run_held.png")), false);
    }
    ASSERT_EQ(EndProgram(), std::optional<int>(0));

    // The next start (out of the test mode, which keeps no log file) reads the point back from the board
    // when it configures the unit, after the machine's start-up; a log pass later the line is on file.
    ASSERT_TRUE(Restart());
    ASSERT_TRUE(Within(180s, [] {
        return !LastMatch(std::regex("PMU calibration: DataSource=[A-Z]+ InputMbarValue=([0-9]+)")).empty();
    }));
    ASSERT_EQ(EndProgram(), std::optional<int>(0));
    const std::vector<int> readBack = LastMatch(
        std::regex("PMU calibration: DataSource=EEPROM InputMbarValue=([0-9]+), ReadRawValue=([0-9]+)"));
    ASSERT_EQ(readBack.size(), 2u);
    EXPECT_EQ(readBack[0], 70);
    EXPECT_EQ(readBack[1], static_cast<int>(bank[0]));
}

}  // namespace
