#pragma once
// The index files of the log folder and its archive. "errors.index" holds one line per logged line that
// contains "SetError:" (file name, line index, the line); "history.index" one line per closed log file
// (file name, size, number of "SetError:" lines, description). The log's writer appends to both; the
// rebuild below makes them anew from the log files when either is missing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

class ZRFlog;

inline constexpr const char* kErrorsIndexName = "errors.index";
inline constexpr const char* kHistoryIndexName = "history.index";
inline constexpr const char* kLogArchiveName = "logs_machine.zip";
inline constexpr std::chrono::seconds kZipTimeLimit{120};

// The body of the index thread: rebuilds both index files from the "*.log" files of the log's folder
// (oldest first) when either is missing, then opens both for appending and hands them to the log.
// Returns 1 when they were handed over, 0 when they could not be created (nothing is indexed then).
int CreateErrorLogThread(ZRFlog* log);

// What the rebuild found in one log file.
struct LogFileSummary {
    int32_t errorLines = 0;   // lines that contain "SetError:"
    std::string description;  // "continued from previous log (part %d)", "Starting log Version ..."
};

// Reads one log file in pieces of at most 199 characters (a longer line counts as several) and appends
// "%s;%d;%s" (file name, piece index, the piece) to `errorsIndex` for every piece with "SetError:".
LogFileSummary IndexLogFile(std::FILE* log, const std::string& name, std::FILE* errorsIndex);

// Packs `folder` recursively into `archive` with the external "zip" program (`program`), waiting at most
// `limit`; a program that runs longer is killed. Any older archive is deleted first, and the new one is
// deleted once read. Empty when no archive could be made.
std::vector<uint8_t> ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                               std::chrono::milliseconds limit, const std::string& program = "zip");
