/*
 * Drives the unified write filter through a management-service provider. init() starts COM,
 * connects to the namespace and checks that a filter object can be found; the later operations
 * need that connection and query their object afresh each time. Whether COM is running is tracked
 * by a counter shared by the whole process under a mutex, and each filter remembers whether it did
 * the starting. release() drops the connection first and then gives up COM.
 */
#include "corelib/writefilter/uwf_filter.h"

#include <mutex>
#include <optional>

namespace zr::writefilter::uwf {
namespace {

// Guards comUsers and is also held while COM is started or ended, so two filters cannot do either
// at once.
std::mutex comMutex;
int32_t comUsers = 0;

std::string code(HResult result) {
    return hex(static_cast<uint32_t>(result));
}

// The method's own "ReturnValue"; 0 when it reported none.
uint32_t returnValue(const WmiParameters& out) {
    // A value of another type than an unsigned integer also counts as 0, that is, as success.
    const auto it = out.find(L"ReturnValue");
    if (it == out.end()) return 0;
    const uint32_t* value = std::get_if<uint32_t>(&it->second);
    return value ? *value : 0;
}

// Method calls address one instance by its path, which the service supplies in the system property
// "__PATH".
std::wstring objectPath(IWmiObject& object) {
    WmiValue value;
    const HResult result = object.get(L"__PATH", value);
    const std::wstring* path = std::get_if<std::wstring>(&value);
    if (failed(result) || !path) fail("could not retrieve object path (error code = 0x" + code(result) + ")");
    return *path;
}

// Reads a boolean property; nothing when it is not a boolean.
std::optional<bool> readBool(IWmiObject& object, const wchar_t* property) {
    WmiValue value;
    if (failed(object.get(property, value))) return std::nullopt;
    const bool* b = std::get_if<bool>(&value);
    if (!b) return std::nullopt;
    return *b;
}

}  // namespace

int32_t comUserCount() {
    std::lock_guard lock(comMutex);
    return comUsers;
}

UWFFilter::UWFFilter(std::shared_ptr<IWmiProvider> provider, CurrentFolderFn currentFolder)
    : provider_(std::move(provider)), currentFolder_(std::move(currentFolder)) {}

UWFFilter::~UWFFilter() = default;

void UWFFilter::startCom() {
    std::lock_guard lock(comMutex);
    // A filter that finds COM already started does not count itself, and its comHeld_ stays false.
    if (comUsers != 0) return;
    HResult result = provider_->initializeCom();
    if (failed(result)) fail("could not initialize COM library (error code = 0x" + code(result) + ")");
    result = provider_->initializeSecurity();
    if (failed(result)) {
        // COM was started just above but is not counted yet, so stopCom() would not end it; it has
        // to be undone here.
        provider_->uninitializeCom();
        fail("could not initialize security (error code = 0x" + code(result) + ")");
    }
    ++comUsers;
    // Marks this filter as the one whose stopCom() has to undo the start.
    comHeld_ = true;
}

void UWFFilter::stopCom() {
    std::lock_guard lock(comMutex);
    // Makes a repeated call, or one from a filter that did not start COM, do nothing.
    if (!comHeld_) return;
    comHeld_ = false;
    if (comUsers > 0 && --comUsers == 0) provider_->uninitializeCom();
}

void UWFFilter::init(const WriteFilterSettings&) {
    startCom();
    try {
        connect();
    } catch (...) {
        // connect() may fail after the connection was stored. It is dropped while COM is still
        // running, since COM objects must be released before COM ends.
        services_.reset();
        stopCom();
        throw;
    }
}

void UWFFilter::connect() {
    std::unique_ptr<IWmiLocator> locator;
    HResult result = provider_->createLocator(locator);
    if (failed(result) || !locator) fail("creating WbemLocator failed (error code = 0x" + code(result) + ")");
    result = locator->connectServer(kNamespace, services_);
    if (failed(result)) {
        fail("connecting to namespace '" + toUtf8(kNamespace) + "' failed(error code = 0x " + code(result) +
             ")");
    }
    result = services().setProxyBlanket();
    if (failed(result)) fail("setting proxy for impersonation failed (error code = 0x" + code(result) + ")");

    std::unique_ptr<IWmiObject> filter;
    // Probes for the filter, so that init() fails when there is none. An enumerator at its end
    // answers kFalse, which is 1 and not a failure, so the missing object has to be checked as
    // well.
    result = queryAll(kFilterClass)->next(filter);
    if (failed(result) || !filter) {
        fail("could not retrieve UWF Filter Object through query (error code = 0x" + code(result) + ")", -2);
    }
}

void UWFFilter::release() {
    services_.reset();
    stopCom();
}

// Doubles as the check that init() has succeeded; operations call it first and ignore the result,
// so that they fail before any other work.
IWmiServices& UWFFilter::services() {
    if (!services_) fail("WMI services not initialized");
    return *services_;
}

std::unique_ptr<IWmiEnumerator> UWFFilter::queryAll(const std::wstring& className) {
    const std::wstring query = L"SELECT * FROM " + className;
    std::unique_ptr<IWmiEnumerator> enumerator;
    const HResult result = services().execQuery(L"WQL", query, kQueryFlags, enumerator);
    if (failed(result) || !enumerator) {
        fail("error in WQL query (error code = 0x" + code(result) + ", query = '" + toUtf8(query) + "')");
    }
    // The query returns immediately, so an error in it may show only when the first object is
    // fetched; callers check the result of next() too.
    return enumerator;
}

WriteFilterState UWFFilter::queryState() {
    services();
    std::unique_ptr<IWmiObject> filter;
    const HResult result = queryAll(kFilterClass)->next(filter);
    if (failed(result) || !filter) {
        fail("could not retrieve UWF Filter Object through query (error code = 0x" + code(result) + ")");
    }
    // A property that cannot be read, or is not a boolean, is an error and is not taken as
    // "disabled".
    const std::optional<bool> current = readBool(*filter, L"CurrentEnabled");
    if (!current) fail("could not retrieve current UWF Filter state");
    const std::optional<bool> next = readBool(*filter, L"NextEnabled");
    if (!next) fail("could not retrieve next UWF Filter state");
    return {*current, *next};
}

// Runs "Enable" or "Disable" on the filter object; a method that answers a non-zero return value failed.
void UWFFilter::runFilterMethod(const std::wstring& method) {
    services();
    std::unique_ptr<IWmiObject> filter;
    HResult result = queryAll(kFilterClass)->next(filter);
    if (failed(result) || !filter) {
        fail("could not retrieve UWF Filter object (error code = 0x" + code(result) +
             ", while executing method '" + toUtf8(method) + "')");
    }
    WmiParameters out;
    // Success has two levels: the call itself must go through, and then the method's own return
    // value must be 0.
    result = services().execMethod(objectPath(*filter), kFilterClass, method, {}, out);
    if (failed(result)) fail("could not execute method (error code = 0x" + code(result) + ")");
    if (const uint32_t rv = returnValue(out))
        fail("could not execute method (error code = 0x" + hex(rv) + ")");
}

void UWFFilter::enable() {
    runFilterMethod(L"Enable");
}

void UWFFilter::disable() {
    runFilterMethod(L"Disable");
}

void UWFFilter::commitFile(const char* utf8Path) {
    services();
    const std::string path = utf8Path ? utf8Path : "";
    // The split throws for a path without a recognised root, before any query is made.
    const SplitPath split = splitAtRoot(normalizePath(utf8Path, currentFolder_()));

    // The first volume instance takes the commit, whatever its volume.
    std::unique_ptr<IWmiObject> volume;
    HResult result = queryAll(kVolumeClass)->next(volume);
    if (failed(result) || !volume) fail("no WMI UWF Volume object to be retrieved");

    // FileName takes the path without its volume: "C:\data\a.txt" is passed as "\data\a.txt".
    const WmiParameters in{{L"FileName", split.rest}};
    WmiParameters out;
    result = services().execMethod(objectPath(*volume), kVolumeClass, L"CommitFile", in, out);
    // Both kinds of failure are folded into one number, where 0 means success. A failed result is
    // negative, so it can never turn into 0 here.
    const uint32_t rv = failed(result) ? static_cast<uint32_t>(result) : returnValue(out);
    if (rv != 0) fail("cannot commit file '" + path + "' (error code = 0x" + hex(rv) + ")");
}

}  // namespace zr::writefilter::uwf
