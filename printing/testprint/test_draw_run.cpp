/*
 * Runs a test print on its own thread and wraps it in the change to remote mode and back. A
 * non-zero id prepares the session and starts the thread, whose body is followed by clearing
 * running_; an id of 0 leads to Finish, which restores the session and disposes of the thread.
 * running_ tells whether the body is still at work, and mutex_ guards the thread handles.
 */
#include "printing/testprint/test_draw_run.h"

#include "frameworklib/log/zrf_log.h"
#include "machine/model/io_ids.h"

TestDrawRunner::TestDrawRunner(TestDrawSession& session, std::function<void(int)> body)
    : session_(session), body_(std::move(body)) {
    logSource_ = RegisterLogSource(GetLog(), "PrintEngine");
}

TestDrawRunner::~TestDrawRunner() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
    for (auto& t : retired_)
        if (t.joinable()) t.join();
}

void TestDrawRunner::Log(const char* text) const {
    LogPrintf(GetLog(), logSource_, "%s", text);
}

bool TestDrawRunner::HasThread() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

void TestDrawRunner::RunTestDraw(int controlId) {
    if (controlId == 0) {
        Finish();
        return;
    }
    if (HasThread()) {
        if (running_.load()) {
            Log("TestDrawThreadHandle già esistente!");
            return;
        }
        // The handle is left from a run whose body has returned. Finish joins it and restores the
        // page first, so the page remembered below is the right one.
        Log("TestDrawThreadHandle inconsistente");
        Finish();
    }
    // Set before the thread exists; set later, it could overwrite the false that a short body has
    // already stored.
    running_.store(true);
    previousPage_ = session_.CurrentPage();
    session_.ClearJobEndTime();
    session_.AcceptRipConnections(false);
    session_.EnterRemoteMode();
    {
        std::lock_guard lock(mutex_);
        thread_ = std::thread([this, controlId] {
            body_(controlId);
            running_.store(false);
        });
    }
    session_.ShowPage("TestPrintPage");
    session_.UpdatePages();
}

void TestDrawRunner::Finish() {
    Log("TestDraw ended");
    if (session_.ServiceButton()) session_.HoldOutputAfter(1000);
    session_.EnterLocalMode();
    session_.AcceptRipConnections(true);
    if (session_.TakeWidget30Pending()) session_.NotifyWidgetPeers(30, 1);
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            // A thread that has ended is joined at once; one that still runs is joined at the end.
            if (running_.load())
                retired_.push_back(std::move(thread_));
            else
                thread_.join();
        }
        thread_ = std::thread();
    }
    if (session_.MachineStatus(status::kEmergency) == 0) session_.ActivatePage(previousPage_);
    session_.UpdatePages();
}
