#include "printer/printer.h"

#include <atomic>

namespace printer {

namespace {

std::atomic<Printer*> current{nullptr};

}  // namespace

Printer* Current() {
    return current.load(std::memory_order_acquire);
}

Installation::Installation(Printer& printer) : previous_(current.exchange(&printer)) {}

Installation::~Installation() {
    current.store(previous_, std::memory_order_release);
}

}  // namespace printer
