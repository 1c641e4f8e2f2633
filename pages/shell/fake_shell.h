#pragma once
// A shell for tests: every call is recorded as a line of text ("PostPanelCode 32 0", "RunTestDraw 25",
// "OpenGraph 10 10", "EndProgram 5", "ShowDryerPanel 1"), and the dryer panel's flag is held as the
// program holds it. It installs itself as the current shell for its lifetime. Pages call it from the UI
// thread and the panel's executor while the test reads: the records are guarded.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pages/shell/shell_services.h"

namespace shell {

class FakeShell final : public Services {
  public:
    FakeShell() = default;
    ~FakeShell() = default;
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    // The calls received so far, oldest first; and forgets them; how many of them begin with `prefix`.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    int Count(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(
            calls_.begin(), calls_.end(), [&prefix](const std::string& c) { return c.starts_with(prefix); }));
    }

    void PostPanelCode(int code, int64_t argument) override {
        Record("PostPanelCode " + std::to_string(code) + " " + std::to_string(argument));
    }
    void RunTestDraw(int controlId) override { Record("RunTestDraw " + std::to_string(controlId)); }
    bool DryerPanelShown() const override { return dryerPanel_.load(); }
    bool ShowDryerPanel(bool shown) override {
        Record(shown ? "ShowDryerPanel 1" : "ShowDryerPanel 0");
        return dryerPanel_.exchange(shown);
    }
    void OpenGraph(int x, int y) override {
        Record("OpenGraph " + std::to_string(x) + " " + std::to_string(y));
    }
    void EndProgram(int loopCode) override { Record("EndProgram " + std::to_string(loopCode)); }

  private:
    void Record(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> dryerPanel_{false};
    Installation installation_{*this};
};

}  // namespace shell
