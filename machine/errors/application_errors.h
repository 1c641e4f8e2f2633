#pragma once
// The printer's own error texts: the application errors (head link, ports, RIP commands, job motion)
// and the machine and unit errors (capping, wiper, carriage, ink supply, dryer, winders, folds ...),
// each a code with up to two sub-codes, a message made of translation keys and the flags that choose
// the operator's reactions.
class ErrorRegistry;

// Flags: 1 retry, 2 restart of machine control, 4 power off, 8 no dialog, 16 maintenance, 32 continue,
// 64 local mode without the machine's error reaction, 128 restart of the application, 256 reset,
// 512 reinit, 1024 recovery, 2048 heads diagnostic.

#include <cstdint>

// The flags above by name: the buttons of the error box and what the operator's choice does.
namespace error_option {
enum : int32_t {
    kRetry = 0x1,
    kRestart = 0x2,
    kPowerOff = 0x4,
    kIgnore = 0x8,
    kMaintenance = 0x10,
    kContinue = 0x20,
    kLocalOnly = 0x40,
    kRestartProgram = 0x80,
    kReset = 0x100,
    kReinit = 0x200,
    kRecovery = 0x400,
    kHeadsDiagnostic = 0x800,
};
}  // namespace error_option

// Registers the application errors; the run operation calls it before the main window exists.
void RegisterApplicationErrors(ErrorRegistry& registry);
// Registers the machine and unit errors; machine control calls it when it starts up.
void RegisterMachineErrors(ErrorRegistry& registry);
