/*
 * Finds and loads the files that the web pages are made of. A requested name is first checked as
 * text, then looked up in the working folder's web folder and after that in the framework's, and
 * the file found must still lie in that folder once links are resolved. Loading reports any
 * failure as an empty WebFile.
 */
#include "frameworklib/http/web_files.h"

#include <algorithm>
#include <system_error>

#include "frameworklib/app/zrf_app.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Far beyond any page, script or picture served.
constexpr uint64_t kMaxWebFileSize = 64u << 20;

constexpr const char* kWebFolder = "Http";

struct ContentType {
    const char* extension;
    const char* type;
};
constexpr ContentType kContentTypes[] = {
    {"css", "text/css"}, {"html", "text/html"}, {"ico", "image/png"},    {"js", "text/javascript"},
    {"ttf", "font/ttf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
};

fs::path FrameworkWebFolder() {
    const ZRFapp* app = ZRFapp::Instance;
    const std::string base =
        app && !app->frameworkPath.empty() ? app->frameworkPath : ZRFapp::kDefaultFrameworkPath;
    return fs::path(base) / kWebFolder;
}

// A name that cannot leave its folder by its text: no backslash, no ".." segment, not absolute after
// its leading '/'.
bool IsSafeName(std::string_view name) {
    if (name.find('\\') != std::string_view::npos) return false;
    size_t at = 0;
    // Only whole segments count: "a/../b" is refused, "a..b" passes.
    while (at <= name.size()) {
        const size_t end = std::min(name.find('/', at), name.size());
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// The regular file `name` inside `folder`, checked again after links are resolved.
std::optional<fs::path> FileInFolder(const fs::path& folder, std::string_view name) {
    std::error_code error;
    // Joining an absolute path would replace the folder, so relative_path drops the leading '/'.
    const fs::path candidate = os::findCaseInsensitive(folder / fs::path(name).relative_path());
    if (!fs::is_regular_file(candidate, error)) return std::nullopt;
    const fs::path real = fs::canonical(candidate, error);
    if (error) return std::nullopt;
    const fs::path root = fs::canonical(os::findCaseInsensitive(folder), error);
    if (error) return std::nullopt;
    // Compares path components, not characters: "/srv/Http2/x" shares a text prefix with
    // "/srv/Http" but differs in its second component.
    const auto [rootEnd, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootEnd != root.end()) return std::nullopt;
    return candidate;
}

}  // namespace

std::optional<fs::path> FindWebFile(std::string_view name) {
    if (!IsSafeName(name)) return std::nullopt;
    // The local folder comes first, so a file there replaces the framework's file of the same
    // name.
    if (auto local = FileInFolder(kWebFolder, name)) return local;
    return FileInFolder(FrameworkWebFolder(), name);
}

std::optional<std::string> ReadWebFile(const fs::path& path) {
    // Without blocking: a pipe in a web file's place must not hold the connection's thread.
    os::WholeFile file = os::readWholeFile(path, kMaxWebFileSize);
    if (file.status != os::FileRead::kOk) return std::nullopt;
    return std::move(file.content);
}

WebFile LoadWebFile(std::string_view name) {
    const auto path = FindWebFile(name);
    if (!path) return {};
    auto data = ReadWebFile(*path);
    // Keeps the cast to int32_t below from overflowing, whatever the read limit is.
    if (!data || data->size() > INT32_MAX) return {};
    WebFile file;
    file.size = static_cast<int32_t>(data->size());
    file.data = std::move(*data);
    return file;
}

const char* WebContentType(std::string_view path) {
    // The last dot counts: "app.min.js" gives "js". The comparison is case-sensitive, so "JS"
    // finds no type and yields null.
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view extension = path.substr(dot + 1);
    for (const ContentType& t : kContentTypes) {
        if (extension == t.extension) return t.type;
    }
    return nullptr;
}
