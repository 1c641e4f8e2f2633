#pragma once
// Control ids that more than one page, or a page and the main panel, share. The commands the main
// panel's handler takes (Local, Remote, Abort …) are its codes (panel::Code); these are the pages' own.
namespace control {

inline constexpr int kInitialize = 1;   // the start-up page's Initialize
inline constexpr int kInitStatus = 5;   // the start-up page's status line
inline constexpr int kStandby = 23;     // the local page shows the standby picture
inline constexpr int kHome = 26;        // the main panel's park of the carriage
inline constexpr int kStatusLine = 88;  // the mode pages' status line
// The jog block (kit::AddJogControls).
inline constexpr int kFeedSpeedMore = 106;
inline constexpr int kFeedSpeedLess = 107;
inline constexpr int kUp = 1483;
inline constexpr int kDown = 1484;
inline constexpr int kLeft = 1485;
inline constexpr int kRight = 1486;
// The navigation: the local page's entries and the menus' buttons; each shows its page.
inline constexpr int kLocalModePage = 110;
inline constexpr int kInfo = 153;
inline constexpr int kEnvHistory = 154;
inline constexpr int kPrintedJobs = 155;
inline constexpr int kFirmware = 157;
inline constexpr int kInstalledHeads = 170;
inline constexpr int kSetup = 209;
inline constexpr int kSettings = 210;
inline constexpr int kSystemSettings = 230;
inline constexpr int kInkSet = 242;
inline constexpr int kPasswords = 276;
inline constexpr int kParameters = 297;
inline constexpr int kHeadsLayout = 298;
inline constexpr int kHeadsAlignment = 440;
inline constexpr int kHeadsVoltages = 594;
inline constexpr int kMechanicalParameters = 918;
inline constexpr int kInkSupplyParameters = 1101;
inline constexpr int kAdvancedTests = 1308;
inline constexpr int kHeadsDiagnostics = 1346;
inline constexpr int kMotionDiagnostics = 1351;
inline constexpr int kLogViewer = 1448;  // the log page opened from the information side
inline constexpr int kLogFromParameters = 1449;
inline constexpr int kSaveParameters = 1481;  // back from the parameters menu
// The job's name, print mode, printed length and speed, filled by the main panel's tick.
inline constexpr int kJobName = 89;
inline constexpr int kPrintMode = 90;
inline constexpr int kMeters = 91;
inline constexpr int kSpeed = 92;

}  // namespace control
