#pragma once
// What the pages and the web resources ask of the shell that shows them, apart from the printer: a code
// posted to the main panel's handler, a test print started from a page's button, the dryer program's
// panel shown over the pages, the graph window, and the end of the program. The program's composition
// root implements it and installs it for its lifetime; tests install a fake (shell::FakeShell). A page or
// a web resource reaches it only through `shell::Current()`, as it reaches the printer through
// `printer::Current()`; it is null outside the program: do nothing then.
//
// This header is all of the shell that a page or a web resource may include: it declares no part of the
// program, and it needs no library.
#include <atomic>
#include <cstdint>

namespace shell {

// The main panel's loop codes that end the program for work done after its end.
inline constexpr int kLoopInstallUpdate = 5;       // an update package waits in "C:/Updates"
inline constexpr int kLoopParametersRestored = 7;  // the counters are not saved over the restored ones

class Services {
  public:
    // Posts a code to the main panel's handler; its UI thread takes it in its loop. Any thread.
    virtual void PostPanelCode(int code, int64_t argument) = 0;
    // A test print by the id of the control that asks for it: remote mode, the test print page shown
    // while it draws, and the page it came from again when it has ended.
    virtual void RunTestDraw(int controlId) = 0;
    // The dryer program's panel is shown over the pages.
    virtual bool DryerPanelShown() const = 0;
    // Shows or hides it; returns whether it was shown before.
    virtual bool ShowDryerPanel(bool shown) = 0;
    // Opens the belt and roll graph window at (x, y) on the screen (UI thread); nothing when it is open.
    virtual void OpenGraph(int x, int y) = 0;
    // Ends the main panel's loop with a loop code: the program ends.
    virtual void EndProgram(int loopCode) = 0;

  protected:
    ~Services() = default;
};

namespace detail {
inline std::atomic<Services*> current{nullptr};
}  // namespace detail

// The shell the pages and web resources use; null while none is installed.
inline Services* Current() {
    return detail::current.load(std::memory_order_acquire);
}

// Installs a shell for its own lifetime; the one installed before comes back at its end.
class Installation {
  public:
    explicit Installation(Services& services) : previous_(detail::current.exchange(&services)) {}
    ~Installation() { detail::current.store(previous_, std::memory_order_release); }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

  private:
    Services* previous_;
};

}  // namespace shell
