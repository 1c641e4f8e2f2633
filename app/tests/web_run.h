#pragma once
// What the tests of the program's web pages share: KOAfw on a simulated machine with its web server
// moved into the leased port range, accounts of known levels, and curl as the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/machine_run.h"
#include "frameworklib/app/accounts.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

namespace web_run {

using namespace machine_run;
using namespace std::chrono_literals;

// A reply as curl received it.
struct Reply {
    int status = 0;  // 0: curl failed
    std::string headers;
    std::string body;
};

// The program's accounts: a developer (level 5), a service administrator (4) and a power user (2).
struct Login {
    const char* user;
    const char* password;
};
inline constexpr Login kDeveloper{"dev", "dev-pass"};
inline constexpr Login kService{"svc", "svc-pass"};
inline constexpr Login kPowerUser{"power", "power-pass"};
inline constexpr Login kNobody{nullptr, nullptr};

inline void WriteAccounts() {
    AccountStore store(".");
    EXPECT_EQ(store.AddAccount(kAdminAccounts, kDeveloper.user, kDeveloper.password, kDeveloper.password, 5),
              kAccountAdded);
    EXPECT_EQ(store.AddAccount(kAdminAccounts, kService.user, kService.password, kService.password, 4),
              kAccountAdded);
    EXPECT_EQ(store.AddAccount(kUserAccounts, kPowerUser.user, kPowerUser.password, kPowerUser.password, 2),
              kAccountAdded);
}

// curl on `url` as `login`, with the further arguments before the URL; the status of the last reply,
// its headers and body.
inline Reply CurlUrl(const std::string& url, Login login = kNobody,
                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"curl", "-s",          "-g", "--max-time", "60",
                                     "-D",   "headers.txt", "-o", "body.bin"};
    if (login.user) args.insert(args.end(), {"-u", std::string(login.user) + ":" + login.password});
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(url);
    std::filesystem::remove("headers.txt");
    std::filesystem::remove("body.bin");
    const auto code = os::runProgram(args, 90s);
    Reply reply;
    if (code != 0) return reply;
    reply.headers = WorkFolder::Read("headers.txt");
    reply.body = WorkFolder::Read("body.bin");
    std::istringstream status(reply.headers);
    std::string version;
    status >> version >> reply.status;
    return reply;
}

// Whether the program's live log over the web on `port` shows a message with `text` (without its
// source's name) within `limit`, asked once a second: the live log has a line at once, the log file at
// its next write (at least once a minute).
inline bool LiveLogShows(uint16_t port, const std::string& text, std::chrono::seconds limit) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json/logs/debug?index=0";
    return Within(limit, [&] {
        if (CurlUrl(url).body.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(1s);
        return false;
    });
}

class WebRunTest : public MachineRunTest {
  protected:
    explicit WebRunTest(const std::string& machine = "model8") : MachineRunTest(machine) {}

