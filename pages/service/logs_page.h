#pragma once
// The application log in the page area, with the backup of the log files to the removable drive D:, the
// status requests to the head controllers and, for the highest level, the belt and roll graph.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "machine/data/data_records.h"

class UI_PAGE_LogsPage : public ZRFpage {
  public:
    static constexpr int kBackup = 1447;
    static constexpr int kFirstController = 1450;
    static constexpr int kAllControllers = 1454;
    static constexpr int kGraph = 1692;
    static constexpr int kBack = 1455;

    UI_PAGE_LogsPage();

    void Draw(ZRFwnd* window) override;
    void BuildControls(ZRFpage* target) override;
    // The log window moves into the page's frame; the controller buttons of inactive controllers are
    // inactive.
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;
    // The backup and the status requests run on the asynchronous executor.
    bool OnEvent(int id, bool async) override;

    // "Logs-<serial>-<yymmdd>.zip": the serial cut to 63 characters, with the characters a file name
    // cannot hold ('/', '\', '|', '<', '>', '*', '?', ':') replaced by '_'.
    static std::string BackupName(const MachineInfo& info);
    // The archive written on drive D: under its name; the file, or none when nothing was written.
    static std::optional<std::filesystem::path> BackupLogs(const MachineInfo& info);
    // The root of drive D:.
    static std::filesystem::path DriveD();
};

const char* LogsPageName();
