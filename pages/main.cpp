// KOAfw entry point: the application object, its command line and the log. The program runs until it
// receives SIGTERM or SIGINT and then ends with exit code 0.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

class KOAfwApp final : public ZRFapp {
  public:
    // Runs until a stop signal arrives. The signals are blocked in every thread and taken here.
    int AppRun() override {
        const sigset_t signals = StopSignals();
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        LogPrintf(GetLog(), source_, "Ending on signal %s", strsignal(signal));
        return 0;
    }

    void SetLogSource(int source) { source_ = source; }

  private:
    int source_ = 0;
};

// The one application object, constructed before main.
KOAfwApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that every thread inherits the mask and only AppRun takes them.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ZRFapp& app = *ZRFapp::Instance;
    app.ParseCommandLine(argc, argv);
    ZRFlog* const log = GetLog();
    StartLogFile(log, app.CommandLineContains("-no_logs"));
    const int source = RegisterLogSource(log, "MainApp");
    theApp.SetLogSource(source);
    LogPrintf(log, source, "%s started, pid %d, command line \"%s\"", app.exeName.c_str(),
              static_cast<int>(getpid()), app.CommandLineText().c_str());

    const int exitCode = app.AppRun();
    log->Stop();
    return exitCode;
}
