// ZRFdrv's configuration files and dictionary dumps.
#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "devices/base/config_file.h"
#include "devices/base/zrf_drv.h"
#include "fieldbus/access/acc_dev.h"
#include "oslayer/fs/whole_file.h"

namespace {

constexpr int kConfigDone = 0;
constexpr int kConfigMissing = 2;
constexpr int kConfigFailed = 5;

// The next line of `text` from `at`, without its end; false at the end of the text.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
    if (at >= text.size()) return false;
    // Without a further line break, find gives npos, which min turns into the end of the text. For
    // "a\nb" `at` goes 0, 2, 4 and the next call returns false; a break at the very end adds no
    // empty line.
    const size_t end = std::min(text.find('\n', at), text.size());
    line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

}  // namespace

// Applies the values in file order through WriteObject and stops at the first failure, leaving
// what was already written in the device. With `compare` set, each object is read first and
// written only where it differs.
int ZRFdrv::LoadConfigFile(const char* path, bool compare, bool* changed) {
    if (changed != nullptr) *changed = false;
    // Read whole through the one reader that refuses what is not a regular file: a pipe or a device in
    // the file's place would otherwise hold the start-up for ever.
    const os::WholeFile file = os::readWholeFile(path != nullptr ? path : "");
    if (file.status == os::FileRead::kMissing) return kConfigMissing;
    if (file.status != os::FileRead::kOk) {
        Log("%s: not read: %s", path, file.error.message().c_str());
        return kConfigFailed;
    }
    std::string_view line;
    size_t at = 0;
    int lineNumber = 0;
    while (NextLine(file.content, at, line)) {
        ++lineNumber;
        dev::ConfigLine entry;
        const dev::ConfigLineKind kind = dev::ParseConfigLine(line, entry);
        if (kind == dev::ConfigLineKind::Skip) continue;
        // The device is checked after the skipped lines, so a file without any values loads even
        // when there is no device.
        if (kind == dev::ConfigLineKind::Invalid || device == nullptr) {
            Log("%s: line %d is not a configuration value", path, lineNumber);
            return kConfigFailed;
        }
        if (compare) {
            uint8_t held[dev::kConfigMaxBytes] = {};
            const int read = device->ReadSDO(entry.index, entry.subindex, entry.length, held, false);
            if (read <= 0) return kConfigFailed;
            // A short answer counts as a difference: 2 bytes read for a 4-byte value lead to a
            // write.
            if (read == entry.length && std::equal(held, held + read, entry.data.begin())) continue;
            if (changed != nullptr) *changed = true;
        }
        if (!WriteObject(entry.index, entry.subindex, entry.length, entry.data.data(), nullptr))
            return kConfigFailed;
    }
    return kConfigDone;
}

void ZRFdrv::DumpDictionary() {
    std::ofstream out;
    std::string openName;
    for (const Dictionary& slot : dictionaries) {
        if (slot.table == nullptr) break;
        const std::string fileName = name + "." + slot.name;
        // Consecutive slots of one name share a file. A name that came back after a different one
        // would open its file again and empty it.
        if (fileName != openName) {
            out.close();
            // close() sets the fail bit when no file was open, as on the first pass.
            out.clear();
            out.open(fileName, std::ios::binary | std::ios::trunc);
            if (!out) return;
            openName = fileName;
        }
        for (const DictionaryEntry* e = slot.table; e->index != 0; ++e) {
            uint8_t bytes[dev::kConfigMaxBytes] = {};
            const int read =
                device != nullptr ? device->ReadSDO(e->index, e->subindex, sizeof bytes, bytes, false) : 0;
            // A failed read or an absent device gives 0 bytes, and the entry still gets its line.
            const size_t count = read > 0 ? static_cast<size_t>(read) : 0;
            out << dev::FormatDumpLine(e->index, e->subindex, bytes, count, e->description);
        }
    }
}
