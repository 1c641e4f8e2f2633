/*
 * Builds the list of selectable waveform names from two folders, and tests whether eight ink
 * channels form four matching pairs.
 */
#include "machine/services/waveforms.h"

#include <algorithm>

#include "frameworklib/system/files.h"

namespace {

constexpr size_t kNameLength = 31;

void AddWaveforms(std::vector<std::string>& names, const std::string& pattern) {
    for (const FileListEntry& file : ListFiles(pattern)) {
        // An empty file is no choice, and ".txt.wf" is looked for anywhere in the name, not just
        // at its end.
        if (file.size == 0 || file.name.find(".txt.wf") != std::string::npos) continue;
        // Both patterns end in "*.wf", so a name has at least these three characters to remove.
        const std::string stem = file.name.substr(0, file.name.size() - 3);  // without ".wf"
        names.push_back(stem.substr(0, kNameLength));
    }
}

}  // namespace

std::vector<std::string> ListWaveforms() {
    std::vector<std::string> names{kInkNotSet};
    // ListFiles leaves out folders and hidden names and gives each pattern's matches in name order.
    AddWaveforms(names, std::string(kInksFolder) + "/*.wf");
    AddWaveforms(names, std::string(kInksFolder) + "/WFtest/*.wf");
    return names;
}

bool IsDualCmykLayout(std::span<const InkChannelSetting> channels, int numberOfColors) {
    constexpr int kDualColours = 8;
    // The size test also protects channels.first below, which needs eight elements.
    if (numberOfColors != kDualColours || channels.size() < kDualColours) return false;
    for (const int colour : {1, 8, 11, 6}) {
        std::vector<const InkChannelSetting*> found;
        for (const InkChannelSetting& c : channels.first(kDualColours))
            if (c.colorIndex == colour) found.push_back(&c);
        // Four colours found twice each use up all eight channels, so no other colour can be among
        // them.
        if (found.size() != 2 || found[0]->ink != found[1]->ink) return false;
    }
    return true;
}
