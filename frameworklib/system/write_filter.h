#pragma once
// The framework's side of the write-filter library: started once at program start with its messages
// routed to the application log, it commits written files to the protected disk, switches the filter
// for software updates and records whether the system is an embedded edition. Where no write filter
// exists, committing a file flushes the file and its folder to the disk.
#include <optional>
#include <string>
#include <string_view>

// Starts the library; false when the start must be reported as failed. Runs once until
// ShutdownWriteFilter.
bool InitWriteFilter();
// The same start without recording the embedded edition: true on success, false on a failure other
// than a missing filter, and for a missing filter true exactly when the system is no embedded edition.
bool InitWriteFilterStrict();
// Records the embedded edition alone; true.
bool InitEmbeddedInfo();
void ShutdownWriteFilter();

// Makes one written file persistent: through the filter when one is used, else by flushing the file and
// its folder. True when committed; failures are logged by the filter's path and answered false. Never
// throws: without a filter a path that is not valid UTF-8 is flushed as it is; with one it cannot be
// named to the filter and fails.
bool CommitFile(std::string_view utf8Path);
bool CommitFileW(const std::wstring& path);
// Commits a file that os::replaceFileAtomically has just written: that replace already flushed the
// file and its folder, so only a write filter has anything left to do. True without a filter.
bool CommitReplacedFile(std::string_view utf8Path);
// Commits every file below the folder, depth first; false at the first failure.
bool CommitDirectory(std::string_view utf8Folder);

// Ask the filter to turn on or off at the next start of the system; false when no filter is used or the
// request failed.
bool EnableWriteFilter();
bool DisableWriteFilter();
// The filter is on now; false when no filter is used or the query failed.
bool IsWriteFilterEnabled();

// The system is an embedded edition with a write filter: never on this system, unless a test says so.
bool CheckEmbeddedWindows();
void SetEmbeddedWindowsOverride(std::optional<bool> embedded);

// Flags recorded by the start, read by many subsystems.
bool EmbeddedWindows();
bool WriteFilterAvailable();

// The library's message callback: "writefilterlib: '%s'" on the "WriteFilter" log source.
void WriteFilterMessage(const char* text, int kind);
