#include "machine/errors/application_errors.h"

#include "frameworklib/app/error_registry.h"

namespace {

struct ErrorText {
    int code;
    int sub1;
    int sub2;  // kEachTank: registered once for each of the eight tanks or colours
    const char* text;
    int flags;
};

constexpr int kEachTank = -1;
constexpr int kTanks = 8;

constexpr ErrorText kApplicationErrors[] = {
    {202, 0, 0, "<Invalid parameter data>|", 32},
    {206, 0, 0, "<Fatal error!>|<SafetyPLC need to be updated!>", 4},
    {224, 0, 0, "<Head communication failure>", 2048},
    {225, 1, 0, "<Head communication timeout>|<Trigger failure>", 2048},
    {225, 0, 0, "<Head communication timeout>", 2048},
    {226, 0, 0, "<Head failure!>", 2048},
    {241, 0, 0, "<Network init failed>", 32},
    {243, 0, 0, "<Can't open data port>", 32},
    {244, 0, 0, "<Can't open status port>", 32},
    {245, 0, 0, "<Can't open control port>", 32},
    {246, 0, 0, "<Can't open HTTP port>", 32},
    {248, 2, 0, "<RIP command error>|<Incomplete sequence>", 32},
    {248, 1, 0, "<RIP command error>|<XG must be sent after XR and XP>", 32},
    {248, 0, 0, "<RIP command error>", 32},
    {249, 9, 0, "<RIP parameter error>|<Invalid head row>", 32},
    {249, 8, 0, "<RIP parameter error>|<Invalid image offset>", 32},
    {249, 7, 0, "<RIP parameter error>|<Invalid image height>", 32},
    {249, 6, 0, "<RIP parameter error>|<Print mode not implemented in this firmware version>", 32},
    {249, 5, 0, "<RIP parameter error>|<Print mode not available in this configuration>", 32},
    {249, 4, 0, "<RIP parameter error>|<Invalid data line length>", 32},
    {249, 3, 0, "<RIP parameter error>|<Invalid XG parms>", 32},
    {249, 1, 0, "<RIP parameter error>|<Invalid image width>", 32},
    {249, 0, 0, "<RIP parameter error>", 32},
    {260, 0, 0, "<X start overrun out of range>", 32},
    {261, 0, 0, "<X end overrun out of range>", 32},
};

constexpr ErrorText kMachineErrors[] = {
    {24, 0, 0, "<Capping engaged before moving>", 32},
    {42, 0, 0, "<Capping motion error>", 32},
    {50, 0, 0, "<Can't move!>|<Wiper position unknown>", 32},
    {51, 0, 0, "<Closing capping while carriage is moving>", 32},
    {52, 0, 0, "<Closing capping with carriage in wrong position>", 32},
    {53, 0, 0, "<X motor calibration failed>", 16},
    {54, 0, 0, "<Initialization aborted due to fold detected>", 32},
    {55, 0, 0, "<Wiper engaged>", 50},
    {56, 0, 0, "<Cannot move wiper>|<Carriage engaged>", 50},
    {57, 0, 0, "<Cannot close capping>|<Wiper engaged>", 50},
    {58, 0, 0, "<Cannot move carriage>|<Belt engaged>", 50},
    {59, 0, 0, "<Cannot move down carriage>|<Wiper engaged>", 50},
    {60, 0, 0, "<Cannot move down carriage>|<Belt engaged>", 50},
    {76, 0, 0, "<Z Axis not ready, init fault>|<Switch off and on machine>", 18},
    {77, 0, 0, "<Cannot move X>|<Z Axis not ready>", 50},
    {79, 0, 0, "<Unwinder wrong force direction or no tension>", 32},
    {64, 0, 0, "<Carriage unit>|<Error> $e", 0},
    {64, 31, kEachTank, "<Carriage unit>|<Secondary tank> $2|<max level reached>", 32},
    {64, 33, 0, "<Carriage unit>|<Ink present in secondary tank vacuum trap>", 32},
    {64, 32, 0, "<Carriage unit>|<Ink present in degasser vacuum trap>", 32},
    {64, 34, 0, "<Carriage unit>|<Ink discharged while recirculation active>", 32},
    {61, 0, 0, "<PMU unit>|<Error> $e", 0},
    {61, 1, 1, "<PMU unit>|<Unable to load positive pressure tank. Maybe the airgun is open?>", 0},
    {61, 1, 2, "<PMU unit>|<Unable to load negative pressure tank. Air leaking from degasser pipe?>", 0},
    {61, 2, 0, "<PMU unit>|<Negative pressure sensor failure>", 0},
    {61, 3, 0, "<PMU unit>|<Positive pressure sensor failure>", 0},
    {61, 4, 0, "<PMU unit>|<Negative pressure cycle timeout>", 0},
    {61, 5, 0, "<PMU unit>|<Positive pressure cycle timeout>", 0},
    {61, 6, 0, "<PMU unit>|<Unable to maintain negative pressure! Air leaking from carriage pipe?>", 0},
    {61, 7, 0, "<PMU unit>|<Feedback sensor failure>", 0},
    {61, 8, 0, "<PMU unit>|<Board failure>", 0},
    {61, 9, 0, "<PMU unit>|<Degasser vacuum trap warning>", 96},
    {61, 10, 0, "<PMU unit>|<External air source missing>", 32},
    {62, 0, 0, "<ISS unit>|<Error> $e", 0},
    {62, 51, kEachTank, "<ISS unit>|<Secondary tank> $2|<ink loading failure>", 32},
    {63, 0, 0, "<Dryer unit>|<Error> $e", 96},
    {63, 1, 0, "<Dryer unit>|<Thermal protection>", 96},
    {63, 2, 0, "<Dryer unit>|<Fan thermal protection>", 96},
    {63, 3, 0, "<Dryer unit>|<Heater thermal protection>", 96},
    {63, 4, 0, "<Dryer unit>|<Temperature sensor failure>", 96},
    {68, 0, 0, "<IR unit>|<Error> $e", 96},
    {68, 1, 0, "<IR unit>|<IR not ready>", 32},
    {66, 0, 0, "<Unwinder unit>|<Error> $e", 32},
    {66, 1, 0, "<Unwinder unit>|<Upper limit reached>", 32},
    {66, 2, 0, "<Unwinder unit>|<Timeout during setpoint search>", 32},
    {67, 0, 0, "<Winder unit>|<Error> $e", 32},
    {67, 1, 0, "<Winder unit>|<Upper limit reached>", 32},
    {67, 2, 0, "<Winder unit>|<Timeout during setpoint search>", 32},
    {69, 0, 0, "<Feeder unit>|<Error> $e", 32},
    {69, 1, 0, "<Feeder unit>|<Upper limit reached (front)>", 32},
    {69, 2, 0, "<Feeder unit>|<Timeout during setpoint search>", 32},
    {69, 3, 0, "<Feeder unit>|<Lower limit reach (front)>", 32},
    // Shown as they stand: not translation keys.
    {65, 0, 0, "Power supply line|phases out of sequence", 4},
    {70, 0, 0, "Heads power|Overcurrent or|thermal switch open", 32},
    {71, 0, 0, "<Fold detected>", 32},
    {71, 1, 0, "<Fold detected on carriage>", 32},
    {71, 2, 0, "<Fold detected on belt>", 32},
    {71, 3, 0, "<Fold detected on belt (Pause)>", 32},
    {72, 0, 0, "<Motion stopped from SafePLC>", 32},
    {74, 0, 0, "<Y motor cooler overload>", 32},
    {78, 0, 0, "<Restore ink pressure timeout>", 96},
};

template <size_t N>
void registerAll(ErrorRegistry& registry, const ErrorText (&rows)[N]) {
    for (const ErrorText& e : rows) {
        if (e.sub2 != kEachTank) {
            registry.RegisterError(e.code, e.sub1, e.sub2, e.text, e.flags);
            continue;
        }
        for (int tank = 1; tank <= kTanks; ++tank)
            registry.RegisterError(e.code, e.sub1, tank, e.text, e.flags);
    }
}

}  // namespace

void RegisterApplicationErrors(ErrorRegistry& registry) {
    registerAll(registry, kApplicationErrors);
}

void RegisterMachineErrors(ErrorRegistry& registry) {
    registerAll(registry, kMachineErrors);
}
