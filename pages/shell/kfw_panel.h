#pragma once
// The printer's main panel: the framework's panel showing the start-up page once its window exists,
// and the central handler of the commands that no shown page took.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/io_ids.h"
#include "printer/printer.h"

class PanelHost;
class MachineControl;

class KfwPanel : public ZRFpanel {
  public:
    // The geometry of the printer's UI: 800 × 600 in a grid of 8 × 10 cells. The program that shows it
    // gives it its host for the panel's life; without one (a panel shown against a fake printer) the
    // commands that need the program do nothing.
    explicit KfwPanel(os::Clock& clock = os::Clock::system(), PanelHost* host = nullptr);
    ~KfwPanel() override { StopExecutor(); }

    // Loads the panel's pictures and shows the start-up page; the remote panel starts.
    void OnInit() override;
    // The panel's pictures on a model: the emergency, the model's boot picture and six small LEDs.
    static std::vector<std::string> PanelBitmapNames(int model);
    // The periodic update: the emergency stop's edges (the first reading only primes; pressed, or a
    // status written over a held emergency: the machine's reaction and the start-up page, the update
    // ends; released: the start-up page), the alternative restore, the abort control lit while a job
    // runs, and the jog controls.
    void OnTick(bool blink) override;
    // After a value was edited on the on-screen keyboard: the motion and channel settings go to the
    // machine again, and the status sender of the companion unit wakes.
    void OnRefresh() override;

    // The emergency stop's edges; the first reading only primes. A press that was taken holds while the
    // button stays pressed: a status written over the emergency meanwhile that lets the machine run or
    // be initialised (an initialisation that ended, say) is a press again.
    class EmergencyWatch {
      public:
        enum Edge { kNone, kPressed, kReleased };
        Edge Step(bool pressed, int32_t machineState);

      private:
        int last_ = -1;
        bool held_ = false;
    };
    // Which jog controls take presses: the carriage's left and right, home, the media's up, down
    // (with the forward feed) and the reverse feed.
    struct JogEnabling {
        bool carriage = false, home = false, up = false, down = false, reverse = false;
    };
    static JogEnabling JogControls(const printer::PrinterView& p, int accessLevel);
    // The production speed while a job prints, in metres or (over the width printed) square metres per
    // hour; empty when it is hidden, 0 or no job prints.
    static std::string SpeedText(const printer::EngineState& engine, int32_t jobState, bool hidden,
                                 bool squareMetres);
    // The state of a channel's ink status icon: 255 not in use; else 0, or the last that applies of 1
    // temperature low, 2 temperature high, 3 pressure low, 4 pressure high, 7 ink low, 8 warming up.
    static int InkIconState(const printer::InkChannel& ink);
    // The icon of a channel in a state: the warning's, or the ink drop of its colour (both colours of
    // a dual channel) with the mark of warming up, or of a closed, disabled or cleaned channel; empty
    // for a channel not in use.
    static std::string InkIconName(const printer::InkChannel& ink, int state);
    // Refreshes the ink status icons (widget 111 + channel) that changed. On the blink ticks the
    // warnings flash: every channel shows state 0 on the odd blink phases. An update without blink
    // draws every icon anew.
    void DrawInkIcons(bool blink);
    // The command handler: the ids no shown page took and the codes posted to the panel, each by its
    // route (Routes). A route's owner page must be shown for a press to run (its executor half runs
    // whatever is shown by then); an id without a route is logged, once per id.
    void OnEvent(int id, int param, bool async) override;
    // Once the UI has ended: logs an error that still waits for the operator and whose box never said
    // it was left unacknowledged (the end came before the box opened).
    void NoteErrorLeftAtEnd();

    // --- The route table ---
    // Where a route's handler runs: on the UI thread at once, or on the panel's asynchronous executor
    // (after its UI step, when it has one; the executor runs it when the events before it have ended).
    enum class Thread : uint8_t { kUi, kExecutor };
    // One press or posted code as its handler gets it: `param` is a posted code's argument (0 for a
    // press), `async` whether the executor runs it.
    struct Press {
        int id = 0;
        int param = 0;
        bool async = false;
    };
    using Handler = void (KfwPanel::*)(const Press&);
    // The UI thread's step of an executor route; false ends the command there (a question declined,
    // nothing to do).
    using Prepare = bool (KfwPanel::*)(const Press&);
    struct Route {
        int first, last;    // the ids it takes
        const char* owner;  // kPanelOwner, or the page (by its registered name) whose work it is
        Thread thread;
        Handler handler;
        Prepare prepare = nullptr;
        // An executor route whose pressed button flashes while its work runs, no press reaching the
        // page meanwhile.
        bool flash = false;
    };
    static constexpr const char* kPanelOwner = "KfwPanel";
    // Every route, ordered by id; no id in two routes.
    static std::span<const Route> Routes();
    // The route of an id; null when none takes it.
    static const Route* FindRoute(int id);
    // The controls that only show something (labels, pictures, LEDs that a finger may touch): a press on
    // them does nothing by design, and no route takes it.
    static bool DisplayOnly(int id);

