// The heads cleaning on the program's machine control: with machine control switched off ("-no_ctrl")
// a cycle waits its five seconds on the machine's clock, moves nothing and records its event; its
// cleanings count in the current job.
#include "app/adapters/kfw_cleaning.h"

#include <gtest/gtest.h>

#include "machine/data/machine_data.h"
#include "machine/events/event_log.h"
#include "machine/tests/machine_fixture.h"

namespace {

class KfwCleaningTest : public MachineTest {
  protected:
    EventLog events_{clock};
    MachineData data_{clock};
    JobCleanings job_;
    KfwCleaningMachine machine_{control, data_, events_, job_};
};

TEST_F(KfwCleaningTest, WithMachineControlOffACycleRecordsItsEventAndCountsInTheJob) {
    UseModel(8);
    ControlOptions options;
    options.noCtrl = true;
    control.SetOptions(options);
    for (int c = 0; c < 8; ++c) SetParm(131 + c, c == 2 ? 1 : 0);
    HeadsCleaning cleaning(machine_);
    const auto before = clock.now();
    EXPECT_EQ(cleaning.Execute(HeadsCleaning::kStrong), 1);
    EXPECT_EQ(clock.now() - before, std::chrono::seconds(5));
    const auto entries = events_.Read();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, 142);
    EXPECT_EQ(entries[0].duration, 5);
    EXPECT_EQ(entries[0].notes, "Inks: 3");

    machine_.CountCleaning(HeadsCleaning::kNormal, 0b0000'0101);
    EXPECT_EQ(job_.Count(0, HeadsCleaning::kNormal), 1);
    EXPECT_EQ(job_.Count(2, HeadsCleaning::kNormal), 1);
    EXPECT_EQ(job_.Count(1, HeadsCleaning::kNormal), 0);
    job_.Reset();
    EXPECT_EQ(job_.Count(0, HeadsCleaning::kNormal), 0);
}

}  // namespace
