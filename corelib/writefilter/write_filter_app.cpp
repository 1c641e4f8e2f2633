/*
 * Picks one of two write filters by asking the platform whether this is Windows 10, binds it and
 * passes the operations on to it. The choice comes from a set of replaceable functions:
 * systemPlatform supplies the defaults and members given to setFilterPlatform take their place. An
 * instance keeps the set it was constructed with, so a later replacement reaches new instances
 * only. init has to succeed before the operations; without a bound filter they fail with "bad api
 * call", as cleanup does.
 */
#include "corelib/writefilter/write_filter_app.h"

#include <exception>
#include <mutex>

#include "corelib/system/iplatform.h"
#include "corelib/writefilter/fbwf_filter.h"
#include "corelib/writefilter/uwf_filter.h"

namespace zr::writefilter {
namespace {

std::mutex platformMutex;
// Callers hold platformMutex for as long as they use the returned reference.
FilterPlatform& overridePlatform() {
    static FilterPlatform platform;
    return platform;
}

}  // namespace

FilterPlatform systemPlatform() {
    return FilterPlatform{
        [] { return system::IsWindows10(); }, [] { return std::make_unique<uwf::UWFFilter>(); },
        [] { return std::make_unique<fbwf::FBWFFilter>(); },
        [] { return system::GetWindowsVersion().majorVersion != 0; },  // Linux reports no version
    };
}

void setFilterPlatform(FilterPlatform platform) {
    std::lock_guard lock(platformMutex);
    overridePlatform() = std::move(platform);
}

FilterPlatform currentFilterPlatform() {
    FilterPlatform platform = systemPlatform();
    std::lock_guard lock(platformMutex);
    const FilterPlatform& o = overridePlatform();
    // An empty function tests false, so a member left out of the override keeps the system's.
    if (o.isWindows10) platform.isWindows10 = o.isWindows10;
    if (o.isWindows) platform.isWindows = o.isWindows;
    if (o.makeUwf) platform.makeUwf = o.makeUwf;
    if (o.makeFbwf) platform.makeFbwf = o.makeFbwf;
    return platform;
}

WriteFilterApp::WriteFilterApp(FilterPlatform platform) : platform_(std::move(platform)) {}

WriteFilterApp::~WriteFilterApp() = default;

void WriteFilterApp::init(const WriteFilterSettings& settings) {
    if (platform_.isWindows10()) {
        reportInformation(settings, "Windows 10 version detected");
        filter_ = platform_.makeUwf();
    } else {
        // A platform that leaves isWindows empty counts as Windows here and gets the message.
        if (!platform_.isWindows || platform_.isWindows())
            reportInformation(settings, "Windows 7 version detected");
        filter_ = platform_.makeFbwf();
    }
    try {
        filter_->init(settings);
    } catch (...) {
        // The binding's own failure goes on, also when the release fails too: its code is what
        // tells a machine without a filter (-2) from a broken one.
        const std::exception_ptr failure = std::current_exception();
        try {
            cleanup();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

void WriteFilterApp::cleanup() {
    if (!filter_) fail("bad api call (no implementation instance)");
    // Moved to a local first: filter_ is empty and the object gets deleted even when release
    // throws, so a second cleanup cannot release it again.
    const std::unique_ptr<IWriteFilter> filter = std::move(filter_);
    filter->release();
}

IWriteFilter& WriteFilterApp::filter() {
    if (!filter_) fail("bad api call (no implementation instance)");
    return *filter_;
}

void WriteFilterApp::commitFile(const char* utf8Path) {
    filter().commitFile(utf8Path);
}
void WriteFilterApp::enable() {
    filter().enable();
}
void WriteFilterApp::disable() {
    filter().disable();
}
WriteFilterState WriteFilterApp::queryState() {
    return filter().queryState();
}

}  // namespace zr::writefilter
