// cansim: simulated CAN nodes on the shared virtual bus, for tests and demonstrations.
//
//   cansim [--hub PATH] [--bitrate N] [--timing] [--config FILE] [--bootloader NODE[:boot]]...
//          [--node DESCRIPTION-FILE]... [--drive NODE]... [--legacy NODE:KIND[:VERSION]]...
//          [--encoder NODE]... [--mkt NODE]... [--m200 NODE]... [--atv312 NODE]... [--impact67 NODE]...
//          [--ktb183 NODE[:VERSION]]... [--ktb196 NODE[:VERSION]]... [--ktb224 NODE[:VERSION]]...
//          [--ktb184 NODE[:VERSION[:HARDWARE]]]... [--ktb112 NODE[:VERSION[:MODULES]]]...
//          [--ktb231 NODE[:VERSION]]... [--ktb238 NODE[:VERSION]]... [--ktb243 NODE[:VERSION]]...
//          [--flexi NODE]... [--wiper NODE]... [--inkplant NODE[:CARRIAGE]]... [--commands PATH]
//
// The bus is the hub at PATH (default $KOA_CAN_HUB); when no hub listens there, cansim runs one
// (with --bitrate and --timing as given). Nodes come from the options and from the configuration
// file, one per line ('#' starts a comment):
//   bootloader NODE [boot]   a legacy board with its bootloader; "boot" starts it in the bootloader
//   node FILE                a generic CANopen node from its description file (node_description.h)
//   drive NODE [iom1]        a servo drive of the CiA 402 profile (cia402_drive.h); "iom1": a Lexium 32M
//                            with its I/O module
//   legacy NODE KIND [VERSION]  a legacy controller board (legacy_board.h): KIND "motion" or
//                            "inksupply", VERSION its firmware version × 100 (default 300)
//   encoder NODE             an absolute encoder of the CiA 406 profile (msa501_encoder.h)
//   mkt NODE                 an Axor MKT servo drive (mkt_drive.h)
//   m200 NODE                a Unidrive M200 inverter (m200_inverter.h)
//   atv312 NODE              an ATV312 inverter (atv312_inverter.h)
//   impact67 NODE            an IMPACT67 digital I/O module (impact67_module.h)
//   ktb183 NODE [VERSION]    a KTB183 motor and I/O board (ktb_motor_model.h), firmware "0105" unless
//                            VERSION (four digits) is given; likewise ktb196 (a KTB196 motor controller,
//                            "0106") and ktb224 (a KTB224 I/O board, ktb_board_model.h, "0102")
//   ktb184 NODE [VERSION [HARDWARE]]  a KTB184 ink-supply board with its EEPROM
//                            (ktb_ink_supply_model.h), "0107", hardware version "01" or "02"
//   ktb112 NODE [VERSION [MODULES]]  a KTB112 I/O base board (ktb112_model.h), "0103", with the modules
//                            MODULES names by their kind codes, one digit per position from 1: 1 KTB106,
//                            2 KTB105, 3 KTB107, 4 KTB131, 0 none (default "142")
//   ktb231 NODE [VERSION]    a KTB231 temperature controller (ktb231_model.h), "0102"
//   ktb238 NODE [VERSION]    a KTB238 keypad (ktb238_model.h), "0105"; ktb243 the KTB243 keypad
//   flexi NODE               the safety controller's gateway (flexi_gateway.h)
//   wiper NODE               the relay-driven wiper (cam_wiper.h) of the ATV312 inverter at NODE: its
//                            relay 1 turns the wiper, its logic input 4 is the wiper's home switch
//   inkplant NODE [CARRIAGE] the ink plant (ink_plant_link.h) behind the KTB184 at NODE and the KTB183
//                            at CARRIAGE: tank pressures, meniscus, pumps, channel valves, level sensors
//   rotary NODE TURN ZONE    the KTB196 at NODE (given before) turns a rotary axis of TURN counts, its
//                            home switch closed over the last ZONE counts of each turn
//   rollplant IO BELT UNWINDER WINDER [COUNTS]  the media path between the drives at BELT, UNWINDER
//                            and WINDER (roll_plant.h): its two dancers are the analog inputs 1 (unwinder)
//                            and 2 (winder) of the KTB112 at IO's module 2, raw 0 at full travel and 65535
//                            with the media taut; module 1's inputs 8, 15 and 16 (halt key, phases,
//                            lamps) are on. COUNTS: the belt's position counts per inch (default 32570).
//                            It prints the rolls' diameters and the dancers' travel at the start; a
//                            dancer that moved 2 % prints its position; the belt's start prints "belt
//                            running", each stop after a run the run's length and the range the dancers
//                            stayed in.
//   carriagespeed NODE PER-UNIT  the legacy motion board at NODE (a line before) measures the carriage's
//                            speed of an X move as PER-UNIT times the move's speed (else it stays 0)
//   nocapping NODE           the legacy motion board at NODE (a line before) has no capping station, as on
//                            the printers that cap the heads with the carriage height: its "Capping down"
//                            input is on, "Capping up" off, whatever the capping request
//   dancer UNWINDER BELT [COUNTS]  the unwinder dancer switch (dancer_switch.h) between the ATV312
//                            inverter at UNWINDER and the belt drive at BELT, read on the inverter's logic
//                            input 1: the belt feeding draws the dancer's slack, the roll turning pays
//                            media out. The roll turns with the inverter's actual speed, and under terminal
//                            control (command word bit 11, which also reverses the reference) at its
//                            speed reference while the switch reads 0, as the inverter's own terminal
//                            wiring runs it. COUNTS: the belt's position counts per inch (default 188631).
// --commands PATH: lines read from PATH (a FIFO) while cansim runs: "input POINT LEVEL" sets input POINT
// (1-16) of module 1 of every roll plant's I/O board to LEVEL (0 or 1), as a key pressed or released;
// "ready NODE LEVEL" opens (0) or closes (1) the safety chain that enables the motor driver of the
// KTB183 or KTB196 at NODE, as a cover opened or closed: the board reports it in its ready bit;
// "power NODE LEVEL" takes (0) or gives back (1) that driver's power, as the emergency stop pressed or
// released: the board reports the power missing (and its driver not ready);
// "position NODE" prints "cansim: drive NODE position P", the position (user units) of the drive at NODE;
// "meniscus NODE HUNDREDTHS" holds the meniscus of the ink plant behind the KTB184 at NODE at that
// pressure (hundredths of its unit, as from a test pump on the line) and "meniscus NODE free" gives it
// back to the valves, each printed as "cansim: ink plant NODE meniscus held at HUNDREDTHS" or "... free".
// Every drive prints "cansim: drive NODE halt LEVEL" when the halt bit of its control word changes,
// "cansim: drive NODE moving" when it starts to turn and "cansim: drive NODE stopped at POSITION" (in user
// units) when it stands again; a legacy motion board prints "cansim: board NODE carriage at POSITION" at
// each new position of its carriage.
// --unwinder-diameter MM: the diameter of every roll plant's unwinder roll (20 to 1000 mm).
// NODE is decimal or 0x-hexadecimal. cansim prints "cansim: ready" once the nodes are on the bus,
// one line per firmware image a bootloader node takes or refuses and per firmware update of a KTB
// board, "cansim: ktb184 NODE stored bank B: S1 S2 S3 S4" (the bank's first four slots, in hexadecimal)
// each time a KTB184 stores a calibration bank in its EEPROM, and runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/can/hub.h"
#include "simulators/canopen/atv312_inverter.h"
#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/canopen_node.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/drive_watch.h"
#include "simulators/canopen/flexi_gateway.h"
#include "simulators/canopen/impact67_module.h"
#include "simulators/canopen/ktb112_model.h"
#include "simulators/canopen/ktb231_model.h"
#include "simulators/canopen/ktb238_model.h"
#include "simulators/canopen/ktb_ink_supply_model.h"
#include "simulators/canopen/ktb_motor_model.h"
#include "simulators/canopen/legacy_board.h"
#include "simulators/canopen/m200_inverter.h"
#include "simulators/canopen/mkt_drive.h"
#include "simulators/canopen/msa501_encoder.h"
#include "simulators/plant/cam_wiper.h"
#include "simulators/plant/dancer_switch.h"
#include "simulators/plant/ink_plant_link.h"
#include "simulators/plant/roll_plant.h"

