#pragma once
// The ink drop pictures: the skin's drop tinted in the colour of each ink. The status bar shows one per
// ink slot; the main panel's ink status icons and the ink supply page build on them.
#include <string>

namespace kit {

// The tint of a colour index (1 to 24) as "#AARRGGBB"; null outside that range.
const char* InkTint(int colour);

// The drop of a colour index (1 to 24); the first colour's for an index out of range.
std::string InkDropPicture(int colour);

}  // namespace kit
