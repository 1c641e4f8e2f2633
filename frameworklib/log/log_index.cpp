#include "frameworklib/log/log_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/files.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/process/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPieceSize = 200;  // 199 characters and the terminating zero
constexpr int kVersionSearchEnd = 10;
constexpr const char* kSetError = "SetError:";
constexpr const char* kContinued = "continued from previous log";
constexpr const char* kVersion = "Version ";
constexpr const char* kRebuildSuffix = ".new";
// The archive of a log folder kept within 100 MiB: never larger than that and its zip overhead.
constexpr uint64_t kMaxArchiveSize = 256u << 20;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An index file opened for appending, or emptied (made when missing); null when it cannot be, or when
// it is not a regular file: a pipe in its place would hold the opening for ever.
File OpenIndexFile(const fs::path& path, bool append) {
    std::error_code error;
    const int fd = os::openRegularFile(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), error);
    if (fd < 0) return nullptr;
    File file(fdopen(fd, append ? "ab" : "wb"));
    if (!file) ::close(fd);
    return file;
}

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The text from `phrase` to the end of the piece, without its line end; nothing when it is absent.
std::optional<std::string> TextFrom(const char* piece, const char* phrase) {
    const char* found = std::strstr(piece, phrase);
    if (found == nullptr) return std::nullopt;
    return WithoutLineEnd(found);
}

// Writes the index files anew beside the old ones and renames them into place, the history last: a
// rebuild cut short leaves the history missing, so the next start rebuilds again.
bool RebuildIndexFiles(ZRFlog* log, const fs::path& errorsPath, const fs::path& historyPath) {
    const fs::path errorsNew = errorsPath.string() + kRebuildSuffix;
    const fs::path historyNew = historyPath.string() + kRebuildSuffix;
    File errors = OpenIndexFile(errorsNew, false);
    File history = OpenIndexFile(historyNew, false);
    if (!errors || !history) return false;
    LogPrintf(log, 0, "CreateErrorLogThread() started");

    const std::string pattern = (log->Folder() / "*.log").string();
    for (const FileListEntry& file : ListFiles(pattern, CompareOldestFirst)) {
        if (file.size == 0) {
            std::fprintf(history.get(), "%s;%lld;0;Empty log\r\n", file.name.c_str(), 0LL);
            continue;
        }
        // Read whole through the reader that refuses what is not a regular file, so that nothing in the
        // log folder can hold the rebuild; a log file is never larger than the folder's limit.
        os::WholeFile content = os::readWholeFile(log->Folder() / file.name, ZRFlog::kFolderLimit);
        if (content.status != os::FileRead::kOk || content.content.empty()) continue;
        File in(fmemopen(content.content.data(), content.content.size(), "rb"));
        if (!in) continue;
        const LogFileSummary summary = IndexLogFile(in.get(), file.name, errors.get());
        std::fprintf(history.get(), "%s;%lld;%d;%s\r\n", file.name.c_str(), static_cast<long long>(file.size),
                     summary.errorLines, summary.description.c_str());
    }
    const bool written = std::fflush(errors.get()) == 0 && std::fflush(history.get()) == 0;
    errors.reset();
    history.reset();
    std::error_code ec;
    if (!written) {
        fs::remove(errorsNew, ec);
        fs::remove(historyNew, ec);
        return false;
    }
    fs::rename(errorsNew, errorsPath, ec);
    if (!ec) fs::rename(historyNew, historyPath, ec);
    return !ec;
}

}  // namespace

LogFileSummary IndexLogFile(std::FILE* log, const std::string& name, std::FILE* errorsIndex) {
    LogFileSummary summary;
    std::optional<std::string> continued;
    std::optional<std::string> version;
    char piece[kPieceSize];
    for (int index = 0; std::fgets(piece, sizeof piece, log) != nullptr; ++index) {
        if (index == 0) continued = TextFrom(piece, kContinued);
        if (index >= 1 && index < kVersionSearchEnd && !version) version = TextFrom(piece, kVersion);
        if (std::strstr(piece, kSetError) == nullptr) continue;
        // Every index line ends with a line end, also for a piece of a longer line.
        std::fprintf(errorsIndex, "%s;%d;%s\r\n", name.c_str(), index, WithoutLineEnd(piece).c_str());
        ++summary.errorLines;
    }
    summary.description = continued ? *continued : "Starting log " + version.value_or("");
    return summary;
}

int CreateErrorLogThread(ZRFlog* log) {
    const fs::path errorsPath = log->Folder() / kErrorsIndexName;
    const fs::path historyPath = log->Folder() / kHistoryIndexName;
    std::error_code ec;
    const bool present = fs::exists(errorsPath, ec) && fs::exists(historyPath, ec);
    if (!present && !RebuildIndexFiles(log, errorsPath, historyPath)) return 0;
    File errors = OpenIndexFile(errorsPath, true);
    File history = OpenIndexFile(historyPath, true);
    if (!errors || !history) return 0;
    log->SetIndexFiles(errors.release(), history.release());
    LogPrintf(log, 0, "CreateErrorLogThread() ended.");
    return 1;
}

std::vector<uint8_t> ZipFolder(const fs::path& folder, const fs::path& archive,
                               std::chrono::milliseconds limit, const std::string& program) {
    std::error_code ec;
    fs::remove(archive, ec);  // a stale archive must never pass for the new one
    const std::optional<int> result =
        os::runProgram({program, "-9", "-q", "-r", archive.string(), folder.string() + "/"}, limit);
    std::vector<uint8_t> bytes;
    if (result == 0) {
        const os::WholeFile file = os::readWholeFile(archive, kMaxArchiveSize);
        if (file.status == os::FileRead::kOk)
            bytes.assign(file.content.begin(), file.content.end());
        else
            LogPrintf(GetLog(), 0, "cannot read %s: %s", archive.c_str(), file.error.message().c_str());
    }
    fs::remove(archive, ec);
    return bytes;
}
