/*
 * Checks that construction functions registered under row numbers run in row order, once each, and
 * that the framework's own rows and HTTP resources match a fixed table. A GlobalObjectRegistry
 * collects rows through Register and runs the waiting ones in ConstructAll, while the objects
 * these build enter page and resource lists that belong to the whole process. Those lists outlive
 * a test's local registry, so the exact comparisons hold only while no other resource is
 * registered in the process.
 */
#include "frameworklib/app/global_objects.h"

#include <gtest/gtest.h>

#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/ui/zrf_page.h"

namespace {

// Lives at namespace scope so that lambdas without captures can append to it; the test clears it
// before use.
std::vector<std::string> runOrder;

class UI_PAGE_StartupPage : public ZRFpage {
  public:
    // The page enters the list by its own constructor, so Find knows it only after its row has
    // run.
    UI_PAGE_StartupPage() { Register(this, "StartupPage"); }
};

TEST(GlobalObjects, RowsAreConstructedByRowWhateverTheRegistrationOrder) {
    runOrder.clear();
    GlobalObjectRegistry registry;
    registry.Register(60, "UI_PAGE_StartupPage", [] {
        // The static is built on the first call and lives until the process ends, so the page list
        // does not keep a pointer to a dead object after the test.
        static UI_PAGE_StartupPage page;
        runOrder.push_back("page");
    });
    registry.Register(13, "HeadsCleaning", [] { runOrder.push_back("cleaning"); });
    // Shares row 60 with the page registered before it. Equal rows keep their order of
    // registration, so the order 60, 13, 60, 6 runs as 6, 13, 60, 60 with "page" before "second
    // page".
    registry.Register(60, "UI_PAGE_StatusAndControls", [] { runOrder.push_back("second page"); });
    registry.Register(6, "PLOTTER", [] { runOrder.push_back("machine"); });
    registry.ConstructAll();
    registry.ConstructAll();  // nothing runs twice
    EXPECT_EQ(runOrder, (std::vector<std::string>{"machine", "cleaning", "page", "second page"}));
    EXPECT_EQ(registry.Constructed(), (std::vector<GlobalObjectRow>{{6, "PLOTTER"},
                                                                    {13, "HeadsCleaning"},
                                                                    {60, "UI_PAGE_StartupPage"},
                                                                    {60, "UI_PAGE_StatusAndControls"}}));
    ASSERT_NE(ZRFpage::Find("StartupPage"), nullptr);
    EXPECT_EQ(ZRFpage::Find("Standby"), nullptr);

    // Rows registered after a construction run at the next one, by row again.
    registry.Register(90, "empty option value", [] { runOrder.push_back("option"); });
    // Registered after row 90 but run before it, so the last two entries become "store" and
    // "option".
    registry.Register(81, "ParmStore", [] { runOrder.push_back("store"); });
    registry.ConstructAll();
    EXPECT_EQ(runOrder.back(), "option");
    EXPECT_EQ(runOrder[runOrder.size() - 2], "store");
}

TEST(GlobalObjects, FrameworkRowsFollowTheDesignedTable) {
    GlobalObjectRegistry registry;
    RegisterFrameworkGlobalObjects(registry);
    registry.ConstructAll();
    // The comparison is exact, so a framework row that is added, renamed or moved needs its change
    // here too. Rows 83, 90 and 91 are not among those registered by this call.
    const std::vector<GlobalObjectRow> expected = {
        {81, "ParmStore"},
        {82, "ParmScratch"},
        {84, "ZRFautoMonitor"},
        {85, "ZRFdrvMonitor"},
        {86, "ZRFfbMonitor"},
        {87, "ZRFgatewayMonitor"},
        {88, "ZRFphaseMonitor"},
        {89, "ZRFpidMonitor"},
        {92, "ZRF_HTTP_BINARY_Log_Download"},
        {93, "ZRF_HTTP_BINARY_Parameters_Backup"},
        {94, "ZRF_HTTP_CMD_Parameters_Set"},
        {95, "ZRF_HTTP_DUMP_RegisteredErrorsList"},
        {96, "ZRF_HTTP_HTML_AUTOmonitor"},
        {97, "ZRF_HTTP_HTML_AccessControl"},
        {98, "ZRF_HTTP_HTML_Log_Activity"},
        {99, "ZRF_HTTP_HTML_MachineInfo"},
        {100, "ZRF_HTTP_HTML_PDOmonitor"},
        {101, "ZRF_HTTP_HTML_PHASEmonitor"},
        {102, "ZRF_HTTP_HTML_PIDmonitor"},
        {103, "ZRF_HTTP_HTML_Parameters"},
        {104, "ZRF_HTTP_HTML_Parameters_Restore"},
        {105, "ZRF_HTTP_HTML_Parameters_RestoreSelection"},
        {106, "ZRF_HTTP_HTML_RemoteDisplay"},
        {107, "ZRF_HTTP_HTML_Root"},
        {108, "ZRF_HTTP_JSON_AUTOmonitorData"},
        {109, "ZRF_HTTP_JSON_Log_Debug"},
        {110, "ZRF_HTTP_JSON_PDOmonitorData"},
        {111, "ZRF_HTTP_JSON_PHASEmonitorData"},
        {112, "ZRF_HTTP_JSON_PIDmonitorData"},
        {113, "ZRF_HTTP_JSON_Parameters_BackupInfo"},
        {114, "ZRF_HTTP_JSON_Parameters_List"},
        {115, "ZRF_HTTP_XJ_DevicesVersions"},
    };
    EXPECT_EQ(registry.Constructed(), expected);

    // The resources entered their lists in row order, with the designed patterns, levels and lists.
    const auto entries = [](int list) {
        // Patterns() gives all patterns of a resource as one text, so "/xml/devices;/json/devices"
        // is a single entry here. The 24 HTTP rows, 92 to 115, thus split into 2 entries in list 0
        // and 22 in list 1.
        std::vector<std::pair<std::string, int>> out;
        for (const ZRFhttpresource* r : ZRFhttpresource::Resources(list))
            out.emplace_back(r->Patterns(), r->Level());
        return out;
    };
    EXPECT_EQ(entries(0),
              (std::vector<std::pair<std::string, int>>{{"/remote*", 5}, {"/xml/devices;/json/devices", 0}}));
    const std::vector<std::pair<std::string, int>> list1 = {
        {"/Logs-*", 1},
        {"/Backup-*", 4},
        {"/set_parm?*", 4},
        {"/errors", 0},
        {"/auto_monitor", 4},
        {"/access*", 1},
        {"/log.html*", 0},
        {"/info.html", 0},
        {"/pdo_monitor?*", 4},
        {"/phase_monitor*", 4},
        {"/pid_monitor", 5},
        {"/parameters", 0},
        {"/restore", 0},
        {"/restore_selection", 0},
        {"/", 0},
        {"/json/auto_monitor", 0},
        {"/json/logs/debug*", 0},
        {"/json/pdo_monitor?*", 0},
        {"/json/phase_monitor", 0},
        {"/json/pid_monitor", 0},
        {"/json/backupname", 0},
        {"/json/parms", 0},
    };
    EXPECT_EQ(entries(1), list1);

    // The process's own construction adds nothing twice.
    ConstructGlobalObjects();
    // The process's registry is a different one from the local registry above and records the same
    // rows again, yet the resource list must not grow.
    ConstructGlobalObjects();
    EXPECT_EQ(ZRFhttpresource::Resources(1).size(), list1.size());
    EXPECT_EQ(GlobalObjects().Constructed(), expected);
}

TEST(GlobalObjects, DestroyedResourceLeavesItsList) {
    // Measured rather than taken as zero, since framework resources built by another test may
    // still be in the list.
    const size_t before = ZRFhttpresource::Resources(0).size();
    {
        // The inner block ends the resource's life before the last check; its destructor has to
        // take it off the list, or the list would keep a dangling pointer.
        struct Resource : ZRFhttpresource {
            Resource() { Register("/xml/test", 0, 0); }
        } resource;
        ASSERT_EQ(ZRFhttpresource::Resources(0).size(), before + 1);
        EXPECT_EQ(ZRFhttpresource::Resources(0).back(), &resource);
    }
    EXPECT_EQ(ZRFhttpresource::Resources(0).size(), before);
}

}  // namespace
