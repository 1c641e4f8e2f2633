/*
 * Shows the machine's versions, identity and counters, and runs three jobs with a removable drive:
 * installing a package, backing up parameters and restoring them. The UI thread finds the drive
 * and its files, asks the operator and hands a Job to the executor through Start; the executor
 * takes it in RunJob, carries it out in Run and leaves an Outcome. The next OnUpdate takes that
 * outcome and shows a message or ends the program. job_ and outcome_ pass between the threads
 * under jobMutex_; the file lists and the drive letter belong to the UI side.
 */
#include "pages/info/firmware_page.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/zrf_socket.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "frameworklib/ui/zrf_widget.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/shell/shell_services.h"
#include "printer/views/usage.h"

namespace {

constexpr const char* kName = "Info_Firmware";
// Version lines take consecutive ids from here on, and the system ID line takes the one after the
// last of them.
constexpr int kFirstVersionLine = UI_PAGE_Info_Firmware::kTitle + 1;
// From this many entries the lines take the small font, from kTwoColumns on they form two columns.
constexpr size_t kSmallFontEntries = 14;
constexpr size_t kTwoColumns = 19;
constexpr int kTwoColumnTop = 49, kTwoColumnStep = 18;
constexpr double kBelow = -1;  // directly below the widget before

constexpr int32_t kTitleStyle = UI_FONT_BIG | UI_LEFT;
constexpr int32_t kLineStyle = UI_FONT_MEDIUM | UI_LEFT;
constexpr int32_t kSmallLineStyle = UI_FONT_SMALL | UI_LEFT;
// The access level shares one word with the font and alignment bits, so it is combined with them
// by OR.
constexpr int32_t kServiceLine = static_cast<int32_t>(kit::AccessLevel(3)) | kLineStyle;
constexpr int32_t kMakerLine = static_cast<int32_t>(kit::AccessLevel(4)) | kTitleStyle;
constexpr int32_t kButtonStyle = kKindButton | UI_FONT_MEDIUM | UI_CENTER;

constexpr PageElement kButtons[] = {
    kit::Row(UI_PAGE_Info_Firmware::kInstall, "ID_SOFTWAREUPDATE", kButtonStyle, {6, 0, 2, 1}, nullptr,
             "Upgrade firmware"),
    kit::Row(UI_PAGE_Info_Firmware::kRestore, "ID_PARAMETERS_RESTORE", kButtonStyle, {6, 8, 2, 1}, nullptr,
             "Restore parameters"),
    kit::Row(UI_PAGE_Info_Firmware::kBackup, "ID_PARAMETERS_BACKUP", kButtonStyle, {6, 9, 2, 1}, nullptr,
             "Backup parameters"),
};

constexpr char kFirstDrive = 'D', kLastDrive = 'J';
constexpr std::string_view kRefusedInName = "/\\|<>*?:";
// BackupPath skips these characters when it replaces refused ones; the colon and backslash of the
// drive would otherwise turn into underscores.
constexpr size_t kDrivePrefix = 3;  // "D:\"
constexpr size_t kCommandField = 16;
constexpr uint32_t kReplyWaitMs = 30000;
constexpr int kPopupRowHeight = 35;

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 255 characters are cut, since vsnprintf keeps the last place of the buffer
// for the ending null.
std::string Text(const char* format, ...) {
    std::array<char, 256> buffer{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return buffer.data();
}

// The panel's time, which names the backups.
int64_t Now() {
    // Before there is a panel the system clock stands in for its clock.
    const ZRFpanel* panel = ZRFpanel::Main();
    const auto now = panel != nullptr ? panel->Clock().wallNow() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

void AddLine(ZRFpage& into, int id, const char* name, int32_t style, double x, double y,
             const std::string& text) {
    into.AddControlsCopy(1, 0, 0, x, y, 0, 0, nullptr, style, id, name, {text.c_str()});
}

// The label word and the counters of a reset.
struct CounterRow {
    int id;
    const char* word;
    printer::CounterSet counters;
};
// BuildInformation writes the same words into its lines as literals, so a changed word has to be
// changed there too. ResetCounter finds its row here by control id; a counter without a row cannot
// be reset.
constexpr CounterRow kCounterRows[] = {
    {UI_PAGE_Info_Firmware::kPowerCycles, "Power cycles", printer::CounterSet::PowerCycles},
    {UI_PAGE_Info_Firmware::kPowerOnTime, "Power on time", printer::CounterSet::PowerOnTime},
    {UI_PAGE_Info_Firmware::kCappingMotions, "Capping motion", printer::CounterSet::CappingMotions},
    {UI_PAGE_Info_Firmware::kCarriageScans, "Carriage scans", printer::CounterSet::CarriageScans},
    {UI_PAGE_Info_Firmware::kPrintedMetres, "Printed meters", printer::CounterSet::PrintedLength},
};

// The names of a list for a popup, ended by null; they point into the list.
std::vector<const char*> Items(const std::vector<FileListEntry>& files) {
    std::vector<const char*> items;
    items.reserve(files.size() + 1);
    for (const FileListEntry& file : files) items.push_back(file.name.c_str());
    items.push_back(nullptr);
    return items;
}

std::vector<FileListEntry> ListCut(const std::string& patterns) {
    std::vector<FileListEntry> files = ListFiles(patterns);
    // Files beyond the limit are dropped from the end, in the order ListFiles returned them.
    if (files.size() > UI_PAGE_Info_Firmware::kListLength) files.resize(UI_PAGE_Info_Firmware::kListLength);
    return files;
}

std::filesystem::path OnDrive(char drive, const std::string& name) {
    return os::mapDrivePath(Text("%c:/%s", drive, name.c_str()));
}

}  // namespace

UI_PAGE_Info_Firmware::UI_PAGE_Info_Firmware() {
    Register(this, kName);
}

std::vector<std::string> UI_PAGE_Info_Firmware::VersionEntries(const printer::Identity& identity) {
    std::vector<std::string> entries;
    for (const std::string& entry : identity.versions) {
        // The first empty entry ends the list; entries after it are not shown even if they hold
        // text.
        if (entry.empty()) break;
        entries.push_back(entry);
    }
    return entries;
}

std::string UI_PAGE_Info_Firmware::BackupPath(char drive, std::string_view manufacturingId, int64_t now) {
    // An ID made of blanks alone counts as missing, just like an empty one.
    std::string path = Text("%c:\\", drive);
    // Without a manufacturing ID the name is the date alone, not a blank and the date.
    const bool noId = manufacturingId.find_first_not_of(' ') == std::string_view::npos;
    if (!noId) path += std::string(manufacturingId) + " ";
    path += FormatTime(kTimeCompactDate, now, 0, false) + ".vqbk";
    // For drive E and the ID 12/7 the path begins with E:\12_7, then a blank and the date. Without
    // the replacement the slash would be read as a directory.
    for (size_t i = kDrivePrefix; i < path.size(); ++i)
        if (kRefusedInName.find(path[i]) != std::string_view::npos) path[i] = '_';
    return path;
}

// Returns the first letter from D to J that maps to a directory, or 0 when none does. The error
// code overload keeps a missing drive from throwing, so the search goes on to the next letter.
char UI_PAGE_Info_Firmware::FindDrive() {
    for (char drive = kFirstDrive; drive <= kLastDrive; ++drive) {
        std::error_code ec;
        if (std::filesystem::is_directory(os::mapDrivePath(Text("%c:", drive)), ec)) return drive;
    }
    return 0;
}

// Decides by the name alone, wherever the word stands in it, and with upper and lower case
// distinguished.
bool UI_PAGE_Info_Firmware::IsCompanionPackage(std::string_view name) {
    return name.find("Pellix") != std::string_view::npos;
}

// Sends a 16-byte command field, the size in 4 bytes and then the file's content, and waits for a
// single byte in reply. True means that all of it went out and a byte came back; the value of that
// byte is not examined. After a successful connection each path reaches Disconnect.
bool UI_PAGE_Info_Firmware::SendToCompanion(const std::filesystem::path& file, const char* address,
                                            uint16_t port, int connectSeconds) {
    ZRFsocket socket;
    if (!socket.Connect("Pellix", address, port, connectSeconds, false)) return false;
    // Read whole by the reader that refuses what is not a regular file (a pipe would hold the page).
    const os::WholeFile in = os::readWholeFile(file, UINT32_MAX);
    const std::string& bytes = in.content;
    std::error_code ec;
    // The size on disk is compared with the number of bytes read, so a file that changed in
    // between is not sent in part under a wrong size.
    const uintmax_t size = std::filesystem::file_size(file, ec);
    bool sent = false;
    if (in.status == os::FileRead::kOk) {
        if (!ec && bytes.size() == size && size <= UINT32_MAX) {
            // The command name fills 9 of the 16 bytes; the rest stay zero from the initialiser,
            // and the whole field is sent.
            std::array<char, kCommandField> command{};
            std::copy_n("xq_update", 9, command.begin());
            // The chain stops at the first short send, so no content follows a size that did not
            // go out. An empty file sends command and size only, and still waits for the reply.
            sent = socket.Send(command.data(), kCommandField) == static_cast<int>(kCommandField) &&
                   socket.SendValue(static_cast<int32_t>(size), 4) == 4 &&
                   (size == 0 ||
                    socket.Send(bytes.data(), static_cast<uint32_t>(size)) == static_cast<int>(size));
            if (sent) {
                // Allows 30 seconds for the answer, which is asked for only after the complete
                // file has been sent.
                socket.SetReceiveTimeout(kReplyWaitMs);
                uint8_t reply = 0;
                sent = socket.Receive(&reply, 1, true) == 1;
            }
        }
    }
    socket.Disconnect();
    return sent;
}

bool UI_PAGE_Info_Firmware::StagePackage(const std::filesystem::path& file) {
    const std::filesystem::path target = os::mapDrivePath(kUpdatePackage);
    std::error_code ec;
    // An error here is dropped on purpose of the next step: if the directory is really missing,
    // the copy fails and its reason is logged.
    std::filesystem::create_directories(target.parent_path(), ec);
    ec.clear();
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        // The line before names the package; a log line holds too little for its path and the reason.
        LogPrintf(GetLog(), kit::LogSource(), "Error: not copied to %s: %s", kUpdatePackage,
                  ec.message().c_str());
        return false;
    }
    // Commits the copy before success is reported, because that outcome makes ShowOutcome end the
    // program.
    if (!CommitFile(target.string())) {
        LogPrintf(GetLog(), kit::LogSource(), "Error: %s not committed", kUpdatePackage);
        return false;
    }
    return true;
}

void UI_PAGE_Info_Firmware::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kFirmware);
    // Without a printer the page consists of its buttons alone.
    if (const printer::Printer* printer = printer::Current()) BuildInformation(into, *printer);
    kit::AddRows(into, kButtons);
}

