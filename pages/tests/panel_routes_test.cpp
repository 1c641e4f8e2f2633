// Every control the operator can press does something: on every registered page of every model, in the
// machine states that show different controls, each pressable control's press is taken by the page
// shown (its event operation says so when the press is dispatched to it), by the main panel's route
// table (with its owner page shown), or it is one of the few controls that only show something. The
// route table itself is one ordered list without overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "frameworklib/tests/work_folder.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/window_operator.h"

namespace {

using State = printer::FakePrinter::State;

// Closes every window that a press opens over the panel without choosing anything: a keyboard and any
// other window by Escape, a question or message box by its right-hand button ("<No>", "Ok"), a list by a
// press beside it.
class Dismisser {
  public:
    explicit Dismisser(os::ui::HeadlessDisplay& display)
        : operator_(display, [this](const OpenedWindow& w) { Dismiss(w); }) {}

  private:
    void Dismiss(const OpenedWindow& w) {
        switch (w.kind) {
            case OpenedWindow::kMessageBox:
                operator_.Click(int(800 - 2.25 * 99) + 74, 600 - 2 * 59 + 29);
                break;
            case OpenedWindow::kPopup:
                operator_.Click(w.popup.list.x + w.popup.list.w + 5 < 800 ? 795 : 2,
                                w.popup.list.y + w.popup.rowHeight / 2);
                break;
            default:
                operator_.Type(27);
                break;
        }
    }

