#pragma once
// Ink names that changed over time: the renaming table shared by the data files and the waveform scan.
#include <optional>
#include <string>
#include <string_view>

// The new name of an ink that the table renames (compared whole, in the table's order), or none.
std::optional<std::string> RenamedInk(std::string_view oldName);

// A head's ink text ("name#code") as stored nowadays: an old ink name renamed (only with
// `renameInk`), the code of a bracketed name without '#' taken from its trailing digits, and a code of
// at most two characters that does not begin with '0' (the characters in front go to the name).
std::string NormaliseHeadInkText(std::string_view text, bool renameInk);
