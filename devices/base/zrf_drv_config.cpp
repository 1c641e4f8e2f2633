// ZRFdrv's configuration files and dictionary dumps.
#include <algorithm>
#include <fstream>
#include <string>

#include "devices/base/config_file.h"
#include "devices/base/zrf_drv.h"
#include "fieldbus/access/acc_dev.h"

namespace {

constexpr int kConfigDone = 0;
constexpr int kConfigMissing = 2;
constexpr int kConfigFailed = 5;

// Reads a line without its end; false at the end of the file or on a read error.
bool ReadLine(std::istream& in, std::string& line) {
    try {
        if (!std::getline(in, line)) return false;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

int ZRFdrv::LoadConfigFile(const char* path, bool compare, bool* changed) {
    if (changed != nullptr) *changed = false;
    std::ifstream in(path != nullptr ? path : "");
    if (!in) return kConfigMissing;
    std::string line;
    int lineNumber = 0;
    while (ReadLine(in, line)) {
        ++lineNumber;
        dev::ConfigLine entry;
        const dev::ConfigLineKind kind = dev::ParseConfigLine(line, entry);
        if (kind == dev::ConfigLineKind::Skip) continue;
        if (kind == dev::ConfigLineKind::Invalid || device == nullptr) {
            Log("%s: line %d is not a configuration value", path, lineNumber);
            return kConfigFailed;
        }
        if (compare) {
            uint8_t held[dev::kConfigMaxBytes] = {};
            const int read = device->ReadSDO(entry.index, entry.subindex, entry.length, held, false);
            if (read <= 0) return kConfigFailed;
            if (read == entry.length && std::equal(held, held + read, entry.data.begin())) continue;
            if (changed != nullptr) *changed = true;
        }
        if (!WriteObject(entry.index, entry.subindex, entry.length, entry.data.data(), nullptr))
            return kConfigFailed;
    }
    return in.bad() ? kConfigFailed : kConfigDone;
}

void ZRFdrv::DumpDictionary() {
    std::ofstream out;
    std::string openName;
    for (const Dictionary& slot : dictionaries) {
        if (slot.table == nullptr) break;
        const std::string fileName = name + "." + slot.name;
        if (fileName != openName) {
            out.close();
            out.clear();
            out.open(fileName, std::ios::binary | std::ios::trunc);
            if (!out) return;
            openName = fileName;
        }
        for (const DictionaryEntry* e = slot.table; e->index != 0; ++e) {
            uint8_t bytes[dev::kConfigMaxBytes] = {};
            const int read =
                device != nullptr ? device->ReadSDO(e->index, e->subindex, sizeof bytes, bytes, false) : 0;
            const size_t count = read > 0 ? static_cast<size_t>(read) : 0;
            out << dev::FormatDumpLine(e->index, e->subindex, bytes, count, e->description);
        }
    }
}
