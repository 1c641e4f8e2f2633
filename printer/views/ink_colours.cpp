/*
 * Looks up the name, web colour and drop tint of an ink colour in tables that share one numbering.
 * The public functions pass their index through Index first, so one outside the tables reads entry
 * 0.
 */
#include "printer/views/ink_colours.h"

#include <array>
#include <string>
#include <string_view>

#include "machine/parms/option_lists.h"

namespace views {

namespace {

static_assert(std::size(optionlists::kInkColours) == kInkColours + 1, "the option list ends with null");

// The option texts are translation keys: "<Black>" names the colour "Black".
constexpr std::string_view Plain(std::string_view key) {
    // "<Black>" has 7 characters, so substr(1, 5) leaves "Black"; a key without both brackets
    // stays whole.
    return key.starts_with('<') && key.ends_with('>') ? key.substr(1, key.size() - 2) : key;
}

// Fewer texts than kInkColours would still compile and leave null at the end, so a new colour
// needs its entry here and in kTints.
constexpr std::array<const char*, kInkColours> kCodes = {
    "",        "#404040", "#808080", "#ff0000", "#ff8000", "#ffc000", "#ffff00", "#00a000", "#00ffff",
    "#0000ff", "#8000ff", "#ff00ff", "#f8f8f8", "#e0e0e0", "#c0c0c0", "#ff8080", "#ffc080", "#ffff80",
    "#80ff80", "#80ffff", "#8080ff", "#c080ff", "#ff80ff", "#e0218a", "#FFFF00"};

constexpr std::array<const char*, kInkColours> kTints = {
    nullptr,     "#FF404040", "#FFA0A0A0", "#FFFF0000", "#FFFF8000", "#FFFFC000", "#FFF5E31D",
    "#FF04e904", "#FF00e6e6", "#FF0000FF", "#FFab29f6", "#FFd718d7", "#FFFFFFFF", "#6040FFF0",
    "#FFC0C0C0", "#FFFF8080", "#FFFFC0A0", "#FFFFFFA0", "#FFA0FFA0", "#FFA0DFFF", "#FFA0A0FF",
    "#FFA0A0FF", "#FFFFA0FF", "#FFFF00FF", "#FFFFFF00"};

// 24 stays 24, while 25 and -1 both give 0.
size_t Index(int index) {
    return index >= 0 && index < kInkColours ? static_cast<size_t>(index) : 0;
}

}  // namespace

std::string InkColourName(int index) {
    return std::string(Plain(optionlists::kInkColours[Index(index)]));
}

const char* InkColourCode(int index) {
    return kCodes[Index(index)];
}

const char* InkTint(int index) {
    return kTints[Index(index)];
}

}  // namespace views
