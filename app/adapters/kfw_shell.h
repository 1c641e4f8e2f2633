#pragma once
// The shell as the pages and web resources see it, over the application: the main panel's handler and
// its loop, the test prints, the graph window and the dryer panel's flag. The application owns one and
// installs it as the current shell for its lifetime.
#include <atomic>

#include "pages/shell/shell_services.h"

class KfwApp;

class KfwShell final : public shell::Services {
  public:
    explicit KfwShell(KfwApp& app) : app_(app) {}

    void PostPanelCode(int code, int64_t argument) override;
    // Nothing before the print engine exists.
    void RunTestDraw(int controlId) override;
    bool DryerPanelShown() const override { return dryerPanel_.load(); }
    bool ShowDryerPanel(bool shown) override { return dryerPanel_.exchange(shown); }
    // The application's graph window.
    void OpenGraph(int x, int y) override;
    // Nothing while no main panel is open.
    void EndProgram(int loopCode) override;

  private:
    KfwApp& app_;
    std::atomic<bool> dryerPanel_{false};
};
