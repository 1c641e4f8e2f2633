// The heads pages of KOAfw against the simulated head controllers (zrhcsim, whose journal keeps every
// request with its arguments), operated through the remote panel with machine control off. The run is
// model 12, whose parameters menu has the heads voltages, with the model 8 machine's inks and
// waveforms, two colours of two heads each, all on the first controller (ports 11 to 14: heads 0 to 3).
// The operator switches the heads' power on and off on the heads diagnostics page, downloads the
// waveforms with "Pulses" on the heads layout page, sets a head's voltage offset on the heads voltages
// page (a press on another head's voltage while that edit waits for the stopped controller is refused in
// the busy box, and taken once the executor is free), and backs the logs up to drive D: on the logs page.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace web_run;

// A request as the simulated controller's journal keeps it.
struct Request {
    int controller = 0;
    std::vector<int32_t> words;  // the code, then its seven argument words
};

// The requests of every controller's journal ("journal-N") with this code.
std::vector<Request> Requests(int32_t code) {
    std::vector<Request> found;
    for (int controller = 1; controller <= 8; ++controller) {
        std::ifstream in("journal-" + std::to_string(controller));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("pid ")) continue;
            std::istringstream fields(line);
            Request request{controller, {}};
            for (int32_t word = 0; fields >> word;) request.words.push_back(word);
            if (request.words.size() == 8 && request.words[0] == code) found.push_back(request);
        }
    }
    return found;
}

// Whether a request with this code and these first arguments came, to any controller.
bool Sent(int32_t code, std::vector<int32_t> arguments) {
    const std::vector<Request> requests = Requests(code);
    return std::any_of(requests.begin(), requests.end(), [&](const Request& r) {
        return std::equal(arguments.begin(), arguments.end(), r.words.begin() + 1);
    });
}

// The process id of controller N as its journal's last start line ("pid P options") has it; 0 when none.
pid_t ControllerPid(int controller) {
    std::ifstream in("journal-" + std::to_string(controller));
    pid_t pid = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("pid ")) pid = static_cast<pid_t>(std::atol(line.c_str() + 4));
    return pid;
}

// Stops a process for its lifetime: it goes on however the scope is left.
class StoppedProcess {
  public:
    explicit StoppedProcess(pid_t pid) : pid_(pid > 0 && kill(pid, SIGSTOP) == 0 ? pid : 0) {}
    ~StoppedProcess() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool Stopped() const { return pid_ > 0; }

  private:
    const pid_t pid_;
};

// Command codes of the head controllers.
constexpr int32_t kWaveform = 18, kVoltageOffset = 27, kEncoderMonitor = 41, kHeadsEnable = 47;

class HeadsRun : public web_run::WebRunTest {
  protected:
    void TearDown() override {
        if (viewer_ && HasFailure()) SaveScreen("heads_run_failed");
        viewer_.reset();
        WebRunTest::TearDown();
    }

    // KOAfw as model 12 with the simulated controllers, without machine control and with the accounts
    // of web_run, then the operator's Initialize; true once the machine is idle in local mode.
    bool Start() {
        ports_ = ClaimWithHeadControllerPorts({80 - 9001});
        if (!ports_) return false;
        web_run::WriteAccounts();
        bool started = false;
        {
            const ScopedEnvironment journal("KOA_ZRHCSIM_JOURNAL", (folder_.path() / "journal").string());
            started = StartWithHeads(*ports_, {"-no_ctrl", "-vqkR8"});
        }
        if (!started) return false;
        viewer_ = std::make_unique<PanelViewer>(ports_->panel(), true);
        return viewer_->Ready() && Initialise(*viewer_, ports_->status());
    }