    // A posted error record: its error box, one at a time, with the buttons its options allow (none:
    // Restart and Maintenance). The first record posted while a box is open waits and gets its box when
    // that one closes; the others are dropped (the error sink has logged them), as is one without a code.
    // An error with the Ignore option, and the ink-supply errors the ink supply page shows, are
    // acknowledged without a box; during the boot an error asking for a restart of the program ends the
    // UI for a restart, at most twice. Once the operator has chosen, machine control's error event is
    // reset (machine commands run again), the current page is shown again and the choice is carried out.
    void OnPostedPayload(std::unique_ptr<os::ui::Payload> payload) override;
    // An error box is open (machine control's supervision holds back meanwhile).
    bool ErrorBoxOpen() const { return ErrorMark().load(); }

    // A double tap on the background of the local page (where no control is) shows the standby
    // picture: the local page's event 23.
    void OnDoubleTap(int flags, int x, int y) override;

    // The panel's messages: a file dropped on the window besides the framework's own.
    void HandleMessage(os::ui::Message& message) override;
    // A parameters backup (a name containing ".vqx" or ".vqbk") dropped on the window is restored;
    // other files are ignored. False when nothing was restored.
    bool RestoreDroppedFile(const std::string& path);

    // The head status grid at the bottom right while the machine starts or stands in its emergency: a
    // picture per place of the layout, in the colour of its head's state (grey when not `visible`),
    // faint where no head is mapped.
    void DrawHeadsStatus(bool visible);
    struct Place {
        int x, y;
    };
    // Where the head of layout row `row` and column `column` goes on a screen of screenW × screenH.
    static Place HeadStatusPlace(int row, int column, int rows, int model, int screenW, int screenH);
    // A message box with the button "Ok" and, when `imageSpec` is given, that picture at (x, y) for
    // this box only.
    static int ShowMessage(ZRFpanel& panel, const char* text, const char* imageSpec, int x, int y);

    // The question box with "<No>  " and "<Yes>  "; true for Yes.
    static bool AskYesNo(ZRFpanel& panel, const char* text);

    // The process exit that the run makes of the UI loop's end code (`simulator`: the program runs as
    // the simulator).
    static int ExitCodeOf(int loopCode, bool simulator);
    // The channels a cleaning takes (bit c: channel c): those chosen, or with none chosen every colour
    // of the layout; where four tanks feed eight channels (`tankPairs`), a channel's tank partner
    // (7 − c) with it.
    static uint8_t CleaningChannels(uint8_t chosen, int colours, bool tankPairs);
    // An order number: at least 7 characters, digits only.
    static bool OrderNumberValid(const std::string& entry);

  private:
    static const Route kRoutes[];
    static const size_t kRouteCount;
    // The owner of a route is shown (the panel's own routes always are).
    bool OwnerShown(const Route& route);
    void ReportUnrouted(int id);