    WindowOperator operator_;
};

// The machine states whose pages show different controls: starting up (the simulator's own buttons,
// Initialize), running idle, and printing a job.
struct MachineState {
    const char* name;
    std::function<void(State&)> set;
};
const MachineState kStates[] = {
    {"initialisation required",
     [](State& s) {
         s.machineState = ST_INIT_REQUIRED;
         s.motion = {.ready = true, .starting = false, .controlStarted = true, .progress = ""};
         s.options.simulator = true;
     }},
    {"running",
     [](State& s) {
         s.machineState = ST_RUNNING;
         s.motion.ready = true;
         s.heads.present = true;
         s.heads.state = printer::HeadLinkState::Ready;
     }},
    {"printing",
     [](State& s) {
         s.machineState = ST_RUNNING;
         s.jobState = JOB_PRINTING;
         s.remote = true;
     }},
};

// The toggles bound to a setting that the machine reads where it applies, so that their press has done
// its work once the parameter changed: glue application mode (215, the status bar and the error sink),
// the inks left out of printing (259-266, the print engine), login required to print (294), spitting and
// idle cleaning (1290, 1295, 1300, supervision), recirculation (1302), test prints without belt moves
// (1337), the device switches (1461-1480, read as the machine builds its devices), and on the models
// with a washer unit its manual water valves and brushes (1428, 1429, 1432, read by its cycle). Any
// other bound toggle still needs someone to act on it: the unit bar's switches were bound toggles that
// lit and did nothing.
constexpr model::Set kEveryModel{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
struct IdSet {
    int first, last;
    model::Set models = kEveryModel;
    bool Has(int model, int id) const { return first <= id && id <= last && models.Has(model); }
};
const IdSet kSettings[] = {
    {215, 215},
    {259, 266},
    {294, 294},
    {1290, 1290},
    {1295, 1295},
    {1300, 1300},
    {1302, 1302},
    {1337, 1337},
    {1461, 1480},
    {1428, 1429, model::kVqk20Config},
    {1432, 1432, model::kVqk20Config},
};

bool In(std::span<const IdSet> sets, int model, int id) {
    return std::any_of(sets.begin(), sets.end(), [&](const IdSet& s) { return s.Has(model, id); });
}

// A control whose press nobody takes.
struct Dead {
    int model;
    std::string state, page;
    int id;
    std::string name;
    bool operator<(const Dead& o) const {
        return std::tie(model, page, id) < std::tie(o.model, o.page, o.id);
    }
};

std::string Describe(const std::set<Dead>& dead) {
    std::ostringstream out;
    for (const Dead& d : dead)
        out << "model " << d.model << ", " << d.state << ", page " << d.page << ": " << d.id << " " << d.name
            << "\n";
    return out.str();
}

// The work a press handed to the executor has ended and the panel takes presses again. The work waits
// on the panel's clock (a calibration's settling, a cleaning's steps), which stands still in the probe:
// it is moved on half a second at a time meanwhile, and what the executor posts to the UI thread is
// handled. At most a minute of real time.
bool ExecutorDone(PageProbe& probe) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        probe.HandlePending();
        if (probe.Panel().IsIdle() && probe.Panel().AsyncEventsQueued() == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        probe.Clock().advance(std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The press of a control on the shown pages: true when a route (whose owner is shown) or a page takes
// it. An input field bound to a parameter is edited by the keyboard or list its press opens, so it is
// taken whatever its id; a bound toggle is not: its state flips, and unless someone acts on it, that
// is all it does.
bool Taken(PageProbe& probe, const PageProbe::Control& control) {
    if (control.field && control.parameter) return true;
    const int id = control.id;
    if (const KfwPanel::Route* route = KfwPanel::FindRoute(id)) {
        if (std::string_view(route->owner) == KfwPanel::kPanelOwner) return true;
        for (const std::string& page : probe.ShownPages())
            if (page == route->owner) return true;
        return false;
    }
    const bool taken = probe.Panel().DispatchWidgetEvent(id) != nullptr;
    EXPECT_TRUE(ExecutorDone(probe)) << id << " still keeps the executor";
    return taken;
}

// The controls of every registered page of `model` that no one takes, in every machine state.
std::set<Dead> DeadControls(int model) {
    WorkFolder folder("dead_controls");
    PageParameters parameters(model);
    PageProbe probe(PageProbe::OnFakePrinter{model});
    const Dismisser dismisser(probe.Display());
    std::set<Dead> dead;
    // A page's control is pressed in the first state that shows it: the states are there for the
    // controls each shows, and a press costs the drawing of what it opens.
    std::set<std::pair<std::string, int>> pressed;
    for (const MachineState& state : kStates) {
        probe.Fake().Set([&](State& s) {
            s = State{};
            s.model = model;
            s.accessLevel = 5;
            state.set(s);
        });
        for (const PageRow& row : PageRows()) {
            const std::string name(RegisteredName(row));
            if (!probe.Show(name)) continue;
            const std::string shown = probe.Shown();  // a page may hand over to another at once
            for (const PageProbe::Control& control : probe.Controls()) {
                if (!control.pressable || KfwPanel::DisplayOnly(control.id)) continue;
                if (In(kSettings, model, control.id)) continue;
                // The press before may have changed what is shown.
                if (probe.Shown() != shown && !probe.Show(shown)) break;
                if (!probe.Find(control.id) || !pressed.insert({shown, control.id}).second) continue;
                if (!Taken(probe, control)) dead.insert({model, state.name, shown, control.id, control.name});
            }
        }
    }
    return dead;
}

class DeadControlsTest : public ::testing::TestWithParam<int> {};

TEST_P(DeadControlsTest, EveryShownControlIsTakenBySomeone) {
    const std::set<Dead> dead = DeadControls(GetParam());
    EXPECT_TRUE(dead.empty()) << "Pressed, taken by nobody:\n" << Describe(dead);
}

INSTANTIATE_TEST_SUITE_P(AllModels, DeadControlsTest, ::testing::Range(0, model::kCount));

// One ordered table: each id in at most one route, every route's ids ascending, and an owner that is
// the panel or a registered page.
TEST(PanelRoutes, TheTableIsOrderedWithoutOverlapsAndItsOwnersExist) {
    std::set<std::string> pages;
    for (const PageRow& row : PageRows()) pages.insert(std::string(RegisteredName(row)));
    int last = 0;
    for (const KfwPanel::Route& route : KfwPanel::Routes()) {
        SCOPED_TRACE(route.first);
        EXPECT_LE(route.first, route.last);
        EXPECT_GT(route.first, last);
        last = route.last;
        EXPECT_TRUE(std::string_view(route.owner) == KfwPanel::kPanelOwner || pages.count(route.owner) == 1)
            << route.owner;
        // A step on the UI thread goes before the executor's part.
        if (route.prepare != nullptr) {
            EXPECT_TRUE(route.thread == KfwPanel::Thread::kExecutor);
        }
        for (int id = route.first; id <= route.last; ++id) {
            EXPECT_EQ(KfwPanel::FindRoute(id), &route) << id;
            EXPECT_FALSE(KfwPanel::DisplayOnly(id)) << id;
        }
    }
    EXPECT_EQ(KfwPanel::FindRoute(0), nullptr);
    EXPECT_EQ(KfwPanel::FindRoute(last + 1), nullptr);
}

}  // namespace
