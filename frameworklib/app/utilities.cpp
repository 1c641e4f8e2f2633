/*
 * Keeps the component version list, formats times, computes checksums, splits text files, draws
 * pseudo-random numbers and finds the newest update file. These services are independent of one
 * another, apart from a few calls to the application object, the log and the file system layer.
 * The version list and the random table are guarded by their own mutexes, while a loaded text file
 * has no lock and is changed in place when its lines are split. The update search runs from a list
 * of folders through sorted file names to the number parsed from each name, and keeps the highest.
 */
#include "frameworklib/app/utilities.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/whole_file.h"

// ---- version list ----

bool VersionList::AddVersion(std::string_view name, std::string_view version, bool* wasEmpty) {
    std::lock_guard lock(mutex_);
    // Read before the entry is written, since afterwards the first place is filled. Entries are
    // filled from the front and never emptied, so an empty first place means an empty list.
    if (wasEmpty) *wasEmpty = entries_[0].empty();
    // The test for an empty entry matters only for an empty name, which every string starts with.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const std::string& e) { return e.starts_with(name) && !e.empty(); });
    if (it == entries_.end()) {
        it = std::find_if(entries_.begin(), entries_.end(), [](const std::string& e) { return e.empty(); });
    }
    if (it == entries_.end()) return false;
    *it = fmt::format("{}: {}", name, version).substr(0, kEntryLength);
    return true;
}

std::vector<std::string> VersionList::Entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(out),
                 [](const std::string& e) { return !e.empty(); });
    return out;
}

void ZRFapp::AddVersion(std::string_view name, std::string_view version) {
    bool first = false;
    versions.AddVersion(name, version, &first);
    // Only the call that fills the first place passes its version to the log; a later update of
    // that same entry does not.
    if (first) GetLog()->SetVersion(std::string(version).c_str());
}

// ---- FormatTime ----

namespace {

// Days appear only when there are any: 3661 gives "1:01:01" and 90061 gives "1:01:01:01".
std::string formatDuration(int64_t seconds) {
    const int64_t days = seconds / 86400;
    const int64_t hours = (seconds / 3600) % 24;
    const int64_t minutes = (seconds / 60) % 60;
    const int64_t secs = seconds % 60;
    if (days != 0) return fmt::format("{}:{:02}:{:02}:{:02}", days, hours, minutes, secs);
    return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
}

std::tm breakDown(int64_t seconds, bool utc) {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    const bool ok = utc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    // A time that cannot be converted yields all-zero fields, not partly filled ones.
    if (!ok) tm = std::tm{};
    return tm;
}

std::string strftimePiece(const char* format, const std::tm& tm) {
    char piece[64];
    const std::size_t n = std::strftime(piece, sizeof piece, format, &tm);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // string is built from the returned length.
    return std::string(piece, n);
}

}  // namespace

std::string FormatTime(int32_t flags, int64_t seconds, int32_t milliseconds, bool utc) {
    if (flags & kTimeDuration) return formatDuration(seconds);
    // An embedded system gets UTC even when the caller asks for local time.
    const std::tm tm = breakDown(seconds, utc || EmbeddedWindows());
    std::string out;
    if (flags & kTimeDate) out += seconds == 0 ? "00/00/00" : strftimePiece("%d/%m/%y ", tm);
    if (flags & kTimeLongDate) out += seconds == 0 ? "00/00/0000" : strftimePiece("%d/%m/%Y ", tm);
    if (flags & kTimeClock) out += strftimePiece("%H:%M:%S", tm);
    if (flags & kTimeMilliseconds) out += fmt::format(".{:03}", milliseconds);
    if (flags & kTimeCompactDate) out += strftimePiece("%y%m%d", tm);
    if (flags & kTimeHourMinute) out += strftimePiece("%H:%M", tm);
    return out;
}

// ---- CRC-32 ----

uint32_t Crc32(std::span<const uint8_t> data) {
    return Crc32(data.data(), data.size());
}

