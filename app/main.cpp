// KOAfw entry point: the application object is constructed before main; InitInstance is the whole
// life of the process and its result the exit code.
#include <iostream>
#include <string>
#include <vector>

#include "app/kfw_app.h"
#include "app/kfw_usage.h"
#include "app/printer_objects.h"
#include "frameworklib/system/processes.h"
#include "oslayer/process/stop_signal.h"
#include "printing/engine/print_engine.h"

namespace {

// The one application object.
KfwApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // "--help" answers and ends before anything starts.
    if (AsksForUsage(std::vector<std::string>(argv, argv + argc))) {
        PrintUsage(std::cout);
        std::cout.flush();
        ExitProgram(0);
    }
    // The print engine's shared sections carry this run's own names, which the head-controller programs
    // it starts inherit; set while no other thread runs.
    PrintEngine::NameSectionsPerProcess();
    // The other global objects, in their designed order, before anything else runs.
    ConstructPrinterGlobalObjects();
    // From here on SIGTERM and SIGINT ask the application to end instead of killing the process.
    os::catchStopSignals();
    theApp.SetCommandLine(argc, argv);
    ExitProgram(theApp.InitInstance());
}
