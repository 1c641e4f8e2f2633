#pragma once
// The library's instance: chooses the platform's filter, binds it and forwards the operations to it.
#include <functional>
#include <memory>

#include "corelib/writefilter/write_filter.h"

namespace zr::writefilter {

// What the instance binds to: the platform test and the two filters it chooses between.
struct FilterPlatform {
    std::function<bool()> isWindows10;
    std::function<std::unique_ptr<IWriteFilter>()> makeUwf;
    std::function<std::unique_ptr<IWriteFilter>()> makeFbwf;
    // Whether the machine runs Windows at all: only then is its Windows version reported.
    std::function<bool()> isWindows;
};

// This machine's platform: the platform layer's Windows 10 test (false on Linux), the UWF filter over
// this system's management-service stand-in and the FBWF filter over its library "fbwflib.so"; Linux has
// neither filter.
FilterPlatform systemPlatform();

// The platform that writefilter_init binds to; tests replace it (an empty member keeps the system's).
void setFilterPlatform(FilterPlatform platform);
FilterPlatform currentFilterPlatform();

class WriteFilterApp {
  public:
    explicit WriteFilterApp(FilterPlatform platform = currentFilterPlatform());
    ~WriteFilterApp();
    WriteFilterApp(const WriteFilterApp&) = delete;
    WriteFilterApp& operator=(const WriteFilterApp&) = delete;

    // Reports the platform, creates its filter and binds it; on failure the filter is released and
    // dropped and the failure goes on.
    void init(const WriteFilterSettings& settings);
    // Releases and deletes the filter, also when release throws.
    void cleanup();

    void commitFile(const char* utf8Path);
    void enable();
    void disable();
    WriteFilterState queryState();

  private:
    IWriteFilter& filter();

    FilterPlatform platform_;
    std::unique_ptr<IWriteFilter> filter_;
};

}  // namespace zr::writefilter