void UI_PAGE_Info_Firmware::BuildInformation(ZRFpage& into, const printer::PrinterView& printer) {
    const std::vector<std::string> entries = VersionEntries(printer.MachineIdentity());
    const size_t count = entries.size();
    // The first entry serves as the title, and the title line exists even when there are no
    // entries. The loop below therefore starts at 1.
    AddLine(into, kTitle, "t", kTitleStyle, 1.5, 0, count > 0 ? entries[0] : std::string());
    const int32_t lineStyle = count >= kSmallFontEntries ? kSmallLineStyle : kLineStyle;
    for (size_t n = 1; n < count; ++n) {
        double x = 2, y = kBelow;
        if (count >= kTwoColumns) {
            // Odd entries go left and even ones right, two to a row: entries 1 and 2 share the row
            // at 49 pixels, entries 3 and 4 the one at 67.
            x = n % 2 == 1 ? 2 : 5;
            y = kit::Pixels(kTwoColumnTop + kTwoColumnStep * static_cast<int>((n - 1) / 2));
        }
        AddLine(into, kFirstVersionLine + static_cast<int>(n) - 1, "t", lineStyle, x, y, entries[n]);
    }
    // With 5 entries the lines use offsets 0 to 3 and the system ID gets 4. The lower bound of 1
    // covers an empty list, where it gets offset 0 instead of the title's id.
    const int systemIdLine = kFirstVersionLine + static_cast<int>(std::max<size_t>(count, 1)) - 1;
    const MachineInfo info = printer.Info();
    const views::Usage usage = views::ReadUsage(printer);
    const MachineCounters& counters = usage.counters;
    // Placed below the last version line. In two columns that line is in the bottom row on either
    // side, so what follows clears both columns.
    AddLine(into, kManufacturingId, "ID_SERIAL_NUMBER", kMakerLine, 1.5, kBelow,
            Text("Manufacturing ID: %s", info.manufacturingId.c_str()));
    AddLine(into, kOrderNumber, "ID_ORDER_NUMBER", kServiceLine, 2, kBelow,
            Text("Serial number - Order ID: %s", info.orderNumber.c_str()));
    AddLine(into, systemIdLine, "t", kLineStyle, 2, kBelow,
            Text("System ID: %u", printer.MachineIdentity().systemId));
    AddLine(into, kInstallationDate, "ID_INST_DATE", kServiceLine, 2, kBelow,
            Text("Installation date: %s", usage.installationDate.c_str()));
    AddLine(into, kPowerCycles, "ID_POWER_CYCLES", kServiceLine, 2, kBelow,
            Text("%s: %d", "Power cycles", counters.powerCycles));
    AddLine(
        into, kPowerOnTime, "ID_POWERON_TIME", kServiceLine, 2, kBelow,
        Text("%s: %s", "Power on time", FormatTime(kTimeDuration, counters.powerOnTime, 0, false).c_str()));
    // When the line is left out the next one moves up, since its place is given relative to the
    // widget before it.
    if (usage.countsCapping)
        AddLine(into, kCappingMotions, "ID_CAPPING_MOTION", kServiceLine, 2, kBelow,
                Text("%s: %d", "Capping motion", counters.cappingMotions));
    AddLine(into, kCarriageScans, "ID_CARRIAGE_SCANS", kServiceLine, 2, kBelow,
            Text("%s: %d (%.2f m)", "Carriage scans", counters.carriageScans, usage.carriageTravelMetres));
    AddLine(
        into, kPrintedMetres, "ID_PRINTED_METERS", kServiceLine, 2, kBelow,
        Text("%s: %.2f (%.2f sqm)", "Printed meters", counters.printedMetres, counters.printedSquareMetres));
}

