#pragma once
// The firmware and machine information page: the component versions, the machine's identity and
// counters (edited and reset by the service levels), and the removable drive's installation packages
// and parameter backups. A package is sent to the companion unit, or staged in "C:/Updates" for the
// launcher and the program ended; a restored backup ends the program without saving the counters.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/system/files.h"
#include "frameworklib/ui/zrf_page.h"
#include "printer/printer.h"

class UI_PAGE_Info_Firmware : public ZRFpage {
  public:
    static constexpr int kTitle = 1628;  // version entry 0; the other entries follow it
    static constexpr int kManufacturingId = 162;
    static constexpr int kInstallationDate = 163;
    static constexpr int kOrderNumber = 164;
    static constexpr int kPowerCycles = 165;
    static constexpr int kPowerOnTime = 166;
    static constexpr int kCappingMotions = 167;
    static constexpr int kCarriageScans = 168;
    static constexpr int kPrintedMetres = 169;
    static constexpr int kInstall = 158;
    static constexpr int kBackup = 159;
    static constexpr int kRestore = 160;
    // The file lists offer at most this many names.
    static constexpr size_t kListLength = 32;
    // Where a package for the launcher waits.
    static constexpr const char* kUpdatePackage = "C:/Updates/fw_update.pkg";
    // The companion unit's package transfer.
    static constexpr const char* kCompanionAddress = "4.1.1.12";
    static constexpr uint16_t kCompanionPort = 9102;
    static constexpr int kCompanionConnectSeconds = 3;

    UI_PAGE_Info_Firmware();

    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnLeave() override;
    // Looks for the removable drive (once per visit) and lists its packages and backups.
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // What the buttons do once the operator chose and confirmed. The copying and sending run on the
    // panel's asynchronous executor (its button flashes and the panel takes no press meanwhile); what
    // came of it is shown on the UI thread at the page's next update, which the executor asks for.
    // Install: a companion package is sent to the companion unit, any other is staged and the program
    // ended with loop 5 (a failed staging shows an error and the program goes on). Backup: written to
    // the drive, then "Backup done." or "Backup failed!". Restore: the program ends with loop 7, or
    // "Restore failed!". False when nothing was started (no drive, or the executor is busy).
    bool Install(const std::string& name);
    bool Backup();
    bool Restore(const std::string& name);

    // The drive found and the names offered (the first kListLength of the listing).
    char Drive() const { return drive_; }
    const std::vector<FileListEntry>& Packages() const { return packages_; }
    const std::vector<FileListEntry>& Backups() const { return backups_; }

    // The version entries shown: those before the first empty one.
    static std::vector<std::string> VersionEntries(const printer::Identity& identity);
    // The backup's drive path: "<drive>:\<manufacturing id> <yymmdd>.vqbk", every character a file name
    // cannot hold replaced by '_' after the drive's prefix.
    static std::string BackupPath(char drive, std::string_view manufacturingId, int64_t now);
    // The first of the drives D: to J: whose root exists; 0 when none does.
    static char FindDrive();
    // A package the companion unit installs (the other packages are the program's own).
    static bool IsCompanionPackage(std::string_view name);
    // Sends the file to the companion unit (command, length, bytes) and waits for its one reply byte;
    // false when the unit could not be reached or the file not read whole (then nothing is sent).
    static bool SendToCompanion(const std::filesystem::path& file, const char* address, uint16_t port,
                                int connectSeconds);
    // Copies the package over kUpdatePackage and commits it; false (logged) when either failed.
    static bool StagePackage(const std::filesystem::path& file);

  private:
    // The work handed to the executor, and what came of it for the UI thread.
    enum class Outcome : uint8_t {
        kNone,
        kInstalled,
        kInstallFailed,
        kBackupDone,
        kBackupFailed,
        kRestored,
        kRestoreFailed
    };
    struct Job {
        int id = 0;  // kInstall, kBackup or kRestore
        char drive = 0;
        std::string name;
    };
    bool Start(Job job);
    static Outcome Run(const Job& job);
    bool RunJob(int id);
    void ShowOutcome();
    void Refresh();
    void BuildInformation(ZRFpage& into, const printer::PrinterView& printer);
    void EditIdentity(int id);
    void ResetCounter(int id);
    void ShowMessage(const char* text, bool failure);

    char drive_ = 0;
    std::vector<FileListEntry> packages_;
    std::vector<FileListEntry> backups_;
    std::mutex jobMutex_;
    Job job_;
    Outcome outcome_ = Outcome::kNone;
};
