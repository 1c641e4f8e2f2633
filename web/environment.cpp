// The environment log: the raw "envlog.dat" and the document of one day's readings with the daily
// averages, which the environment page draws.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "machine/data/machine_data.h"
#include "oslayer/fs/whole_file.h"
#include "printer/printer.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

constexpr int64_t kDay = 86400;
constexpr size_t kMostAveragedDays = 500;

// The file beside the web folder: in the working directory, else in the framework's folder; empty when
// neither can be read.
std::string BesideWebFolder(const char* name) {
    os::WholeFile file = os::readWholeFile(name);
    if (file.status == os::FileRead::kOk) return std::move(file.content);
    const ZRFapp* app = ZRFapp::Instance;
    if (app == nullptr || app->frameworkPath.empty()) return {};
    file = os::readWholeFile(std::filesystem::path(app->frameworkPath) / name);
    return file.status == os::FileRead::kOk ? std::move(file.content) : std::string();
}

class EnvironmentDataResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        SetDataFormat("application/octet-stream", nullptr);
        const std::string content = BesideWebFolder(datafiles::kEnvLog);
        SetBody(content.data(), content.size());
        return ZRF_HTTP_OK;
    }
};

// The average of a day's non-zero readings of one kind (0 or 1), whole; 0 when all are 0.
int DayAverage(const EnvLogDay& day, size_t kind) {
    int sum = 0, count = 0;
    for (const auto& slot : day.readings)
        if (slot[kind] != 0) sum += slot[kind], ++count;
    return count != 0 ? sum / count : 0;
}

class EnvironmentInfoResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::RecordsView* view = printer::Current();
        const std::vector<EnvLogDay> days = view ? view->EnvironmentDays() : std::vector<EnvLogDay>{};
        const int d = static_cast<int>(days.size());
        // A day outside the log is its last day.
        int index = request.GetInt("index", d - 1);
        if (index < 0 || index >= d) index = d - 1;
        SetDocumentFormat(*this, request);
        BeginObject("EnvironmentInfo");
        WriteInt("days", d);
        WriteInt("day_index", std::max(index, 0));
        WriteUInt("first_day", d > 0 ? DayStart(days.front()) : 0);
        WriteUInt("current_date", d > 0 ? DayStart(days[static_cast<size_t>(index)]) : 0);
        WriteUInt("last_day", d > 0 ? DayStart(days.back()) : 0);
        const EnvLogDay* shown = d > 0 ? &days[static_cast<size_t>(index)] : nullptr;
        WriteReadings("temperature", "t", shown, 0);
        WriteReadings("humidity", "h", shown, 1);
        if (std::strchr(request.path, '?') == nullptr) {
            WriteAverages("average_t", "t", days, 0);
            WriteAverages("average_h", "h", days, 1);
        }
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    static unsigned DayStart(const EnvLogDay& day) { return static_cast<unsigned>(day.day * kDay); }

    void WriteReadings(const char* array, const char* item, const EnvLogDay* day, size_t kind) {
        BeginArray(array);
        if (day != nullptr)
            for (const auto& slot : day->readings) WriteInt(item, slot[kind]);
        EndElement();
    }

    // The newest days first, at most 500.
    void WriteAverages(const char* array, const char* item, const std::vector<EnvLogDay>& days, size_t kind) {
        BeginArray(array);
        const size_t count = std::min(days.size(), kMostAveragedDays);
        for (size_t i = 0; i < count; ++i) WriteInt(item, DayAverage(days[days.size() - 1 - i], kind));
        EndElement();
    }
};

}  // namespace

ZRFhttpresource& EnvironmentData() {
    return Instance<EnvironmentDataResource>();
}

ZRFhttpresource& EnvironmentInfo() {
    return Instance<EnvironmentInfoResource>();
}

}  // namespace web