void UI_PAGE_Info_Firmware::OnEnter() {
    // Zero makes the next Refresh search for a drive again.
    drive_ = 0;
    packages_.clear();
    backups_.clear();
}

void UI_PAGE_Info_Firmware::OnLeave() {
    packages_.clear();
    backups_.clear();
}

void UI_PAGE_Info_Firmware::OnUpdate(bool /*blink*/) {
    Refresh();
    ShowOutcome();
}

void UI_PAGE_Info_Firmware::Refresh() {
    // A drive once found is kept until the page is entered again; only the file lists are read
    // anew at each refresh.
    if (drive_ == 0) drive_ = FindDrive();
    if (drive_ == 0) {
        for (const int id : {kInstall, kBackup, kRestore}) GetWidget(id)->SetVisible(0);
        return;
    }
    // A backup needs nothing but a drive, while the other two buttons also need at least one
    // matching file.
    GetWidget(kBackup)->SetVisible(1);
    backups_ = ListCut(Text("%c:/*.vqx|%c:/*.vqbk", drive_, drive_));
    GetWidget(kRestore)->SetVisible(backups_.empty() ? 0 : 1);
    packages_ = ListCut(Text("%c:/ZR VQK*.exe|%c:/ZR-BrenX-*.exe|%c:/Pellix-*.exe", drive_, drive_, drive_));
    GetWidget(kInstall)->SetVisible(packages_.empty() ? 0 : 1);
}

