#pragma once
// Fakes for the access-device tests: a driver that records its errors, a device kind whose bus is a
// table of SDO objects and a count of sent PDOs, and a bus side that connects its kind's devices.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/modbus_plc_services.h"

struct RecordingDriver : AccDriver {
    void RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char*) override {
        errors.push_back({code, sub1 + sub2 + sub3});
    }
    int StartUp() override { return 0; }
    void WriteMappedOutputs() override {}
    std::vector<std::pair<int32_t, int32_t>> errors;  // code, sum of sub-codes
};

// A PLC link that is its own driver: the least a Modbus device needs, without the driver base.
struct PlcLinkDriver : AccDriver, ModbusPlcLink {
    explicit PlcLinkDriver(const char* name) : ModbusPlcLink(name) {}
    void RaiseError(int32_t, int32_t, int32_t, int32_t, const char*) override {}
    int StartUp() override { return 0; }
    void WriteMappedOutputs() override {}
};

class FakeDevice : public ACC_DEV {
  public:
    FakeDevice(ACC_MANAGER& manager, int16_t type) : ACC_DEV(manager, type) {}

    bool SendTxPDOs() override {
        ForEachChangedTxPDO([this](int n, uint64_t value) {
            ++sent[n];
            wire[n] = value;
        });
        return sendResult;
    }
    bool PrepareDisconnect() override {
        ++prepared;
        return true;
    }
    bool DeleteNode() override {
        connected = false;
        return true;
    }
    bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        writes.push_back({Key(index, subindex), std::vector<uint8_t>(bytes, bytes + length)});
        if (failWrites) return false;
        objects[Key(index, subindex)] = std::vector<uint8_t>(bytes, bytes + length);
        return true;
    }
    int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer, bool) override {
        ++reads;
        auto* out = static_cast<uint8_t*>(buffer);
        if (scribbleOnFailure) std::fill(out, out + length, 0xEE);  // a library that wrote before failing
        const auto found = objects.find(Key(index, subindex));
        if (found == objects.end()) return 0;
        const size_t count = std::min<size_t>(length, found->second.size());
        std::copy_n(found->second.begin(), count, out);
        return static_cast<int>(count);
    }
    bool RequestPDO(int pdo) override {
        requested.push_back(pdo);
        return true;
    }

    static uint32_t Key(uint16_t index, uint8_t subindex) { return uint32_t{index} << 8 | subindex; }

    std::array<int, kAccMaxPdos> sent{};
    std::array<uint64_t, kAccMaxPdos> wire{};
    bool sendResult = true;
    int prepared = 0;
    int reads = 0;
    bool failWrites = false;
    bool scribbleOnFailure = false;
    std::map<uint32_t, std::vector<uint8_t>> objects;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    std::vector<int> requested;
};

// Factories of the fake kind for the three bus types.
template <int16_t Type>
std::unique_ptr<ACC_DEV> MakeFakeDevice(ACC_MANAGER& manager, const AccAddress&) {
    return std::make_unique<FakeDevice>(manager, Type);
}

class FakeSide : public AccBusSide {
  public:
    FakeSide(ACC_MANAGER& manager, int16_t type, std::vector<std::string>& calls)
        : manager_(manager), type_(type), calls_(calls) {}
    bool Connect() override {
        calls_.push_back("connect " + std::to_string(type_));
        if (!connectResult) return false;
        if (duringConnect) duringConnect();
        for (int i = 0; i < manager_.deviceCount; ++i) {
            if (manager_.devices[i]->type == type_) manager_.devices[i]->connected = true;
        }
        return true;
    }
    void Close() override { calls_.push_back("close " + std::to_string(type_)); }
    void Release() override { calls_.push_back("release " + std::to_string(type_)); }
    void Flush() override { ++flushes; }

    bool connectResult = true;
    std::function<void()> duringConnect;  // runs inside Connect, before the devices are marked connected
    int flushes = 0;

  private:
    ACC_MANAGER& manager_;
    int16_t type_;
    std::vector<std::string>& calls_;
};
