/*
 * Ties the web resources to their URL patterns and hands them to the global object registry. Each
 * table row pairs a row number and a class name with its own instantiation of Construct, a plain
 * function without arguments that has the accessor, patterns, level and list built in.
 * RegisterWebResources passes on only these function pointers; a resource is first touched when
 * its construct function is called. WebResourceRows gives out the same table for reading.
 */
#include "web/web_resources.h"

#include "frameworklib/http/zrf_httpresource.h"
#include "web/printer_resources.h"

namespace {

// Builds the resource and enters its patterns at the end of its list; a second call changes nothing.
template <ZRFhttpresource& (*Instance)(), const char* Patterns, int Level, int List>
void Construct() {
    // For row 32 this amounts to web::WaveformEditor().Register("/wfedit*", 5, 0). The accessor
    // returns a reference to the one shared object, so the registration stays with the object that
    // later callers get.
    Instance().Register(Patterns, Level, List);
}

// The patterns are named arrays because a template argument may point to an object with static
// storage but not to a string literal.
constexpr char kMenu[] = "/menu.html";
constexpr char kInfo[] = "/info*";
// One resource serves both the XML and the JSON path; the semicolon separates the patterns within
// the one string.
constexpr char kInfoDocument[] = "/xml/info;/json/info";
constexpr char kUsage[] = "/xml/usage;/json/usage";
constexpr char kStatusPage[] = "/status";
// The three commands that act on the printer or its job have level 3 in their rows.
constexpr char kPowerOff[] = "/power_off";
constexpr char kAbort[] = "/abort_job";
constexpr char kPause[] = "/pause_job";
constexpr char kInkConfig[] = "/xml/inkconfig;/json/inkconfig";
constexpr char kInkUsagePage[] = "/inkusage*";
constexpr char kHeadsPage[] = "/heads*";
constexpr char kHeads[] = "/xml/heads;/json/heads";
constexpr char kPrintedJobs[] = "/pjlist*;/PrintedJobs*";
constexpr char kJobPage[] = "/json/job;/json/job?id=";
constexpr char kEventLog[] = "/eventlog*";
constexpr char kEventSettings[] = "/setup_eventlog*";
// The two environment resources are the ones entered in list 1; the other rows use list 0.
constexpr char kEnvironmentData[] = "/envlog.dat";
constexpr char kEnvironment[] = "/json/envlog*;/xml/envlog*";
// A request here can write waveform files and download one into the heads. Its row has the table's
// highest level, 5, while the list and the loader, which only read, have 0.
constexpr char kWaveformEditor[] = "/wfedit*";
constexpr char kWaveformList[] = "/json/wf_list*";
constexpr char kWaveformLoad[] = "/json/wf_load*";
constexpr char kStatus[] = "/xml/status;/json/status";
constexpr char kJobDetails[] = "/xml/jobid*;/json/jobid*";
constexpr char kInkUsage[] = "/xml/inkusage;/json/inkusage";
constexpr char kJobList[] = "/xml/joblist*;/json/joblist*";
constexpr char kEvents[] = "/xml/events*;/json/events*";

// Each resource is one object for the life of the process, registered in this order.
constexpr WebResourceRow kRows[] = {
    {14, "ZRF_HTTP_HTML_MainMenu", Construct<web::MainMenuPage, kMenu, 0, 0>},
    {15, "ZRF_HTTP_HTML_Printer_Info", Construct<web::InfoPage, kInfo, 0, 0>},
    {16, "ZRF_HTTP_XJ_Printer_Info", Construct<web::InfoDocument, kInfoDocument, 0, 0>},
    {17, "ZRF_HTTP_XJ_Printer_Usage", Construct<web::UsageDocument, kUsage, 0, 0>},
    {18, "ZRF_HTTP_HTML_Printer_Status", Construct<web::StatusPage, kStatusPage, 1, 0>},
    {19, "ZRF_HTTP_CMD_PowerOff", Construct<web::PowerOffCommand, kPowerOff, 3, 0>},
    {20, "ZRF_HTTP_CMD_AbortJob", Construct<web::AbortJobCommand, kAbort, 3, 0>},
    {21, "ZRF_HTTP_CMD_PauseJob", Construct<web::PauseJobCommand, kPause, 3, 0>},
    {22, "ZRF_HTTP_XJ_InkConfig", Construct<web::InkConfigDocument, kInkConfig, 0, 0>},
    {23, "ZRF_HTTP_HTML_InkUsage", Construct<web::InkUsagePage, kInkUsagePage, 1, 0>},
    {24, "ZRF_HTTP_HTML_Heads", Construct<web::HeadsPage, kHeadsPage, 1, 0>},
    {25, "ZRF_HTTP_XJ_Heads", Construct<web::HeadsDocument, kHeads, 0, 0>},
    {26, "ZRF_HTTP_HTML_PrintJob_List", Construct<web::PrintedJobsPage, kPrintedJobs, 1, 0>},
    {27, "ZRF_HTTP_JSON_PrintJob_Details", Construct<web::JobPageDetails, kJobPage, 0, 0>},
    {28, "ZRF_HTTP_HTML_EventLog", Construct<web::EventLogPage, kEventLog, 1, 0>},
    {29, "ZRF_HTTP_HTML_EventLog_Settings", Construct<web::EventSettingsPage, kEventSettings, 3, 0>},
    {30, "ZRF_HTTP_BINARY_Environment_Data", Construct<web::EnvironmentData, kEnvironmentData, 0, 1>},
    {31, "ZRF_HTTP_XJ_Environment_Info", Construct<web::EnvironmentInfo, kEnvironment, 0, 1>},
    {32, "ZRF_HTTP_HTML_Waveform_Editor", Construct<web::WaveformEditor, kWaveformEditor, 5, 0>},
    {33, "ZRF_HTTP_JSON_Waveform_List", Construct<web::WaveformList, kWaveformList, 0, 0>},
    {34, "ZRF_HTTP_JSON_Waveform_Load", Construct<web::WaveformLoad, kWaveformLoad, 0, 0>},
    {35, "ZRF_HTTP_XJ_Status", Construct<web::StatusDocument, kStatus, 0, 0>},
    {36, "ZRF_HTTP_XJ_JobDetails", Construct<web::JobDetailsDocument, kJobDetails, 0, 0>},
    {37, "ZRF_HTTP_XJ_InkUsage", Construct<web::InkUsageDocument, kInkUsage, 0, 0>},
    {38, "ZRF_HTTP_XJ_JobList", Construct<web::JobListDocument, kJobList, 0, 0>},
    {39, "ZRF_HTTP_XJ_EventsLog", Construct<web::EventsDocument, kEvents, 0, 0>},
};

}  // namespace

// The span points into the constant table, so it stays valid for the life of the process.
std::span<const WebResourceRow> WebResourceRows() {
    return kRows;
}

// Rows are handed over in table order, by ascending row number.
void RegisterWebResources(GlobalObjectRegistry& registry) {
    for (const WebResourceRow& resource : kRows)
        registry.Register(resource.row, resource.className, resource.construct);
}
