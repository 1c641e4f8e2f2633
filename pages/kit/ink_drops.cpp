/*
 * Builds the drop pictures' names from a size and the tint that views::InkTint gives, null meaning
 * no such colour.
 */
#include "pages/kit/ink_drops.h"

#include <array>

#include "printer/views/ink_colours.h"

namespace kit {

std::string InkDropImage(int colourIndex, std::string_view size) {
    const char* tint = views::InkTint(colourIndex);
    return tint != nullptr ? "Icon_InkDrop" + std::string(size) + tint : "";
}

const char* InkDropBitmap(int colour) {
    // Filled once and never changed, which keeps the returned pointers valid. Colour 24 is entry
    // 23.
    static const std::array<std::string, kInkColours> names = [] {
        std::array<std::string, kInkColours> all;
        for (int i = 1; i <= kInkColours; ++i) all[static_cast<size_t>(i - 1)] = InkDropImage(i, "");
        return all;
    }();
    return names[static_cast<size_t>(views::InkTint(colour) != nullptr ? colour - 1 : 0)].c_str();
}

std::string InkDropPicture(int colour) {
    return InkDropBitmap(colour);
}

}  // namespace kit
