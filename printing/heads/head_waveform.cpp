// The rows of heads in use, and the waveform files that are downloaded into the heads.
#include <algorithm>
#include <filesystem>

#include "frameworklib/log/zrf_log.h"
#include "machine/data/machine_data.h"
#include "machine/services/waveforms.h"
#include "oslayer/fs/whole_file.h"
#include "printing/heads/head_link.h"
#include "printing/heads/head_models.h"
#include "printing/heads/head_parms.h"

namespace {

using namespace headmodels;

// Chooses the band of head positions in use and brings each head's waveform in line with its ink.
// A download compares the ink name in the head's record, loads the first readable candidate file,
// sends it, and only then writes the new name to the record and the installed heads list, so a
// failed download is tried again on the next call. Waveforms stay scrambled in memory and on the
// way to the head; LoadWaveform unscrambles one only to rewrite its tail. The records are shared
// under recordsMutex_.
constexpr size_t kFire6Offset = 192;
constexpr uint8_t kFire6Width = 10;
constexpr uint8_t kFire6Level = 80;
// With 4 pulses the last byte written is 192 + 2 + 2 * 3 = 200, so kWaveformSize must be at least
// 201.
constexpr int kFire6MaxPulses = 4;

// The scrambling table of this system's waveform files. Waveform files of other machines are scrambled
// with another table and cannot be used here.
constexpr std::array<uint8_t, HeadLink::kWaveformSize> MakeScrambleTable() {
    std::array<uint8_t, HeadLink::kWaveformSize> t{};
    // The seed, the shifts and their order determine the whole table; changing any of them makes
    // existing waveform files unusable.
    uint32_t x = 0x4B4F4166u;  // a fixed seed; the sequence is a 32-bit xorshift
    for (auto& b : t) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return t;
}
constexpr auto kScrambleTable = MakeScrambleTable();

// The ink text of the head record that a row compares: the second one for odd rows of the half-resolution
// models and rows 2 and 6 of VQ3.
bool UsesSecondInkText(int model, int row) {
    if (model == model::kVq3) return row == 2 || row == 6;
    return IsHalfResolution(model) && row % 2 == 1;
}

}  // namespace

void ScrambleWaveform(std::span<const uint8_t> source, std::span<uint8_t> destination) {
    // XOR with the same table undoes itself, so this both scrambles and unscrambles. Bytes past
    // the shortest of the three lengths are left untouched.
    const size_t n = std::min({source.size(), destination.size(), kScrambleTable.size()});
    for (size_t i = 0; i < n; ++i) destination[i] = source[i] ^ kScrambleTable[i];
}

// Returns nullopt only when the file can't be read; an empty file gives an empty vector. Longer
// files are cut to kWaveformSize, and shorter ones come back as read, without the pulse change.
std::optional<std::vector<uint8_t>> LoadWaveform(const std::filesystem::path& path, int fire6Pulses) {
    const os::WholeFile file = os::readWholeFile(path);
    if (file.status != os::FileRead::kOk) return std::nullopt;
    std::vector<uint8_t> data(
        file.content.begin(),
        file.content.begin() +
            static_cast<std::ptrdiff_t>(std::min(file.content.size(), size_t{HeadLink::kWaveformSize})));
    const int pulses = std::clamp(fire6Pulses, 0, kFire6MaxPulses);
    if (pulses == 0 || data.size() != HeadLink::kWaveformSize) return data;
    std::array<uint8_t, HeadLink::kWaveformSize> plain{};
    ScrambleWaveform(data, plain);
    std::fill(plain.begin() + kFire6Offset, plain.end(), 0);
    for (int p = 0; p < pulses; ++p) {
        // Pulse p takes a width and a level byte from 193 + 2p on: two pulses fill 193 to 196 with
        // 10, 80, 10, 80. Byte 192 and the rest of the tail stay 0.
        plain[kFire6Offset + 1 + 2 * p] = kFire6Width;
        plain[kFire6Offset + 2 + 2 * p] = kFire6Level;
    }
    ScrambleWaveform(plain, data);
    return data;
}

// Lists each run of adjacent positions, longest first. For 3 heads it gives banks and first as
// {3,0}, {2,0}, {2,1}, {1,0}, {1,1}, {1,2}. Settings.ActiveHeadsRows is an index into this order,
// so reordering would change what a stored setting means.
std::vector<ActiveRowsEntry> ActiveRowsTable(int headsPerColor) {
    std::vector<ActiveRowsEntry> entries;
    for (int b = headsPerColor; b >= 1; --b)
        for (int r = 1; r <= headsPerColor - b + 1; ++r) entries.push_back({b, r - 1});
    return entries;
}

