// The pages and the printer's web resources are constructed from their explicit ordered lists, at the
// rows of the program's global objects; and the page libraries do not reach the application's shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/printer_objects.h"
#include "frameworklib/ui/zrf_page.h"
#include "oslayer/tests/test_paths.h"
#include "pages/shell/page_list.h"
#include "web/web_resources.h"

namespace {

namespace fs = std::filesystem;

// The pages the program has, at their rows of the construction order.
const std::vector<GlobalObjectRow> kPages = {
    {40, "UI_PAGE_AdvancedTests"},
    {41, "UI_PAGE_AdvancedZdiag"},
    {42, "UI_PAGE_Diagnostics"},
    {43, "UI_PAGE_HeadsDiagnostics"},
    {44, "UI_PAGE_LogsPage"},
    {45, "UI_PAGE_HeadsAlignment2"},
    {46, "UI_PAGE_HeadsLayout2"},
    {47, "UI_PAGE_HeadsVoltages"},
    {48, "UI_PAGE_Info_EnvHistory"},
    {49, "UI_PAGE_Info_Firmware"},
    {50, "UI_PAGE_Info_Installed_Heads"},
    {51, "UI_PAGE_Info_PrintedJobs"},
    {52, "UI_PAGE_Cleaning"},
    {53, "UI_PAGE_InkSupplyParms3"},
    {54, "UI_PAGE_PMU_calibration_page"},
    {55, "UI_PAGE_FeedCompAndWasher"},
    {56, "UI_PAGE_HeadGap_Keyboard"},
    {57, "UI_PAGE_LocalModePage"},
    {58, "UI_PAGE_RemoteModePage"},
    {59, "UI_PAGE_Standby"},
    {60, "UI_PAGE_StartupPage"},
    {61, "UI_PAGE_StatusAndControls"},
    {62, "UI_PAGE_TestPrintPage"},
    {63, "UI_PAGE_WasherOptions"},
    {64, "UI_PAGE_FoldSensor_Abort_Keyboard"},
    {65, "UI_PAGE_FoldSensor_Pause_Keyboard"},
    {66, "UI_PAGE_MechanicalParametersTree"},
    {67, "UI_PAGE_S_Encoder_Keyboard"},
    {68, "UI_PAGE_SpeedCalibration"},
    {69, "UI_PAGE_UnWinderTestPage"},
    {70, "UI_PAGE_Wiper_Encoder_Keyboard"},
    {71, "UI_PAGE_X_Encoder_Keyboard"},
    {72, "UI_PAGE_Z_Encoder_Keyboard"},
    {73, "UI_PAGE_MediaAndAlignments"},
    {74, "UI_PAGE_GeneralSettings"},
    {75, "UI_PAGE_InkSet"},
    {76, "UI_PAGE_Passwords2"},
    {77, "UI_PAGE_SystemSettings"},
    {78, "UI_PAGE_MenuInfo"},
    {79, "UI_PAGE_MenuParms"},
    {80, "UI_PAGE_MenuSettings"},
};

// The constructed rows are compared whole, numbers and names together, so a page that is added,
// dropped, renamed or moved to another row must be changed in kPages too. After that each row is
// checked against the page found under its registered name.
TEST(PageListTest, EveryListedPageIsConstructedInOrderUnderItsName) {
    GlobalObjectRegistry registry;
    RegisterPages(registry);
    registry.ConstructAll();
    EXPECT_EQ(registry.Constructed(), kPages);
    for (const PageRow& row : PageRows()) {
        SCOPED_TRACE(row.className);
        // Pages keep to rows 40 to 80: the web resources end at 39 and the fieldbus manager sits
        // at 91, so a row outside the range would fall among other objects.
        EXPECT_GE(row.row, 40);
        EXPECT_LE(row.row, 80);
        const ZRFpage* page = ZRFpage::Find(RegisteredName(row));
        // Ends the test on a null page, since the next check reads the name through the pointer.
        ASSERT_NE(page, nullptr);
        // The page's own name with the prefix must give back the row's class name: a page named
        // "Standby" belongs to the row "UI_PAGE_Standby".
        EXPECT_EQ("UI_PAGE_" + page->Name(), row.className);
    }
    // Constructing them again makes no second page.
    GlobalObjectRegistry again;
    RegisterPages(again);
    again.ConstructAll();
    const auto table = ZRFpage::Table();
    // A count of exactly 1 fails both ways: 0 means the name is gone after the second round, 2
    // means that round added an entry beside the first.
    for (const PageRow& row : PageRows())
        EXPECT_EQ(std::count_if(table.begin(), table.end(),
                                [&row](const auto& entry) { return entry.first == RegisteredName(row); }),
                  1);
}

TEST(PageListTest, TheWebListHoldsOnlyPrinterResourceRows) {
    for (const WebResourceRow& row : WebResourceRows()) {
        SCOPED_TRACE(row.className);
        EXPECT_GE(row.row, 14);
        EXPECT_LE(row.row, 39);
    }
    GlobalObjectRegistry registry;
    RegisterWebResources(registry);
    registry.ConstructAll();
    // Only the number is compared here: a row left out or built twice would change it. The names
    // and their order are checked in the next test.
    EXPECT_EQ(registry.Constructed().size(), WebResourceRows().size());
}

// The program's own rows: the web resources, the pages and the fieldbus manager, by row.
TEST(PageListTest, TheProgramRegistersItsRowsInOrder) {
    GlobalObjectRegistry registry;
    RegisterPrinterGlobalObjects(registry);
    registry.ConstructAll();
    // The vector must stand in row order, because the comparison goes element by element: 14 to 39
    // here, then 40 to 80 from kPages, then 91.
    std::vector<GlobalObjectRow> expected = {{14, "ZRF_HTTP_HTML_MainMenu"},
                                             {15, "ZRF_HTTP_HTML_Printer_Info"},
                                             {16, "ZRF_HTTP_XJ_Printer_Info"},
                                             {17, "ZRF_HTTP_XJ_Printer_Usage"},
                                             {18, "ZRF_HTTP_HTML_Printer_Status"},
                                             {19, "ZRF_HTTP_CMD_PowerOff"},
                                             {20, "ZRF_HTTP_CMD_AbortJob"},
                                             {21, "ZRF_HTTP_CMD_PauseJob"},
                                             {22, "ZRF_HTTP_XJ_InkConfig"},
                                             {23, "ZRF_HTTP_HTML_InkUsage"},
                                             {24, "ZRF_HTTP_HTML_Heads"},
                                             {25, "ZRF_HTTP_XJ_Heads"},
                                             {26, "ZRF_HTTP_HTML_PrintJob_List"},
                                             {27, "ZRF_HTTP_JSON_PrintJob_Details"},
                                             {28, "ZRF_HTTP_HTML_EventLog"},
                                             {29, "ZRF_HTTP_HTML_EventLog_Settings"},
                                             {30, "ZRF_HTTP_BINARY_Environment_Data"},
                                             {31, "ZRF_HTTP_XJ_Environment_Info"},
                                             {32, "ZRF_HTTP_HTML_Waveform_Editor"},
                                             {33, "ZRF_HTTP_JSON_Waveform_List"},
                                             {34, "ZRF_HTTP_JSON_Waveform_Load"},
                                             {35, "ZRF_HTTP_XJ_Status"},
                                             {36, "ZRF_HTTP_XJ_JobDetails"},
                                             {37, "ZRF_HTTP_XJ_InkUsage"},
                                             {38, "ZRF_HTTP_XJ_JobList"},
                                             {39, "ZRF_HTTP_XJ_EventsLog"}};
    expected.insert(expected.end(), kPages.begin(), kPages.end());
    expected.push_back({91, "ACC_MANAGER"});
    EXPECT_EQ(registry.Constructed(), expected);
}

// Pages and web resources use the printer's seam, the UI or HTTP framework and their kit: no file of
// theirs includes the application's shell or the program around it, but for the interface the shell
// offers them (and its fake in their tests); the printer's seam includes none of the shell. The shell
// (the main panel and its dialogs) reaches the program only through its host interface.
TEST(PageListTest, NoPageOrWebResourceIncludesTheShell) {
    const fs::path source = koa_test::SourcePath();
    // One rule of the include check: no source under the folders may have an include line that
    // holds a refused text, unless the same line also holds an allowed one. The texts are plain
    // substrings, not patterns.
    struct Rule {
        std::vector<const char*> folders;
        std::vector<const char*> refused;
        std::vector<const char*> allowed;
    };
    // The quotes belong to the match. With both of them an entry fits just that one header; the
    // opening quote before app/ ties that text to the start of the path, while pages/shell/ is
    // found anywhere in the line.
    const std::vector<const char*> kShellServices = {"\"pages/shell/shell_services.h\"",
                                                     "\"pages/shell/fake_shell.h\""};
    // Pages and web resources may use the two shell headers above. The printer's seam has no
    // exception, so even shell_services.h is refused there, and the shell itself is kept only from
    // app/. A new page folder is checked only once it is named here.
    const Rule kRules[] = {{{"pages/kit", "pages/operation", "pages/service", "pages/inkheads", "pages/info",
                             "pages/media", "web"},
                            {"pages/shell/", "\"app/"},
                            kShellServices},
                           {{"printer"}, {"pages/shell/", "\"app/"}, {}},
                           {{"pages/shell"}, {"\"app/"}, {}}};
    const auto allowed = [](const Rule& rule, const std::string& line) {
        return std::any_of(rule.allowed.begin(), rule.allowed.end(),
                           [&line](const char* header) { return line.find(header) != std::string::npos; });
    };
    std::vector<std::string> offenders;
    // The walk goes down into subfolders and throws when a listed folder does not exist, so a
    // renamed folder fails the test instead of passing with nothing read.
    for (const Rule& rule : kRules)
        for (const char* folder : rule.folders)
            for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
                const std::string extension = entry.path().extension();
                if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
                std::ifstream in(entry.path());
                // Only a line that begins with #include counts, so a path in a comment is no
                // offence. Under pages/info, an include of "pages/shell/page_list.h" is reported:
                // it holds pages/shell/ and neither allowed header.
                for (std::string line; std::getline(in, line);)
                    for (const char* refused : rule.refused)
                        if (line.starts_with("#include") && line.find(refused) != std::string::npos &&
                            !allowed(rule, line))
                            offenders.push_back(fs::relative(entry.path(), source).string() + ": " + line);
            }
    // Comparing with an empty vector, rather than asking for empty(), makes a failure print the
    // offending files and lines.
    EXPECT_EQ(offenders, std::vector<std::string>{});
}

}  // namespace
