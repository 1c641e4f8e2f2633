// What the encoder, inverter, I/O module and servo drive drivers receive from their nodes: process data
// and emergency messages of any content, with the axis commands a caller may give in between, through
// the drivers' own input and cycle steps.
//
// Input: records of 10 bytes: target driver (byte 0 mod 4), kind (byte 1: 0-2 a received PDO n, 3 an
// emergency, 4 an axis command), then 8 bytes of data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/base/perf_counter.h"
#include "devices/impact67/impact67.h"
#include "devices/m200/m200.h"
#include "devices/mkt/mkt.h"
#include "devices/msa501/msa501.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "oslayer/time/clock.h"

namespace {

struct Bench {
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    MSA501 encoder{manager, "Encoder", 1, "virtual_can:1"};
    M200 inverter{manager, "Inverter", 2, "virtual_can:2"};
    IMPACT67 module{manager, "Module", 3, "virtual_can:3"};
    MKT drive{manager, "Drive", 4, "virtual_can:4"};
    std::array<ZRFdrv*, 4> drivers{&encoder, &inverter, &module, &drive};

    Bench() {
        for (ZRFdrv* d : drivers)
            if (d->device != nullptr) d->device->connected = true;
        drive.SetConfig("EncoderScaling", 1, 125);
        drive.axes[0].lowerLimit = -1000;
        drive.axes[0].upperLimit = 1000;
    }
};

void Command(ZRFdrv& d, const uint8_t* data) {
    int32_t value = 0;
    std::memcpy(&value, data + 1, sizeof value);
    switch (data[0] % 6) {
        case 0:
            d.Jog(0, true, data[5], value % 5000, 500, 500);
            break;
        case 1:
            d.Jog(0, false, data[5], kKeep, kKeep, kKeep);
            break;
        case 2:
            d.Move(0, data[5] % 2, value, 300, 500, 500, 0);
            break;
        case 3:
            d.Home(0, 60, 60);
            break;
        case 4:
            d.StopRamp(0, value);
            break;
        default:
            d.SetAxisRequest(0);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bench* bench = new Bench;  // the drivers' devices stay registered for the whole run
    for (size_t at = 0; at + 10 <= size; at += 10) {
        ZRFdrv& d = *bench->drivers[data[at] % 4];
        ACC_DEV& device = *d.device;
        const uint8_t kind = data[at + 1] % 5;
        const uint8_t* payload = data + at + 2;
        if (kind < 3) {
            uint64_t value = 0;
            std::memcpy(&value, payload, sizeof value);
            device.StoreRxPdo(kind, value);
        } else if (kind == 3) {
            device.StoreEmergency(static_cast<uint16_t>(payload[0] | payload[1] << 8), payload[2],
                                  std::span(payload + 3, 5));
        } else {
            Command(d, payload);
        }
        bench->clock.advance(std::chrono::milliseconds(payload[7] % 64));
        device.ReceiveCycle(false);
        d.ProcessInputs();
        d.Execute();
    }
    return 0;
}
