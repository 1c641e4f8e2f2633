#pragma once
// The log of the field-device records that belong to no driver: the automation object's source "A.Loop".
#include <atomic>

namespace dev {

// The index of the log source "A.Loop".
int AutomationLogSource();
// Logs the line on "A.Loop" the first time `said` is found clear.
void LogOnce(std::atomic<bool>& said, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dev
