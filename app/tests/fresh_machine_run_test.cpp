// KOAfw on a fresh working folder of each simulated machine (only the machine's own files, as the run
// script first copies them), with its simulated head controllers and without machine control, operated
// through the remote panel: a media width typed on the media page is in the Default profile's file when
// the program ends and is what the page holds after the next start; a waveform installed from drive D:
// on the ink set page is offered in a channel's ink list and, chosen there, reaches the head controller;
// the installed heads page shows rows for the installed heads only, none for the heads history's spare
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"
#include "simulators/machines/vqk_machine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace web_run;

struct FreshMachine {
    const char* name;
    // Further options of the program: model 3's head controllers are boards on the machine's network,
    // which "-vh" makes programs of this PC as the other models have them; the gateway machine's folder
    // serves two models, so its option names the one run.
    std::vector<std::string> options;
    int controllers;  // the head controllers the model's layout uses
    // The model of the gateway machine (its devices behind gateway 1), 0 for a machine on the CAN bus.
    int gatewayModel = 0;
};

void PrintTo(const FreshMachine& machine, std::ostream* out) {
    *out << machine.name;
}

// The account the simulated machines' files bring (level 4).
constexpr Login kFolderService{"service", "service"};

constexpr int32_t kWaveformRequest = 18;  // its first words: the head, the waveform's length

// How many waveform downloads of `length` bytes the simulated controllers' journals ("journal-N") hold.
size_t WaveformsOfLength(int32_t length) {
    size_t found = 0;
    for (int controller = 1; controller <= 8; ++controller) {
        std::ifstream in("journal-" + std::to_string(controller));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            int32_t code = 0, head = 0, size = 0;
            if (words >> code >> head >> size && code == kWaveformRequest && size == length) ++found;
        }
    }
    return found;
}

// The media width the Default profile's file holds, as the data files' own reader reads it; empty
// while the file is missing or its check sum does not match.
std::string StoredWidth() {
    if (!fs::exists("Media/Default")) return {};
    data_script::Fields fields = data_script::Read("media", "Media/Default");
    return fields["0.Crc"] == "ok" ? fields["0.Width"] : std::string();
}

// The local page's Media, Settings and Info; the settings menu's ink set and back to the local page; the
// media page's width and back; the ink set page's first ink and "Install waveform"; a question box's Yes.
constexpr double kMedia[] = {7, 3.5, 1, 1}, kSettings[] = {0, 4.5, 1, 1}, kInfo[] = {0, 3.5, 1, 1};
constexpr double kInkSet[] = {0, 1, 1, 1}, kMenuBack[] = {0, 9, 1, 1};
constexpr double kWidth[] = {5, 1.25, 1, 0.75}, kMediaBack[] = {0, 9, 1, 1};
constexpr double kFirstInk[] = {1.5, 0.75, 3, 1}, kInstall[] = {1.5, 9.25, 2, 0.75};
constexpr double kYes[] = {4.28, 8.02};
// The info menu's installed heads (below the printed jobs, the environment and the firmware).
constexpr double kInstalledHeads[] = {0, 3, 1, 1};

class FreshMachineRun : public WebRunTest, public ::testing::WithParamInterface<FreshMachine> {
  protected:
    FreshMachineRun() : WebRunTest(GetParam().name) { writeAccounts_ = false; }

    void TearDown() override {
        if (viewer_ && HasFailure()) KeepScreen("failed");
        viewer_.reset();
        WebRunTest::TearDown();
        if (gateway_) gateway_->stop();
    }

