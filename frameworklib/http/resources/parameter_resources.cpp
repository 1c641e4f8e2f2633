// The parameters page and its resources: the list of every parameter, one parameter set, the backup
// download, and the restore of a chosen part of an uploaded backup.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "frameworklib/app/languages.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_codecs.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"

namespace {

using web::Html;

// Changing the settings takes the level that setting one parameter takes.
constexpr int kRestoreLevel = 4;
// A selection has one byte for each entry index of a backup, so a form can pick entries 0 to 1023;
// Restore ignores an index outside that range.
constexpr size_t kSelectionSize = 1024;

class Parameters : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        // The page is read from disk for every request, so an edited parms.html shows without a
        // restart.
        SetBody(LoadWebFile("parms.html"));
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// Walks the registry's slots in order and lets each parameter write its own JSON into the "parms"
// array. Without tables the array stays empty, but the reply is still a complete object.
class ParametersList : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        SetDataFormat("application/json", nullptr);
        BeginObject("ParameterList");
        BeginArray("parms");
        bool first = true;
        if (const ParmTables* tables = ParmRegistry::instance().tables()) {
            for (size_t k = 0; k < tables->size; ++k) {
                // A slot can be empty, so the pointer is loaded once and tested before use. The
                // acquire order keeps the reads of the parameter from moving ahead of this load.
                ZRFparm* parm = tables->entries[k].parm.load(std::memory_order_acquire);
                if (!parm) continue;
                // The comma goes in front of every parameter but the first one written. Testing k
                // instead would give a leading comma whenever slot 0 is empty.
                if (!first) Printf(",\r\n");
                first = false;
                Printf("%s", parm->ToJson().c_str());
            }
        }
        // The first call closes the array, the second the object around it.
        EndElement();
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

class BackupInfo : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        std::string name, extensions;
        if (ZRFapp::Instance) ZRFapp::Instance->AppBackupFileTypes(name, extensions);
        // Only the part from the last comma on is cut off: "a,b" adds "a" to the name, while "a"
        // without a comma is added whole. The "extension" member below still gets the full list.
        const size_t comma = extensions.rfind(',');
        const std::string text =
            name + extensions.substr(0, comma == std::string::npos ? extensions.size() : comma);
        SetDataFormat("application/json", nullptr);
        BeginObject("BackupName");
        WriteString("name", UrlEncode(text).c_str());
        WriteString("extension", extensions.c_str());
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// Sends the application's backup as one block of bytes. When there is no application or it gives
// no image, no body is set and the reply just ends.
class Backup : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest&) override {
        SetDataFormat("application/octet-stream", nullptr);
        const std::unique_ptr<ParametersBackup> image =
            ZRFapp::Instance ? ZRFapp::Instance->AppCreateBackup() : nullptr;
        if (image) {
            std::vector<uint8_t> bytes = image->SerializeHead();
            bytes.insert(bytes.end(), image->data.begin(), image->data.end());
            // GetBackupSize decides the final length: resize appends zero bytes when head and data
            // together are shorter and cuts the tail when they are longer.
            bytes.resize(static_cast<size_t>(ZRFapp::GetBackupSize(*image)));
            SetBody(bytes.data(), bytes.size());
        }
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// Sets the one parameter named by the request's first pair, logs the old and new text, refreshes
// the main panel and answers with the parameter's JSON. Further pairs are ignored, and a request
// without pairs is declined before anything changes.
class SetParameter : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        if (request.pairCount == 0) return ZRF_HTTP_DECLINED;
        const HttpRequest::Pair& pair = request.pairs[0];
        ZRFparm& parm = ZRFparm::Find(pair.name);
        char before[ZRFparm::kTextSize];
        parm.FormatInto(before, true);
        // The old text has to be taken before SetText replaces the value.
        const std::string changed = std::string(parm.name) + " changed from " + before + " to";
        parm.SetText(pair.value, true);
        char after[ZRFparm::kTextSize];
        // Read back from the parameter rather than copied from the request, so that the log shows
        // what it holds after the call.
        parm.FormatInto(after, true);
        LogPrintf(GetLog(), 0, "%s %s", changed.c_str(), after);
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->OnRefresh();
        SetDataFormat("application/json", nullptr);
        Printf("%s", parm.ToJson().c_str());
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

// The stored uploads that the restore selection made and no restore has used yet. Only these may
// be named by a restore form.
class StoredUploads {
  public:
    // A new file "<seconds>.bkfile" of the working folder holding the bytes; empty when it could not
    // be written (nothing is left behind then).
    std::string Store(std::span<const uint8_t> bytes) {
        // Held over the search, the write and the insert, so that two uploads in the same second
        // cannot pick the same name.
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        std::string name;
        std::error_code error;
        // A taken name moves on to the next second: with 100.bkfile in use, 101.bkfile is tried.
        // Each miss clears the name, so after 1000 misses it is empty and the test below gives up.
        for (int tries = 0; tries < 1000; ++tries, ++seconds) {
            name = std::to_string(seconds) + ".bkfile";
            if (!names_.count(name) && !std::filesystem::exists(name, error)) break;
            name.clear();
        }
        if (name.empty() || !WriteWhole(name, bytes)) return {};
        // Listed only once the file is completely written, so Take cannot hand out a partial one.
        names_.insert(name);
        return name;
    }
    // Takes the name out of the list; false when the restore selection did not make it.
    bool Take(const std::string& name) {
        // Test and removal are one step under the lock: of two restore forms naming the same file,
        // just one gets true. The name stays used up even if the restore then fails, so another
        // attempt needs a new upload.
        std::lock_guard lock(mutex_);
        return names_.erase(name) == 1;
    }

