#include "corelib/writefilter/writefilterlib.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "corelib/writefilter/write_filter_app.h"

namespace zr::writefilter {
namespace {

// The library state: the settings copy the filters refer to and the current instance. init and shutdown
// take it exclusively; the operations share it, so an instance is never deleted under a running call.
struct Library {
    std::shared_mutex mutex;
    WriteFilterSettings settings{0, nullptr};
    std::unique_ptr<WriteFilterApp> instance;
};

Library& library() {
    static Library lib;
    return lib;
}

// Runs one API operation: 0 on success; a failure's text goes to the callback and its code is returned.
template <typename Operation>
int guarded(const WriteFilterSettings& settings, Operation&& operation) {
    try {
        operation();
        return 0;
    } catch (const WriteFilterException& e) {
        reportError(settings, e.what());
        return e.code();
    } catch (const std::exception& e) {
        reportError(settings, e.what());
        return -1;
    } catch (...) {
        return -1;
    }
}

// An operation on the current instance, failing with "library not initialized" without one.
template <typename Operation>
int withInstance(Operation&& operation) {
    Library& lib = library();
    std::shared_lock lock(lib.mutex);
    return guarded(lib.settings, [&] {
        if (!lib.instance) fail("bad api call (library not initialized)");
        operation(*lib.instance);
    });
}

}  // namespace
}  // namespace zr::writefilter

using namespace zr::writefilter;

extern "C" {

int writefilter_init(const WriteFilterSettings* settings) {
    Library& lib = library();
    std::unique_lock lock(lib.mutex);
    if (lib.instance)
        return guarded(lib.settings, [] { fail("bad api call (called init function more than once)"); });
    lib.settings = settings ? *settings : WriteFilterSettings{0, nullptr};
    return guarded(lib.settings, [&] {
        auto instance = std::make_unique<WriteFilterApp>();
        instance->init(lib.settings);
        lib.instance = std::move(instance);
    });
}

int writefilter_shutdown(void) {
    Library& lib = library();
    std::unique_lock lock(lib.mutex);
    if (!lib.instance) return 0;
    const std::unique_ptr<WriteFilterApp> instance = std::move(lib.instance);
    return guarded(lib.settings, [&] { instance->cleanup(); });
}

int writefilter_enable(void) {
    return withInstance([](WriteFilterApp& app) { app.enable(); });
}

int writefilter_disable(void) {
    return withInstance([](WriteFilterApp& app) { app.disable(); });
}

int writefilter_query_state(int* current, int* next) {
    return withInstance([&](WriteFilterApp& app) {
        const WriteFilterState state = app.queryState();
        if (current) *current = state.current ? 1 : 0;
        if (next) *next = state.next ? 1 : 0;
    });
}

int writefilter_commit_file(const char* path) {
    return withInstance([&](WriteFilterApp& app) {
        if (!path) fail("invalid filename");
        app.commitFile(path);
    });
}

const char* writefilter_version(void) {
    return kVersion;
}
}
