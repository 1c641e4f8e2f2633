/*
 * Checks how programs are started and how network and shutdown requests turn into system commands.
 * RunProcess is tried with real programs, while the command tests install a runner that records
 * each argument list and answers a chosen code, so no address is changed and no machine restarted.
 */
#include <gtest/gtest.h>

#include "frameworklib/system/processes.h"

namespace {

using Argv = std::vector<std::string>;
using Commands = std::vector<Argv>;

TEST(SystemProcesses, RunProcessAnswersExitCodesAndTheStartFailure) {
    EXPECT_EQ(RunProcess({"true"}, true), 0);
    EXPECT_EQ(RunProcess({"sh", "-c", "exit 42"}, true), 42);
    // Without waiting, the 0 means that the start succeeded; the program's own code 1 is not seen.
    // A failed start is reported in both modes.
    EXPECT_EQ(RunProcess({"sh", "-c", "exit 1"}, false), 0);  // started, not waited for
    EXPECT_EQ(RunProcess({"koa-no-such-program"}, true), kRunProcessFailed);
    // Written as a number to pin the value of kRunProcessFailed.
    EXPECT_EQ(RunProcess({"koa-no-such-program"}, false), -1234567890);
    EXPECT_EQ(RunProcess({}, true), kRunProcessFailed);
}

class SystemCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The command is stored before the comparison, so the size is its 1-based number and a
        // `failAt_` of 0 matches none.
        SetSystemCommandRunner([this](const Argv& argv) {
            ran_.push_back(argv);
            return ran_.size() == failAt_ ? 2 : 0;
        });
    }
    // The runner holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { SetSystemCommandRunner(nullptr); }

    Commands ran_;
    size_t failAt_ = 0;  // 1-based command that answers 2; 0: none
};

TEST_F(SystemCommands, StaticAddressAndDhcp) {
    EXPECT_TRUE(SetIpAddress("eth1", "4.1.1.1", "255.255.255.0", "none"));
    EXPECT_EQ(ran_, (Commands{{"ip", "address", "flush", "dev", "eth1"},
                              {"ip", "address", "add", "4.1.1.1/24", "dev", "eth1"}}));
    ran_.clear();
    EXPECT_TRUE(SetIpAddress("DataPort2", "192.168.10.5", "255.255.0.0", "192.168.0.1"));
    EXPECT_EQ(ran_,
              (Commands{{"ip", "address", "flush", "dev", "DataPort2"},
                        {"ip", "address", "add", "192.168.10.5/16", "dev", "DataPort2"},
                        {"ip", "route", "replace", "default", "via", "192.168.0.1", "dev", "DataPort2"}}));
    ran_.clear();
    // DHCP ignores mask and gateway, even unusable ones.
    EXPECT_TRUE(SetIpAddress("eth1", "dhcp", "garbage", "; reboot"));
    EXPECT_EQ(ran_, (Commands{{"ip", "address", "flush", "dev", "eth1"}, {"dhclient", "eth1"}}));
}

TEST_F(SystemCommands, UncheckedTextNeverReachesACommand) {
    struct Case {
        const char *adapter, *address, *mask, *gateway;
    };
    const Case cases[] = {
        {"eth1; reboot", "4.1.1.1", "255.255.255.0", "none"},  // blanks are no part of a name
        {"-f", "4.1.1.1", "255.255.255.0", "none"},            // would pass for an option
        {"", "4.1.1.1", "255.255.255.0", "none"},
        {"a-very-long-adapter-name", "4.1.1.1", "255.255.255.0", "none"},
        {"eth1", "4.1.1", "255.255.255.0", "none"},
        {"eth1", "4.1.1.1 && reboot", "255.255.255.0", "none"},
        {"eth1", "4.1.1.256", "255.255.255.0", "none"},
        {"eth1", "4.1.1.1", "255.0.255.0", "none"},  // not contiguous
        {"eth1", "4.1.1.1", "255.255.255.0", "gateway"},
    };
    // Both the builder of the commands and the function that runs them must refuse, and the empty
    // list at the end shows that not even the flush, the first command, was run.
    for (const Case& c : cases) {
        EXPECT_FALSE(IpAddressCommands(c.adapter, c.address, c.mask, c.gateway))
            << c.adapter << " " << c.address;
        EXPECT_FALSE(SetIpAddress(c.adapter, c.address, c.mask, c.gateway));
    }
    EXPECT_TRUE(ran_.empty());
}

TEST_F(SystemCommands, FailingCommandStopsAndIsReported) {
    // The second command fails, so the route command, the third, must not follow.
    failAt_ = 2;
    EXPECT_FALSE(SetIpAddress("eth1", "4.1.1.1", "255.255.255.0", "4.1.1.254"));
    EXPECT_EQ(ran_.size(), 2u);
}

TEST_F(SystemCommands, RebootAndPowerOffGoThroughTheHook) {
    EXPECT_TRUE(RebootSystem());
    EXPECT_TRUE(PowerOffSystem());
    EXPECT_EQ(ran_, (Commands{{"systemctl", "reboot"}, {"systemctl", "poweroff"}}));
    // Two commands are already recorded, so the next one is the third.
    failAt_ = 3;
    EXPECT_FALSE(ShutdownWindows(ShutdownMode::Reboot));
}

TEST(SystemProcessesDeathTest, ExitProgramEndsWithTheCode) {
    EXPECT_EXIT(ExitProgram(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
