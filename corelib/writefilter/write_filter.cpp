/*
 * Holds what the write filters share: throwing errors, passing messages to the caller's callback,
 * and preparing paths for a commit. A path is first converted to wide text with backslashes and,
 * if relative, completed against a given folder by normalizePath(); splitAtRoot() then separates
 * its volume from the rest. The split recognises backslashes only, so the two steps must run in
 * this order.
 */
#include "corelib/writefilter/write_filter.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text/unicode.h"

namespace zr::writefilter {
namespace {

void report(const WriteFilterSettings& settings, const std::string& text, int kind) {
    // The callback is optional; without one the message is dropped.
    if (settings.message) settings.message(text.c_str(), kind);
}

// Expects slashes to be backslashes already. A colon in second place is enough to count as not
// relative, so "C:x" is left alone here and refused later by splitAtRoot().
bool isRelative(const std::wstring& path) {
    if (path.empty()) return true;
    return !(path[0] == L'\\' || (path.size() > 1 && path[1] == L':'));
}

// Joins a relative path to a folder and resolves its "." and ".." parts; ".." never climbs above the
// folder's root.
std::wstring combine(const std::wstring& folder, const std::wstring& relative) {
    std::wstring joined = folder;
    if (!joined.empty() && joined.back() != L'\\') joined += L'\\';
    joined += relative;

    // Length of the prefix that ".." cannot remove: 3 for "C:\a", 1 for "\a", 0 without a root.
    const size_t rootEnd = (joined.size() > 2 && joined[1] == L':' && joined[2] == L'\\') ? 3
                           : (!joined.empty() && joined[0] == L'\\')                      ? 1
                                                                                          : 0;
    std::vector<std::wstring> parts;
    size_t start = rootEnd;
    // The end position itself is visited too, so that a trailing backslash yields one last empty
    // part and is kept; empty parts elsewhere are dropped. "C:\a" with "..\b\" is joined to
    // "C:\a\..\b\", leaves the parts "b" and "", and gives "C:\b\".
    while (start <= joined.size()) {
        size_t end = joined.find(L'\\', start);
        if (end == std::wstring::npos) end = joined.size();
        const std::wstring part = joined.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != L"." && !(part.empty() && end != joined.size())) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring result = joined.substr(0, rootEnd);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += L'\\';
        result += parts[i];
    }
    return result;
}

}  // namespace

// Never returns, which callers rely on when they use a value right after checking it.
void fail(std::string message, int32_t code) {
    throw WriteFilterException(std::move(message), code);
}

void reportInformation(const WriteFilterSettings& settings, const std::string& text) {
    report(settings, text, 0);
}

void reportError(const WriteFilterSettings& settings, const std::string& text) {
    report(settings, text, 1);
}

// Gives lower-case digits without prefix or padding, so 255 becomes "ff"; callers write the "0x"
// themselves.
std::string hex(uint32_t value) {
    return fmt::format("{:x}", value);
}

std::wstring processCurrentFolder() {
    std::error_code error;
    // The overload with an error code does not throw when the folder cannot be read; the answer is
    // then empty.
    const std::string folder = std::filesystem::current_path(error).string();
    std::wstring wide = os::utf8ToWide(folder).value_or(std::wstring());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

std::wstring normalizePath(const char* utf8Path, const std::wstring& currentFolder) {
    std::optional<std::wstring> wide = os::utf8ToWide(utf8Path ? utf8Path : "");
    if (!wide) fail("invalid filename");
    std::replace(wide->begin(), wide->end(), L'/', L'\\');
    // An empty or null path counts as relative and gives the folder itself with a trailing
    // backslash. A path that is not relative keeps its "." and ".." parts.
    if (isRelative(*wide)) return combine(currentFolder, *wide);
    return *wide;
}

SplitPath splitAtRoot(const std::wstring& path) {
    size_t restStart = std::wstring::npos;
    if (path.size() > 1 && path[0] == L'\\' && path[1] == L'\\') {
        // \\server\share\rest
        const size_t server = path.find(L'\\', 2);
        // The volume ends at the second separator after the leading pair: "\\server\share\dir"
        // gives "\\server\share" and "\dir". Without that separator the path is refused.
        if (server != std::wstring::npos) restStart = path.find(L'\\', server + 1);
    } else if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') {
        // The rest begins at the backslash, so "C:\" gives "C:" and "\", and the rest is never
        // empty.
        restStart = 2;
    }
    if (restStart == std::wstring::npos) fail("PathSkipRoot failed on path '" + toUtf8(path) + "'");
    return {path.substr(0, restStart), path.substr(restStart)};
}

// Text that cannot be converted gives an empty result and no exception, so building an error
// message does not replace the error being reported.
std::string toUtf8(const std::wstring& text) {
    return os::wideToUtf8(text).value_or(std::string());
}

}  // namespace zr::writefilter