namespace {

struct Setup {
    std::string hubPath;
    os::can::BusOptions bus;
    std::vector<sim::BootloaderOptions> bootloaders;
    std::vector<sim::NodeDescription> nodes;
    std::vector<uint8_t> drives;
    std::vector<uint8_t> iom1Drives;  // drives with a Lexium 32M's I/O module
    std::vector<sim::LegacyBoardOptions> legacyBoards;
    // Further simulated devices by kind ("encoder", "mkt", "m200", "atv312", "impact67") and node.
    std::vector<std::pair<std::string, uint8_t>> devices;
    // KTB boards: kind ("ktb183" ...), node, firmware version and (KTB184) hardware version or
    // (KTB112) the modules' kind codes.
    struct KtbBoard {
        std::string kind;
        uint8_t node;
        std::string version;
        std::string hardware;
        std::string modules = "142";
        int32_t turn = 0, homeZone = 0;  // a KTB196's rotary axis
    };
    std::vector<KtbBoard> ktbBoards;
    // Nodes of the ATV312 inverters that turn a wiper.
    std::vector<uint8_t> wipers;
    // Ink plants: the node of the ink-supply board and of the carriage board (0: none).
    std::vector<std::pair<uint8_t, uint8_t>> inkPlants;
    // Roll plants: the KTB112 I/O board, the belt, unwinder and winder drives, the belt's counts per inch.
    struct RollPlantNodes {
        uint8_t io, belt, unwinder, winder;
        double countsPerInch;
    };
    std::vector<RollPlantNodes> rollPlants;
    // Unwinder dancer switches: the inverter, the belt drive, the belt's counts per inch.
    struct DancerNodes {
        uint8_t unwinder, belt;
        double countsPerInch;
    };
    std::vector<DancerNodes> dancers;
    std::string commandsPath;
    double unwinderDiameter = 0;  // millimetres; 0: the roll plant's own
};

bool parseNodeNumber(const std::string& text, uint8_t& node);

constexpr const char* kDeviceKinds[] = {"encoder", "mkt", "m200", "atv312", "impact67", "flexi"};

bool isDeviceKind(const std::string& kind) {
    for (const char* k : kDeviceKinds)
        if (kind == k) return true;
    return false;
}

bool addDevice(Setup& s, const std::string& kind, const std::string& text) {
    uint8_t node = 0;
    if (!isDeviceKind(kind) || !parseNodeNumber(text, node)) return false;
    s.devices.emplace_back(kind, node);
    return true;
}

std::shared_ptr<sim::SimNode> makeDevice(const std::string& kind, uint8_t node) {
    if (kind == "encoder") {
        sim::EncoderSettings settings;
        settings.node = node;
        return std::make_shared<sim::Msa501Encoder>(settings);
    }
    if (kind == "mkt") {
        sim::MktSettings settings;
        settings.node = node;
        return std::make_shared<sim::MktDrive>(settings);
    }
    if (kind == "m200") {
        sim::M200Settings settings;
        settings.node = node;
        return std::make_shared<sim::M200Inverter>(settings);
    }
    if (kind == "atv312") {
        sim::InverterSettings settings;
        settings.node = node;
        return std::make_shared<sim::Atv312Inverter>(settings);
    }
    if (kind == "flexi") return std::make_shared<sim::FlexiGateway>(node, "FLEXI GATEWAY", "1.05", 1);
    sim::IoModuleSettings settings;
    settings.node = node;
    return std::make_shared<sim::Impact67Module>(settings);
}

// A wiper on an inverter: relay 1 turns it, logic input 4 is its home switch.
struct Wiper {
    std::shared_ptr<sim::Atv312Inverter> inverter;
    sim::CamWiper wiper;

    void step(std::chrono::milliseconds elapsed) {
        wiper.Step(elapsed, (inverter->relays() & 0x01) != 0);
        inverter->setInputs(wiper.Home() ? 0x08 : 0x00);
    }
};

// A roll plant on its drives and I/O board: the dancers on module 2's analog inputs, the keys on module 1.
struct RollPlantLink {
    // Module 1's inputs that read 1 on a machine at rest: the halt key (active low), phases and lamps OK.
    static constexpr uint16_t kRestInputs = 1u << 7 | 1u << 14 | 1u << 15;

