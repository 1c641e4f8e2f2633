// Layout files: the per-skin overrides of a page's element positions, sizes and styles.
#include <charconv>
#include <limits>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_page.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"

namespace {

// Far beyond 2048 records of the longest names.
constexpr uint64_t kMaxLayoutFileSize = 1u << 20;
// A record is a name, x, y, w, h and the style tokens, which are joined by '|' without blanks so
// that they count as one field.
constexpr size_t kRecordFields = 6;

// Lines are split at '\n' only, so the '\r' of a CRLF ending is removed here together with the
// blanks. Text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A run of blanks or tabs counts as one separator. The fields are views into the line and are
// valid only as long as its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

template <class Int>
std::optional<Int> ParseNumber(std::string_view text) {
    Int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a", an empty text and a value outside Int, such as
    // 40000 for int16_t, all give nullopt.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Combines the values of the tokens between the bars. A token that matches no row adds nothing and
// does not make the record malformed.
int32_t StyleOf(std::string_view tokens) {
    uint32_t style = 0;
    for (size_t start = 0;;) {
        const size_t bar = tokens.find('|', start);
        const std::string_view token =
            tokens.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        for (const StyleToken& row : StyleTokens())
            if (token == row.name) {
                style |= row.value;
                break;
            }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return int32_t(style);
}

// One record line; nullopt with the reason when it is malformed.
std::optional<LayoutOverride> ParseRecord(std::string_view line, std::string_view& why) {
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != kRecordFields) {
        why = "not six fields";
        return std::nullopt;
    }
    // A name that is too long is refused rather than cut, since a shortened one could match
    // another element.
    if (fields[0].size() > ZRFwidget::kNameLength) {
        why = "name too long";
        return std::nullopt;
    }
    LayoutOverride o;
    o.name = std::string(fields[0]);
    // The pointers follow the order of the fields in the file, so numbers[i] belongs to fields[i +
    // 1].
    int16_t* numbers[4] = {&o.x, &o.y, &o.w, &o.h};
    for (size_t i = 0; i < 4; ++i) {
        const auto number = ParseNumber<int16_t>(fields[i + 1]);
        if (!number) {
            why = "bad number";
            return std::nullopt;
        }
        *numbers[i] = *number;
    }
    o.style = StyleOf(fields[5]);
    return o;
}

}  // namespace

// The mask tells which bits a token speaks for: the whole group for fonts and alignments, its own
// value for a flag. Only FormatLayout uses it, and the order of the rows is the order in which
// tokens are written.
const std::vector<StyleToken>& StyleTokens() {
    static const std::vector<StyleToken> tokens = {
        {"UI_FONT_DEFAULT", UI_FONT_DEFAULT, kStyleFontMask},
        {"UI_FONT_TINY", UI_FONT_TINY, kStyleFontMask},
        {"UI_FONT_SMALL", UI_FONT_SMALL, kStyleFontMask},
        {"UI_FONT_MEDIUM", UI_FONT_MEDIUM, kStyleFontMask},
        {"UI_FONT_BIG", UI_FONT_BIG, kStyleFontMask},
        {"UI_FONT_HUGE", UI_FONT_HUGE, kStyleFontMask},
        {"UI_FONT_BOOT", UI_FONT_BOOT, kStyleFontMask},
        {"UI_FONT_NONE", UI_FONT_NONE, kStyleFontMask},
        {"UI_BOTTOMLEFT", UI_BOTTOMLEFT, kStyleAlignMask},
        {"UI_BOTTOMCENTER", UI_BOTTOMCENTER, kStyleAlignMask},
        {"UI_BOTTOMRIGHT", UI_BOTTOMRIGHT, kStyleAlignMask},
        {"UI_LEFT", UI_LEFT, kStyleAlignMask},
        {"UI_CENTER", UI_CENTER, kStyleAlignMask},
        {"UI_RIGHT", UI_RIGHT, kStyleAlignMask},
        {"UI_TOPLEFT", UI_TOPLEFT, kStyleAlignMask},
        {"UI_TOPCENTER", UI_TOPCENTER, kStyleAlignMask},
        {"UI_TOPRIGHT", UI_TOPRIGHT, kStyleAlignMask},
        {"UI_LEFT_ELLIPSIS", UI_LEFT_ELLIPSIS, kStyleAlignMask},
        {"UI_LEFT_FIT", UI_LEFT_FIT, kStyleAlignMask},
        {"UI_ALTERNATE_SKIN", UI_ALTERNATE_SKIN, UI_ALTERNATE_SKIN},
        {"UI_SMALL", UI_SMALL, UI_SMALL},
        {"UI_SHADOW", UI_SHADOW, UI_SHADOW},
        {"UI_FILLED", UI_FILLED, UI_FILLED},
        {"UI_BLINK", UI_BLINK, UI_BLINK},
        {"UI_ICON_LEFT", UI_ICON_LEFT, UI_ICON_LEFT},
        {"UI_ICON_RIGHT", UI_ICON_RIGHT, UI_ICON_RIGHT},
        {"UI_LED_ROUND", UI_LED_ROUND, UI_LED_ROUND},
    };
    return tokens;
}

// Writes the form ParseLayout reads: the record count on the first line, then one record on each
// line.
std::string FormatLayout(const std::vector<LayoutOverride>& overrides) {
    std::string text = std::to_string(overrides.size()) + "\r\n";
    for (const LayoutOverride& o : overrides) {
        text += o.name + " " + std::to_string(o.x) + " " + std::to_string(o.y) + " " + std::to_string(o.w) +
                " " + std::to_string(o.h);
        // The first token follows a blank and starts the sixth field; the later ones follow a bar
        // and stay inside it.
        char separator = ' ';
        for (const StyleToken& row : StyleTokens())
            if ((uint32_t(o.style) & row.mask) == row.value) {
                text += separator;
                text += row.name;
                separator = '|';
            }
        text += "\r\n";
    }
    return text;
}

// Returns false only when the first line holds no number; bad records are reported through
// skipped, which may be empty, and reading goes on. The old content of out is dropped in either
// case.
bool ParseLayout(std::string_view text, std::vector<LayoutOverride>& out,
                 const std::function<void(int line, std::string_view why)>& skipped) {
    out.clear();
    size_t at = 0;
    auto nextLine = [&](std::string_view& line) {
        if (at >= text.size()) return false;
        // Without a final '\n' the last line ends at the end of the text; at then lies beyond it
        // and the next call returns false.
        const size_t end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line)) return false;
    const auto announced = ParseNumber<int64_t>(Trim(line));
    if (!announced) return false;
    // A negative count is taken as zero, which gives a valid layout without records.
    int64_t count = std::max<int64_t>(*announced, 0);
    if (count > kMaxLayoutRecords) {
        if (skipped) skipped(1, "more records than a layout holds");
        count = kMaxLayoutRecords;
    }
    for (int number = 2; int64_t(out.size()) < count && nextLine(line); ++number) {
        if (Trim(line).empty()) continue;
        std::string_view why;
        if (auto record = ParseRecord(line, why))
            out.push_back(std::move(*record));
        else if (skipped)
            skipped(number, why);
    }
    return true;
}