    // Taps the control at (column, row) until the screen is drawn anew as a whole (a page or a window
    // shown) with no message box. A tap that the busy panel refused is no such drawing: its box, and the
    // page as it was once the box has closed by itself, are drawn as a whole too.
    bool Open(double column, double row) {
        return Within(60s, [&] {
            if (!NoMessageBox(*viewer_, 60s)) return false;
            const int screens = viewer_->WholeScreens(), boxes = viewer_->BoxesShown();
            return viewer_->Tap(column, row) &&
                   Within(5s,
                          [&] {
                              return viewer_->WholeScreens() > screens && !MessageBoxShown(viewer_->Screen());
                          }) &&
                   viewer_->BoxesShown() == boxes;
        });
    }
    // Taps the control at (column, row) until `done` holds: a tap before the control is shown meets
    // nothing and is repeated. No tap goes while a message box is over the page (the busy box refuses
    // it).
    template <typename Done>
    bool TapUntil(double column, double row, Done&& done) {
        return Within(
            60s, [&] { return NoMessageBox(*viewer_) && viewer_->Tap(column, row) && Within(5s, done); });
    }
    // On the numeric keyboard (its block of four columns in the middle of the screen): all clear, the
    // text, Enter.
    bool Type(const std::string& text) {
        struct Key {
            char ch;
            double column, row;
        };
        constexpr Key kKeys[] = {{'1', 2, 4}, {'2', 3, 4},   {'3', 4, 4}, {'4', 2, 5},
                                 {'5', 3, 5}, {'6', 4, 5},   {'7', 2, 6}, {'8', 3, 6},
                                 {'9', 4, 6}, {'0', 2.5, 7}, {'-', 5, 4}, {'.', 4, 7}};
        if (!viewer_->Tap(4, 3)) return false;  // AC
        for (const char ch : text) {
            const Key* key =
                std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& k) { return k.ch == ch; });
            if (key == std::end(kKeys) || !viewer_->Tap(key->column, key->row)) return false;
        }
        return viewer_->Tap(5, 6.5);  // Enter
    }
    // The numeric keyboard's keys, drawn where the heads voltages page has nothing (and a message box, such
    // as the busy box, is as light).
    bool KeyboardShown() const {
        const os::Surface screen = viewer_->Screen();
        return viewer_->Shows(screen, 3, 3, 3, 5) && !MessageBoxShown(screen);
    }
    void SaveScreen(const std::string& name) {
        os::savePng(viewer_->Screen(), fs::path(koa_test::BuildPath()) / (name + ".png"), false);
    }

    std::unique_ptr<PanelViewer> viewer_;
};

// The local page's "Parameters", then the parameters menu's entries (one a row from the top).
constexpr double kParametersRow = 5.5;
constexpr double kHeadsDiagnosticsRow = 1, kHeadsLayoutRow = 3, kHeadsVoltagesRow = 5, kLogsRow = 8;

