/*
 * Prints the command-line help and picks out the arguments that hold no known option. Both draw
 * the printer models from the model table, so a row added there shows in the help and counts as an
 * option with no change here. The program's own options stand twice, as help text and as the list
 * of names to match, and both are kept by hand: an option missing from the names is reported as
 * ignored even if the program reads it. The warnings are built from the unmatched arguments, one
 * for one.
 */
#include "app/kfw_usage.h"

#include <algorithm>

#include "machine/model/model_table.h"

namespace {

// The text ends with a heading and a colon, so PrintUsage has to write the model rows straight
// after it.
constexpr const char* kOptions =
    "usage: KOAfw [MODEL] [options...]\n"
    "The control program of the printer: machine control, print engine, RIP ports, operator panel and\n"
    "web server, run in its working folder (parameters, data files, Logs/). Options, anywhere in an\n"
    "argument (an argument that holds none is named in a warning on the log and standard error, and\n"
    "ignored):\n"
    "  -window                  the panel in a framed window instead of full screen\n"
    "  -no_ctrl                 machine control off: nothing moves, the heads print\n"
    "  -no_heads                simulated heads: no head controller is started\n"
    "  -vh                      models 0-3: head controller programs on this PC (virtual mode), not the\n"
    "                           boards at their network addresses\n"
    "  -no_motion, -no_inksupply  the legacy motion or ink-supply unit left out\n"
    "  -usb2can                 model 10/11/14: the devices on the PC's CAN line, not behind the gateway\n"
    "  -framework_path=FOLDER   the skins and fonts (default frameworklib's data folder of the install)\n"
    "  -run_once                end at once when another instance of this program runs\n"
    "  -no_logs                 no log files (the log stays in memory)\n"
    "  -showcursor, -xlog=X, -xpos=X, -ypos=Y  the mouse cursor, the log window's and window's position\n"
    "  -dump_rawripdata         mirror the RIP's data to RIP_raw_data.prn\n"
    "  -dump_source=all|N, -dump_swathe[=N]  write source lines or swathes as TIFF files in Dump/\n"
    "  -pellix_mode_printer_port:N  the RIP's data port when Devices.Enable.Pellix is on\n"
    "Environment: KOA_NET_PORT_OFFSET=N moves every port by N; KOA_NET_LOOPBACK=1 puts every address\n"
    "a.b.c.d on 127.b.c.d; KOA_CAN_HUB names the virtual CAN bus; KOA_DISPLAY=headless runs without a\n"
    "window (the panel is then on the remote panel's port 9201); KOA_HEAD_CONTROLLER_PROGRAM names the\n"
    "head-controller program.\n"
    "MODEL selects the printer (default 0):\n";

// The options the program looks for, where it reads them.
constexpr const char* kOptionNames[] = {
    // The framework's start and the panel's window.
    "-debug_memory", "-run_once", "-no_auto", "-debug_auto", "-check_localization",
    "-framework_path=", "-window", "-GUI=1024x768", "-showcursor", "-xlog=", "-xpos=", "-ypos=", "-no_logs",
    // Machine control, the heads and the print engine.
    "-no_ctrl", "-no_heads", "-no_motion", "-no_inksupply", "-vh", "-uv", "-usb2can", "-simulator",
    "-set_heads_power", "-test_pmu", "-test_pump",
    // The field buses.
    "-no_guarding", "-no_watchdog", "-no_heartbeat", "-IXXAT_BOARD_DIALOG",
    // The RIP ports and the diagnosis dumps.
    "-pellix_mode_printer_port:", "-dump_rawripdata", "-dump_source=", "-dump_swathe"};

// Looks for each name anywhere inside the argument: "-xpos=100" matches through "-xpos=", and so
// does a longer word such as "-windowed" through "-window". An empty argument holds no name from
// the list.
bool HoldsOption(const std::string& argument) {
    const auto in = [&](const char* option) { return argument.find(option) != std::string::npos; };
    return std::any_of(std::begin(kOptionNames), std::end(kOptionNames), in) ||
           std::any_of(ModelTable().begin(), ModelTable().end(),
                       [&](const ModelInfo& model) { return in(model.option); });
}

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const char* const> KnownOptions() {
    return kOptionNames;
}

// Checks from the first element on, unlike AsksForUsage, so the caller leaves the program's name
// out. Order and duplicates are kept.
std::vector<std::string> UnmatchedArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> unmatched;
    for (const std::string& argument : arguments)
        if (!HoldsOption(argument)) unmatched.push_back(argument);
    return unmatched;
}

// The fixed words take 65 characters, so an argument of up to 53 fits whole in a log line of 118.
std::vector<std::string> UnmatchedArgumentWarnings(const std::vector<std::string>& arguments) {
    std::vector<std::string> warnings;
    for (const std::string& argument : UnmatchedArguments(arguments))
        warnings.push_back("Warning: no option matches '" + argument +
                           "': ignored (--help lists the options)");
    return warnings;
}

bool AsksForUsage(const std::vector<std::string>& arguments) {
    // Starting at the second element skips the program's name; the test for an empty list keeps
    // the start from passing the end.
    return std::any_of(
        arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
        [](const std::string& a) { return a == "--help" || a == "-help" || a == "-h" || a == "-?"; });
}

void PrintUsage(std::ostream& out) {
    out << kOptions;
    // Pads the option to ten columns: "-vq3" gets 6 spaces. The cap at 9 leaves at least one space
    // after a longer option and keeps the unsigned subtraction from wrapping.
    for (const ModelInfo& model : ModelTable())
        out << "  " << model.option
            << std::string(10 - std::min<size_t>(9, std::char_traits<char>::length(model.option)), ' ')
            << "model " << model.id << " (" << model.name << ")\n";
}
