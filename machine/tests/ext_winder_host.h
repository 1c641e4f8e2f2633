#pragma once
// A machine-control side for the external unit managers' tests: its answers are the test's fields and
// what the managers ask of it is recorded.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/units/ext_winders.h"

class FakeHost : public ExtWinderHost {
  public:
    int32_t JobState() override { return jobState; }
    bool FabricPresent() override { return fabric; }
    bool FabricAtStart() override { return fabricAtStart; }
    bool IsRemoteMode() override { return remote; }
    void EnterLocalMode() override {
        remote = false;
        ++localModeEntered;
    }
    std::atomic<uint32_t>& MachineFlags() override { return flags; }
    void PostNotification(int32_t code) override { notifications.push_back(code); }
    void RaiseError(int32_t code, int32_t sub1) override { errors.emplace_back(code, sub1); }
    void SignalAutoModeDone() override { ++autoModeDone; }

    int32_t jobState = 0;
    bool fabric = false, fabricAtStart = false, remote = false;
    int localModeEntered = 0, autoModeDone = 0;
    std::atomic<uint32_t> flags{0};
    std::vector<int32_t> notifications;
    std::vector<std::pair<int32_t, int32_t>> errors;
};
