/*
 * Connects test printing to the running machine: a host supplies heads, inks, settings and machine
 * commands, a session drives the main panel and the operating mode, and a speed test runs on its
 * own thread. KfwTestPrinting joins the first two: its runner works through the session and calls
 * back with an id, which goes to the prints built over the intake and the host. Without a head
 * link, print job or main panel, the calls that need one return empty values or do nothing.
 */
#include "app/adapters/kfw_test_print.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/kfw_app.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/control/command_executor.h"
#include "machine/model/plotter.h"

TestPrintHost::Channel KfwTestPrintHost::ChannelOf(int channel) {
    const HeadLinkHost::RowInk ink = app_.HeadHost().InkOfRow(channel);
    return {ink.inkName, ink.colorName, ink.colorIndex, ink.hasInk};
}

TestPrintHost::Rows KfwTestPrintHost::ActiveRows() {
    const HeadLink* heads = app_.Heads();
    if (!heads) return {};
    return {heads->ActiveNozzles(), heads->Banks(), heads->FirstPosition()};
}

int64_t KfwTestPrintHost::Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::optional<TestPrintHost::HeadRecord> KfwTestPrintHost::HeadAt(int channel, int position) {
    const HeadLink* heads = app_.Heads();
    if (!heads || channel < 0 || channel >= HeadLink::kRows || position < 0 ||
        position >= HeadLink::kPositions)
        return std::nullopt;
    const ::HeadRecord record = heads->HeadRecordAt(channel, position);
    // A serial of 0 marks a place without a head and gives no record, as does an index outside the
    // link's rows and positions.
    if (record.serial == 0) return std::nullopt;
    return HeadRecord{record.serialText, record.firstSeen};
}

std::string KfwTestPrintHost::ModelName() {
    const auto& names = app_.Model().names;
    // Negative ids are raised to 0 and so take the table's first name; an id past its end gives an
    // empty name.
    const size_t id = static_cast<size_t>(std::max<int>(app_.Model().id, 0));
    return id < names.size() ? names.data()[id] : std::string();
}

std::string KfwTestPrintHost::MachineInformation() {
    return app_.Data().Info().manufacturingId;
}

uint32_t KfwTestPrintHost::MachineStateWord() {
    return app_.Control().machineFlags.load();
}

std::optional<TestPrintHost::DriveSetting> KfwTestPrintHost::DriveSettingRow(int index) {
    const auto row = HeadLink::DriveSettingOf(index);
    if (!row) return std::nullopt;
    return DriveSetting{row->pattern, row->frequency, row->value};
}

bool KfwTestPrintHost::SecondFamily() {
    return app_.CommandLineContains("-uv");
}

void KfwTestPrintHost::SetTestPrintFlag() {
    if (PrintJobControl* job = app_.PrintJob()) job->Markers().testPrint = true;
}

void KfwTestPrintHost::SetReturnToCapping(bool on) {
    if (PrintJobControl* job = app_.PrintJob()) job->Job().returnToCapping = on;
}

int KfwTestPrintHost::MachineStatus(int n) {
    return static_cast<int>(app_.Control().GetStatus(n));
}

void KfwTestPrintHost::MoveToCapping() {
    // The jog speed acts as a percentage of the range: 50 with a range of 30 gives 15. The cast
    // below drops any fraction.
    const double speed = ZRFparm::Find("Motion.Carriage.JogSpeed").Value() *
                         ZRFparm::Find("Motion.Carriage.MaxSpeedRange").Value() / 100;
    CTRL_Command(CMD_X_POSITION | kCommandWait,
                 {static_cast<int32_t>(ZRFparm::Find("Motion.Carriage.CappingPosition")), 0,
                  static_cast<int32_t>(speed)});
}

void KfwTestPrintHost::CloseCapping() {
    CTRL_Command(CMD_SET_CAPPING | kCommandWait, {1});
}

ZRFpage* KfwTestDrawSession::CurrentPage() {
    ZRFpanel* panel = ZRFpanel::Main();
    return panel ? panel->CurrentPage() : nullptr;
}

void KfwTestDrawSession::ShowPage(const char* name) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(name);
}

void KfwTestDrawSession::ActivatePage(ZRFpage* page) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel && page) panel->ActivatePage(page);
}

void KfwTestDrawSession::UpdatePages() {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->UpdatePages(false);
}

void KfwTestDrawSession::ClearJobEndTime() {
    app_.Control().panel.remoteTimeOutTime = 0;
}

bool KfwTestDrawSession::ServiceButton() {
    return static_cast<bool>(thePlotter().safety.serviceButton);
}

void KfwTestDrawSession::HoldOutputAfter(int ms) {
    // Blocks the calling thread for the delay; a negative one counts as 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0)));
    thePlotter().safety.serviceModeHold = 1;
}

bool KfwTestDrawSession::TakeWidget30Pending() {
    // Lowers the flag and returns its former value in one atomic step, so one raising is reported
    // to one caller only.
    return app_.Shell().ShowDryerPanel(false);
}

void KfwTestDrawSession::AcceptRipConnections(bool accept) {
    if (ripports::RipPorts* ports = app_.Ports()) ports->SetDataPortEnabled(accept);
}

void KfwTestDrawSession::EnterRemoteMode() {
    app_.Control().EnterRemoteMode();
}

void KfwTestDrawSession::EnterLocalMode() {
    app_.Control().EnterLocalMode(true);
}

void KfwTestDrawSession::NotifyWidgetPeers(int id, int state) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->NotifyWidgetPeers(id, state);
}

int64_t KfwTestDrawSession::MachineStatus(int n) {
    return app_.Control().GetStatus(n);
}

// The runner's callback holds this object's address, so the object must stay in place while the
// runner can call it.
KfwTestPrinting::KfwTestPrinting(KfwApp& app, PrintEngine& engine, int model)
    : host(app), intake(engine), prints(intake, host, model), session(app), runner(session, [this](int id) {
          prints.Run(id);
      }) {}

KfwSpeedTest::~KfwSpeedTest() {
    // Destroying a joinable thread ends the program, so this waits for the body to finish.
    if (thread_.joinable()) thread_.join();
}

bool KfwSpeedTest::Start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    // Testing and setting the flag in one step turns away a second start while a body runs.
    if (running_.exchange(true)) return false;
    // A finished thread stays joinable until joined, and assigning over it would end the program.
    // Its flag is already cleared here, so the wait is short.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        running_.store(false);
    });
    return true;
}
