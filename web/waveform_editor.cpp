// The waveform editor: its page with the import, save, commit, export and upload of a waveform, the list
// of the waveform files and the loading of one. Every name from a request is a file name in one of the
// two waveform folders, checked before it reaches the file system; anything else writes nothing.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/files.h"
#include "oslayer/fs/atomic_file.h"
#include "printer/printer.h"
#include "printer/views/ink_columns.h"
#include "printing/heads/head_link.h"
#include "web/printer_resources.h"
#include "web/waveform_files.h"
#include "web/web_text.h"

namespace web {

namespace {

using waveform::Bytes;

// Writes the stored bytes as `folder` + `name`, the folder made when missing; false when it could not.
bool WriteWaveform(std::string_view folder, const std::string& name, const Bytes& stored) {
    std::error_code error;
    std::filesystem::create_directories(std::string(folder), error);
    const std::string path = std::string(folder) + name;
    return !os::replaceFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
}

// An uploaded file: a text export (named ".wf" from then on) or the stored bytes themselves. None for
// a name without an extension (the request is declined) or for an upload that holds no waveform.
struct Import {
    bool declined = false;
    std::string name;
    std::optional<Bytes> stored;
};

Import ReadImport(const std::string& file, std::string_view upload) {
    const size_t dot = file.rfind('.');
    Import import;
    if (dot == std::string::npos) {
        import.declined = true;
        return import;
    }
    if (file.compare(dot, std::string::npos, ".txt") == 0) {
        import.name = file.substr(0, dot) + ".wf";
        import.stored = waveform::ParseText(upload);
    } else {
        import.name = file;
        if (upload.size() >= waveform::kSize) {
            Bytes stored{};
            std::memcpy(stored.data(), upload.data(), stored.size());
            import.stored = stored;
        }
    }
    if (!waveform::IsFileName(waveform::kTests, import.name)) import.stored.reset();
    return import;
}

Bytes PostedValues(const HttpRequest& request) {
    std::array<double, waveform::kSize> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = request.GetDouble(format("V%zu", i).c_str(), 0);
    return waveform::FromTenths(values);
}

int HeadDriverLog() {
    return RegisterLogSource(GetLog(), "HeadDriver");
}

// Assigns waveform `name` to a head column and downloads it into the column's heads; a column not in
// use or a name that is no waveform file name changes nothing.
void Upload(int column, const std::string& name) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr || name.empty() || !waveform::IsFileName(waveform::kInks, name + ".wf")) return;
    const std::vector<views::InkColumn> columns = views::InkColumns(*printer);
    if (column < 0 || column >= static_cast<int>(columns.size()) ||
        !columns[static_cast<size_t>(column)].inUse)
        return;
    ZRFparm::Find(format("InkSet.Color%d.InkWaveform", column + 1).c_str()).SetText(name.c_str());
    printer->ScanWaveforms();
    LogPrintf(GetLog(), HeadDriverLog(), "Downloading wf via HTTP");
    printer->DownloadWaveform(column, name);
}

class WaveformEditorResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        std::string_view folder = waveform::kTests;
        std::string target;
        std::optional<Bytes> stored;
        const char* file = request.GetString("file", nullptr);
        if (file != nullptr && request.uploadData != nullptr) {
            Import import = ReadImport(
                file,
                std::string_view(request.uploadData, static_cast<size_t>(std::max(request.uploadLength, 0))));
            if (import.declined) return ZRF_HTTP_DECLINED;
            if (import.stored) target = import.name, stored = import.stored;
        }
        const char* save = request.GetString("save", nullptr);
        const char* commit = request.GetString("commit", nullptr);
        const char* exportName = request.GetString("export", nullptr);
        const char* upload = request.GetString("upload", nullptr);
        bool persistent = false, downloaded = false;
        if (save || commit || exportName || upload) {
            stored = PostedValues(request);
            if (save) {
                target = Checked(folder, save), persistent = true;
            } else if (commit) {
                folder = waveform::kInks;
                target = Checked(folder, commit), persistent = true;
            } else if (exportName) {
                downloaded = Export(exportName, *stored);
            }
        }
        if (!target.empty() && stored && WriteWaveform(folder, target, *stored) && persistent)
            if (printer::Printer* printer = printer::Current()) printer->ScanWaveforms();
        if (upload) Upload(request.GetInt("upload", -1), request.GetString("name", ""));
        if (exportName == nullptr)
            SetBody(LoadWebFile("wfedit.html"));
        else if (!downloaded)
            Printf("%s", "");  // an empty page
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    static std::string Checked(std::string_view folder, const char* name) {
        return waveform::IsFileName(folder, name) ? std::string(name) : std::string();
    }

    // The posted values as a download: a text export for a ".txt" name, else the stored bytes. A name
    // that is no file name (or could break the reply's head) gets nothing.
    bool Export(const char* name, const Bytes& stored) {
        if (!waveform::IsFileName(waveform::kTests, name) || std::strpbrk(name, "\"\r\n") != nullptr)
            return false;
        SetDataFormat("application/octet-stream", format("filename=\"%s\"", name).c_str());
        if (std::strstr(name, ".txt") != nullptr) {
            const std::string text = waveform::TextExport(stored);
            SetBody(text.data(), text.size());
        } else {
            SetBody(stored.data(), stored.size());
        }
        return true;
    }
};

class WaveformListResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& /*request*/) override {
        SetDataFormat("application/json", nullptr);
        BeginObject("WaveformList");
        WriteFolder("wf_list", waveform::kInks);
        WriteFolder("wf_test", waveform::kTests);
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void WriteFolder(const char* array, std::string_view folder) {
        BeginArray(array);
        for (const FileListEntry& f : ListFiles(std::string(folder) + "*", CompareNameAscending))
            if (f.size != 0 && f.name.find(".txt.wf") == std::string::npos)
                WriteString("file", f.name.c_str());
        EndElement();
    }
};

class WaveformLoadResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const std::string path = request.GetString("file", "");
        SetDataFormat("application/json", nullptr);
        BeginObject("Waveform");
        WriteString("wf_name", path.c_str());
        BeginArray("wf_data");
        // A path outside the waveform folders, or a file that holds no whole waveform, has no values.
        if (waveform::IsWaveformPath(path))
            if (const auto stored = LoadWaveform(path, 0); stored && stored->size() >= waveform::kSize) {
                Bytes values{};
                ScrambleWaveform(std::span(*stored).first(waveform::kSize), values);
                for (const uint8_t v : values) WriteInt("d", v);
            }
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

ZRFhttpresource& WaveformEditor() {
    return Instance<WaveformEditorResource>();
}

ZRFhttpresource& WaveformList() {
    return Instance<WaveformListResource>();
}

ZRFhttpresource& WaveformLoad() {
    return Instance<WaveformLoadResource>();
}

}  // namespace web