void UI_PAGE_Info_Firmware::ShowMessage(const char* text, bool failure) {
    static const char* const buttons[] = {"<OK>  ", nullptr};
    // On file before the box, which may stay open for long: service reads what the operator was told.
    LogPrintf(GetLog(), kit::LogSource(), "Shown: %s", text);
    GetLog()->Flush();
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr) return;
    // A message, not a question: a failure in the error box, a success in the plain message box.
    if (failure)
        panel->ErrorBox(text, "", buttons);
    else
        panel->PictureBox(text, buttons, nullptr, 0, 0);
}

bool UI_PAGE_Info_Firmware::Install(const std::string& name) {
    return Start({kInstall, drive_, name});
}

// True means that the job was handed over, not that the backup was written; the result arrives
// later through ShowOutcome. The file name is fixed here, on the UI side, from the ID and time at
// the moment of the request.
bool UI_PAGE_Info_Firmware::Backup() {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr || drive_ == 0) return false;
    return Start({kBackup, drive_, BackupPath(drive_, printer->Info().manufacturingId, Now())});
}

bool UI_PAGE_Info_Firmware::Restore(const std::string& name) {
    return Start({kRestore, drive_, name});
}

bool UI_PAGE_Info_Firmware::Start(Job job) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr || printer::Current() == nullptr || job.drive == 0) return false;
    // Copied because the job is moved away before its id is posted.
    const int id = job.id;
    // A job handed over but not yet taken is never replaced.
    if (panel->GetPendingAsyncEvent() == 0) {
        const std::lock_guard lock(jobMutex_);
        // The job is stored before the event is posted, and the lock is held across both, so the
        // executor cannot take the job until posting has returned.
        job_ = std::move(job);
        if (panel->PostAsyncEvent(id, true)) return true;
    }
    LogPrintf(GetLog(), kit::LogSource(), "Error: the executor is busy, nothing started");
    return false;
}

