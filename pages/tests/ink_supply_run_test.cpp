// The pressure unit's calibration of KOAfw as model 8 on the simulated machine with its ink plant, run
// from the ink supply page through the remote panel: in the PMU test mode the start-up page opens the
// ink supply page; a service administrator (logged in through the access page) holds "Calibration" and
// types the instrument's 70 mbar on the keyboard. The point reaches the ink-supply board's EEPROM, and
// the next start of the program reads it back from the board.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pages/tests/web_run.h"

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

class InkSupplyRun : public WebRunTest {
  protected:
    // The machine, then KOAfw in the PMU test mode with the accounts; true once it asks for its
    // initialisation.
    bool StartInPmuTestMode() {
        std::vector<std::string> options = Options();
        options.push_back("-test_pmu");
        return Start(options);
    }

    // The operator's calibration: "Calibration" (x 5.0, y 5.95 of the page) held past its 3 seconds and
    // let go before the keyboard opens over it, once the line is under vacuum (the next whole screen);
    // then 7, 0 and Enter on the numeric keyboard. A whole screen that was the page's own (the start-up
    // page opens it once) takes the keys on empty places of the page and the operator tries again.
    bool Calibrate(PanelViewer& viewer) {
        const auto stored = [] {
            const std::optional<std::array<uint32_t, 4>> bank = StoredBank();
            return bank && (*bank)[2] == 70;
        };
        return Within(600s, [&] {
            const int screens = viewer.WholeScreens();
            if (!viewer.Press(5.0, 5.8)) return false;
            std::this_thread::sleep_for(4s);  // the press lasts longer than the hold the button asks for
            if (!viewer.Release(5.0, 5.8) || !Within(60s, [&] { return viewer.WholeScreens() > screens; }))
                return false;
            return viewer.Tap(2.0, 6.0) && viewer.Tap(2.5, 7.0) && viewer.Tap(5.0, 6.5) &&
                   Within(90s, stored);
        });
    }
};

TEST_F(InkSupplyRun, ACalibrationFromThePageReachesTheBoardsEepromAndTheNextStartReadsItBack) {
    ASSERT_TRUE(StartInPmuTestMode());
    ASSERT_EQ(Curl("/access_authenticate?level=4", kService).status, 200);
    {
        PanelViewer viewer(ports_->panel());
        ASSERT_TRUE(viewer.Ready());
        // The viewer's first picture, then (when it came first) the start-up page's switch to the page.
        ASSERT_TRUE(Within(60s, [&] { return viewer.WholeScreens() >= 1; }));
        Within(60s, [&] { return viewer.WholeScreens() >= 2; });
        ASSERT_TRUE(Calibrate(viewer));
    }
    // The board holds the raw reading under vacuum and the typed pressure, each with its complement.
    const std::array<uint32_t, 4> bank = StoredBank().value();
    EXPECT_EQ(bank[1], ~bank[0]);
    EXPECT_EQ(bank[3], ~uint32_t{70});
    // The plant's sensor reads 1000 at 0 mbar and 408 more per 100 mbar: 1285.6 at 70 mbar.
    EXPECT_NEAR(static_cast<double>(bank[0]), 1285.6, 2.0);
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
