// The main panel's route table: every id its command handler takes, each with the one that does its
// work (the panel, or the page whose control it is), the thread it runs on and its handler; and the
// dispatch of a press or a posted code by it.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <string_view>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_page.h"
#include "machine/model/io_ids.h"
#include "pages/kit/control_ids.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/status_bar.h"
#include "pages/shell/kfw_panel.h"

namespace {

// Decides who handles a pressed control or a posted code, and on which thread. OnEvent looks the
// id up in the sorted route table, checks that the owner of the control is on show, and then
// either calls the handler at once or posts the id for the executor. A posted id comes back
// through OnEvent with `async` set and goes straight to its handler. The handlers at the end pass
// the press on to the page that owns the control. Ids without a route are logged once each, under
// a mutex, because OnEvent can be entered from more than one thread.
constexpr const char* kPanel = KfwPanel::kPanelOwner;
// An owner is matched by its text against the Name() of the pages on show, so these strings must
// equal the page names exactly; with a misspelt one, OwnerShown would refuse each press of that
// route.
constexpr const char* kUnitBar = "StatusAndControls";
constexpr const char* kFeedCompensation = "FeedCompAndWasher";
constexpr auto kUi = KfwPanel::Thread::kUi;
constexpr auto kExecutor = KfwPanel::Thread::kExecutor;

// The controls that only show something: the ink drops, the speed limit, environment and fabric icons
// of the unit bar, the dryer program's zone temperatures, the job texts of the mode pages, the pictures
// of the ink supply page's ink levels and its readings (ink temperatures, the pressure unit's pressures,
// cycles, switch counts and sensor values), and the wiper position on the diagnostics page.
struct IdRange {
    // Both ends belong to the range, so a single id is written twice.
    int first, last;
};
// DisplayOnly scans these ranges from the start, so unlike the route table they need no particular
// order.
constexpr IdRange kDisplayOnly[] = {
    {control::kJobName, control::kMeters},                // 89-91: job name, print mode, printed length
    {95, 95},                                             // the remote page's media line
    {96, 101},                                            // fabric end and fold, speed limit, environment
    {102, 102},                                           // the humidity text
    {111, 118},                                           // the ink drops
    {1236, 1243},                                         // the ink supply page's low-ink pictures
    {1244, 1251},                                         // its ink temperatures
    {1258, 1258},                                         // the vacuum tank's pressure
    {1261, 1261},                                         // the pressure tank's pressure
    {1263, 1272},                                         // pump cycles, switch counts, sensor values
    {1413, 1413},                                         // the wiper position (diagnostics)
    {UI_PAGE_StatusAndControls::kDryerProgramPower + 1,   // the dryer program's zone temperatures
     UI_PAGE_StatusAndControls::kDryerProgramPower + 4},  //
};

// The source is registered on the first call and reused afterwards; the static local makes that
// first call safe from several threads at once.
int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

}  // namespace

