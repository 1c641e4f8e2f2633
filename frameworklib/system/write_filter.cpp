#include "frameworklib/system/write_filter.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "corelib/writefilter/writefilterlib.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/files.h"
#include "frameworklib/system/text_helpers.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/text/unicode.h"

namespace {

// Written at start and end only; atomics so that commits on other threads read them cleanly.
std::atomic<bool> initialised{false};
std::atomic<bool> available{false};
std::atomic<bool> embedded{false};
std::atomic<int> filterSource{0};

std::mutex overrideMutex;
std::optional<bool> embeddedOverride;

int source() {
    return filterSource.load();
}

// The library's start (once until the shutdown) and the availability it leaves.
enum class StartResult { AlreadyStarted, Available, Missing, Failed };

StartResult startLibrary() {
    if (initialised.exchange(true)) return StartResult::AlreadyStarted;
    filterSource = RegisterLogSource(GetLog(), "WriteFilter");
    LogPrintf(GetLog(), source(), "writefilterlib: version '%s' initializing...", writefilter_version());
    const WriteFilterSettings settings{0, WriteFilterMessage};
    const int result = writefilter_init(&settings);
    if (result >= 0) {
        available = true;
        LogPrintf(GetLog(), source(), "writefilterlib: initialization completed");
        return StartResult::Available;
    }
    if (result == -2) {
        available = false;
        LogPrintf(GetLog(), source(), "writefilterlib: write filter not available on this machine");
        return StartResult::Missing;
    }
    // Other failures keep the commits going to the library, which reports each of them.
    available = true;
    LogPrintf(GetLog(), source(), "writefilterlib: initialization failed (%d)", result);
    return StartResult::Failed;
}

// Flushes a file and its folder to the disk; the path is taken as it is, whatever its encoding.
bool syncToDisk(const std::filesystem::path& file) {
    if (os::syncFile(file)) return false;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    return !os::syncFolder(folder);
}

bool reportCommitFailure(std::string_view path, int result) {
    LogPrintf(GetLog(), source(), "writefilterlib: '%.*s' commit failed (%d)", static_cast<int>(path.size()),
              path.data(), result);
    return false;
}

// The result the library gives a path it cannot take: not valid UTF-8, so it cannot name the file.
constexpr int kUnconvertiblePath = -1;

}  // namespace

bool InitWriteFilter() {
    switch (startLibrary()) {
        case StartResult::AlreadyStarted:
        case StartResult::Failed:
            return false;
        case StartResult::Missing:
            if (CheckEmbeddedWindows()) return false;
            break;
        case StartResult::Available:
            break;
    }
    return InitEmbeddedInfo();
}

bool InitWriteFilterStrict() {
    switch (startLibrary()) {
        case StartResult::Available:
            return true;
        case StartResult::Missing:
            return !CheckEmbeddedWindows();
        default:
            return false;
    }
}

bool InitEmbeddedInfo() {
    embedded = CheckEmbeddedWindows();
    RegisterLogSource(GetLog(), "System");
    return true;
}

void ShutdownWriteFilter() {
    writefilter_shutdown();
    available = false;
    initialised = false;
}

bool CommitFile(std::string_view utf8Path) {
    // Without a filter the bytes of the path name the file; no conversion is needed, none may fail.
    if (!available) return syncToDisk(std::filesystem::path(std::string(utf8Path)));
    const std::optional<std::wstring> wide = os::utf8ToWide(utf8Path);
    if (!wide) return reportCommitFailure(utf8Path, kUnconvertiblePath);
    return CommitFileW(*wide);
}

bool CommitFileW(const std::wstring& path) {
    try {
        if (!available) return syncToDisk(std::filesystem::path(WideToUtf8(path)));
        const std::string absolute = WideToUtf8(MakeAbsolutePath(path));
        const int result = writefilter_commit_file(absolute.c_str());
        if (result < 0) return reportCommitFailure(WideToUtf8(path), result);
        return true;
    } catch (const PathConversionError&) {
        return reportCommitFailure("(path not convertible)", kUnconvertiblePath);
    }
}

bool CommitReplacedFile(std::string_view utf8Path) {
    return !available || CommitFile(utf8Path);
}

bool CommitDirectory(std::string_view utf8Folder) {
    const std::optional<std::wstring> folder = os::utf8ToWide(utf8Folder);
    if (!folder) return reportCommitFailure(utf8Folder, kUnconvertiblePath);
    std::vector<std::wstring> files;
    try {
        files = ListFilesRecursive(*folder);
    } catch (const PathConversionError&) {
        // A file below it whose name is not UTF-8 cannot be listed as a wide path.
        return reportCommitFailure(utf8Folder, kUnconvertiblePath);
    }
    for (const std::wstring& file : files) {
        if (!CommitFileW(file)) return false;
    }
    return true;
}

bool EnableWriteFilter() {
    return available && writefilter_enable() >= 0;
}

bool DisableWriteFilter() {
    return available && writefilter_disable() >= 0;
}

bool IsWriteFilterEnabled() {
    if (!available) return false;
    int current = 0;
    int next = 0;
    return writefilter_query_state(&current, &next) >= 0 && current != 0;
}

bool CheckEmbeddedWindows() {
    std::lock_guard lock(overrideMutex);
    return embeddedOverride.value_or(false);
}

void SetEmbeddedWindowsOverride(std::optional<bool> value) {
    std::lock_guard lock(overrideMutex);
    embeddedOverride = value;
}

bool EmbeddedWindows() {
    return embedded;
}

bool WriteFilterAvailable() {
    return available;
}

void WriteFilterMessage(const char* text, int) {
    LogPrintf(GetLog(), source(), "writefilterlib: '%s'", text);
}