    std::shared_ptr<sim::KtbBoardModel> io;
    std::shared_ptr<sim::Cia402Drive> belt, unwinder, winder;
    sim::RollPlant plant;
    uint16_t inputs = kRestInputs;
    // The run of the belt being watched: its start, the marks printed every 50 mm and the dancers' ranges.
    static constexpr double kRunMark = 50;
    bool running = false;
    double runStart = 0;
    int runMarks = 0;
    double low[2] = {100, 100}, high[2] = {0, 0};
    // The dancers as last printed: a move of 2 % prints them again.
    double shown[2] = {-100, -100};

    static uint64_t Raw(double percent) {
        return static_cast<uint64_t>(std::lround((100 - percent) * 0xFFFF / 100));
    }
    void step() {
        plant.Step(belt->position(), unwinder->position(), winder->position());
        const double dancers[2] = {plant.UnwinderDancer(), plant.WinderDancer()};
        io->setSent(2, Raw(dancers[0]) | Raw(dancers[1]) << 16);
        io->setSent(1, inputs);
        static constexpr const char* kNames[2] = {"unwinder", "winder"};
        for (int k = 0; k < 2; ++k) {
            if (std::abs(dancers[k] - shown[k]) < 2) continue;
            shown[k] = dancers[k];
            std::printf("cansim: %s dancer %.1f %%\n", kNames[k], dancers[k]);
        }
        const bool moving = belt->velocity() != 0;
        if (moving && !running) {
            std::printf("cansim: belt running\n");
            running = true;
            runStart = plant.BeltTravel();
            runMarks = 0;
            for (int k = 0; k < 2; ++k) low[k] = high[k] = dancers[k];
        }
        while (running && std::abs(plant.BeltTravel() - runStart) >= (runMarks + 1) * kRunMark)
            std::printf("cansim: belt run at %.0f mm\n", ++runMarks * kRunMark);
        for (int k = 0; k < 2 && running; ++k) {
            low[k] = std::min(low[k], dancers[k]);
            high[k] = std::max(high[k], dancers[k]);
        }
        if (!moving && running) {
            running = false;
            std::printf(
                "cansim: belt stopped after %.0f mm, unwinder dancer %.1f..%.1f %%, winder dancer %.1f..%.1f "
                "%%\n",
                plant.BeltTravel() - runStart, low[0], high[0], low[1], high[1]);
        }
    }
};

// An unwinder dancer switch on its inverter's logic input 1.
struct DancerLink {
    static constexpr uint16_t kTerminalControl = 0x0800;

    std::shared_ptr<sim::Atv312Inverter> unwinder;
    std::shared_ptr<sim::Cia402Drive> belt;
    sim::DancerSwitch dancer;
    bool shown = false;

    // How the roll turns: +1 paying out, -1 taking back, 0 still.
    int roll() const {
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        const uint16_t control = unwinder->controlWord();
        if (!(control & kTerminalControl)) return sign(unwinder->actualSpeed());
        if (dancer.Switch()) return 0;
        return -sign(unwinder->speedReference());
    }
    void step(std::chrono::milliseconds elapsed) {
        dancer.Step(belt->position(), std::chrono::duration<double>(elapsed).count(), roll());
        unwinder->setInputs(dancer.Switch() ? 0x01 : 0x00);
        if (dancer.Switch() != shown)
            std::printf("cansim: unwinder dancer switch %d\n", dancer.Switch() ? 1 : 0);
        shown = dancer.Switch();
    }
};

// Command lines from a FIFO, read without blocking.
class CommandReader {
  public:
    explicit CommandReader(const std::string& path) {
        if (!path.empty()) fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (!path.empty() && fd_ < 0) std::fprintf(stderr, "cansim: cannot read %s\n", path.c_str());
    }
    ~CommandReader() {
        if (fd_ >= 0) close(fd_);
    }
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;
    // The complete lines that arrived since the last call.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        char chunk[256];
        for (ssize_t n; fd_ >= 0 && (n = read(fd_, chunk, sizeof chunk)) > 0;)
            pending_.append(chunk, static_cast<size_t>(n));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            out.push_back(pending_.substr(0, end));
        if (pending_.size() > 4096) pending_.clear();  // no line that long is a command
        return out;
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

// What the commands act on: the roll plants' keys, the KTB motor boards' safety chains, the drives and
// the ink plants (by the node of their ink-supply board).
struct CommandTargets {
    std::vector<RollPlantLink>& plants;
    std::vector<std::pair<uint8_t, std::shared_ptr<sim::KtbMotorModel>>> motorBoards;
    const std::vector<std::shared_ptr<sim::Cia402Drive>>& drives;
    std::vector<std::pair<uint8_t, sim::InkPlantLink*>> inkPlants;
};

// "meniscus NODE HUNDREDTHS" or "meniscus NODE free" on the ink plant of the KTB184 at NODE.
bool holdMeniscus(const std::string& line, const CommandTargets& targets) {
    std::istringstream words(line);
    std::string verb, pressure, extra;
    int number = 0;
    words >> verb >> number >> pressure >> extra;
    if (verb != "meniscus" || words.bad() || pressure.empty() || !extra.empty()) return false;
    std::optional<double> held;
    if (pressure != "free") {
        char* end = nullptr;
        held = std::strtod(pressure.c_str(), &end);
        if (*end != '\0' || !std::isfinite(*held) || std::abs(*held) > 100000) return false;
    }
    for (const auto& [node, plant] : targets.inkPlants) {
        if (node != number) continue;
        plant->Plant().HoldMeniscus(held);
        if (held)
            std::printf("cansim: ink plant %d meniscus held at %s\n", number, pressure.c_str());
        else
            std::printf("cansim: ink plant %d meniscus free\n", number);
        return true;
    }
    return false;
}

// "position NODE": the position of the drive at NODE.
bool printPosition(const std::string& line, const CommandTargets& targets) {
    std::istringstream words(line);
    std::string verb, extra;
    int number = 0;
    words >> verb >> number >> extra;
    if (verb != "position" || words.bad() || !extra.empty()) return false;
    for (const auto& drive : targets.drives)
        if (drive->nodeId() == number) {
            std::printf("cansim: drive %d position %d\n", number, drive->position());
            return true;
        }
    return false;
}

// "input POINT LEVEL" on every roll plant's module 1; "ready NODE LEVEL" (the motor driver's enable)
// and "power NODE LEVEL" (its power: an emergency stop takes it) on a KTB motor board; "position NODE"
// of a drive; "meniscus NODE ..." of an ink plant.
void runCommand(const std::string& line, CommandTargets& targets) {
    if (printPosition(line, targets) || holdMeniscus(line, targets)) return;
    std::istringstream words(line);
    std::string verb, extra;
    int number = 0, level = -1;
    words >> verb >> number >> level >> extra;
    const bool valid = (level == 0 || level == 1) && extra.empty() && !words.bad();
    if (valid && verb == "input" && number >= 1 && number <= 16) {
        const auto bit = static_cast<uint16_t>(1u << (number - 1));
        for (RollPlantLink& p : targets.plants)
            p.inputs = static_cast<uint16_t>(level != 0 ? p.inputs | bit : p.inputs & ~bit);
        std::printf("cansim: input %d = %d\n", number, level);
        return;
    }
    if (valid && (verb == "ready" || verb == "power")) {
        for (const auto& [node, board] : targets.motorBoards) {
            if (node != number) continue;
            if (verb == "ready")
                board->setDriverReady(level != 0);
            else
                board->setDriverPower(level != 0);
            std::printf("cansim: board %d %s = %d\n", number, verb.c_str(), level);
            return;
        }
    }
    std::printf("cansim: cannot run '%s'\n", line.c_str());
}

// Prints an inverter's relays (bit k: relay k + 1) when they change, the first time as they are.
struct RelayWatch {
    uint8_t node;
    std::shared_ptr<sim::Atv312Inverter> inverter;
    int shown = -1;

