#include "printer/printer.h"

#include <atomic>

namespace printer {

namespace {

std::atomic<Printer*> current{nullptr};

}  // namespace

Printer* Current() {
    return current.load(std::memory_order_acquire);
}

HeadAddress DecodeHeadPort(uint8_t port) {
    const int controller = port / 10;
    const int head = port % 10;
    if (controller < 1 || controller > HeadTables::kControllers || head < 1 || head > HeadTables::kHeads)
        return {};
    return {controller - 1, head - 1};
}

Installation::Installation(Printer& printer) : previous_(current.exchange(&printer)) {}

Installation::~Installation() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace printer
