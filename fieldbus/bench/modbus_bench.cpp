// Modbus-TCP transactions per second against the same simulated PLC (libmodbus's server): our client
// (the PLC driver's function-3 read, which reads its own answer while no other reader holds the
// connection, the response thread beside it) and libmodbus's own client.
// Both read 4 holding registers per transaction over loopback, one transaction after another on one
// connection, for at least 5 s each (shorter runs spread by more than a third on a shared machine), in
// three rounds with the order alternated; the ratio of the transaction rates ends the output.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <stdlib.h>

#include <string>

#include "fieldbus/access/acc_dev_modbus.h"
#include "fieldbus/tests/access_fakes.h"
#include "oslayer/bench/rounds.h"
#include "simulators/modbus/modbus_plc_sim.h"

namespace {

void OurClient(benchmark::State& state) {
    sim::ModbusPlc plc("127.1.1.52", 0);
    if (!plc.Start()) return state.SkipWithError("the simulated PLC did not start");
    setenv("KOA_NET_LOOPBACK", "1", 1);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(int(plc.Port()) - ModbusPlcLink::kPort).c_str(), 1);
    ACC_MANAGER manager;
    EnableModbusDevices(manager);
    PlcLinkDriver driver("BenchPLC");
    auto* device = dynamic_cast<ACC_DEV_MODBUS*>(manager.CreateDevice("Bench", "modbus:52", &driver));
    if (!device || !manager.Connect(nullptr)) return state.SkipWithError("no connection to the PLC");
    uint8_t buffer[8];
    for (auto _ : state) {
        if (device->ReadSDO(12, 0, sizeof buffer, buffer, false) != sizeof buffer)
            return state.SkipWithError("read failed");
    }
    state.counters["transactions/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
    manager.Disconnect();
    unsetenv("KOA_NET_LOOPBACK");
    unsetenv("KOA_NET_PORT_OFFSET");
}
BENCHMARK(OurClient)->MinTime(5)->UseRealTime();

void LibmodbusClient(benchmark::State& state) {
    sim::ModbusPlc plc("127.0.0.1", 0);
    if (!plc.Start()) return state.SkipWithError("the simulated PLC did not start");
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", plc.Port());
    if (!ctx || modbus_connect(ctx) != 0) return state.SkipWithError("no connection to the PLC");
    uint16_t registers[4];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 12, 4, registers) != 4) return state.SkipWithError("read failed");
    }
    state.counters["transactions/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(LibmodbusClient)->MinTime(5)->UseRealTime();

bench::RoundRatios Ratios(const bench::RateReporter& r) {
    return {{"modbus", r.Ratio("OurClient", 1, "LibmodbusClient", 1, "transactions/s")}};
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRounds("modbus_bench", argc, argv, {"^OurClient(/|$)", "^LibmodbusClient(/|$)"}, Ratios);
}