    // The ports of the program and of the model's head controllers (each a thousand above the last).
    bool ClaimPorts() {
        std::vector<int> more = {80 - 9001};
        for (int c = 1; c < GetParam().controllers; ++c)
            for (const int port : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100})
                more.push_back(50000 + 1000 * c + port - 9001);
        ports_ = ClaimWithHeadControllerPorts(more);
        return ports_.has_value();
    }
    // The simulated machine: its devices on the CAN bus, or the gateway machine on its loopback address
    // with the gateway's ports moved as the program's are.
    bool StartSimulatedMachine() {
        if (GetParam().gatewayModel == 0) return StartMachine();
        sim::VqkMachineOptions options;
        options.model = GetParam().gatewayModel;
        options.gateway.host = "127.1.1.1";
        options.gateway.commandPort = static_cast<uint16_t>(kGatewayCommandPort + ports_->offset());
        options.gateway.eventPort = static_cast<uint16_t>(kGatewayCommandPort + 1 + ports_->offset());
        gateway_.emplace(options);
        return gateway_->start();
    }
    // KOAfw with the simulated head controllers (journalled), then the operator's Initialize; true once
    // the local page shows.
    bool StartProgramAndInitialise() {
        std::vector<std::string> options = GetParam().options;
        options.push_back("-no_ctrl");
        bool started = false;
        {
            const ScopedEnvironment journal("KOA_ZRHCSIM_JOURNAL", (folder_.path() / "journal").string());
            // The gateway machine's addresses are those of its network, here on loopback.
            const ScopedEnvironment loopback("KOA_NET_LOOPBACK", GetParam().gatewayModel ? "1" : "0");
            started = StartWithHeads(*ports_, options);
        }
        if (!started) return false;
        viewer_ = std::make_unique<PanelViewer>(ports_->panel(), true);
        return viewer_->Ready() && Initialise(*viewer_, ports_->status()) &&
               Within(60s, [&] { return LocalPageShown(); });
    }

    // Taps the control (x, y, w, h) until `done` holds: a tap before the control is shown meets
    // nothing and is repeated. No tap goes while a message box is over the page (the busy box
    // refuses it).
    template <typename Done>
    bool TapUntil(double x, double y, double w, double h, Done&& done) {
        return Within(90s, [&] {
            return NoMessageBox(*viewer_) && viewer_->TapControl(x, y, w, h) && Within(5s, done);
        });
    }
    // The popup list of a choice field `control` (x, y, w, h) with `items` items, opened and its item
    // `index` tapped, until `then` holds (it waits for the choice's effect, bounded). Each round goes by
    // what the screen shows, since on a loaded machine a list or a question may show after a round gave up
    // on it: a question (the choice's) is left to `then`, another box is waited out (the busy box closes
    // by itself), a list shown gets its item tapped, and the bare page a tap on the control. On failure
    // the message tells how far the rounds came and what the screen showed, kept as "list_failed".
    template <typename Then>
    ::testing::AssertionResult ChooseFromList(const double (&control)[4], int items, int index, Then&& then) {
        rounds_ = {};
        const auto round = [&] {
            const os::Surface screen = viewer_->Screen();
            if (QuestionShown(*viewer_, screen)) {
                ++rounds_.questions;
                return then();
            }
            if (MessageBoxShown(screen)) {
                ++rounds_.boxLooks;
                return false;
            }
            if (PopupListShown(*viewer_, screen, control[0], control[1], control[2], items))
                return TapPopupItem(control, items, index) && then();
            TapForList(control, items);
            return false;
        };
        if (Within(180s, round)) return ::testing::AssertionSuccess();
        KeepScreen("list_failed");
        return ::testing::AssertionFailure()
               << "the control tapped " << rounds_.controlTaps << " times (the list not shown after "
               << rounds_.unopened << "), the item " << rounds_.itemTaps << " times, a question seen "
               << rounds_.questions << " times, another box over the page at " << rounds_.boxLooks
               << " looks; at the end the screen shows " << Shown(control, items) << " (list_failed.png)"
               << (viewer_->Dropped() ? ", the panel dropped the viewer" : "")
               << "; the log's panel lines:" << PanelLines();
    }
    // Taps the control near its top edge, where the list's title stands once the list is open (a tap
    // there on a list that opened unseen closes it without a choice), and waits for the list or a box.
    void TapForList(const double (&control)[4], int items) {
        const auto [x, y, w, h] = control;
        ++rounds_.controlTaps;
        const bool answered =
            viewer_->TapControl(x, y, w, 0.3) && Within(10s, [&] {
                const os::Surface screen = viewer_->Screen();
                return MessageBoxShown(screen) || PopupListShown(*viewer_, screen, x, y, w, items);
            });
        if (!answered) ++rounds_.unopened;
    }
    // Taps item `index` of the list that `control` opened, in its rows' left part.
    bool TapPopupItem(const double (&control)[4], int items, int index) {
        const auto [left, top] =
            PopupListCorner(*viewer_, viewer_->Screen().height(), control[0], control[1], items);
        ++rounds_.itemTaps;
        return viewer_->TapAt({left + 20, top + index * kPopupRowHeight + kPopupRowHeight / 2});
    }
    // Yes in the question box, tapped once the box shows and again while it stays, until `done` holds.
    template <typename Done>
    bool AnswerYes(Done&& done) {
        return Within(30s, [&] {
            return done() || (QuestionShown(*viewer_, viewer_->Screen()) && viewer_->Tap(kYes[0], kYes[1]) &&
                              Within(10s, done));
        });
    }
    // What the screen shows, in words, for a failure's message.
    std::string Shown(const double (&control)[4], int items) const {
        const os::Surface screen = viewer_->Screen();
        if (QuestionShown(*viewer_, screen)) return "a question box";
        if (MessageBoxShown(screen)) return "a message box without Yes";
        if (PopupListShown(*viewer_, screen, control[0], control[1], control[2], items))
            return "the list open";
        if (InkSetShown()) return "the ink set page";
        if (LocalPageShown()) return "the local page";
        return MenuShown() ? "a menu" : "another picture";
    }
    // The log's lines of the remote panel, the waveforms and refused presses, each on a line of its own.
    static std::string PanelLines() {
        std::string told;
        for (const std::string& line : Lines())
            if (line.starts_with("Rpanel:") || line.find("aveform") != std::string::npos ||
                line.find("refused:") != std::string::npos)
                told += "\n  " + line;
        return told;
    }
    // How far ChooseFromList's rounds came.
    struct Rounds {
        int controlTaps = 0, unopened = 0, itemTaps = 0, questions = 0, boxLooks = 0;
    };
    Rounds rounds_;
    // Whether row `row` of the installed heads page's list (rows of 17 pixels from pixel 12, from column
    // 1.5 six columns wide) has text: points that differ much from the row's ground at its left end.
    bool HasText(const os::Surface& screen, int row) const {
        const int left = viewer_->Pixel(1.5, 0).first + 3, right = viewer_->Pixel(7.5, 0).first - 3;
        const int top = 12 + 17 * row + 3;
        const uint32_t ground = screen.pixel(left, top + 5);
        int marks = 0;
        for (int y = top; y < top + 11 && y < screen.height(); y += 2)
            for (int x = left; x < right && x < screen.width(); x += 2)
                if (ColourDistance(screen.pixel(x, y), ground) > 96) ++marks;
        return marks >= 8;
    }
    // How many rows of the installed heads' section have text.
    int HeadsListed(const os::Surface& screen) const {
        const std::optional<int> replaced = ReplacedTitle(screen);
        int listed = 0;
        for (int row = 2; replaced && row < *replaced; ++row) listed += HasText(screen, row) ? 1 : 0;
        return listed;
    }
    // The row of the replaced heads' title: the first after the installed heads' titles on their ground.
    std::optional<int> ReplacedTitle(const os::Surface& screen) const {
        const int left = viewer_->Pixel(1.5, 0).first + 3;
        const auto ground = [&](int row) { return screen.pixel(left, 12 + 17 * row + 8); };
        for (int row = 2; row < kHeadRows - 1; ++row)
            if (ColourDistance(ground(row), ground(0)) < 24 &&
                ColourDistance(ground(row + 1), ground(1)) < 24)
                return row;
        return std::nullopt;
    }
    static constexpr int kHeadRows = 34;

    // The numeric keyboard: its entry one white box across the middle of the top, where pages have fields
    // side by side, and its 0 and Enter keys; a message box is as white there.
    bool KeyboardShown() const {
        const os::Surface screen = viewer_->Screen();
        if (MessageBoxShown(screen)) return false;
        const auto [left, top] = viewer_->Pixel(2.9, 1.4);
        const auto [right, bottom] = viewer_->Pixel(4.7, 1.75);
        for (int y = top; y < bottom && y < screen.height(); y += 3)
            for (int x = left; x < right && x < screen.width(); x += 3)
                if (ColourDistance(screen.pixel(x, y), 0xFFFFFF) > 40) return false;
        return viewer_->Shows(screen, 2, 7, 2, 0.9) && viewer_->Shows(screen, 5, 6, 1, 1.9);
    }
    // The local page: its Info and Settings, and bare ground right of its status line (the start-up
    // page's ground is dark there).
    bool LocalPageShown() const {
        const os::Surface screen = viewer_->Screen();
        return !MessageBoxShown(screen) && viewer_->Shows(screen, kInfo[0], kInfo[1], kInfo[2], kInfo[3]) &&
               viewer_->Shows(screen, kSettings[0], kSettings[1], kSettings[2], kSettings[3]) &&
               !viewer_->Shows(screen, 3.8, 1.55, 1.2, 0.3);
    }
    // A menu's buttons down the left edge (settings or info), where the local page has none (a message
    // box's white covers them too).
    bool MenuShown() const {
        const os::Surface screen = viewer_->Screen();
        return viewer_->Shows(screen, 0, 1, 1, 1) && viewer_->Shows(screen, 0, 2, 1, 1) &&
               !MessageBoxShown(screen);
    }
    // The ink set page: its first ink and the drive's waveform offered, no box over them.
    bool InkSetShown() const {
        const os::Surface screen = viewer_->Screen();
        return viewer_->Shows(screen, 1.6, 1.35, 2.8, 0.3) &&  // the first ink's box, below its label
               viewer_->Shows(screen, kInstall[0], kInstall[1], kInstall[2], kInstall[3]) &&
               !MessageBoxShown(screen);
    }
    // The media page: its back button, no Info, no box.
    bool MediaPageShown() const {
        const os::Surface screen = viewer_->Screen();
        return !MessageBoxShown(screen) &&
               viewer_->Shows(screen, kMediaBack[0], kMediaBack[1], kMediaBack[2], kMediaBack[3]) &&
               !viewer_->Shows(screen, kInfo[0], kInfo[1], kInfo[2], kInfo[3]);
    }

    void KeepScreen(const std::string& name) {
        const fs::path folder = fs::path(koa_test::BuildPath("test-output")) / "fresh_machine_run";
        fs::create_directories(folder);
        os::savePng(viewer_->Screen(), folder / (std::string(GetParam().name) + "_" + name + ".png"), false);
    }

    static constexpr uint16_t kGatewayCommandPort = 50000;
    std::unique_ptr<PanelViewer> viewer_;
    std::optional<sim::VqkMachine> gateway_;
};

