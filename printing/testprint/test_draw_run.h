#pragma once
// Starting and finishing a test print from the operator pages: the machine goes into remote mode, the
// test-print thread runs the generator of the button's control id, the panel shows "TestPrintPage" and
// goes back to the page it came from once the thread has ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ZRFpage;

// What a test print's start and finish drive around the thread.
class TestDrawSession {
  public:
    virtual ~TestDrawSession() = default;
    virtual ZRFpage* CurrentPage() = 0;
    virtual void ShowPage(const char* name) = 0;
    virtual void ActivatePage(ZRFpage* page) = 0;
    virtual void UpdatePages() = 0;
    // The stored job end time that drives the remote-mode time-out.
    virtual void ClearJobEndTime() = 0;
    // RIP connections on the data port.
    virtual void AcceptRipConnections(bool accept) = 0;
    virtual void EnterRemoteMode() = 0;
    virtual void EnterLocalMode() = 0;
    virtual bool ServiceButton() = 0;
    // Waits `ms` milliseconds, then holds the model's output off for 500 milliseconds.
    virtual void HoldOutputAfter(int ms) = 0;
    // Takes the pending flag of widget 30 of the operator pages (true when it was set).
    virtual bool TakeWidget30Pending() = 0;
    virtual void NotifyWidgetPeers(int id, int state) = 0;
    virtual int64_t MachineStatus(int n) = 0;
};

class TestDrawRunner {
  public:
    // `body` is the test-print thread's work for a control id (TestPrints::Run).
    TestDrawRunner(TestDrawSession& session, std::function<void(int)> body);
    // Waits for a test thread that still runs (its job ends at an abort).
    ~TestDrawRunner();
    TestDrawRunner(const TestDrawRunner&) = delete;
    TestDrawRunner& operator=(const TestDrawRunner&) = delete;

    // controlId ≠ 0 starts a test print, 0 finishes it.
    void RunTestDraw(int controlId);
    bool Running() const { return running_.load(); }
    // Whether a thread handle is known.
    bool HasThread() const;

  private:
    void Finish();
    void Log(const char* text) const;

    TestDrawSession& session_;
    std::function<void(int)> body_;
    int logSource_ = 0;
    std::atomic<bool> running_{false};
    ZRFpage* previousPage_ = nullptr;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::vector<std::thread> retired_;  // finished before their thread ended; joined later
};
