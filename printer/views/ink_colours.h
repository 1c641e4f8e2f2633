#pragma once
// The ink colours by their colour index (0 "Unused", 1 "Black" … 24 "Flavine"): their plain names, the
// colours the web documents show them in, and the tints of the panel's ink drops.
#include <string>

namespace views {

// The colour indexes 0 … kInkColours − 1.
inline constexpr int kInkColours = 25;

// The plain name of a colour index ("Black"); an index outside the table reads "Unused".
std::string InkColourName(int index);
// The colour a web document shows for a colour index ("#rrggbb"); "" for "Unused" and outside the table.
const char* InkColourCode(int index);
// The tint of a panel's ink drop for colour index 1 … 24 ("#AARRGGBB"); null for 0 and outside.
const char* InkTint(int index);

}  // namespace views
