#pragma once
// A fieldbus of 32 connected devices with 8 RxPDOs and 8 TxPDOs each, for the cycle's allocation test
// and its benchmark.
#include <array>
#include <string>

#include "fieldbus/tests/access_fakes.h"

struct CycleFixture {
    static constexpr int kDevices = 32;

    CycleFixture() {
        manager.SetDeviceFactory(kAccIxxat, MakeFakeDevice<kAccIxxat>);
        for (int d = 0; d < kDevices; ++d) {
            auto* device = static_cast<FakeDevice*>(
                manager.CreateDevice("Node", ("ixxat_can:" + std::to_string(d + 1)).c_str(), &driver));
            for (int n = 0; n < kAccMaxPdos; ++n) {
                device->AddRxPDO(&inputs[d][n], 0, n == 7 ? kRxDirect : 0);
                device->AddTxPDO(&outputs[d][n], 0);
            }
            device->connected = true;
            devices[d] = device;
        }
    }

    // What the receivers and the drivers do between two cycles: one new value per RxPDO, new outputs.
    void Feed(uint64_t value) {
        for (FakeDevice* device : devices) {
            for (int n = 0; n < kAccMaxPdos; ++n) device->StoreRxPdo(n, value + n);
        }
        for (auto& row : outputs) row.fill(value);
    }

    bool Cycle() {
        const bool received = manager.ReceivePDOs();
        return manager.SendPDOs() && received;
    }

    ACC_MANAGER manager;
    RecordingDriver driver;
    std::array<FakeDevice*, kDevices> devices{};
    std::array<std::array<uint64_t, kAccMaxPdos>, kDevices> inputs{};
    std::array<std::array<uint64_t, kAccMaxPdos>, kDevices> outputs{};
};