// Rows must stay in ascending id order without overlaps, since FindRoute does a binary search on
// `last`; a row out of place can make itself or its neighbours unreachable. Each row gives the
// first and last id, the owner, the thread and the handler. An executor row may add a check that
// runs before posting and can refuse the press, and then a flag that is handed to PostAsyncEvent.
// One handler may serve many rows, as Navigate and TestDraw do, and then has to tell its controls
// apart by press.id.
const KfwPanel::Route KfwPanel::kRoutes[] = {
    {panel_code::kEnterMaintenance, panel_code::kEnterMaintenance, kPanel, kUi, &KfwPanel::EnterMaintenance},
    {panel_code::kExitMaintenance, panel_code::kExitMaintenance, kPanel, kUi, &KfwPanel::ExitMaintenance},
    {panel_code::kPressureRollKey, panel_code::kPressureRollKey, kPanel, kUi, &KfwPanel::PressureRollKey},
    {panel_code::kPause, panel_code::kPause, kPanel, kUi, &KfwPanel::Pause},
    {panel_code::kBeltSpeedKeys, panel_code::kBeltSpeedKeys, kPanel, kUi, &KfwPanel::BeltSpeedKeys},
    {panel_code::kUnwinderKeys, panel_code::kUnwinderKeys, kPanel, kUi, &KfwPanel::Update},
    {panel_code::kLocal, panel_code::kLocal, kPanel, kUi, &KfwPanel::Local},
    {panel_code::kRemote, panel_code::kRemote, kPanel, kUi, &KfwPanel::Remote},
    {panel_code::kAbortPrint, panel_code::kAbortPrint, kPanel, kUi, &KfwPanel::Abort},
    {25, 25, kPanel, kUi, &KfwPanel::TestDraw},
    {control::kHome, control::kHome, kPanel, kExecutor, &KfwPanel::MoveToHome, &KfwPanel::HomeStarts},
    {28, 28, kPanel, kExecutor, &KfwPanel::Capping},
    {panel_code::kCloseRemotePanel, panel_code::kCloseRemotePanel, kPanel, kUi,
     &KfwPanel::CloseRemotePanelPressed},
    {panel_code::kPauseAndPark, panel_code::kPauseAndPark, kPanel, kExecutor, &KfwPanel::MoveToHome,
     &KfwPanel::NearEndStarts},
    {panel_code::kWarning, panel_code::kFault, kPanel, kUi, &KfwPanel::InkEvent},
    {40, 40, kPanel, kUi, &KfwPanel::PrintStartEdited},
    {41, 41, kPanel, kUi, &KfwPanel::PrintWidthEdited},
    {44, 44, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {UI_PAGE_StatusAndControls::kWidener, UI_PAGE_StatusAndControls::kWidener, kUnitBar, kUi,
     &KfwPanel::UnitSwitch},
    {47, 47, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {panel_code::kPressureRoll, panel_code::kPressureRoll, kPanel, kUi, &KfwPanel::PressureRoll},
    {51, 52, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {panel_code::kPressureRollMode, panel_code::kPressureRollMode, kPanel, kUi, &KfwPanel::PressureRollMode},
    {54, 54, kUnitBar, kUi, &KfwPanel::UnitSwitch},
    {panel_code::kUpdate, panel_code::kUpdate, kPanel, kUi, &KfwPanel::Update},
    {57, 57, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {58, 58, kUnitBar, kUi, &KfwPanel::UnitSwitch},
    {60, 60, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {UI_PAGE_StatusAndControls::kDryerTemperature, UI_PAGE_StatusAndControls::kDryerTemperature, kUnitBar,
     kUi, &KfwPanel::DryerTemperature},
    {UI_PAGE_StatusAndControls::kBeltHeater, UI_PAGE_StatusAndControls::kBeltHeater, kUnitBar, kUi,
     &KfwPanel::UnitSwitch},
    {65, 65, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {66, 66, kPanel, kUi, &KfwPanel::Washer},
    {68, 68, kPanel, kUi, &KfwPanel::AntiFoam},
    {71, 71, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {UI_PAGE_StatusAndControls::kVacuum, UI_PAGE_StatusAndControls::kVacuum, kUnitBar, kUi,
     &KfwPanel::UnitSwitch},
    {84, 84, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {85, 85, kUnitBar, kUi, &KfwPanel::UnitSwitch},
    {87, 87, kUnitBar, kUi, &KfwPanel::UnitBarSetting},
    {control::kSpeed, control::kSpeed, kPanel, kUi, &KfwPanel::Speed},
    {UI_PAGE_StatusAndControls::kMediaCounter, UI_PAGE_StatusAndControls::kMediaCounter, kUnitBar, kUi,
     &KfwPanel::MediaCounter},
    {panel_code::kMediaFeedForward, panel_code::kMediaFeedStop, kPanel, kExecutor, &KfwPanel::MediaFeed,
     &KfwPanel::MediaFeedStarts},
    {control::kFeedSpeedMore, control::kFeedSpeedLess, kPanel, kUi, &KfwPanel::Jog},
    {UI_PAGE_FeedCompAndWasher::kCompensationMore, UI_PAGE_FeedCompAndWasher::kCompensationLess,
     kFeedCompensation, kUi, &KfwPanel::FeedCompensation},
    {control::kLocalModePage, control::kLocalModePage, kPanel, kUi, &KfwPanel::Navigate},
    {127, 127, kPanel, kUi, &KfwPanel::Navigate},
    {128, 130, kPanel, kExecutor, &KfwPanel::CleanHeads, &KfwPanel::CleaningStarts, true},
    {131, 138, kPanel, kUi, &KfwPanel::Update},  // the colours chosen for cleaning
    {149, 149, kPanel, kExecutor, &KfwPanel::MaintenancePosition},
    {150, 150, kPanel, kExecutor, &KfwPanel::CappingPumps},
    {control::kInfo, control::kPrintedJobs, kPanel, kUi, &KfwPanel::Navigate},
    {control::kFirmware, control::kFirmware, kPanel, kUi, &KfwPanel::Navigate},
    {control::kInstalledHeads, 171, kPanel, kUi, &KfwPanel::Navigate},
    {173, 173, kPanel, kUi, &KfwPanel::MediaCode},
    {183, 184, kPanel, kUi, &KfwPanel::Jog},  // the heads up and down
    {control::kSetup, control::kSettings, kPanel, kUi, &KfwPanel::Navigate},
    {211, 211, kPanel, kUi, &KfwPanel::ActiveHeadRows},
    {control::kSystemSettings, control::kSystemSettings, kPanel, kUi, &KfwPanel::Navigate},
    {231, 231, kPanel, kUi, &KfwPanel::Language},
    {control::kInkSet, control::kInkSet, kPanel, kUi, &KfwPanel::Navigate},
    {control::kPasswords, control::kPasswords, kPanel, kUi, &KfwPanel::Navigate},
    {285, 288, kPanel, kUi, &KfwPanel::AddAccount},
    {control::kParameters, control::kHeadsLayout, kPanel, kUi, &KfwPanel::Navigate},
    {control::kHeadsAlignment, control::kHeadsAlignment, kPanel, kUi, &KfwPanel::Navigate},
    {446, 449, kPanel, kUi, &KfwPanel::TestDraw},
    {453, 453, kPanel, kUi, &KfwPanel::TestDraw},
    {457, 457, kPanel, kUi, &KfwPanel::TestDraw},
    {463, 464, kPanel, kUi, &KfwPanel::TestDraw},
    {control::kHeadsVoltages, control::kHeadsVoltages, kPanel, kUi, &KfwPanel::Navigate},
    {control::kMechanicalParameters, control::kMechanicalParameters, kPanel, kUi, &KfwPanel::Navigate},
    {944, 944, kPanel, kUi, &KfwPanel::PrintingWidthEdited},
    {control::kInkSupplyParameters, control::kInkSupplyParameters, kPanel, kUi, &KfwPanel::Navigate},
    {control::kAdvancedTests, control::kAdvancedTests, kPanel, kUi, &KfwPanel::Navigate},
    {1327, 1332, kPanel, kUi, &KfwPanel::TestDraw},
    {1341, 1341, kPanel, kUi, &KfwPanel::TestDraw},
    {1344, 1344, kPanel, kUi, &KfwPanel::TestDraw},
    {control::kHeadsDiagnostics, control::kHeadsDiagnostics, kPanel, kUi, &KfwPanel::Navigate},
    {control::kMotionDiagnostics, control::kMotionDiagnostics, kPanel, kUi, &KfwPanel::Navigate},
    {1409, 1409, kPanel, kExecutor, &KfwPanel::KeepCappingOpen},
    {control::kLogViewer, control::kLogFromParameters, kPanel, kUi, &KfwPanel::Navigate},
    {control::kSaveParameters, control::kSaveParameters, kPanel, kUi, &KfwPanel::Navigate},
    {control::kUp, control::kRight, kPanel, kUi, &KfwPanel::Jog},
    {UI_PAGE_StatusAndControls::kDryerProgramPower, UI_PAGE_StatusAndControls::kDryerProgramPower, kUnitBar,
     kUi, &KfwPanel::DryerPower},
};
// Taken from the initialiser above, so an added row is counted without further change.
const size_t KfwPanel::kRouteCount = std::size(KfwPanel::kRoutes);

std::span<const KfwPanel::Route> KfwPanel::Routes() {
    return {kRoutes, kRouteCount};
}

// Finds the first row whose `last` is not below the id, then checks that the row also starts at or
// before it. Id 129 stops at the row 128 to 130 and is accepted. Id 172 stops at the row for 173,
// which starts too late, so the result is null. The pointer leads into the static table and stays
// valid.
const KfwPanel::Route* KfwPanel::FindRoute(int id) {
    const std::span<const Route> routes = Routes();
    const auto route = std::lower_bound(routes.begin(), routes.end(), id,
                                        [](const Route& r, int value) { return r.last < value; });
    return route != routes.end() && route->first <= id ? &*route : nullptr;
}

bool KfwPanel::DisplayOnly(int id) {
    return std::any_of(std::begin(kDisplayOnly), std::end(kDisplayOnly),
                       [id](const IdRange& r) { return r.first <= id && id <= r.last; });
}

// Runs twice for an executor route: first with `async` false, to check the press and post it, then
// with `async` true, to do the work. The asynchronous branch does not look at the route's thread,
// so a kUi handler can also post itself a second half, as Jog does for control::kLeft when the
// capping is closed.
void KfwPanel::OnEvent(int id, int param, bool async) {
    const Route* route = FindRoute(id);
    if (route == nullptr) {
        ReportUnrouted(id);
        return;
    }
    // Handlers that work in two halves tell them apart by the `async` kept in here.
    const Press press{id, param, async};
    // The executor's half runs whatever is shown by then: the press was taken when its page was.
    if (async) {
        (this->*route->handler)(press);
        return;
    }
    // A press may arrive for a control whose page has gone by then; it is logged and dropped
    // instead of acting on a page that is not on show.
    if (!OwnerShown(*route)) {
        LogPrintf(GetLog(), LogSource(), "Event %d ignored: its page %s is not shown", id, route->owner);
        return;
    }
    if (route->thread == Thread::kUi) {
        (this->*route->handler)(press);
        return;
    }
    // The check runs here, on the calling thread and before anything is posted, so a false result
    // ends the press with nothing queued. Routes without a check are posted directly.
    if (route->prepare != nullptr && !(this->*route->prepare)(press)) return;
    // Only the id and the route's flag go along. `param` is not passed on, so an executor handler
    // cannot rely on the value the press came with.
    PostAsyncEvent(id, route->flash);
}

// Controls of the panel itself count as shown whatever pages are up; the others need their page
// among the current ones.
bool KfwPanel::OwnerShown(const Route& route) {
    if (std::string_view(route.owner) == kPanelOwner) return true;
    // The count is read once and clamped, so the loop stays within the kMaxCurrentPages entries
    // even if the stored number changes meanwhile. Null entries are skipped, and with a count of 0
    // only the panel's own routes pass.
    const int count = std::clamp(currentPageCount.load(), 0, kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (const ZRFpage* page = currentPages[size_t(i)]; page != nullptr && page->Name() == route.owner)
            return true;
    return false;
}

void KfwPanel::ReportUnrouted(int id) {
    if (id <= 0) return;  // frames and unnamed pictures
    {
        std::lock_guard lock(unroutedMutex_);
        // insert reports false for an id already in the set, so a control pressed repeatedly gives
        // one log line, not one per press.
        if (!unrouted_.insert(id).second) return;
    }
    // Written after the inner block has released the mutex, so other threads do not wait for the
    // log.
    LogPrintf(GetLog(), LogSource(), "Event %d: no handler takes it", id);
}

// The ids routed here are 44, 47, 51, 52, 57, 60, 65, 71, 84 and 87, the same ones SettingPopup
// has a list for; a new setting needs both a route and a popup entry.
void KfwPanel::UnitBarSetting(const Press& press) {
    UI_PAGE_StatusAndControls::ChooseSetting(*this, press.id);
}

// Serves several switches, so the id has to go along to say which unit is meant.
void KfwPanel::UnitSwitch(const Press& press) {
    UI_PAGE_StatusAndControls::SwitchUnit(*this, press.id);
}

// Its route holds a single id, so the press carries nothing the page would need; the same goes for
// the media counter and the dryer power.
void KfwPanel::DryerTemperature(const Press&) {
    UI_PAGE_StatusAndControls::EditDryerTemperature(*this);
}

void KfwPanel::MediaCounter(const Press&) {
    UI_PAGE_StatusAndControls::AskMediaCounterReset(*this);
}

void KfwPanel::DryerPower(const Press&) {
    UI_PAGE_StatusAndControls::ShowDryerPower(*this);
}

// The route spans the more and less controls; the id passed on tells the page which of them was
// pressed.
void KfwPanel::FeedCompensation(const Press& press) {
    UI_PAGE_FeedCompAndWasher::StepCompensation(*this, press.id);
}
