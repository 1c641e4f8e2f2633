#pragma once
// The ink drop pictures: the skin's white drop ("Icon_InkDrop") tinted in the colour of an ink colour
// index and fitted into a size, such as "Icon_InkDrop[20,28]#FFFF0000". The status bar shows one per ink
// slot; the main panel's ink status icons, the ink supply page and the cleaning, alignment and test prints
// pages build on them.
#include <string>
#include <string_view>

namespace kit {

inline constexpr int kInkColours = 24;  // colour indexes 1 … 24
inline constexpr std::string_view kSmallDrop = "[20,28]";
inline constexpr std::string_view kLargeDrop = "[40,35]";

// The picture of colour index 1 … 24 in a size ("" for the picture's own); "" for index 0 or one beyond
// the colours, which shows no picture.
std::string InkDropImage(int colourIndex, std::string_view size);

// The drop of a colour index (1 to 24) in its own size; the first colour's for an index out of range.
std::string InkDropPicture(int colour);
// The same as text that lives as long as the program, for a page element's bitmap.
const char* InkDropBitmap(int colour);

}  // namespace kit
