/*
 * Gives a manager its CAN, gateway and Modbus kinds; the global manager comes from AccManager,
 * which creates it on first use.
 */
#include "fieldbus/access/acc_device_kinds.h"

#include "fieldbus/access/acc_dev_modbus.h"
#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/gateway/acc_dev_ktb.h"

void InstallAccessDeviceKinds(ACC_MANAGER& manager) {
    InstallIxxatAccess(manager);
    KtbGateways::Install(manager);
    EnableModbusDevices(manager);
}

void ConstructFieldbusManager() {
    InstallAccessDeviceKinds(AccManager());
}