    // The machine (with further cansim options), then KOAfw with the accounts above and its options;
    // true once the machine is ready.
    bool Start(const std::vector<std::string>& options = Options(),
               const std::vector<std::string>& machine = {}) {
        ports_ = ProgramPorts::Claim({80 - 9001});
        if (!ports_) return false;
        if (writeAccounts_) WriteAccounts();
        CopyPrinterWebFiles();
        return StartMachine({}, machine) && StartProgramOn(*ports_, options);
    }
    // The same with the simulated head controllers (whose ports move with the program's) and without
    // machine control, then the operator's Initialize and Remote on the panel: true once the machine is
    // in remote mode, where the data port takes a RIP's job.
    bool StartInRemoteMode() {
        ports_ = ClaimWithHeadControllerPorts({80 - 9001});
        if (!ports_) return false;
        WriteAccounts();
        CopyPrinterWebFiles();
        if (!StartMachine() || !StartWithHeads(*ports_, {"-no_ctrl", Options()[1]})) return false;
        PanelViewer viewer(ports_->panel());
        return viewer.Ready() && Initialise(viewer, ports_->status()) &&
               EnterRemoteMode(viewer, ports_->status());
    }
    // The printer's own pages in the working folder's "Http", as the run script puts them there.
    static void CopyPrinterWebFiles() {
        std::filesystem::create_directories("Http");
        std::filesystem::copy(
            PrinterWebFiles(), "Http",
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    // As Start, but the way ./run.sh runs the program: scripts/machine.sh starts the simulated machine and
    // KOAfw without heads (and KOAfw again when it asks to be); the output of both in kProgramOutput.
    // True once the machine is ready.
    bool StartUnderScript() {
        ports_ = ProgramPorts::Claim({80 - 9001});
        if (!ports_) return false;
        WriteAccounts();
        const ScopedEnvironment offset("KOA_NET_PORT_OFFSET", std::to_string(ports_->offset()));
        const int out = OutputFile(kProgramOutput);
        std::error_code error;
        script_ = os::ChildProcess::start({"/bin/bash", koa_test::SourcePath("scripts/machine.sh"),
                                           koa_test::BuildPath(), ".", "-no_heads"},
                                          error, {}, os::ChildStdio{-1, out});
        if (out >= 0) close(out);
        EXPECT_TRUE(script_) << error.message();
        return script_ && Within(180s, [] { return InHistory("Machine ready"); }) &&
               Within(60s, [&] { return StatusCode(ports_->status()) == 1; });
    }
    // SIGTERM to the script, which ends the program and the machine in order; its exit code.
    std::optional<int> EndScript() {
        if (!script_ || script_->pid() <= 0) return std::nullopt;  // never kill(-1, ...)
        kill(script_->pid(), SIGTERM);
        return script_->wait(90s);
    }
    void TearDown() override {
        if (script_ && script_->pid() > 0 && !script_->wait(0ms)) EndScript();
        MachineRunTest::TearDown();
    }
    // KOAfw again on the same ports (after it ended).
    bool Restart() { return StartProgramOn(*ports_, Options()); }
    // Without heads, with the framework data (and its web folder) of the source tree.
    static std::vector<std::string> Options() { return {"-no_heads", FrameworkPathOption()}; }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(ports_->Moved(80)) + path;
    }

    // curl with the arguments before the URL; the status of the last reply, its headers and body.
    Reply Curl(const std::string& path, Login login = kNobody, const std::vector<std::string>& more = {}) {
        return CurlUrl(Url(path), login, more);
    }

    // A Python script on a file; its standard output's lines (the script writes them to argv[2]).
    static std::vector<std::string> Python(const char* script, const std::string& input) {
        const auto code = os::runProgram({"/usr/bin/python3", "-c", script, input, "python.txt"}, 60s);
        EXPECT_EQ(code, 0) << "python failed on " << input;
        std::vector<std::string> lines;
        std::ifstream in("python.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A browser script of app/tests (headless Chromium through Selenium, browser_session.py) against
    // the program, logged in as `login`, with the further arguments after its screenshot folder; its
    // output in "browser.out". It must end with 0 and leave a screenshot of each of `pictures` in the
    // build's test output folder `folder`.
    void RunBrowser(const char* script, Login login, const std::string& folder,
                    const std::vector<std::string>& more, std::initializer_list<const char*> pictures) {
        const std::string shots = koa_test::BuildPath("test-output/") + folder;
        std::filesystem::remove_all(shots);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         koa_test::SourcePath("app/tests/") + std::string(script),
                                         Url(""),
                                         login.user,
                                         login.password,
                                         shots};
        args.insert(args.end(), more.begin(), more.end());
        const int out = OutputFile("browser.out");
        std::error_code error;
        auto browser = os::ChildProcess::start(args, error, {}, os::ChildStdio{-1, out});
        if (out >= 0) close(out);
        ASSERT_TRUE(browser) << error.message();
        const std::optional<int> code = browser->wait(300s);
        if (!code) browser->kill();
        EXPECT_EQ(code, std::optional<int>(0)) << WorkFolder::Read("browser.out");
        for (const char* name : pictures)
            EXPECT_TRUE(std::filesystem::exists(shots + "/" + name + ".png")) << name;
    }

    std::optional<ProgramPorts> ports_;
    std::optional<os::ChildProcess> script_;  // scripts/machine.sh, from StartUnderScript
    // Start writes the accounts above over the machine's own (its files ship the service account).
    bool writeAccounts_ = true;
};

}  // namespace web_run
