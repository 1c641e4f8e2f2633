#pragma once
// Test bench of the ink supply: the parameters of a model, a machine object on simulated time, the ink
// plant wired to the machine's ink-supply signals as the board would carry them, and an application that
// keeps every raised error.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>
#include <vector>

#include "catalogue_fixture.h"
#include "devices/tests/device_fixture.h"
#include "machine/control/error_sink.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "simulators/plant/ink_plant.h"

class InkRigTest : public CatalogueTest {
  protected:
    using Ms = std::chrono::milliseconds;
    static constexpr Ms kCycle{10};

    void SetUp() override {
        CatalogueTest::SetUp();
        Create(10);
        auto& ink = plotter.inkSupply;
        ink.negativeMin = 780;
        ink.negativeMax = 850;
        ink.positiveMin = 5400;
        ink.positiveMax = 5800;
        status.Set(ST_RUNNING);
    }

    static void SetParm(const char* name, double value) { ZRFparm::Find(name).SetValue(value, false); }
    static void SetParm(int32_t id, double value) { ZRFparm::ById(id).SetValue(value, false); }

    // The plant follows the outputs of the last cycle for `step`, then the inputs carry its readings.
    void Plant(Ms step) {
        auto& ink = plotter.inkSupply;
        sim::InkPlant::Outputs out;
        out.negativeLoad = ink.negativeTankLoad;
        out.positiveLoad = ink.positiveTankLoad;
        out.vacuumValve = ink.vacuumValve[0] != 0;
        // The channels' pressure valves purge through the one pressure tank.
        for (size_t c = 0; c < InkSupplyRecord::kChannels; ++c)
            out.pressureValve = out.pressureValve || ink.pressureValve[c] != 0;
        out.ventValve = ink.ventValve[0] != 0;
        out.meniscusSetpoint = ink.meniscusOutput.Raw();
        for (size_t k = 0; k < out.pumpOn.size(); ++k) out.pumpOn[k] = ink.pumpOn[k] != 0;
        for (size_t c = 0; c < out.channelOpen.size(); ++c)
            out.channelOpen[c] = ink.channelValve[c] != 0 || ink.channelValve2[c] != 0;
        plant.Step(step, out);
        ink.negativePressure.raw = static_cast<uint16_t>(plant.NegativeRaw());
        ink.positivePressure.raw = static_cast<uint16_t>(plant.PositiveRaw());
        if (!boardSilent) ink.meniscusFeedback.raw = static_cast<uint16_t>(plant.MeniscusRaw());
        if (boardSilent) {
            ink.negativePressure.raw = 0;
            ink.positivePressure.raw = 0;
        }
        for (size_t k = 0; k < ink.secondaryTankLow.size(); ++k) {
            StoreFlag(ink.secondaryTankLow[k], plant.TankLow(static_cast<int>(k)) ? 1 : 0);
            StoreFlag(ink.secondaryTankMax[k], plant.TankMax(static_cast<int>(k)) ? 1 : 0);
        }
    }

    // Errors raised since the last call, as (code, sub1, sub2).
    std::vector<std::tuple<int, int, int>> Errors() {
        std::vector<std::tuple<int, int, int>> errors;
        const auto records = app.Records();
        for (size_t k = seen_; k < records.size(); ++k)
            errors.emplace_back(records[k].code, records[k].sub1, records[k].sub2);
        seen_ = records.size();
        return errors;
    }

    DeviceBench bench;
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    MachineStatus status;
    RecordingApp app;
    sim::InkPlant plant;
    bool boardSilent = false;

  private:
    size_t seen_ = 0;
};
