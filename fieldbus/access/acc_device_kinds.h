#pragma once
// The program's set of access-device kinds: the CAN interface ("ixxat_can:"), the gateways
// ("tarvo_ktb:") and the Modbus-TCP links ("modbus:"), installed into the fieldbus manager with their
// bus sides. The virtual kind needs no installing.
class ACC_MANAGER;

// Installs the three kinds into a manager.
void InstallAccessDeviceKinds(ACC_MANAGER& manager);

// The program's global fieldbus manager, made with every kind installed (its row of the global objects).
void ConstructFieldbusManager();