    void step() {
        const int relays = inverter->relays();
        if (relays == shown) return;
        shown = relays;
        std::printf("cansim: inverter %u relays %d\n", node, relays);
    }
};

// The KTB board kinds with their factory firmware versions.
constexpr std::pair<const char*, const char*> kKtbKinds[] = {
    {"ktb183", "0105"}, {"ktb196", "0106"}, {"ktb184", "0107"}, {"ktb224", "0102"},
    {"ktb112", "0103"}, {"ktb231", "0102"}, {"ktb238", "0105"}, {"ktb243", "0105"}};

const char* ktbDefaultVersion(const std::string& kind) {
    for (const auto& [k, version] : kKtbKinds)
        if (kind == k) return version;
    return nullptr;
}

bool digits(const std::string& text, size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789") == std::string::npos;
}

// Module kind codes of a KTB112, one digit 0-4 per position.
bool moduleKinds(const std::string& text) {
    return !text.empty() && text.size() <= 8 && text.find_first_not_of("01234") == std::string::npos;
}

// NODE[:VERSION[:HARDWARE]], the hardware version only for a KTB184; NODE[:VERSION[:MODULES]] for a
// KTB112.
bool addKtbBoard(Setup& s, const std::string& kind, const std::string& text) {
    const char* defaultVersion = ktbDefaultVersion(kind);
    if (defaultVersion == nullptr) return false;
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    Setup::KtbBoard board{kind, 0, defaultVersion, "01"};
    const bool ktb112 = kind == "ktb112";
    const size_t most = kind == "ktb184" || ktb112 ? 3 : 2;
    if (parts.empty() || parts.size() > most || !parseNodeNumber(parts[0], board.node)) return false;
    if (parts.size() > 1) board.version = parts[1];
    if (parts.size() > 2) (ktb112 ? board.modules : board.hardware) = parts[2];
    if (!digits(board.version, 4) || !digits(board.hardware, 2) || !moduleKinds(board.modules)) return false;
    s.ktbBoards.push_back(board);
    return true;
}

std::shared_ptr<sim::KtbBoardModel> makeKtbBoard(const Setup::KtbBoard& b) {
    if (b.kind == "ktb183")
        return std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(b.node, b.version),
                                                    sim::KtbMotorSettings{});
    if (b.kind == "ktb196") {
        sim::KtbMotorSettings motor;
        motor.ktb196 = true;
        motor.turn = b.turn;
        motor.homeZone = b.homeZone;
        return std::make_shared<sim::KtbMotorModel>(sim::ktb196Model(b.node, b.version), motor);
    }
    if (b.kind == "ktb184")
        return std::make_shared<sim::KtbInkSupplyModel>(sim::ktb184Model(b.node, b.version, b.hardware));
    if (b.kind == "ktb112") {
        sim::Ktb112Kinds kinds{};
        for (size_t m = 0; m < b.modules.size(); ++m) kinds[m] = static_cast<uint8_t>(b.modules[m] - '0');
        return std::make_shared<sim::Ktb112Model>(b.node, b.version, kinds);
    }
    if (b.kind == "ktb231") return std::make_shared<sim::Ktb231Model>(b.node, b.version);
    if (b.kind == "ktb238" || b.kind == "ktb243")
        return std::make_shared<sim::Ktb238Model>(
            b.node, b.kind == "ktb238" ? "KT238 KEYPAD" : "KT243 KEYPAD", b.version);
    return std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(b.node, b.version));
}

bool addNode(Setup& s, const std::string& path) {
    auto r = sim::loadNodeDescription(path);
    if (!r.description) {
        std::fprintf(stderr, "cansim: %s\n", r.error.c_str());
        return false;
    }
    s.nodes.push_back(std::move(*r.description));
    return true;
}

bool parseNodeNumber(const std::string& text, uint8_t& node) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < 1 || v > 127) return false;
    node = static_cast<uint8_t>(v);
    return true;
}

bool addBootloader(Setup& s, const std::string& text) {
    sim::BootloaderOptions o;
    const auto colon = text.find(':');
    if (!parseNodeNumber(text.substr(0, colon), o.node)) return false;
    o.startInBootloader = colon != std::string::npos && text.substr(colon + 1) == "boot";
    s.bootloaders.push_back(o);
    return true;
}

