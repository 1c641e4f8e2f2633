/*
 * Holds the one process-wide pointer through which callers reach the printer, and two small
 * helpers for head ports and counters.
 */
#include "printer/printer.h"

#include <atomic>

namespace printer {

namespace {

// Not owned: the installed printer must outlive its Installation.
std::atomic<Printer*> current{nullptr};

}  // namespace

Printer* Current() {
    return current.load(std::memory_order_acquire);
}

HeadAddress DecodeHeadPort(uint8_t port) {
    // The tens digit is the controller and the units digit the head, both counted from 1: port 12
    // becomes {0, 1}, while 10 has head 0 and yields the default address.
    const int controller = port / 10;
    const int head = port % 10;
    if (controller < 1 || controller > HeadTables::kControllers || head < 1 || head > HeadTables::kHeads)
        return {};
    return {controller - 1, head - 1};
}

void ClearCounters(MachineCounters& counters, CounterSet set) {
    switch (set) {
        case CounterSet::PowerCycles:
            counters.powerCycles = 0;
            break;
        case CounterSet::PowerOnTime:
            counters.powerOnTime = 0;
            break;
        case CounterSet::CappingMotions:
            counters.cappingMotions = 0;
            break;
        case CounterSet::CarriageScans:
            counters.carriageScans = 0;
            counters.scannedLength = 0;
            break;
        case CounterSet::PrintedLength:
            counters.printedMetres = 0;
            counters.printedSquareMetres = 0;
            break;
    }
}

// Installations nest, so they must end in reverse order for the right printer to come back.
Installation::Installation(Printer& printer) : previous_(current.exchange(&printer)) {}

Installation::~Installation() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace printer