// On the executor: nothing here touches the UI.
UI_PAGE_Info_Firmware::Outcome UI_PAGE_Info_Firmware::Run(const Job& job) {
    printer::Printer* printer = printer::Current();
    // Start checked for a printer, but the job runs later on another thread and looks it up again.
    if (printer == nullptr) return Outcome::kNone;
    switch (job.id) {
        case kInstall: {
            const std::filesystem::path file = OnDrive(job.drive, job.name);
            if (IsCompanionPackage(job.name)) {
                // The companion unit answers nothing the operator could act on.
                SendToCompanion(file, kCompanionAddress, kCompanionPort, kCompanionConnectSeconds);
                return Outcome::kNone;
            }
            LogPrintf(GetLog(), kit::LogSource(), "Copying %s",
                      Text("%c:/%s", job.drive, job.name.c_str()).c_str());
            return StagePackage(file) ? Outcome::kInstalled : Outcome::kInstallFailed;
        }
        case kBackup:
            // A backup's name is already a full path with its drive, so it is mapped directly;
            // install and restore carry bare file names and go through OnDrive.
            if (!printer->WriteBackup(os::mapDrivePath(job.name))) return Outcome::kBackupFailed;
            // The volume is flushed before the outcome says done, as the operator may pull the
            // drive on reading the message.
            FlushVolume(job.name);
            return Outcome::kBackupDone;
        case kRestore:
            return printer->RestoreBackup(OnDrive(job.drive, job.name)) ? Outcome::kRestored
                                                                        : Outcome::kRestoreFailed;
        default:
            return Outcome::kNone;
    }
}

bool UI_PAGE_Info_Firmware::RunJob(int id) {
    Job job;
    {
        const std::lock_guard lock(jobMutex_);
        // Taking the job leaves an empty one behind, so a second event cannot run it again.
        job = std::exchange(job_, Job{});
    }
    // An event that does not match the stored job runs nothing; the job has been taken out by then
    // and is dropped.
    if (job.id != id) return true;
    // Runs without the lock. A long copy would otherwise block ShowOutcome, and with it the UI
    // thread, at its next update.
    const Outcome outcome = Run(job);
    {
        const std::lock_guard lock(jobMutex_);
        outcome_ = outcome;
    }
    // The outcome is shown at the update this posts to the UI thread.
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->UpdatePages(false);
    return true;
}

void UI_PAGE_Info_Firmware::ShowOutcome() {
    Outcome outcome = Outcome::kNone;
    {
        const std::lock_guard lock(jobMutex_);
        // Taken out and reset in one step, so an outcome is shown once. The lock is released
        // before a message box opens, and an update arriving while the box is open finds kNone.
        outcome = std::exchange(outcome_, Outcome::kNone);
    }
    shell::Services* shell = shell::Current();
    switch (outcome) {
        // Success in installing or restoring shows no message: the program ends with a code that
        // tells the two cases apart. Without shell services the outcome is dropped.
        case Outcome::kInstalled:
            if (shell != nullptr) shell->EndProgram(shell::kLoopInstallUpdate);
            break;
        case Outcome::kRestored:
            if (shell != nullptr) shell->EndProgram(shell::kLoopParametersRestored);
            break;
        case Outcome::kInstallFailed:
            ShowMessage("Installation failed!|The package could not be copied.", true);
            break;
        case Outcome::kBackupDone:
            ShowMessage("Backup done.", false);
            break;
        case Outcome::kBackupFailed:
            ShowMessage("Backup failed!", true);
            break;
        case Outcome::kRestoreFailed:
            ShowMessage("Restore failed!", true);
            break;
        case Outcome::kNone:
            break;
    }
}