bool addWiper(Setup& s, const std::string& text) {
    uint8_t node = 0;
    if (!parseNodeNumber(text, node)) return false;
    s.wipers.push_back(node);
    return true;
}

// NODE[:CARRIAGE]
bool addInkPlant(Setup& s, const std::string& text) {
    const auto colon = text.find(':');
    uint8_t ink = 0, carriage = 0;
    if (!parseNodeNumber(text.substr(0, colon), ink)) return false;
    if (colon != std::string::npos && !parseNodeNumber(text.substr(colon + 1), carriage)) return false;
    s.inkPlants.emplace_back(ink, carriage);
    return true;
}

bool hasKtbBoard(const Setup& s, const char* kind, uint8_t node) {
    return std::any_of(s.ktbBoards.begin(), s.ktbBoards.end(),
                       [&](const Setup::KtbBoard& b) { return b.kind == kind && b.node == node; });
}

bool addDrive(Setup& s, const std::string& text, bool iom1 = false) {
    uint8_t node = 0;
    if (!parseNodeNumber(text, node)) return false;
    s.drives.push_back(node);
    if (iom1) s.iom1Drives.push_back(node);
    return true;
}

// NODE:KIND[:VERSION]
bool addLegacyBoard(Setup& s, const std::string& text) {
    sim::LegacyBoardOptions o;
    const auto first = text.find(':');
    if (first == std::string::npos || !parseNodeNumber(text.substr(0, first), o.node)) return false;
    const auto second = text.find(':', first + 1);
    const std::string kind =
        text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    if (kind == "motion")
        o.kind = sim::LegacyKind::Motion;
    else if (kind == "inksupply")
        o.kind = sim::LegacyKind::InkSupply;
    else
        return false;
    if (second != std::string::npos) {
        const std::string version = text.substr(second + 1);
        char* end = nullptr;
        const unsigned long v = std::strtoul(version.c_str(), &end, 10);
        if (version.empty() || *end != '\0' || v > 0xFFFF) return false;
        o.version = static_cast<uint16_t>(v);
    }
    s.legacyBoards.push_back(o);
    return true;
}

// NODE TURN ZONE, for a KTB196 given before.
bool addRotary(Setup& s, std::istringstream& words) {
    std::string node, extra;
    long turn = 0, zone = 0;
    uint8_t n = 0;
    if (!(words >> node >> turn >> zone) || (words >> extra) || !parseNodeNumber(node, n) || turn <= 0 ||
        zone <= 0 || zone >= turn || turn > 1'000'000'000)
        return false;
    for (Setup::KtbBoard& b : s.ktbBoards) {
        if (b.kind != "ktb196" || b.node != n) continue;
        b.turn = static_cast<int32_t>(turn);
        b.homeZone = static_cast<int32_t>(zone);
        return true;
    }
    return false;
}

// A belt's position counts per inch, when given: a positive finite number.
bool countsPerInch(const std::string& text, double& counts) {
    if (text.empty()) return true;
    char* end = nullptr;
    counts = std::strtod(text.c_str(), &end);
    return *end == '\0' && counts > 0 && std::isfinite(counts);
}

// IO BELT UNWINDER WINDER [COUNTS]
bool addRollPlant(Setup& s, std::istringstream& words) {
    std::string nodes[4], counts, extra;
    for (std::string& n : nodes) words >> n;
    words >> counts >> extra;
    Setup::RollPlantNodes p{0, 0, 0, 0, 32570};
    if (!extra.empty() || !parseNodeNumber(nodes[0], p.io) || !parseNodeNumber(nodes[1], p.belt) ||
        !parseNodeNumber(nodes[2], p.unwinder) || !parseNodeNumber(nodes[3], p.winder))
        return false;
    if (!countsPerInch(counts, p.countsPerInch)) return false;
    s.rollPlants.push_back(p);
    return true;
}

// UNWINDER BELT [COUNTS]
bool addDancer(Setup& s, std::istringstream& words) {
    std::string unwinder, belt, counts, extra;
    words >> unwinder >> belt >> counts >> extra;
    Setup::DancerNodes d{0, 0, 188631};
    if (!extra.empty() || !parseNodeNumber(unwinder, d.unwinder) || !parseNodeNumber(belt, d.belt))
        return false;
    if (!countsPerInch(counts, d.countsPerInch)) return false;
    s.dancers.push_back(d);
    return true;
}

// The legacy motion board given before at NODE, or null.
sim::LegacyBoardOptions* motionBoard(Setup& s, const std::string& node) {
    uint8_t id = 0;
    if (!parseNodeNumber(node, id)) return nullptr;
    for (sim::LegacyBoardOptions& board : s.legacyBoards)
        if (board.node == id && board.kind == sim::LegacyKind::Motion) return &board;
    return nullptr;
}

// NODE PER-UNIT: the legacy motion board at NODE (given before) measures PER-UNIT (1 to 100000) carriage
// speed units per unit of an X move's speed.
bool setCarriageSpeed(Setup& s, std::istringstream& words) {
    std::string node, perUnit, extra;
    words >> node >> perUnit >> extra;
    char* end = nullptr;
    const long value = std::strtol(perUnit.c_str(), &end, 10);
    sim::LegacyBoardOptions* board = motionBoard(s, node);
    if (!extra.empty() || board == nullptr || perUnit.empty() || *end != '\0' || value < 1 || value > 100000)
        return false;
    board->carriageSpeedPerUnit = static_cast<int32_t>(value);
    return true;
}

// NODE: the legacy motion board at NODE (given before) has no capping station.
bool setNoCapping(Setup& s, std::istringstream& words) {
    std::string node, extra;
    words >> node >> extra;
    sim::LegacyBoardOptions* board = motionBoard(s, node);
    if (!extra.empty() || board == nullptr) return false;
    board->cappingStation = false;
    return true;
}

bool readConfig(Setup& s, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cansim: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind, arg, extra, third;
        if (!(words >> kind)) continue;
        if (kind == "rotary") {
            if (!addRotary(s, words)) {
                std::fprintf(stderr, "cansim: %s:%d: cannot use '%s'\n", path.c_str(), number, line.c_str());
                return false;
            }
            continue;
        }
        if (kind == "carriagespeed" || kind == "nocapping") {
            if (!(kind == "carriagespeed" ? setCarriageSpeed(s, words) : setNoCapping(s, words))) {
                std::fprintf(stderr, "cansim: %s:%d: cannot use '%s'\n", path.c_str(), number, line.c_str());
                return false;
            }
            continue;
        }
        if (kind == "rollplant" || kind == "dancer") {
            if (!(kind == "rollplant" ? addRollPlant(s, words) : addDancer(s, words))) {
                std::fprintf(stderr, "cansim: %s:%d: cannot use '%s'\n", path.c_str(), number, line.c_str());
                return false;
            }
            continue;
        }
        words >> arg >> extra >> third;
        bool ok = false;
        if (ktbDefaultVersion(kind) != nullptr) {
            std::string fourth;
            words >> fourth;
            std::string value = arg;
            for (const std::string* part : {&extra, &third})
                if (!part->empty()) value += ":" + *part;
            ok = fourth.empty() && addKtbBoard(s, kind, value);
        } else {
            if (kind != "legacy" && !third.empty()) extra += " " + third;  // refused below
            ok = (kind == "bootloader" && addBootloader(s, extra.empty() ? arg : arg + ":" + extra)) ||
                 (kind == "node" && extra.empty() && addNode(s, arg)) ||
                 (kind == "drive" && (extra.empty() || extra == "iom1") &&
                  addDrive(s, arg, extra == "iom1")) ||
                 (kind == "wiper" && extra.empty() && addWiper(s, arg)) ||
                 (kind == "inkplant" && addInkPlant(s, extra.empty() ? arg : arg + ":" + extra)) ||
                 (kind == "legacy" &&
                  addLegacyBoard(s, arg + ":" + extra + (third.empty() ? "" : ":" + third))) ||
                 (extra.empty() && addDevice(s, kind, arg));
        }
        if (!ok) {
            std::fprintf(stderr, "cansim: %s:%d: cannot use '%s'\n", path.c_str(), number, line.c_str());
            return false;
        }
    }
    return true;
}

