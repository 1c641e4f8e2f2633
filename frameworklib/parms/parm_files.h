#pragma once
// Group files of the parameter store: one text file per group, "Group.par", each line the whole dotted
// name, '=' and the value's raw form, ending in CR LF. Readers take LF or CR LF.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "oslayer/fs/whole_file.h"

namespace parmfiles {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr uintmax_t kMaxFileSize =
    os::kMaxDataFileSize;  // far beyond any group file; larger is refused

// Calls fn(name, value) for every line that holds '=': the name is the text before the first '=', the
// value the text after it up to the first CR or LF. Lines without '=' are skipped. fn returns false to
// stop.
template <typename Fn>
void ForEachLine(std::string_view content, Fn&& fn) {
    while (!content.empty()) {
        const size_t lf = content.find('\n');
        std::string_view line = content.substr(0, lf);
        content.remove_prefix(lf == std::string_view::npos ? content.size() : lf + 1);
        line = line.substr(0, line.find('\r'));
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!fn(line.substr(0, eq), line.substr(eq + 1))) return;
    }
}

enum class ReadStatus { kOk, kMissing, kUnreadable };
// The whole file; kMissing when it does not exist, kUnreadable when it exists but cannot be read
// (a folder in its place, a read error, or larger than kMaxFileSize).
ReadStatus ReadWholeFile(const std::filesystem::path& path, std::string& content);

// The group file of a parameter name: its group text (up to the first '.', at most 31 characters)
// and ".par".
std::string GroupFileName(std::string_view parmName);

}  // namespace parmfiles
