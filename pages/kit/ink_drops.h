#pragma once
// The ink drop pictures: the skin's drop tinted in the colour of each ink. The status bar shows one per
// ink slot; the main panel's ink status icons, the ink supply page and the ink set build on them.
#include <string>

namespace kit {

// The tint of a colour index (1 to 24) as "#AARRGGBB"; null outside that range.
const char* InkTint(int colour);

// The drop of a colour index (1 to 24); the first colour's for an index out of range.
std::string InkDropPicture(int colour);
// The same as text that lives as long as the program, for a page element's bitmap.
const char* InkDropBitmap(int colour);

}  // namespace kit