constexpr const char* kUsage =
    "usage: cansim [--hub PATH] [--bitrate N] [--timing] [--config FILE] [--commands FIFO] [NODES...]\n"
    "Puts simulated CAN nodes on the virtual CAN bus of the hub at PATH (default $KOA_CAN_HUB; cansim runs\n"
    "the hub itself when none listens there) and runs until SIGINT or SIGTERM; \"cansim: ready\" once they\n"
    "are on the bus. Nodes, as options or as lines of FILE (\"kind NODE ...\", '#' starts a comment):\n"
    "  --bootloader NODE[:boot]  --node DESCRIPTION-FILE  --drive NODE  --legacy NODE:motion|inksupply[:V]\n"
    "  --encoder NODE  --mkt NODE  --m200 NODE  --atv312 NODE  --impact67 NODE  --flexi NODE  --wiper NODE\n"
    "  --ktb183/--ktb196/--ktb224/--ktb231/--ktb238/--ktb243 NODE[:VERSION]  --ktb184 NODE[:VERSION[:HW]]\n"
    "  --ktb112 NODE[:VERSION[:MODULES]]  --inkplant NODE[:CARRIAGE]\n"
    "  (in FILE also: rotary NODE TURN ZONE, rollplant IO BELT UNWINDER WINDER [COUNTS],\n"
    "   dancer UNWINDER BELT [COUNTS], carriagespeed NODE PER-UNIT,\n"
    "   nocapping NODE)\n"
    "--commands FIFO: lines \"input POINT LEVEL\" press (1) or release (0) the keys of a roll plant's I/O\n"
    "board; \"ready NODE LEVEL\" opens (0) or closes (1) a KTB motor board's safety chain; \"power NODE\n"
    "LEVEL\" takes (0) or gives back (1) its motor driver's power; \"position NODE\" prints a drive's "
    "position;\n"
    "\"meniscus NODE HUNDREDTHS|free\" holds an ink plant's meniscus or frees it.\n"
    "--unwinder-diameter MM: the roll plants' unwinder roll (20 to 1000 mm).\n"
    "The simulated machines are simulators/machines/*/cansim.cfg.\n";

