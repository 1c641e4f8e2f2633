#pragma once
// The printer's main panel: the framework's panel showing the start-up page once its window exists,
// and the central handler of the commands that no shown page took.
#include <atomic>
#include <memory>

#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"

class KfwApp;

class KfwPanel : public ZRFpanel {
  public:
    // The geometry of the printer's UI: 800 × 600 in a grid of 8 × 10 cells.
    explicit KfwPanel(os::Clock& clock = os::Clock::system());
    ~KfwPanel() override { StopExecutor(); }

    void OnInit() override;
    // The pause keys (9: in remote mode to local mode, in local mode the media feed stops), local (18),
    // remote (20), Abort (22), closing the remote panel (30), the pressure roll's switch
    // asked by the handler itself (50 with param 1), and the media feed forward (103), reverse (104) and
    // stop (105) that the machine's keys post; the feed waits for the machine, so it runs on the
    // asynchronous executor. Other ids are ignored.
    void OnEvent(int id, int param, bool async) override;

    // A posted error record: its error box, one at a time. A record posted while a box is open is
    // dropped (the error sink has logged it), as is one without a code. Once the operator has chosen,
    // machine control's error event is reset and the current page shown again.
    void OnPostedPayload(std::unique_ptr<os::ui::Payload> payload) override;
    // An error box is open (machine control's supervision holds back meanwhile).
    bool ErrorBoxOpen() const { return errorBoxOpen_.load(); }

    // The question box with "<No>  " and "<Yes>  "; true for Yes.
    static bool AskYesNo(ZRFpanel& panel, const char* text);

    // The process exit that the run makes of the UI loop's end code (`simulator`: the program runs as
    // the simulator).
    static int ExitCodeOf(int loopCode, bool simulator);

    // The remote panel is shown over the pages; entering either mode or an abort closes it.
    std::atomic<bool> remotePanelShown{false};

  private:
    void Pause(KfwApp& app);
    void EnterLocalMode(KfwApp& app);
    void EnterRemoteMode(KfwApp& app);
    void AbortPrint(KfwApp& app);
    // Asks "<Enable pressure roll ?>" before remote mode where the machine has a pressure roll that is
    // off; Yes switches it on.
    void OfferPressureRoll(KfwApp& app);
    void SwitchPressureRoll();
    void CloseRemotePanel();
    void MediaFeed(KfwApp& app, int id, int param, bool async);

    std::atomic<bool> errorBoxOpen_{false};
    // The feed's direction for the executor: +1 forward, -1 reverse, 0 stop.
    std::atomic<int> feedDirection_{0};
};
