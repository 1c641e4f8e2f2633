// A program built on the framework for the start-up tests. Its run operation records each run in
// "runs.txt" of the working folder ("run N: <command line>") and returns the number of "-code=N";
// with "-relaunch_once" the first run returns -1 instead, so the program starts itself again. With
// "-fake_clock" the exit delay passes on a simulated clock, whose elapsed milliseconds are written to
// "clock.txt" at the end. With "-embedded" it runs as on an embedded system. System commands (the
// restart after new fonts) are never run: they are appended to "commands.txt" of the folder it was
// started in.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/system/processes.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/time/clock.h"

namespace {

class ProbeApp final : public ZRFapp {
  public:
    int AppRun() override {
        const int run = CountRuns() + 1;
        std::ofstream("runs.txt", std::ios::app) << "run " << run << ": " << CommandLineText() << "\n";
        if (CommandLineContains("-relaunch_once") && run == 1) return kExitRelaunch;
        const auto code = commandLine->options.find("code");
        return code == commandLine->options.end() ? 0 : std::stoi(code->second);
    }

  private:
    static int CountRuns() {
        std::ifstream in("runs.txt");
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
};

ProbeApp theApp;

}  // namespace

int main(int argc, char** argv) {
    theApp.SetCommandLine(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto given = [&](const char* option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    // The folder it was started in (the fonts step changes the working folder).
    const std::string folder = std::filesystem::current_path().string();
    SetSystemCommandRunner([folder](const std::vector<std::string>& command) {
        std::ofstream out(folder + "/commands.txt", std::ios::app);
        for (const std::string& word : command) out << word << ' ';
        out << '\n';
        return 0;
    });
    if (given("-embedded")) {
        // Recorded here: the write-filter start refuses an embedded system without its filter.
        SetEmbeddedWindowsOverride(true);
        InitEmbeddedInfo();
    }
    os::TestClock clock;
    const auto start = clock.now();
    const bool fakeClock = given("-fake_clock");
    if (fakeClock) theApp.startup.clock = &clock;
    const int code = theApp.InitInstance();
    if (fakeClock)
        std::ofstream("clock.txt")
            << std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    ExitProgram(code);
}