    // The routes' handlers (kfw_panel_routes.cpp lists them with their ids).
    void EnterMaintenance(const Press&);
    void ExitMaintenance(const Press&);
    void PressureRollKey(const Press&);
    void Pause(const Press&);
    void BeltSpeedKeys(const Press&);
    void Update(const Press&);
    void Local(const Press&);
    void Remote(const Press&);
    void Abort(const Press&);
    void TestDraw(const Press&);
    bool HomeStarts(const Press&);
    void MoveToHome(const Press&);
    void Capping(const Press&);
    void CloseRemotePanelPressed(const Press&);
    bool NearEndStarts(const Press&);
    void InkEvent(const Press&);
    void PrintStartEdited(const Press&);
    void PrintWidthEdited(const Press&);
    void PrintingWidthEdited(const Press&);
    void PressureRoll(const Press&);
    void PressureRollMode(const Press&);
    void Washer(const Press&);
    void AntiFoam(const Press&);
    void Speed(const Press&);
    bool MediaFeedStarts(const Press&);
    void MediaFeed(const Press&);
    void Navigate(const Press&);
    bool CleaningStarts(const Press&);
    void CleanHeads(const Press&);
    void MaintenancePosition(const Press&);
    void CappingPumps(const Press&);
    void MediaCode(const Press&);
    void ActiveHeadRows(const Press&);
    void Language(const Press&);
    void AddAccount(const Press&);
    void KeepCappingOpen(const Press&);
    void Jog(const Press&);
    // The unit bar's and the feed compensation's work, done by their pages.
    void UnitBarSetting(const Press&);
    void UnitSwitch(const Press&);
    void DryerTemperature(const Press&);
    void MediaCounter(const Press&);
    void DryerPower(const Press&);
    void FeedCompensation(const Press&);

    void EnterLocalMode(PanelHost& app);
    // Asks "<Enable pressure roll ?>" before remote mode where the machine has a pressure roll that is
    // off; Yes switches it on.
    void OfferPressureRoll(PanelHost& app);
    void SwitchPressureRoll();
    // The roll switched off, its heater's pending request dropped.
    void ReleasePressureRoll(PanelHost& app);
    // The roll must stay off: glue-application mode, or a warning under machine control's pressure-roll
    // mask for the panel (the roll's protection open; on models 12 and 13 also a cover open or the
    // unwinder not ready).
    static bool PressureRollLocked(PanelHost& app);
    // The pause-reason dialog before remote mode; false when the operator cancelled a required entry
    // (remote mode is then not entered).
    bool PauseReasonDialog(PanelHost& app);
    bool AskOrderNumber(PanelHost& app);
    // The dryer program's panel, shown over the pages, is closed when entering either mode or at an
    // abort, and the dryer program is told; false when it was not shown.
    bool CloseRemotePanel();
    // The external winder's feed speed up (the "more" control's id) or down, while `held`.
    static void AdjustWinderJogSpeed(MachineControl& control, int id, bool held);
    bool JogHeld(int id);
    // The first forward jog after the start asks once whether the pressure roll goes on.
    void OfferPressureRollOnce(PanelHost& app);
    // Machine control's error-dialog mark; the panel's own outside the program.
    std::atomic<bool>& ErrorMark() const;

    // The error box of one record; false when the choice ended the UI loop.
    bool ShowError(ErrorRecord& record);
    // Logs that the error of that code was left unacknowledged at the program's end, once.
    void NoteUnacknowledged(const std::string& codeText);
    bool ApplyErrorChoice(PanelHost& app, int choice);

    void UpdateJogControls(const printer::PrinterView& p, bool blink);
    // The job's name, print mode, printed length and speed (widgets 89 to 92).
    void UpdateJobTexts(const printer::PrinterView& p);
    // The speed text's control: hides or shows the speed where the option allows, else switches its unit.
    void ToggleSpeed();

    PanelHost* const host_;
    std::vector<SkinBitmap> bitmaps_;  // loaded by OnInit
    uint32_t blinkPhases_ = 0;
    bool speedHidden_ = false;  // UI thread
    // The ink icons as drawn: state and cleaning mark per channel; -1 not drawn yet.
    std::array<int, printer::kInkChannels> inkShown_{};
    std::array<bool, printer::kInkChannels> inkCleaningShown_{};
    EmergencyWatch emergency_;
    int32_t lastStatus_ = -1;
    std::chrono::steady_clock::time_point lastHomeUpdate_{};
    mutable std::atomic<bool> errorBoxOpen_{false};
    std::unique_ptr<ErrorRecord> heldError_;   // UI thread
    bool endNotedError_ = false;               // UI thread: the log says an error was left unacknowledged
    std::string orderNumber_;                  // UI thread; empty: none
    bool pressureRollQuestionPending_ = true;  // UI thread
    // The feed's direction for the executor: +1 forward, -1 reverse, 0 stop.
    std::atomic<int> feedDirection_{0};
    // The channels the operator's cleaning takes, fixed when it is handed to the executor: the colour
    // selections it was taken from are the page's, which may change them before the cycle starts.
    std::atomic<uint8_t> cleaningChannels_{0};
    std::mutex unroutedMutex_;
    std::set<int> unrouted_;  // the ids without a route that were logged
};
