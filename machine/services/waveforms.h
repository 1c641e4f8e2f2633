#pragma once
// The waveform files in "Inks" as the option list of the inks, and the dual-CMYK layout of the inks.
#include <span>
#include <string>
#include <vector>

inline constexpr const char* kInkNotSet = "Not set";
// The folder of the waveform files, in the working folder: the ink list, the heads' downloads and the
// installation from a removable drive meet there.
inline constexpr const char* kInksFolder = "Inks";

// "Not set", then the names (without extension) of "Inks/*.wf" in name order, then those of
// "Inks/WFtest/*.wf"; hidden files, folders, empty files and names holding ".txt.wf" are left out.
// Names are cut to 31 characters.
std::vector<std::string> ListWaveforms();

struct InkChannelSetting {
    std::string ink;     // waveform name
    int colorIndex = 0;  // 1 Black, 6 Yellow, 8 Cyan, 11 Magenta
};

// Eight colours holding Black, Cyan, Magenta and Yellow exactly twice each, with the same ink name on
// both channels of a colour.
bool IsDualCmykLayout(std::span<const InkChannelSetting> channels, int numberOfColors);
