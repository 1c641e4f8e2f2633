#pragma once
// The print-job documents: the job writer shared with the status document, the job list, a job's
// details as XML or JSON, and the job page's detail document; all read the printer through its seam.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/data/data_records.h"
#include "machine/events/event_log_entry.h"

class ZRFhttpresource;
class HttpRequest;

namespace web {

// "Uni", "Bidi" or "SmartBidi"; empty for any other direction.
const char* DirectionName(uint8_t direction);
// The text of a job's status; empty for a status outside the table.
const char* JobStatusText(uint8_t status);

// Writes the record as the object "ZRjobinfo"; an end time of 0 leaves "EndTime" out.
void WriteJobInfo(ZRFhttpresource& out, const PrintJobRecord& record, int64_t endTime);

// The job's events in the event history: the entries after `firstEvent`, `eventCount` of them, stopping
// at the end of the history.
std::vector<EventLogEntry> JobEvents(const PrintJobRecord& record, const std::vector<EventLogEntry>& history);

// Millimetres per hour over `seconds`, truncated; 0 for no time.
int64_t MillimetresPerHour(int64_t millimetres, int64_t seconds);

// Chooses XML when the path contains "xml", else JSON.
void SetDocumentFormat(ZRFhttpresource& out, const HttpRequest& request);

}  // namespace web
