// Starting and finishing a test print: remote mode, the page shown and the page returned to, refused
// second starts.
#include "printing/testprint/test_draw_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "printing/tests/test_print_fixture.h"

namespace {

// Drives a TestDrawRunner through starts and finishes against a fake session that appends its
// commands to one vector, so the tests can compare exact order as well as content. A non-zero id
// starts a run whose body gets that id; 0 finishes it, which returns the machine to local mode.
// Before a finish the tests wait for the body to end, and they clear the vector where an
// expectation must cover one phase alone.
class FakeSession : public TestDrawSession {
  public:
    ZRFpage* CurrentPage() override { return current; }
    void ShowPage(const char* name) override { calls.push_back(std::string("show ") + name); }
    void ActivatePage(ZRFpage* page) override {
        calls.push_back("activate");
        activated = page;
    }
    void UpdatePages() override { calls.push_back("update"); }
    void ClearJobEndTime() override { calls.push_back("clear end time"); }
    void AcceptRipConnections(bool accept) override { calls.push_back(accept ? "accept" : "refuse"); }
    void EnterRemoteMode() override { calls.push_back("remote"); }
    void EnterLocalMode() override { calls.push_back("local"); }
    bool ServiceButton() override { return serviceButton; }
    void HoldOutputAfter(int ms) override { calls.push_back("hold after " + std::to_string(ms)); }
    // Reading takes the flag: a second call answers false until a test sets it again.
    bool TakeWidget30Pending() override { return std::exchange(widget30, false); }
    void NotifyWidgetPeers(int id, int state) override {
        calls.push_back("notify " + std::to_string(id) + " " + std::to_string(state));
    }
    int64_t MachineStatus(int n) override { return n == 1 ? status1 : 0; }

    // An address used only as an identity for comparison; it points at no page and must not be
    // dereferenced.
    ZRFpage* current = reinterpret_cast<ZRFpage*>(0x1000);
    ZRFpage* activated = nullptr;
    bool serviceButton = false, widget30 = false;
    int64_t status1 = 0;
    std::vector<std::string> calls;
};

// The body waits until the test lets it end.
struct GatedBody {
    std::promise<void> release;
    // Built from release, so it must stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> gate{release.get_future().share()};
    std::vector<int> ids;
    void operator()(int id) {
        ids.push_back(id);
        // The limit lets the run end by itself when a failed assertion leaves the test before
        // release is set.
        gate.wait_for(std::chrono::seconds(30));
    }
};

bool WaitUntilIdle(const TestDrawRunner& runner) {
    // 3000 rounds of 10 ms: gives up after about 30 s, and the result tells whether the run really
    // ended.
    for (int i = 0; i < 3000 && runner.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !runner.Running();
}

TEST(TestDrawRunTest, StartShowsThePageAndASecondStartChangesNothing) {
    FakeSession session;
    GatedBody body;
    const PrintLog log;
    {
        TestDrawRunner runner(session, [&](int id) { body(id); });
        runner.RunTestDraw(199);  // no generator: the machine still goes remote and shows the page
        EXPECT_TRUE(runner.Running());
        EXPECT_EQ(session.calls, (std::vector<std::string>{"clear end time", "refuse", "remote",
                                                           "show TestPrintPage", "update"}));
        session.calls.clear();
        runner.RunTestDraw(25);
        EXPECT_TRUE(session.calls.empty());
        EXPECT_TRUE(log.Contains("TestDrawThreadHandle già esistente!"));
        body.release.set_value();
        ASSERT_TRUE(WaitUntilIdle(runner));
        session.widget30 = true;
        runner.RunTestDraw(0);
        EXPECT_EQ(session.calls,
                  (std::vector<std::string>{"local", "accept", "notify 30 1", "activate", "update"}));
        EXPECT_EQ(session.activated, session.current);
        EXPECT_FALSE(runner.HasThread());
    }
    // The refused 25 never reached the body.
    EXPECT_EQ(body.ids, (std::vector<int>{199}));
    EXPECT_TRUE(log.Contains("TestDraw ended"));
}

TEST(TestDrawRunTest, FinishStaysOnThePageWhileTheMachineIsBusyAndHoldsTheOutputForTheServiceButton) {
    FakeSession session;
    TestDrawRunner runner(session, [](int) {});
    runner.RunTestDraw(25);
    ASSERT_TRUE(WaitUntilIdle(runner));
    session.calls.clear();
    session.status1 = 2;
    session.serviceButton = true;
    runner.RunTestDraw(0);
    // No "activate": with status 1 at 2 the page stays. No "notify" either, as widget30 was left
    // false.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"hold after 1000", "local", "accept", "update"}));
}

TEST(TestDrawRunTest, AStartAfterAnUnfinishedTestFinishesItFirst) {
    FakeSession session;
    const PrintLog log;
    std::vector<int> ids;
    TestDrawRunner runner(session, [&](int id) { ids.push_back(id); });
    runner.RunTestDraw(25);
    ASSERT_TRUE(WaitUntilIdle(runner));
    session.calls.clear();
    runner.RunTestDraw(454);
    ASSERT_TRUE(WaitUntilIdle(runner));
    EXPECT_TRUE(log.Contains("TestDrawThreadHandle inconsistente"));
    EXPECT_EQ(session.calls.front(), "local");
    // Finishing the first run takes indices 0 to 3 (local, accept, activate, update), so index 4
    // is the first call of the new start.
    EXPECT_EQ(session.calls[4], "clear end time");
    runner.RunTestDraw(0);
    EXPECT_EQ(ids, (std::vector<int>{25, 454}));
}

}  // namespace