void UI_PAGE_Info_Firmware::EditIdentity(int id) {
    printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    if (printer == nullptr || panel == nullptr) return;
    // A copy of both texts. SetMachineInfo takes the two together, so the one not edited is passed
    // back as it was.
    MachineInfo info = printer->Info();
    bool saved = false;
    if (id == kInstallationDate) {
        ZRFparm date("", "", 0, "%D", nullptr);
        if (!panel->EditParameter("Installation date", &date, false)) return;
        saved = printer->SetInstallationDate(static_cast<int32_t>(date.Value()));
    } else {
        // A reference into the copy, so the typed text assigned below reaches SetMachineInfo
        // through info.
        std::string& field = id == kManufacturingId ? info.manufacturingId : info.orderNumber;
        ZRFparm text("", field.c_str(), 0, "%s", nullptr);
        if (!panel->EditParameter(id == kManufacturingId ? "Manufacturing ID" : "Serial/Order number", &text,
                                  false))
            return;
        const char* typed = text.GetText();
        // A null text is stored as an empty string, since a std::string must not be assigned from
        // a null pointer.
        field = typed != nullptr ? typed : "";
        saved = printer->SetMachineInfo(info.manufacturingId, info.orderNumber);
    }
    kit::ShowPage(nullptr);
    if (!saved) LogPrintf(GetLog(), kit::LogSource(), "Error: the machine's identity was not saved");
}

void UI_PAGE_Info_Firmware::ResetCounter(int id) {
    printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    if (printer == nullptr || panel == nullptr) return;
    // An id without a row ends the method before the operator is asked anything.
    const auto row = std::ranges::find(kCounterRows, id, &CounterRow::id);
    if (row == std::end(kCounterRows)) return;
    if (!kit::AskYesNo(*panel, Text("Reset|'%s'?", row->word).c_str())) return;
    if (!printer->ResetCounters(row->counters))
        LogPrintf(GetLog(), kit::LogSource(), "Error: the counters were not saved");
    kit::ShowPage(nullptr);
}

bool UI_PAGE_Info_Firmware::OnEvent(int id, bool async) {
    // Asynchronous events for the three jobs arrive on the executor and must not reach the dialogs
    // below, which belong to the UI thread.
    if (async)
        return id == kInstall || id == kBackup || id == kRestore ? RunJob(id) : ZRFpage::OnEvent(id, async);
    ZRFpanel* panel = ZRFpanel::Main();
    switch (id) {
        case kInstall:
        case kRestore: {
            if (panel == nullptr) return true;
            // A copy, because Refresh replaces the member lists; an update during the modal popup
            // would otherwise leave the items pointing at freed names.
            const std::vector<FileListEntry> files = id == kInstall ? packages_ : backups_;
            const std::vector<const char*> items = Items(files);
            const int chosen = ZRFpopup::ShowModal(
                *GetWidget(id), id == kInstall ? "Select installation package" : "Select file to restore",
                items.data(), nullptr, kPopupRowHeight);
            // Choices count from 1, and zero or less means nothing was chosen: with 3 files, 1
            // selects index 0, 3 selects index 2, and 4 is refused.
            if (chosen <= 0 || static_cast<size_t>(chosen) > files.size()) return true;
            const std::string& name = files[static_cast<size_t>(chosen - 1)].name;
            const std::string question =
                Text(id == kInstall ? "Installing %s" : "Restoring parameters from %s", name.c_str());
            if (!kit::AskYesNo(*panel, question.c_str())) return true;
            if (id == kInstall)
                Install(name);
            else
                Restore(name);
            return true;
        }
        case kBackup:
            Backup();
            return true;
        case kManufacturingId:
        case kInstallationDate:
        case kOrderNumber:
            EditIdentity(id);
            return true;
        case kPowerCycles:
        case kPowerOnTime:
        case kCappingMotions:
        case kCarriageScans:
        case kPrintedMetres:
            ResetCounter(id);
            return true;
        default:
            return ZRFpage::OnEvent(id, async);
    }
}
