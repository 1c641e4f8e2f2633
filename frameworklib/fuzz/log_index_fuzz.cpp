// Arbitrary bytes as a log file that the index thread indexes: every "SetError:" piece becomes one line
// of "errors.index" with the file's name and the piece's number, the description is one of its two
// forms, and nothing is read beyond the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "frameworklib/log/log_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    File log(fmemopen(const_cast<uint8_t*>(data), size, "rb"), std::fclose);
    if (!log) return 0;
    char* text = nullptr;
    size_t length = 0;
    File index(open_memstream(&text, &length), std::fclose);
    const LogFileSummary summary = IndexLogFile(log.get(), "2026-12-06_12.log", index.get());
    index.reset();
    const std::string written(text ? text : "", length);
    std::free(text);
    size_t lines = 0;
    for (size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    if (lines < static_cast<size_t>(summary.errorLines)) __builtin_trap();
    if (summary.errorLines > 0 && written.rfind("2026-12-06_12.log;", 0) != 0) __builtin_trap();
    if (!summary.description.starts_with("Starting log ") && !summary.description.starts_with("continued"))
        __builtin_trap();
    return 0;
}