TEST_P(FreshMachineRun, MediaWaveformAndHeadsPagesWorkOnAFreshFolder) {
    // A waveform on the removable drive, shorter than the machine's own: its downloads are told apart by
    // their length.
    std::string pigment(160, '\0');
    for (size_t i = 0; i < pigment.size(); ++i) pigment[i] = static_cast<char>(i * 13 + 5);
    WorkFolder::Write("drive_d/Waveforms/Pigment.wf", pigment);
    ASSERT_TRUE(ClaimPorts());
    ASSERT_TRUE(StartSimulatedMachine());
    ASSERT_TRUE(StartProgramAndInitialise());

    // The media page's width, typed and kept by leaving the page, is in the Default profile's file when
    // the program has ended.
    ASSERT_TRUE(TapUntil(kMedia[0], kMedia[1], kMedia[2], kMedia[3], [&] { return MediaPageShown(); }));
    ASSERT_TRUE(TapUntil(kWidth[0], kWidth[1], kWidth[2], kWidth[3], [&] { return KeyboardShown(); }));
    ASSERT_TRUE(TypeNumber(*viewer_, "1234"));
    ASSERT_TRUE(TapUntil(kMediaBack[0], kMediaBack[1], kMediaBack[2], kMediaBack[3],
                         [] { return StoredWidth() == "1234"; }));
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(StoredWidth(), "1234");

    // Started again, the page holds it: leaving the page writes what it holds.
    ASSERT_TRUE(StartProgramAndInitialise());
    ASSERT_TRUE(TapUntil(kMedia[0], kMedia[1], kMedia[2], kMedia[3], [&] { return MediaPageShown(); }));
    const fs::file_time_type saved = fs::last_write_time("Media/Default");
    ASSERT_TRUE(TapUntil(kMediaBack[0], kMediaBack[1], kMediaBack[2], kMediaBack[3],
                         [&] { return fs::last_write_time("Media/Default") != saved; }));
    EXPECT_EQ(StoredWidth(), "1234");

    // The ink set page offers the drive's waveform; installed, it is in Inks/ as the drive has it.
    ASSERT_EQ(Curl("/access_authenticate?level=4", kFolderService).status, 200);
    ASSERT_TRUE(Within(60s, [&] { return LocalPageShown(); }));
    ASSERT_TRUE(
        TapUntil(kSettings[0], kSettings[1], kSettings[2], kSettings[3], [&] { return MenuShown(); }));
    ASSERT_TRUE(TapUntil(kInkSet[0], kInkSet[1], kInkSet[2], kInkSet[3], [&] { return InkSetShown(); }));
    ASSERT_TRUE(ChooseFromList(kInstall, 1, 0, [&] {
        return AnswerYes([&] { return WorkFolder::Read("Inks/Pigment.wf") == pigment; });
    })) << "the drive's waveform not installed";

    // Offered in the first channel's ink list ("Not set", then the files by name) and chosen there, it
    // reaches that channel's heads.
    ASSERT_EQ(WaveformsOfLength(160), 0u);
    ASSERT_TRUE(Within(60s, [&] { return InkSetShown(); }));
    EXPECT_TRUE(ChooseFromList(kFirstInk, 3, 1, [&] {
        return Within(30s, [] { return WaveformsOfLength(160) > 0; });
    })) << "the installed waveform never reached the heads";

    // The installed heads page: its titles, then a row for each head of the layout, then the replaced
    // heads, of which a fresh machine has none (the history's spare records are no heads).
    ASSERT_TRUE(
        TapUntil(kMenuBack[0], kMenuBack[1], kMenuBack[2], kMenuBack[3], [&] { return LocalPageShown(); }));
    ASSERT_TRUE(TapUntil(kInfo[0], kInfo[1], kInfo[2], kInfo[3], [&] { return MenuShown(); }));
    // Judged on the one picture that showed the rows, no box over them.
    os::Surface heads;
    ASSERT_TRUE(TapUntil(kInstalledHeads[0], kInstalledHeads[1], kInstalledHeads[2], kInstalledHeads[3], [&] {
        heads = viewer_->Screen();
        return !MessageBoxShown(heads) && HeadsListed(heads) > 0;
    }));
    KeepScreen("installed_heads");
    const std::optional<int> replaced = ReplacedTitle(heads);
    ASSERT_TRUE(replaced.has_value());
    for (int row = *replaced + 2; row < kHeadRows; ++row) EXPECT_FALSE(HasText(heads, row)) << "row " << row;
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(StoredValue("InkSet.par", "InkSet.Color1.InkWaveform"), "Pigment");
}

INSTANTIATE_TEST_SUITE_P(Machines, FreshMachineRun,
                         ::testing::Values(FreshMachine{"model3", {"-vh"}, 4}, FreshMachine{"model8", {}, 1},
                                           FreshMachine{"model10", {}, 1},
                                           FreshMachine{"vqk", {"-vqkR8"}, 1, 12}),
                         [](const ::testing::TestParamInfo<FreshMachine>& info) { return info.param.name; });

}  // namespace
