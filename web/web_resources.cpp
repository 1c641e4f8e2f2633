#include "web/web_resources.h"

#include "frameworklib/http/zrf_httpresource.h"
#include "web/printer_resources.h"

namespace {

// Builds the resource and enters its patterns at the end of its list; a second call changes nothing.
template <ZRFhttpresource& (*Instance)(), const char* Patterns, int Level, int List>
void Construct() {
    Instance().Register(Patterns, Level, List);
}

constexpr char kJobPage[] = "/json/job;/json/job?id=";
constexpr char kStatus[] = "/xml/status;/json/status";
constexpr char kJobDetails[] = "/xml/jobid*;/json/jobid*";
constexpr char kJobList[] = "/xml/joblist*;/json/joblist*";

// Each resource is one object for the life of the process, registered in this order.
constexpr WebResourceRow kRows[] = {
    {27, "ZRF_HTTP_JSON_PrintJob_Details", Construct<web::JobPageDetails, kJobPage, 0, 0>},
    {35, "ZRF_HTTP_XJ_Status", Construct<web::StatusDocument, kStatus, 0, 0>},
    {36, "ZRF_HTTP_XJ_JobDetails", Construct<web::JobDetailsDocument, kJobDetails, 0, 0>},
    {38, "ZRF_HTTP_XJ_JobList", Construct<web::JobListDocument, kJobList, 0, 0>},
};

}  // namespace

std::span<const WebResourceRow> WebResourceRows() {
    return kRows;
}

void RegisterWebResources(GlobalObjectRegistry& registry) {
    for (const WebResourceRow& resource : kRows)
        registry.Register(resource.row, resource.className, resource.construct);
}
