#include "pages/kit/ink_drops.h"

#include <array>
#include <iterator>

namespace kit {

namespace {

// The ink colours by colour index, from 1.
constexpr const char* kInkColours[] = {
    "#FF404040", "#FFA0A0A0", "#FFFF0000", "#FFFF8000", "#FFFFC000", "#FFF5E31D", "#FF04e904", "#FF00e6e6",
    "#FF0000FF", "#FFab29f6", "#FFd718d7", "#FFFFFFFF", "#6040FFF0", "#FFC0C0C0", "#FFFF8080", "#FFFFC0A0",
    "#FFFFFFA0", "#FFA0FFA0", "#FFA0DFFF", "#FFA0A0FF", "#FFA0A0FF", "#FFFFA0FF", "#FFFF00FF", "#FFFFFF00"};
constexpr int kColourCount = static_cast<int>(std::size(kInkColours));

}  // namespace

const char* InkTint(int colour) {
    return colour >= 1 && colour <= kColourCount ? kInkColours[colour - 1] : nullptr;
}

const char* InkDropBitmap(int colour) {
    static const std::array<std::string, kColourCount> names = [] {
        std::array<std::string, kColourCount> all;
        for (int i = 0; i < kColourCount; ++i)
            all[static_cast<size_t>(i)] = std::string("Icon_InkDrop") + kInkColours[i];
        return all;
    }();
    return names[static_cast<size_t>(InkTint(colour) != nullptr ? colour - 1 : 0)].c_str();
}

std::string InkDropPicture(int colour) {
    return InkDropBitmap(colour);
}

}  // namespace kit
