/*
 * Parses MIME tables into two hash maps and answers lookups in both directions from them. Text
 * runs from readFile through forEachLine to the parser for its format, and add then filters each
 * pair and stores it in both maps. Since add keeps what is already there, the order of the calls
 * is the order of priority. loadSystem relies on this when it reads the user's folder before the
 * shared ones and /etc/mime.types last.
 */
#include "corelib/system/mime_types.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "oslayer/fs/whole_file.h"

namespace zr::system {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can hold for non-ASCII bytes.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Calls f for each line of text, without its line end.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        // The last line may lack a line end. "a\r\nb" gives "a" and "b", and a closing newline
        // adds no empty line after it.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Accepts literal suffixes only, since lookups compare whole strings and match no patterns.
// "tar.gz" passes, "[ch]" does not.
bool isPlainExtension(std::string_view extension) {
    return !extension.empty() && std::none_of(extension.begin(), extension.end(), [](char c) {
        return c == '*' || c == '?' || c == '[' || c == '/' || std::isspace(static_cast<unsigned char>(c));
    });
}

std::optional<std::string> readFile(const std::string& path) {
    os::WholeFile file = os::readWholeFile(path);
    if (file.status != os::FileRead::kOk) return std::nullopt;
    return std::move(file.content);
}

// The shared-mime-info data folders, most specific first (XDG base directory rules).
std::vector<std::string> mimeDataFolders() {
    std::vector<std::string> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
        folders.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user && *user) {
        folders.push_back(std::string(user) + "/.local/share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const size_t colon = list.find(':');
        // Empty entries are skipped: "/a::/b" gives "/a" and "/b".
        if (colon != 0) folders.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace

MimeDatabase MimeDatabase::loadSystem() {
    MimeDatabase db;
    for (const auto& folder : mimeDataFolders()) {
        if (const auto text = readFile(folder + "/mime/globs2")) db.addGlobs2(*text);
    }
    if (const auto text = readFile("/etc/mime.types")) db.addMimeTypes(*text);
    return db;
}

void MimeDatabase::addGlobs2(std::string_view text) {
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return;
        const size_t first = line.find(':');
        // The test for npos comes first because npos + 1 wraps to 0 and would restart the search
        // at the line's beginning.
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string_view type = line.substr(first + 1, second - first - 1);
        std::string_view glob = line.substr(second + 1);
        glob = glob.substr(0, glob.find(':'));  // drop the flags
        // "50:text/html:*.html:cs" arrives here as "*.html" and is stored as "html". The shortest
        // glob that passes has one character after "*.".
        if (glob.size() < 3 || glob.substr(0, 2) != "*.") return;
        add(type, glob.substr(2));
    });
}

void MimeDatabase::addMimeTypes(std::string_view text) {
    forEachLine(text, [&](std::string_view line) {
        std::istringstream words{std::string(line)};
        std::string type;
        if (!(words >> type) || type.front() == '#') return;
        for (std::string extension; words >> extension;) add(type, extension);
    });
}

void MimeDatabase::add(std::string_view type, std::string_view extension) {
    if (type.empty() || type.find('/') == std::string_view::npos || !isPlainExtension(extension)) return;
    // emplace leaves an existing key alone. With "jpg" and then "jpeg" added for image/jpeg, both
    // extensions lead to the type, while the type leads back to "jpg". Keys are lower-cased,
    // values keep their spelling.
    typeByExtension_.emplace(lowerAscii(extension), std::string(type));
    extensionByType_.emplace(lowerAscii(type), std::string(extension));
}

std::optional<std::string> MimeDatabase::typeOfExtension(std::string_view extension) const {
    if (extension.empty() || extension.front() != '.') return std::nullopt;
    // For "." alone the key is empty, which add refuses to store, so the lookup finds nothing.
    const auto it = typeByExtension_.find(lowerAscii(extension.substr(1)));
    if (it == typeByExtension_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> MimeDatabase::extensionOfType(std::string_view mimeType) const {
    const auto it = extensionByType_.find(lowerAscii(mimeType));
    if (it == extensionByType_.end()) return std::nullopt;
    return "." + it->second;
}

}  // namespace zr::system
