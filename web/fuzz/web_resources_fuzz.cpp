// Fuzzes the printer's web resources with whole requests as a connection delivers them: each request is
// read by the server's request reader and handed, as the server does, to the first printer resource in
// the lists whose pattern matches and whose level the input's user has, over a fake printer with a
// history of jobs, events, inks, heads and environment samples, in a folder of its own whose waveform
// folders are emptied after each input. The first byte is the user's access level.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "frameworklib/app/global_objects.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/tests/memory_source.h"
#include "printer/fake/fake_printer.h"
#include "web/web_resources.h"

namespace {

PrintJobRecord Job(const char* name, int64_t start, uint8_t status, uint16_t events) {
    PrintJobRecord r;
    r.name = name;
    r.startTime = start;
    r.endTime = start + 3600;
    r.status = status;
    r.printMode = status == 5 ? 0 : 3;
    r.printedLength = 123456;
    r.inkCount = 200;
    r.eventCount = events;
    r.firstEvent = 0xFFFFFFF0u;
    for (JobInkEntry& ink : r.inks) ink.color = 250, ink.name = "Ink";
    return r;
}

printer::FakePrinter& Printer() {
    static printer::FakePrinter printer;
    static const bool filled = [] {
        printer.Set([](printer::FakePrinter::State& s) {
            s.jobs = {Job("a,\"b\"", 1700000000, 1, 3), Job("", 1700003600, 4, 0), Job("<x>", 0, 0, 65535),
                      Job("pause", 1700007200, 5, 2)};
            s.events.resize(4);
            s.jobState = 5;
            s.machineState = 3;
            s.identity.versions = {"KOAfw: 1", ""};
            s.eventCodes[2] = {.code = 12, .remarksRequired = 1, .description = "<Coffee>"};
            s.environment.resize(2);
            s.environment[1].readings[5] = {200, 255};
            HeadRecord head;
            head.serial = 12345678, head.serialText = "1234-5678", head.inkText = "Ink#300";
            s.installedHeads = {{0, 0, head}, {9, -4, head}};
            head.serial = 7, head.inkText = "#-1";
            s.headsHistory = {head, HeadRecord{}};
            InkUsageRecord ink;
            ink.name = "Ink", ink.color = 99, ink.channel = 200;
            s.inkUsage = {ink};
            s.columnAlarms = {{0, 0xFFFFFFFFu}};
        });
        // The editor writes its waveforms below the working folder: a folder of the fuzzer's own.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("web_resources_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        GlobalObjectRegistry registry;
        RegisterWebResources(registry);
        registry.ConstructAll();
        return true;
    }();
    (void)filled;
    return printer;
}

// The server's choice: list 0's entries in their order, the first that matches, admits the user and
// does not decline.
void Dispatch(HttpRequest& request) {
    for (const ResourceEntry& entry : ZRFhttpresource::Entries(0)) {
        if (!entry.Matches(request.path)) continue;
        ZRFhttpresource::Held resource = ZRFhttpresource::Hold(entry);
        if (!resource || resource->Level() > request.level) continue;
        const int result = resource->Handle(request);
        volatile size_t sink = resource->Reply().size();
        (void)sink;
        resource->Reset();
        if (result != ZRF_HTTP_DECLINED) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    printer::FakePrinter& printer = Printer();
    printer.ClearCommands();
    MemorySource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    HttpRequest request;
    request.limits.maxBody = 1 << 14;
    while (request.Read(source)) {
        request.level = static_cast<int8_t>(data[0] % 6);
        Dispatch(request);
    }
    std::error_code error;
    std::filesystem::remove_all("Inks", error);
    return 0;
}