void ZRFpage::LoadLayout(ZRFpage* page) {
    if (!page) return;
    const std::string path = page->LayoutPath();
    const os::WholeFile file = os::readWholeFile(path, kMaxLayoutFileSize);
    // A page without a layout file is a normal case: nothing is logged and overrides_ stays as it
    // is, as it does when the file cannot be read.
    if (file.status == os::FileRead::kMissing) return;
    if (file.status == os::FileRead::kUnreadable) {
        LogPrintf(GetLog(), 0, "Layout %s not read: %s", path.c_str(), file.error.message().c_str());
        return;
    }
    auto skipped = [&path](int line, std::string_view why) {
        // The reason is a string_view, which need not end in a null character, so its length is
        // passed along.
        LogPrintf(GetLog(), 0, "Layout %s line %d skipped: %.*s", path.c_str(), line, int(why.size()),
                  why.data());
    };
    if (!ParseLayout(file.content, page->overrides_, skipped))
        LogPrintf(GetLog(), 0, "Layout %s has no record count", path.c_str());
}

bool ZRFpage::SaveLayout() {
    const std::filesystem::path path = LayoutPath();
    // The folder is not created here; without it nothing is written and the caller gets false with
    // no log entry.
    if (!std::filesystem::is_directory(path.parent_path())) return false;
    const std::error_code error = os::replaceFileAtomically(path, FormatLayout(overrides_));
    if (error) LogPrintf(GetLog(), 0, "Layout %s not written: %s", path.c_str(), error.message().c_str());
    return !error;
}
