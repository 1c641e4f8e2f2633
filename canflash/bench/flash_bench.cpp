// Time to flash a 64 KiB image with the bus modelled at 125 kbit/s, beside the time the bytes need
// on the wire. Runs the flasher in-process against a simulated board on an in-process bus.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "canflash/flasher.h"
#include "canflash/vci2_adapter.h"
#include "oslayer/can/hub.h"
#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/node_host.h"

namespace {

std::string record(uint16_t address, const uint8_t* data, int n) {
    const int count = n + 3;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    char buf[16];
    std::snprintf(buf, sizeof buf, "S1%02X%04X", count, address);
    std::string line = buf;
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        line += buf;
        sum += data[i];
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(~sum));
    return line + buf;
}

void BM_Flash64KiB(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "koa-flash-bench.s19";
    {
        std::ofstream out(file);
        uint8_t data[32];
        for (uint32_t address = 0; address < 0x10000; address += 32) {
            for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(address + i);
            out << record(static_cast<uint16_t>(address), data, 32) << "\r\n";
        }
        out << "S9030000FC\r\n";
    }
    // Frames on the pipe: per 35-byte record a count frame and 5 data frames (8+8+8+8+2 bytes), and an
    // echo every 80 bytes. A standard data frame of n bytes takes about 47 + 8n bits (without stuffing).
    const double records = 0x10000 / 32.0;
    const double bits = records * ((47 + 8) + 4 * (47 + 64) + (47 + 16)) + records * 35 / 80 * (47 + 8);
    for (auto _ : state) {
        const std::string hubPath = (std::filesystem::temp_directory_path() / "koa-flash-bench.bus").string();
        os::can::Hub hub(hubPath, os::can::BusOptions{.bitRate = 125'000, .modelTiming = true});
        setenv("KOA_CAN_HUB", hubPath.c_str(), 1);
        sim::BootloaderOptions options;
        options.node = 3;
        options.startInBootloader = true;
        auto node = std::make_shared<sim::BootloaderNode>(options);
        sim::NodeHost host(hub.bus().attach());
        host.add(node);
        host.start();
        canflash::Vci2Adapter adapter;
        std::ostringstream out, err;
        canflash::Flasher flasher(adapter, {out, err});
        const int rc = flasher.run({.reset = false, .log = false, .node = 3, .path = file.string()});
        host.stop();
        if (rc != 0) state.SkipWithError(canflash::resultText(rc));
    }
    state.counters["bus_seconds_at_125k"] = bits / 125000.0;
    std::filesystem::remove(file);
}
BENCHMARK(BM_Flash64KiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