TEST_F(HeadsRun, TheHeadsPagesCommandTheSimulatedControllersAndTheLogsGoToDriveD) {
    // Two colours of two heads on controller 1; the heads' power switch offered ("Status.HeadsPower"
    // not -1), the boards powered; the order number and installation date of the machine's record.
    WorkFolder::Write("HeadsLayout.par",
                      "HeadsLayout.NumberOfColors=2\r\nHeadsLayout.HeadsPerColor=2\r\n"
                      "HeadsLayout.Color1Row1.Port=11\r\nHeadsLayout.Color1Row2.Port=12\r\n"
                      "HeadsLayout.Color2Row1.Port=13\r\nHeadsLayout.Color2Row2.Port=14\r\n");
    WorkFolder::Write("Status.par", "Status.BoardsPower=1\r\nStatus.HeadsPower=0\r\n");
    data_script::Make("info-order", "info.dat");
    fs::create_directories("drive_d");
    ASSERT_TRUE(Start());

    // Heads diagnostics, from the local page: the controllers report their encoders while it is shown.
    ASSERT_TRUE(Within(120s, [&] {
        return viewer_->Tap(0, kParametersRow) && viewer_->Tap(0, kHeadsDiagnosticsRow) &&
               Within(5s, [] { return Sent(kEncoderMonitor, {1000}); });
    }));
    // "Heads Power" held past its hold time switches the heads on, a short press off; held again, on.
    const auto enables = [](int32_t flag) {
        const std::vector<Request> all = Requests(kHeadsEnable);
        return std::count_if(all.begin(), all.end(), [&](const Request& r) { return r.words[1] == flag; });
    };
    for (const int32_t flag : {1, 0, 1}) {
        SCOPED_TRACE(flag);
        const auto before = enables(flag);
        // A press that switched late is not repeated: the next would switch back.
        ASSERT_TRUE(Within(60s, [&] {
            if (enables(flag) > before) return true;
            if (!viewer_->Press(7, 8)) return false;
            const bool sent = Within(flag == 1 ? 10s : 5s, [&] { return enables(flag) > before; });
            return viewer_->Release(7, 8) && sent;
        }));
    }
    SaveScreen("heads_run_diagnostics");
    for (const Request& r : Requests(kHeadsEnable)) EXPECT_EQ(r.controller, 1);
    EXPECT_EQ(enables(1), 2);
    EXPECT_EQ(enables(0), 1);

    // A service administrator logs in (over the web) for the heads layout and voltages.
    ASSERT_EQ(Curl("/access_authenticate?level=4", web_run::kService).status, 200);

    // Heads layout: "Pulses" (one pulse) downloads the waveform to every head of both columns.
    ASSERT_TRUE(Open(0, kHeadsLayoutRow));
    const size_t downloads = Requests(kWaveform).size();
    // The list opened and "1", its second item, chosen, as a whole again until the downloads come.
    ASSERT_TRUE(Within(120s, [&] {
        return Open(6.9, 0.1) && viewer_->Tap(6.95, 1.07) &&
               Within(30s, [&] { return Requests(kWaveform).size() >= downloads + 4; });
    }));
    std::vector<std::pair<int, int32_t>> reached;
    const std::vector<Request> sent = Requests(kWaveform);
    for (size_t k = downloads; k < sent.size(); ++k)
        reached.emplace_back(sent[k].controller, sent[k].words[1]);
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, (std::vector<std::pair<int, int32_t>>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));

    // Heads voltages: the second colour's second head (port 14: head 3) gets +1.5 V (3.50 stored). The
    // controller is stopped meanwhile: the edit keeps the executor busy until it answers, which it does once
    // it goes on, as soon as the busy box has shown (the program gives up on a controller after ten silent
    // seconds, far more than the box takes).
    ASSERT_TRUE(Open(0, kHeadsVoltagesRow));
    SaveScreen("heads_run_voltages");
    const auto voltageSent = [](int32_t head, float volts) {
        return Sent(kVoltageOffset, {head, std::bit_cast<int32_t>(volts)});
    };
    const auto headRequests = [](int32_t head) {
        const std::vector<Request> all = Requests(kVoltageOffset);
        return std::count_if(all.begin(), all.end(), [&](const Request& r) { return r.words[1] == head; });
    };
    ASSERT_FALSE(voltageSent(3, 1.5f));
    const auto head1Requests = headRequests(1);
    {
        const StoppedProcess stopped(ControllerPid(1));
        ASSERT_TRUE(stopped.Stopped());
        // The cell opens the numeric keyboard. Any whole screen is not proof of it (the page may send one
        // of its own), so the taps wait for its keys. A press sent before the keyboard has gone would be
        // the keyboard's, so the next one waits for that.
        ASSERT_TRUE(TapUntil(2.1, 2.35, [&] { return KeyboardShown(); }));
        ASSERT_TRUE(Type("1.5"));
        ASSERT_TRUE(Within(60s, [&] { return !KeyboardShown(); }));
        // The first colour's second head (port 12: head 1, control 606), pressed while the edit waits for
        // the controller: refused in the busy box.
        const int boxes = viewer_->BoxesShown();
        ASSERT_TRUE(viewer_->Tap(1.35, 2.35));
        ASSERT_TRUE(Within(60s, [&] { return viewer_->BoxesShown() > boxes; }));
        SaveScreen("heads_run_busy");
    }
    EXPECT_TRUE(Within(60s, [&] { return voltageSent(3, 1.5f); }));
    // The box closes by itself once the executor is free; the refused press opened no keyboard and sent
    // nothing to head 1.
    ASSERT_TRUE(NoMessageBox(*viewer_, 60s));
    EXPECT_FALSE(KeyboardShown());
    EXPECT_EQ(headRequests(1), head1Requests);
    // Now the same field takes an edit (1.50 V stored: 2.25 V), and it reaches the controller.
    ASSERT_TRUE(TapUntil(1.35, 2.35, [&] { return KeyboardShown(); }));
    ASSERT_TRUE(Type("2.25"));
    EXPECT_TRUE(Within(60s, [&] { return voltageSent(1, 2.25f); }));

    // Logs: the backup of the log folder on drive D: (the folder "drive_d" beside drive C:'s), named
    // by the machine's order number ("2021-03/15", its '/' made '_') and installation date.
    ASSERT_TRUE(Open(0, kLogsRow));
    SaveScreen("heads_run_logs");
    const std::time_t installed = 1500000000;
    char date[16];
    std::strftime(date, sizeof date, "%y%m%d", std::localtime(&installed));
    const fs::path zip = fs::path("drive_d") / (std::string("Logs-2021-03_15-") + date + ".zip");
    ASSERT_TRUE(TapUntil(6.25, 9.125, [&] { return fs::exists(zip); }));
    EXPECT_EQ(EndProgram(), 0);
    // The log, whole once the program has ended, names the refused press.
    EXPECT_TRUE(Has("ZRF: Press on 606 refused: the panel is busy"));
    const std::optional<int> status =
        os::runProgram({"sh", "-c", "unzip -t '" + zip.string() + "' > unzip.txt 2>&1"}, 60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << WorkFolder::Read("unzip.txt");
    EXPECT_NE(WorkFolder::Read("unzip.txt").find(".log"), std::string::npos) << WorkFolder::Read("unzip.txt");
}

}  // namespace
