#include "pages/kit/ink_drops.h"

#include <array>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/parms/machine_parameters.h"

namespace kit {

namespace {

// The tints of the colour indexes 1 … 24.
constexpr std::array<const char*, kInkColours> kTints = {
    "#FF404040", "#FFA0A0A0", "#FFFF0000", "#FFFF8000", "#FFFFC000", "#FFF5E31D", "#FF04e904", "#FF00e6e6",
    "#FF0000FF", "#FFab29f6", "#FFd718d7", "#FFFFFFFF", "#6040FFF0", "#FFC0C0C0", "#FFFF8080", "#FFFFC0A0",
    "#FFFFFFA0", "#FFA0FFA0", "#FFA0DFFF", "#FFA0A0FF", "#FFA0A0FF", "#FFFFA0FF", "#FFFF00FF", "#FFFFFF00",
};

constexpr int kChannels = 8;

}  // namespace

const char* InkTint(int colour) {
    return colour >= 1 && colour <= kInkColours ? kTints[static_cast<size_t>(colour - 1)] : nullptr;
}

std::string InkDropImage(int colourIndex, std::string_view size) {
    const char* tint = InkTint(colourIndex);
    return tint != nullptr ? "Icon_InkDrop" + std::string(size) + tint : "";
}

const char* InkDropBitmap(int colour) {
    static const std::array<std::string, kInkColours> names = [] {
        std::array<std::string, kInkColours> all;
        for (int i = 1; i <= kInkColours; ++i) all[static_cast<size_t>(i - 1)] = InkDropImage(i, "");
        return all;
    }();
    return names[static_cast<size_t>(InkTint(colour) != nullptr ? colour - 1 : 0)].c_str();
}

std::string InkDropPicture(int colour) {
    return InkDropBitmap(colour);
}

int ChannelColourIndex(int channel) {
    if (channel < 0 || channel >= kChannels) return 0;
    return static_cast<int>(ZRFparm::ById(parm::kColourIndex + channel).Value());
}

}  // namespace kit
