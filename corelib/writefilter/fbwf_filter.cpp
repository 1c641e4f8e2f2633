/*
 * Drives the file-based write filter through procedures looked up in a library at run time. init()
 * must come first: it fills a table of procedure addresses that the other operations call through,
 * and release() closes the library and empties the table. A file commit turns the path into a
 * volume and a rest, then goes either to the library or to the manager program, as chosen by a
 * flag at init(). Failures of these operations surface as exceptions through fail().
 */
#include "corelib/writefilter/fbwf_filter.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>

#include "oslayer/process/spawn.h"
#include "oslayer/text/unicode.h"

namespace zr::writefilter::fbwf {
namespace {

void* symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

// dlsym answers an untyped address; the function type is taken from the slot, so the slot's
// declaration must match the procedure's real signature.
template <typename Fn>
void bindTo(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

std::u16string toUtf16(const std::wstring& text) {
    return os::wideToUtf16(text).value_or(std::u16string());
}

}  // namespace

// A program that ends with a non-zero code still counts as having run, so callers must check both
// fields.
ProgramRun runManagerProgram(const std::vector<std::string>& argv) {
    std::error_code error;
    std::optional<os::ChildProcess> child = os::ChildProcess::start(argv, error);
    if (!child) return {false, error.value()};
    const std::optional<int> code = child->wait(std::chrono::minutes(1));
    if (!code) {
        // A child still running after the minute is killed, and the timeout is reported as an
        // error number in place of an exit code.
        child->kill();
        return {false, ETIMEDOUT};
    }
    return {true, *code};
}

FBWFFilter::FBWFFilter(FbwfOptions options) : options_(std::move(options)) {}

FBWFFilter::~FBWFFilter() = default;

void FBWFFilter::init(const WriteFilterSettings& settings) {
    // A second load would overwrite the handle of the first, so release() has to come between two
    // calls of init().
    if (procs_.library) fail("bad api call (filter already initialized)");
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the
    // load and not a later call.
    void* library = ::dlopen(options_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) fail("cannot load library '" + options_.library + "'", -2);

    // The table is filled locally and copied to the member only when complete, so a failed init()
    // leaves the filter uninitialized and init() can be tried again.
    FbwfProcs procs;
    procs.library = library;
    struct Binding {
        const char* name;
        std::function<void(void*)> store;
    };
    // All eight names must be present, even the four whose addresses are stored but not called.
    const Binding bindings[] = {
        {"FbwfCommitFile", [&](void* a) { bindTo(procs.commitFile, a); }},
        {"FbwfRestoreFile", [&](void* a) { procs.restoreFile = a; }},
        {"FbwfFindFirst", [&](void* a) { procs.findFirst = a; }},
        {"FbwfFindNext", [&](void* a) { procs.findNext = a; }},
        {"FbwfFindClose", [&](void* a) { procs.findClose = a; }},
        {"FbwfEnableFilter", [&](void* a) { bindTo(procs.enableFilter, a); }},
        {"FbwfDisableFilter", [&](void* a) { bindTo(procs.disableFilter, a); }},
        {"FbwfIsFilterEnabled", [&](void* a) { bindTo(procs.isFilterEnabled, a); }},
    };
    for (const Binding& b : bindings) {
        void* address = symbol(library, b.name);
        if (!address) {
            ::dlclose(library);
            fail(std::string("cannot find procedure '") + b.name + "' in library '" + options_.library + "'");
        }
        b.store(address);
    }
    // The choice is fixed here for as long as the library stays loaded; release() resets it with
    // the rest of the table.
    procs.commitThroughManager = (settings.flags & WRITEFILTER_COMMIT_THROUGH_MANAGER) != 0;
    procs_ = procs;
}

void FBWFFilter::release() {
    if (!procs_.library) return;
    ::dlclose(procs_.library);
    // The procedure addresses may be invalid once the library is closed. The null library handle
    // also makes requireLoaded() refuse further calls.
    procs_ = FbwfProcs{};
}

void FBWFFilter::requireLoaded() const {
    if (!procs_.library) fail("bad api call (filter not initialized)");
}

WriteFilterState FBWFFilter::queryState() {
    requireLoaded();
    uint32_t current = 0;
    uint32_t next = 0;
    const uint32_t result = procs_.isFilterEnabled(&current, &next);
    if (result != 0) fail("could not query write filter state (error code = 0x" + hex(result) + ")");
    return {current != 0, next != 0};
}

void FBWFFilter::enable() {
    requireLoaded();
    const uint32_t result = procs_.enableFilter();
    if (result != 0) fail("could not enable write filter (error code = 0x" + hex(result) + ")");
}

void FBWFFilter::disable() {
    requireLoaded();
    const uint32_t result = procs_.disableFilter();
    if (result != 0) fail("could not disable write filter (error code = 0x" + hex(result) + ")");
}

void FBWFFilter::commitFile(const char* utf8Path) {
    requireLoaded();
    const std::string path = utf8Path ? utf8Path : "";
    const std::wstring normalized = normalizePath(utf8Path, options_.currentFolder());
    // The limit covers the whole path before it is split and applies to both commit routes. A
    // character outside the basic plane counts as two units, so 258 plain characters and one such
    // character make 260 and are refused.
    if (toUtf16(normalized).size() > kMaxPathLength)
        fail("cannot commit file '" + path + "' (path too long)");
    // "C:\data\a.txt" is split into "C:" and "\data\a.txt"; the rest keeps its leading backslash.
    const SplitPath split = splitAtRoot(normalized);
    if (procs_.commitThroughManager) return commitThroughManager(path, split);

    const uint32_t result = procs_.commitFile(toUtf16(split.volume).c_str(), toUtf16(split.rest).c_str());
    if (result != 0) fail("cannot commit file '" + path + "' (error code = 0x" + hex(result) + ")");
}

// The commit counts only when the manager program ran and answered 0.
void FBWFFilter::commitThroughManager(const std::string& path, const SplitPath& split) {
    const ProgramRun run =
        options_.runManager({kManagerProgram, "/commit", toUtf8(split.volume), toUtf8(split.rest)});
    // The reported code is the exit code if the program ran, else the error number; a timeout on
    // Linux is 110 and shows as 0x6e.
    if (!run.ran || run.code != 0) {
        fail("cannot commit file '" + path + "' (error code = 0x" + hex(static_cast<uint32_t>(run.code)) +
             ")");
    }
}

}  // namespace zr::writefilter::fbwf
