/*
 * Turns drive-letter paths into host paths and, as a separate step, finds the spelling that a
 * case-sensitive file system really holds. mapDrivePath works on the text and puts the result
 * under driveRoot without checking that it exists; findCaseInsensitive reads the folders
 * themselves. Nothing is cached, so a changed environment variable or working directory shows at
 * the next call.
 */
#include "oslayer/fs/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace os {

namespace fs = std::filesystem;

fs::path driveRoot() {
    if (const char* env = std::getenv("KOA_DRIVE_ROOT"); env && *env) return fs::path(env);
    std::error_code ec;
    return fs::current_path(ec) / "drive_c";
}

fs::path mapDrivePath(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool hasDrive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    if (!hasDrive) return fs::path(p);
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    fs::path root = driveRoot();
    // Swaps the last component of the root: with "/srv/drive_c", "D:\Logs" becomes
    // "/srv/drive_d/Logs".
    if (letter != 'c') root = root.parent_path() / (std::string("drive_") + letter);
    // Leading slashes must go, because appending an absolute path with operator/ would discard the
    // root.
    std::string rest = p.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return rest.empty() ? root : root / rest;
}

static bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

fs::path findCaseInsensitive(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    fs::path found = path.is_absolute() ? path.root_path() : fs::path();
    for (const fs::path& part : path.relative_path()) {
        const fs::path exact = found / part;
        // A directory_iterator does not list "." and "..", so they are taken as they are.
        if (fs::exists(exact, ec) || part == "." || part == "..") {
            found = exact;
            continue;
        }
        bool matched = false;
        const fs::path dir = found.empty() ? fs::path(".") : found;
        // The first match in directory order wins; a folder that cannot be read counts as no
        // match.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (equalsNoCase(it->path().filename().string(), part.string())) {
                found /= it->path().filename();
                matched = true;
                break;
            }
        }
        if (!matched) return path;
    }
    return found;
}

}  // namespace os