uint32_t Crc32(const void* data, std::size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = static_cast<const Bytef*>(data);
    while (length > 0) {
        // zlib takes a 32-bit length, so larger input is fed in pieces of at most 1 GiB, each
        // continuing from the previous checksum. Empty input skips the loop and gives 0.
        const uInt n = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        crc = crc32(crc, p, n);
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>(crc);
}

// ---- TextLines ----

void TextLines::Load(const std::string& path) {
    // Dropping the old content first means that a failed read leaves no lines of the previous
    // file.
    Free();
    const os::WholeFile file = os::readWholeFile(path);
    if (file.status != os::FileRead::kOk) return;
    std::vector<char> content(file.content.begin(), file.content.end());
    content.push_back('\0');
    // The line pointers point into this buffer, so it must be in its final place before the loop
    // and must not grow afterwards.
    buffer_ = std::move(content);
    char* start = buffer_.data();
    // The bound leaves out the added terminator. "a\r\nb\nc" gives the lines "a" and "b"; "c" has
    // no LF and is not counted.
    for (std::size_t i = 0; i + 1 < buffer_.size(); ++i) {
        if (buffer_[i] != '\n') continue;
        buffer_[i] = '\0';
        if (i > 0 && buffer_[i - 1] == '\r') buffer_[i - 1] = '\0';
        lines_.push_back(start);
        start = buffer_.data() + i + 1;
    }
}

int32_t TextLines::SplitLine(int32_t index, std::string_view separators, std::span<const char*> fields) {
    std::fill(fields.begin(), fields.end(), nullptr);
    if (index < 0 || index >= lineCount()) return 0;
    const std::string seps(separators);
    // strtok_r writes terminators into the stored line, so splitting is destructive: after "a;;b"
    // is split at ";" into "a" and "b", a second split of that line finds only "a".
    char* text = lines_[static_cast<std::size_t>(index)];
    char* rest = nullptr;
    int32_t count = 0;
    for (const char*& field : fields) {
        char* token = strtok_r(text, seps.c_str(), &rest);
        // A null text makes the next strtok_r call continue from the saved position.
        text = nullptr;
        if (!token) break;
        field = token;
        ++count;
    }
    return count;
}

void TextLines::Free() {
    // The pointers go together with the buffer they point into.
    lines_.clear();
    buffer_.clear();
}

// ---- RandomGenerator ----

RandomState::RandomState(uint32_t seed) {
    words_[0] = seed;
    for (std::size_t i = 1; i < words_.size(); ++i) words_[i] = words_[i - 1] * 1103515145u + 12345u;
    int32_t front = 3, rear = 0;
    // 310 steps are ten full rounds of the 31 words, so the positions end at 3 and 0 again,
    // exactly where a new RandomGenerator starts.
    for (int i = 0; i < 10 * kWords; ++i) Step(front, rear);
}

RandomState& RandomState::Shared() {
    static RandomState state(1);
    return state;
}

int32_t RandomState::Step(int32_t& front, int32_t& rear) {
    // The lock covers the table only. The positions belong to the caller, so one generator must
    // not be used by several threads at once, though different generators may share a table.
    std::lock_guard lock(mutex_);
    uint32_t& word = words_[static_cast<std::size_t>(front)];
    word += words_[static_cast<std::size_t>(rear)];
    // The sum wraps modulo 2^32; dropping its lowest bit leaves 31 bits, so the result is never
    // negative.
    const int32_t result = static_cast<int32_t>(word >> 1);
    front = front + 1 == kWords ? 0 : front + 1;
    rear = rear + 1 == kWords ? 0 : rear + 1;
    return result;
}

// ---- FindLatestUpdate ----

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 may be, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The length test comes first because the subtraction would otherwise wrap around.
    return text.size() >= suffix.size() && startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The version number of an update file named prefix-number.extension, or nullopt when the name
// does not match or holds no number. Names are compared without case, as the platform did.
std::optional<int32_t> updateNumber(const std::string& name, std::string_view prefix, std::string_view ext) {
    const std::string head = std::string(prefix).append("-");
    const std::string tail = std::string(".").append(ext);
    if (name.starts_with('.') || name.size() < head.size() + tail.size()) return std::nullopt;
    if (!startsWithNoCase(name, head) || !endsWithNoCase(name, tail)) return std::nullopt;
    int number = 0;
    // With prefix "fw" and extension "bin", "FW-12.BIN" gives 12, while "fw-.bin" passes the tests
    // above but has no digits and is refused here.
    if (std::sscanf(name.c_str() + head.size(), "%d", &number) != 1) return std::nullopt;
    return number;
}

std::vector<std::string> sortedFileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the choice between files with equal numbers
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> UpdateFolders(std::string_view frameworkPath, bool embedded) {
    if (embedded) return {os::mapDrivePath("C:/Updates").string()};
    return {(os::mapDrivePath(frameworkPath) / "Updates").string(), "Updates"};
}

int32_t FindLatestUpdate(std::string_view prefix, std::string_view extension, std::string* pathOut,
                         const std::vector<std::string>& folders) {
    int32_t best = 0;
    for (const std::string& folder : folders) {
        const std::filesystem::path found = os::findCaseInsensitive(folder);
        for (const std::string& name : sortedFileNames(found)) {
            const auto number = updateNumber(name, prefix, extension);
            // Only a higher number replaces the best, so on a tie the earlier folder wins, and
            // within a folder the name that sorts first: "fw-07.bin" before "fw-7.bin". As the
            // search starts at 0, files numbered 0 or below are never chosen, which keeps 0 free
            // to mean none.
            if (!number || *number <= best) continue;
            best = *number;
            if (pathOut) *pathOut = (found / name).string();  // as spelt on the disk
        }
    }
    return best;
}

int32_t FindLatestUpdate(std::string_view prefix, std::string_view extension, std::string* pathOut) {
    const std::string frameworkPath = ZRFapp::Instance ? ZRFapp::Instance->frameworkPath : std::string();
    return FindLatestUpdate(prefix, extension, pathOut, UpdateFolders(frameworkPath, EmbeddedWindows()));
}