bool parseArgs(Setup& s, int argc, char** argv) {
    if (const char* env = std::getenv(os::can::kHubEnvironment)) s.hubPath = env;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--hub" && hasValue) {
            s.hubPath = argv[++i];
        } else if (a == "--bitrate" && hasValue) {
            s.bus.bitRate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--timing") {
            s.bus.modelTiming = true;
        } else if (a == "--config" && hasValue) {
            if (!readConfig(s, argv[++i])) return false;
        } else if (a == "--bootloader" && hasValue) {
            if (!addBootloader(s, argv[++i])) return false;
        } else if (a == "--node" && hasValue) {
            if (!addNode(s, argv[++i])) return false;
        } else if (a == "--legacy" && hasValue) {
            if (!addLegacyBoard(s, argv[++i])) return false;
        } else if (a == "--drive" && hasValue) {
            if (!addDrive(s, argv[++i])) return false;
        } else if (a == "--wiper" && hasValue) {
            if (!addWiper(s, argv[++i])) return false;
        } else if (a == "--commands" && hasValue) {
            s.commandsPath = argv[++i];
        } else if (a == "--unwinder-diameter" && hasValue) {
            char* end = nullptr;
            s.unwinderDiameter = std::strtod(argv[++i], &end);
            if (*end != 0 || !(s.unwinderDiameter >= 20 && s.unwinderDiameter <= 1000)) {
                std::fprintf(stderr, "cansim: --unwinder-diameter takes 20 to 1000 mm\n");
                return false;
            }
        } else if (a == "--inkplant" && hasValue) {
            if (!addInkPlant(s, argv[++i])) return false;
        } else if (a.rfind("--", 0) == 0 && ktbDefaultVersion(a.substr(2)) != nullptr && hasValue) {
            if (!addKtbBoard(s, a.substr(2), argv[++i])) return false;
        } else if (a.rfind("--", 0) == 0 && isDeviceKind(a.substr(2)) && hasValue) {
            if (!addDevice(s, a.substr(2), argv[++i])) return false;
        } else {
            std::fprintf(stderr, "cansim: unknown option '%s'\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    for (uint8_t node : s.wipers) {
        bool inverter = false;
        for (const auto& [kind, n] : s.devices) inverter = inverter || (kind == "atv312" && n == node);
        if (!inverter) {
            std::fprintf(stderr, "cansim: no ATV312 inverter at node %u for the wiper\n", node);
            return false;
        }
    }
    for (const auto& [ink, carriage] : s.inkPlants) {
        if (!hasKtbBoard(s, "ktb184", ink) || (carriage != 0 && !hasKtbBoard(s, "ktb183", carriage))) {
            std::fprintf(stderr, "cansim: the ink plant needs a KTB184 at node %u and a KTB183 at node %u\n",
                         ink, carriage);
            return false;
        }
    }
    for (const auto& p : s.rollPlants) {
        bool drives = true;
        for (uint8_t node : {p.belt, p.unwinder, p.winder})
            drives = drives && std::find(s.drives.begin(), s.drives.end(), node) != s.drives.end();
        if (!hasKtbBoard(s, "ktb112", p.io) || !drives) {
            std::fprintf(stderr,
                         "cansim: the roll plant needs a KTB112 at node %u and drives at %u, %u and %u\n",
                         p.io, p.belt, p.unwinder, p.winder);
            return false;
        }
    }
    if (s.hubPath.empty()) {
        std::fprintf(stderr, "cansim: no hub (--hub PATH or %s)\n", os::can::kHubEnvironment);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Setup setup;
    if (!parseArgs(setup, argc, argv)) return 2;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::unique_ptr<os::can::Hub> hub;
    std::unique_ptr<os::can::Channel> channel = os::can::connectHub(setup.hubPath);
    if (!channel) {
        try {
            hub = std::make_unique<os::can::Hub>(setup.hubPath, setup.bus);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cansim: %s\n", e.what());
            return 1;
        }
        channel = hub->bus().attach();
    }

    sim::NodeHost host(std::move(channel));
    std::vector<std::shared_ptr<sim::BootloaderNode>> bootloaders;
    for (const auto& o : setup.bootloaders) {
        bootloaders.push_back(std::make_shared<sim::BootloaderNode>(o));
        host.add(bootloaders.back());
    }
    for (const auto& d : setup.nodes) {
        host.add(std::make_shared<sim::CanopenNode>(d));
        std::printf("cansim: node %u (%s)\n", d.node, d.name.c_str());
    }
    std::vector<std::shared_ptr<sim::Cia402Drive>> drives;
    for (uint8_t node : setup.drives) {
        sim::DriveSettings settings;
        settings.node = node;
        settings.iom1 =
            std::find(setup.iom1Drives.begin(), setup.iom1Drives.end(), node) != setup.iom1Drives.end();
        drives.push_back(std::make_shared<sim::Cia402Drive>(settings));
        host.add(drives.back());
        std::printf("cansim: drive %u\n", node);
    }
    const auto drive = [&](uint8_t node) {
        for (const auto& d : drives)
            if (d->nodeId() == node) return d;
        return std::shared_ptr<sim::Cia402Drive>{};
    };
    std::vector<std::shared_ptr<sim::LegacyBoard>> legacyBoards;
    for (const auto& o : setup.legacyBoards) {
        legacyBoards.push_back(std::make_shared<sim::LegacyBoard>(o));
        host.add(legacyBoards.back());
        std::printf("cansim: legacy %s board %u, version %u\n",
                    o.kind == sim::LegacyKind::Motion ? "motion" : "ink-supply", o.node, o.version);
    }
    std::vector<Wiper> wipers;
    std::vector<std::pair<uint8_t, std::shared_ptr<sim::Atv312Inverter>>> inverters;
    for (const auto& [kind, node] : setup.devices) {
        auto device = makeDevice(kind, node);
        host.add(device);
        if (auto inverter = std::dynamic_pointer_cast<sim::Atv312Inverter>(device))
            inverters.emplace_back(node, inverter);
        std::printf("cansim: %s %u\n", kind.c_str(), node);
        if (std::find(setup.wipers.begin(), setup.wipers.end(), node) != setup.wipers.end())
            if (auto inverter = std::dynamic_pointer_cast<sim::Atv312Inverter>(device)) {
                wipers.push_back({inverter, {}});
                std::printf("cansim: wiper on inverter %u\n", node);
            }
    }
    std::vector<std::shared_ptr<sim::KtbBoardModel>> ktbBoards;
    for (const auto& b : setup.ktbBoards) {
        ktbBoards.push_back(makeKtbBoard(b));
        host.add(ktbBoards.back());
        std::printf("cansim: %s %u, version %s\n", b.kind.c_str(), b.node, b.version.c_str());
    }
    std::vector<sim::InkPlantLink> inkPlants;
    for (const auto& [ink, carriage] : setup.inkPlants) {
        std::shared_ptr<sim::KtbBoardModel> inkBoard;
        std::shared_ptr<sim::KtbMotorModel> carriageBoard;
        for (size_t i = 0; i < ktbBoards.size(); ++i) {
            if (setup.ktbBoards[i].node == ink) inkBoard = ktbBoards[i];
            if (setup.ktbBoards[i].node == carriage)
                carriageBoard = std::dynamic_pointer_cast<sim::KtbMotorModel>(ktbBoards[i]);
        }
        inkPlants.emplace_back(inkBoard, carriageBoard);
        std::printf("cansim: ink plant on %u and %u\n", ink, carriage);
    }
    std::vector<RollPlantLink> rollPlants;
    for (const auto& p : setup.rollPlants) {
        RollPlantLink link;
        for (size_t i = 0; i < ktbBoards.size(); ++i)
            if (setup.ktbBoards[i].kind == "ktb112" && setup.ktbBoards[i].node == p.io)
                link.io = ktbBoards[i];
        link.belt = drive(p.belt);
        link.unwinder = drive(p.unwinder);
        link.winder = drive(p.winder);
        sim::RollPlantSettings settings;
        settings.beltCountsPerInch = p.countsPerInch;
        if (setup.unwinderDiameter > 0) settings.unwinderDiameter = setup.unwinderDiameter;
        link.plant = sim::RollPlant(settings);
        rollPlants.push_back(std::move(link));
        std::printf(
            "cansim: roll plant on %u, belt %u, unwinder %u, winder %u, roll diameters %.1f and %.1f mm, "
            "dancer travel %.0f mm\n",
            p.io, p.belt, p.unwinder, p.winder, settings.unwinderDiameter, settings.winderDiameter,
            settings.dancerTravel);
    }
    for (RollPlantLink& p : rollPlants) p.step();
    std::vector<DancerLink> dancers;
    for (const auto& d : setup.dancers) {
        DancerLink link;
        for (const auto& [node, inverter] : inverters)
            if (node == d.unwinder) link.unwinder = inverter;
        link.belt = drive(d.belt);
        sim::DancerSwitchSettings settings;
        settings.beltCountsPerInch = d.countsPerInch;
        link.dancer = sim::DancerSwitch(settings);
        if (!link.unwinder || !link.belt) {
            std::fprintf(stderr, "cansim: the dancer needs the inverter %u and the drive %u\n", d.unwinder,
                         d.belt);
            return 2;
        }
        dancers.push_back(std::move(link));
        std::printf("cansim: unwinder dancer switch on inverter %u, belt %u\n", d.unwinder, d.belt);
    }
    for (DancerLink& d : dancers) d.step(std::chrono::milliseconds(0));
    CommandReader commands(setup.commandsPath);
    CommandTargets targets{rollPlants, {}, drives, {}};
    for (size_t i = 0; i < inkPlants.size(); ++i)
        targets.inkPlants.emplace_back(setup.inkPlants[i].first, &inkPlants[i]);
    for (size_t i = 0; i < ktbBoards.size(); ++i)
        if (auto board = std::dynamic_pointer_cast<sim::KtbMotorModel>(ktbBoards[i]))
            targets.motorBoards.emplace_back(setup.ktbBoards[i].node, board);
    std::vector<sim::DriveWatch> driveWatches;
    for (const auto& d : drives) driveWatches.emplace_back("cansim", d);
    std::vector<sim::CarriageWatch> carriageWatches;
    for (size_t i = 0; i < legacyBoards.size(); ++i)
        if (setup.legacyBoards[i].kind == sim::LegacyKind::Motion)
            carriageWatches.emplace_back("cansim", setup.legacyBoards[i].node, legacyBoards[i]);
    std::vector<RelayWatch> relayWatches;
    for (const auto& [node, inverter] : inverters) relayWatches.push_back({node, inverter});
    for (Wiper& w : wipers) w.step(std::chrono::milliseconds(0));  // at home
    host.start();
    std::printf("cansim: ready\n");
    std::fflush(stdout);

    std::vector<int> accepted(bootloaders.size(), 0);
    std::vector<std::string> refused(bootloaders.size());
    std::vector<int> legacyTaken(legacyBoards.size(), 0);
    std::vector<int> ktbUpdates(ktbBoards.size(), 0);
    std::vector<std::array<int, 2>> eepromStores(ktbBoards.size(), {0, 0});
    // The wipers and plants move in steps of the poll period.
    const bool plants = !wipers.empty() || !inkPlants.empty() || !rollPlants.empty() || !dancers.empty();
    const timespec poll{0, plants ? 10'000'000 : 100'000'000};
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        if (sigtimedwait(&set, nullptr, &poll) > 0) break;
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        last += elapsed;
        for (Wiper& w : wipers) w.step(elapsed);
        for (sim::InkPlantLink& plant : inkPlants) plant.Step(elapsed);
        for (const std::string& line : commands.lines()) runCommand(line, targets);
        for (sim::DriveWatch& w : driveWatches) w.step();
        for (sim::CarriageWatch& w : carriageWatches) w.step();
        for (RelayWatch& w : relayWatches) w.step();
        for (RollPlantLink& p : rollPlants) p.step();
        for (DancerLink& d : dancers) d.step(elapsed);
        for (size_t i = 0; i < bootloaders.size(); ++i) {
            const int n = bootloaders[i]->imagesAccepted();
            const std::string why = bootloaders[i]->lastError();
            const unsigned node = setup.bootloaders[i].node;
            if (n != accepted[i]) std::printf("cansim: node %u took image %d\n", node, n);
            if (!why.empty() && why != refused[i])
                std::printf("cansim: node %u refused an image: %s\n", node, why.c_str());
            accepted[i] = n;
            refused[i] = why;
        }
        for (size_t i = 0; i < legacyBoards.size(); ++i) {
            const int n = legacyBoards[i]->imagesTaken();
            if (n != legacyTaken[i])
                std::printf("cansim: legacy board %u took image %d, version %u\n", setup.legacyBoards[i].node,
                            n, legacyBoards[i]->version());
            legacyTaken[i] = n;
        }
        for (size_t i = 0; i < ktbBoards.size(); ++i) {
            const int n = ktbBoards[i]->updates();
            if (n != ktbUpdates[i])
                std::printf("cansim: %s %u updated to version %s\n", setup.ktbBoards[i].kind.c_str(),
                            setup.ktbBoards[i].node, ktbBoards[i]->software().c_str());
            ktbUpdates[i] = n;
            const auto inkSupply = std::dynamic_pointer_cast<sim::KtbInkSupplyModel>(ktbBoards[i]);
            for (int bank = 0; inkSupply && bank < 2; ++bank) {
                const int stores = inkSupply->stores(bank);
                if (stores == eepromStores[i][static_cast<size_t>(bank)]) continue;
                eepromStores[i][static_cast<size_t>(bank)] = stores;
                const sim::KtbInkSupplyModel::Bank slots = inkSupply->eeprom(bank);
                std::printf("cansim: ktb184 %u stored bank %d: %08x %08x %08x %08x\n",
                            setup.ktbBoards[i].node, bank, slots[0], slots[1], slots[2], slots[3]);
            }
        }
        std::fflush(stdout);
    }
    host.stop();
    return 0;
}
