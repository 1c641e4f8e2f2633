/*
 * Fetches the source's slot number once at construction, then forwards each formatted line under
 * it.
 */
#include "frameworklib/log/log_source.h"

#include <cstdarg>

LogSource::LogSource(const char* name) : id_(RegisterLogSource(GetLog(), name)) {}

void LogSource::operator()(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), id_, format, args);
    va_end(args);
}