  private:
    static bool WriteWhole(const std::string& name, std::span<const uint8_t> bytes) {
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // Closed even after a short write. The result counts too, because buffered bytes may reach
        // the disk only here, and a full disk can show up as late as this.
        const bool closed = std::fclose(file) == 0;
        if (written && closed) return true;
        std::error_code error;
        std::filesystem::remove(name, error);
        return false;
    }

    std::mutex mutex_;
    std::set<std::string> names_;
};

// The one list shared by RestoreSelection, which adds names, and Restore, which takes them. It
// lives in memory only, so files stored before a restart are no longer accepted.
StoredUploads& Uploads() {
    static StoredUploads uploads;
    return uploads;
}

// "<digits>.bkfile", nothing else.
bool IsUploadName(const std::string& name) {
    // The first character that is no digit must be the suffix's dot. "12.bkfile" has 9 characters,
    // 9 - 7 = 2, and the dot is at 2; "1a.bkfile" stops at 1 and fails. The size test rejects a
    // bare ".bkfile".
    constexpr std::string_view kSuffix = ".bkfile";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
    return name.find_first_not_of("0123456789") == name.size() - kSuffix.size();
}

// The uploaded file's bytes: the body of the multipart request's first part.
std::span<const uint8_t> UploadedFile(const HttpRequest& request) {
    // The sign is tested before the cast, which would turn a negative length into a huge size. The
    // span only points into the request and must not outlive its data.
    if (!request.uploadData || request.uploadLength <= 0) return {};
    return {reinterpret_cast<const uint8_t*>(request.uploadData), static_cast<size_t>(request.uploadLength)};
}

// First step of a restore: unpacks the upload to check it, stores it under a new name and shows a
// form with a box for each file that can be restored. The form carries the stored name and the
// chosen indexes to Restore.
class RestoreSelection : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        if (request.level < kRestoreLevel) return ZRF_HTTP_AUTH_REQUIRED;
        // A section of one file gives the form one box, not a list of them: the toggle takes it as a
        // list of one; a section without files has none.
        SetScript(
            "function checkAll(toggle, field)\r\n{\r\n    if (!field) return;\r\n    if (field.length === "
            "undefined) field = [field];\r\n    for (i = 0; i < field.length; i++)\r\n\t     "
            "field[i].checked = toggle.checked ;\r\n}\r\n");
        const std::span<const uint8_t> upload = UploadedFile(request);
        std::string error;
        const std::unique_ptr<ParametersBackup> backup =
            upload.empty() ? nullptr : ZRFapp::UnpackBackup(upload, error);
        // Stored only after it unpacked, so an invalid upload leaves no file behind. An empty name
        // with a valid backup therefore means that the storing failed.
        const std::string stored = backup ? Uploads().Store(upload) : std::string();
        Printf("<body>\r\n");
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", "root", "fluid");
        if (!backup)
            Alert("danger", "Restore error!", "Invalid backup file.");
        else if (stored.empty())
            Alert("danger", "Restore error!", "Cannot create storage file.");
        else
            WriteSelection(*backup, stored);
        Printf("</div>\r\n</body>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // Turns the flat entry list into columns and panels. Markers only shape the page: TITLE opens
    // a panel with its toggle, COLUMN starts a new column, and the other entries become boxes.
    void WriteSelection(const ParametersBackup& backup, const std::string& stored) {
        const std::string title = "Restore from backup: " + Html(backup.name) + " " +
                                  FormatTime(kTimeDate | kTimeClock, backup.created, 0, false);
        NavBar(title.c_str(), nullptr, "");
        Printf("<div class=\"form-group\">\r\n");
        Printf(
            "<input type=\"button\" class=\"form-control btn-default\" name=\"Restore\" value=\"Restore\" "
            "onClick=\"document.restore.submit()\">\r\n");
        Printf("</div>\r\n");
        Printf("</form></div></div>\r\n");
        Printf("<form name=\"restore\" action=\"restore\" method=\"POST\">\r\n");
        Printf("<div class=\"row\">\r\n");
        Printf("<div class=\"col-xs-4\">\r\n");
        // Counts the titles and ties the boxes to their toggle through the name "section_N". Boxes
        // ahead of the first title get section_0, which no toggle controls.
        int section = 0;
        bool panelOpen = false;
        // The index counts every entry, markers included, and becomes the box's value. With a
        // title at 0 and files at 1 and 2, the boxes carry 1 and 2; numbering only the boxes would
        // select the wrong entries.
        for (size_t index = 0; index < backup.entries.size(); ++index) {
            const BackupEntry& entry = backup.entries[index];
            const std::string entryTitle = Html(entry.title);
            if (entry.IsMarker() && entry.path.find("TITLE") != std::string::npos) {
                if (panelOpen) Printf("</div>\r\n");
                ++section;
                Printf("<div class=\"panel panel-default\">\r\n");
                Printf("<div class=\"panel-heading\">");
                Printf(
                    "&nbsp;<input type=\"checkbox\" name=\"toggle_%d\" value=\"Toggle\" "
                    "onClick=\"checkAll(document.restore.toggle_%d, document.restore.section_%d)\">&nbsp;%s"
                    "</div>\r\n",
                    section, section, section, entryTitle.c_str());
                panelOpen = true;
            } else if (entry.IsMarker() && entry.path.find("COLUMN") != std::string::npos) {
                // An open panel lies inside the column, so it has to be closed first. Clearing
                // panelOpen keeps the next title from closing it a second time.
                if (panelOpen) Printf("</div>\r\n");
                Printf("</div><div class=\"col-xs-4\">\r\n");
                panelOpen = false;
            } else if (!entry.IsMarker() && !entry.path.empty() && entry.path != "admins.dat") {
                Printf(
                    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<input type=\"checkbox\" "
                    "name=\"section_%d\" value=\"%d\">&nbsp;%s<br>\r\n",
                    section, static_cast<int>(index), entryTitle.c_str());
            }
        }
        if (panelOpen) Printf("</div>\r\n");
        Printf("</div>\r\n");
        Printf("</div>\r\n");
        Printf("<input type=\"hidden\" name=\"restore_path\" value=\"%s\">\r\n", stored.c_str());
        Printf("</form>\r\n");
    }
};

// Second step of a restore: collects the chosen indexes and the stored name from the form, lets
// the application restore from that file and deletes it.
class Restore : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        if (request.level < kRestoreLevel) return ZRF_HTTP_AUTH_REQUIRED;
        std::array<uint8_t, kSelectionSize> selection{};
        std::string path;
        for (size_t k = 0; k < request.pairCount; ++k) {
            const HttpRequest::Pair& pair = request.pairs[k];
            if (std::strstr(pair.name, "restore_path")) path = pair.value;
            // The index comes from the value, not from the name: "section_2" with value 17 sets
            // selection[17]. The number in the name only groups the boxes on the page.
            if (std::strstr(pair.name, "section_")) {
                const int index = std::atoi(pair.value);
                if (index >= 0 && index < static_cast<int>(kSelectionSize)) selection[size_t(index)] = 1;
            }
        }
        bool restored = false;
        std::string error = "Invalid restore file.";
        // The form of the name is tested first, then Take uses it up. Since the name serves as a
        // path for the restore and the removal, it must be one that Store made.
        if (IsUploadName(path) && Uploads().Take(path)) {
            error.clear();
            restored = ZRFapp::Instance && ZRFapp::Instance->AppRestoreBackup(path, selection, error);
            // The upload is removed whether the restore worked or not, as its name is already used
            // up.
            std::error_code removeError;
            std::filesystem::remove(path, removeError);
        }
        Printf("<body>\r\n");
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", "root", "fluid");
        if (restored) {
            Alert("success", "Restore completed succesfully.", "Restarting...");
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->EndModalLoop(ZRFpanel::kEndRestartDelayed);
        } else {
            // Escaping comes last, so that the text is in its final form when its markup
            // characters are replaced.
            Alert("danger", "Restore failed!", Html(LanguageTable::StripBrackets(error)).c_str());
        }
        Printf("</div>\r\n</body>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

// The first call of such a function builds its resource; later calls return the same object.
ZRFhttpresource& ParametersResource() {
    return web::Instance<Parameters>();
}
ZRFhttpresource& ParametersListResource() {
    return web::Instance<ParametersList>();
}
ZRFhttpresource& BackupInfoResource() {
    return web::Instance<BackupInfo>();
}
ZRFhttpresource& BackupResource() {
    return web::Instance<Backup>();
}
ZRFhttpresource& SetParameterResource() {
    return web::Instance<SetParameter>();
}
ZRFhttpresource& RestoreSelectionResource() {
    return web::Instance<RestoreSelection>();
}
ZRFhttpresource& RestoreResource() {
    return web::Instance<Restore>();
}
