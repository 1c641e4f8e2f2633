/*
 * Brings ink names from older data to their present spelling. RenamedInk looks a whole name up in
 * a fixed table. NormaliseHeadInkText applies it to the part before '#', gives a bracketed name
 * without '#' a code from its trailing digits, and then shifts the '#' until the code behind it is
 * short enough. No state is kept between calls.
 */
#include "machine/data/ink_names.h"

#include <cctype>
#include <utility>

namespace {

// No new name is itself an old name in this table, so renaming an ink a second time changes
// nothing.
constexpr std::pair<std::string_view, std::string_view> kInkRenameTable[] = {
    {"Dupont A2500", "[A] Dupont A2500"},
    {"Huntsman XKS", "[R] Huntsman Novacron XKS"},
    {"Huntsman RAC", "[A] Huntsman Lanaset XKS"},
    {"Hunstman RAC", "[A] Huntsman Lanaset XKS"},
    {"Huntsman D", "[D] Huntsman Terasil XKS"},
    {"KC Default", "[G] Kyocera Default"},
    {"ZR Universal", "[U] ZR Universal"},
    {"NK Acid", "[A] Nippon Kayaku"},
    {"NK Reactive", "[R] Nippon Kayaku"},
    {"Stork Nebula R", "[R] Stork Nebula"},
    {"Jaysynth R", "[R] Jaysynth DiGiTEX-R"},
    {"[S] Nippon Kayaku", "[S] Nippon Kayaku QA"},
    {"[S] Nippon Kayaku 300dpi", "[S] Nippon Kayaku EK"},
};

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// "[..]name123" without '#': the trailing digits, read as a number, go behind a '#'.
std::string CodeFromTrailingDigits(std::string text) {
    size_t start = text.size();
    while (start > 0 && IsDigit(text[start - 1])) --start;
    if (start == text.size()) return text;
    unsigned long long code = 0;
    for (size_t i = start; i < text.size() && code < 1'000'000'000; ++i) code = code * 10 + (text[i] - '0');
    // Going through a number drops leading zeros: "[A] X007" becomes "[A] X#7".
    return text.substr(0, start) + "#" + std::to_string(code);
}

}  // namespace

std::optional<std::string> RenamedInk(std::string_view oldName) {
    for (const auto& [from, to] : kInkRenameTable)
        if (oldName == from) return std::string(to);
    return std::nullopt;
}

std::string NormaliseHeadInkText(std::string_view text, bool renameInk) {
    std::string result(text);
    const size_t hash = result.find('#');
    if (renameInk) {
        const std::string_view name = text.substr(0, hash);
        if (const auto renamed = RenamedInk(name))
            result =
                *renamed + "#" + (hash == std::string_view::npos ? "" : std::string(text.substr(hash + 1)));
    }
    if (!result.empty() && result.front() == '[' && result.find('#') == std::string::npos)
        result = CodeFromTrailingDigits(result);
    // Each swap puts one code character in front of the '#': "X#1234" becomes "X1#234", then
    // "X12#34", and stops there; "X#05" becomes "X0#5".
    for (size_t at = result.find('#'); at != std::string::npos; ++at) {
        const size_t codeLength = result.size() - at - 1;
        if (codeLength < 2 || (codeLength == 2 && result[at + 1] != '0')) break;
        std::swap(result[at], result[at + 1]);
    }
    return result;
}