void HeadLink::ApplyActiveHeadRows() {
    const auto table =
        ActiveRowsTable(std::clamp(headparms::Int("HeadsLayout.HeadsPerColor"), 1, kPositions));
    const int chosen = headparms::Int("Settings.ActiveHeadsRows");
    // An index out of range falls back to entry 0, which uses all positions. The clamp to at least
    // 1 head above ensures that this entry exists.
    const ActiveRowsEntry entry =
        chosen >= 0 && chosen < static_cast<int>(table.size()) ? table[chosen] : table[0];
    banks_.store(entry.banks);
    firstPosition_.store(entry.first);
    // At least one nozzle of the swathe stays in use.
    const int nozzles = geometry_.swatheNozzles;
    int disabled = headparms::Int("HeadsLayout.DisableNozzles.Bottom");
    // With 1000 nozzles, a setting of 1200 becomes 999 and a negative one 0. The geometry must
    // have at least one nozzle, since std::clamp needs an upper bound not below the lower.
    if (disabled > nozzles - 1 || disabled < 0) {
        const int clamped = std::clamp(disabled, 0, nozzles - 1);
        Log("Disabled bottom nozzles %d out of range, %d used", disabled, clamped);
        disabled = clamped;
    }
    activeNozzles_.store(nozzles - disabled);
    Log("Banks: %d Offset: %d", entry.banks, entry.first);
}

// Returns 1 only after a waveform was sent; 0 covers both nothing to do and failure.
int HeadLink::HEAD_DownloadWaveform(int row, int position, const std::string& inkName, int colorIndex,
                                    bool force) {
    if (row < 0 || row >= kRows || position < 0 || position >= kPositions) return 0;
    const int model = options_.model;
    // Handles the mirrored row first, before the checks below can return for this row. Its result
    // is dropped, so the return value speaks for the given row alone.
    if (model == model::kVq3 && headRows_.load() == kRows && row < 4)
        HEAD_DownloadWaveform(kRows - 1 - row, position, inkName, colorIndex, force);
    const HeadAddress a = AddressOf(row, position);
    if (!a.valid() || options_.noHeads || !host_.HeadPowerOn()) return 0;
    if (model == model::kVq3 && row % 2 == 1) return 0;
    const HeadLinkHost::RowInk ink = host_.InkOfRow(row);
    if (!ink.hasInk || colorIndex == 0) return 0;

    const bool second = UsesSecondInkText(model, row);
    // The colour index is part of the name, so the same ink under another index counts as new.
    const std::string name = inkName + "#" + std::to_string(colorIndex);
    {
        // The lock is released before the slow file read and transfer, which is why the slot is
        // looked up again afterwards.
        std::lock_guard lock(recordsMutex_);
        const HeadRecord& r = RecordSlot(row, position);
        if (!force && (second ? r.inkText2 : r.inkText) == name) return 0;
    }
    Log("Head %d,%d new wf code: '%s'", row, position, name.c_str());
    std::optional<std::vector<uint8_t>> data;
    const std::filesystem::path inks = kInksFolder;
    std::filesystem::path path = inks / (inkName + ".wf." + ink.colorName);
    const int pulses = headparms::Int("HeadsLayout.Fire6Pulses");
    // From specific to general: the file for this ink and colour, the ink's common file, then the
    // test folder. path keeps the last one tried for the log lines below.
    for (const std::filesystem::path& candidate :
         {path, inks / (inkName + ".wf"), inks / "WFtest" / (inkName + ".wf")}) {
        path = candidate;
        if ((data = LoadWaveform(path, pulses))) break;
    }
    if (!data || data->empty()) {
        Log("Cannot find file: '%s'", path.c_str());
        return 0;
    }
    if (ZRHC_SendWaveform(a.controller, a.head, *data) == 0) {
        Log("Head %d,%d download wf '%s' failed", row, position, path.c_str());
        return 0;
    }
    Log("Head %d,%d wf '%s' downloaded", row, position, path.c_str());
    int32_t serial = 0;
    {
        std::lock_guard lock(recordsMutex_);
        HeadRecord& r = RecordSlot(row, position);
        (second ? r.inkText2 : r.inkText) = name;
        serial = r.serial;
    }
    // Heads are matched by serial number, so a record with serial 0 updates no entry in the list.
    if (MachineData* const list = host_.InstalledHeads(); list && serial != 0)
        list->UpdateHeads([&](std::vector<HeadRecord>& heads) {
            for (HeadRecord& h : heads)
                if (h.serial == serial) (second ? h.inkText2 : h.inkText) = name;
        });
    return 1;
}
