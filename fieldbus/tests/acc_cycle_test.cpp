// The automation cycle's fieldbus steps allocate nothing: every operator new of this program is
// counted while the test runs its cycles.
#include <gtest/gtest.h>

#include <memory>

#include "fieldbus/tests/counting_allocator.h"
#include "fieldbus/tests/cycle_fixture.h"

namespace {

TEST(FieldbusCycle, ReceiveAndSendAllocateNothing) {
    countingAllocations = true;  // the counter itself works
    auto probe = std::make_unique<int>(1);
    countingAllocations = false;
    ASSERT_EQ(allocationCount.exchange(0), 1);

    CycleFixture bus;
    ASSERT_TRUE(bus.Cycle());  // the first cycle sends every output
    for (uint64_t cycle = 1; cycle <= 50; ++cycle) {
        bus.Feed(cycle * 16);
        countingAllocations = true;
        const bool ok = bus.Cycle();
        countingAllocations = false;
        ASSERT_TRUE(ok);
        ASSERT_EQ(bus.inputs[31][3], cycle * 16 + 3);
    }
    EXPECT_EQ(allocationCount.load(), 0);
    EXPECT_EQ(bus.devices[5]->sent[2], 51);
}

}  // namespace
