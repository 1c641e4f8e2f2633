// The text forms of a parameter: SetText (keyboard, file lines, web commands, peers), the display and
// raw forms of Format, the keyboard's character filter and the JSON description.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corelib/text.h"
#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/parm_text.h"
#include "frameworklib/parms/zrf_parm.h"

using parmtext::TruncToInt32;

namespace {

constexpr const char* kNumericChars = "0123456789+-.";

bool isNumericChar(char c) {
    return c != '\0' && std::strchr(kNumericChars, c) != nullptr;
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character at `c`: 2 to 4 for a complete multi-byte sequence, else 1 (ASCII, or a
// byte that begins no complete sequence and is then taken as a character of its own).
int characterLength(const char* c) {
    const auto lead = static_cast<unsigned char>(*c);
    int length = 1;
    if (lead >= 0xC0 && lead < 0xE0)
        length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    for (int i = 1; i < length; ++i)
        if (!isContinuation(c[i])) return 1;
    return length;
}

// Whether the refused characters hold the character of `length` bytes at `c` as a whole character:
// a refused "\xC2\xA3" (pound sign) refuses that character and leaves "\xC3\xA3" alone.
bool inSetAsCharacter(const char* set, const char* c, int length) {
    for (const char* s = set; s && *s; s += characterLength(s)) {
        if (std::strncmp(s, c, static_cast<size_t>(length)) == 0 && characterLength(s) == length) return true;
    }
    return false;
}

// Whether an entry refuses the character of `length` bytes at `c`: a numeric entry takes only the
// numeric characters, any entry refuses the characters of its refused list.
bool refusedCharacter(bool numeric, const char* rejected, const char* c, int length) {
    if (numeric && (length > 1 || !isNumericChar(*c))) return true;
    return inSetAsCharacter(rejected, c, length);
}

int optionCount(const char* const* options) {
    int n = 0;
    while (options && options[n]) ++n;
    return n;
}

// The largest value an unsigned storage type holds.
uint32_t UnsignedLimit(int type) {
    switch (type) {
        case ZRFparm::kUInt8:
            return UINT8_MAX;
        case ZRFparm::kUInt16:
            return UINT16_MAX;
        default:
            return UINT32_MAX;
    }
}

// Line ends never enter a text: a value is one line of its group file.
bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The formats are checked by IsNumberFormat / IsTextFormat first.
void printNumber(char (&out)[ZRFparm::kTextSize], const char* format, double v) {
    std::snprintf(out, sizeof out, format, v);
}
void printText(char (&out)[ZRFparm::kTextSize], const char* format, const char* text) {
    std::snprintf(out, sizeof out, format, text);
}
#pragma GCC diagnostic pop

}  // namespace

// ---- SetText --------------------------------------------------------------------------------------

bool ZRFparm::SetText(const char* input, bool notifyPeers) {
    const auto definition = LockDefinition();
    if (!input) input = "";
    const double previousValue = Value();
    char previousText[kTextSize];
    std::memcpy(previousText, text, kTextSize);

    if (options && SetTextChoice(input, notifyPeers)) {
        NoteEditResult(true);
        return true;
    }
    bool valid;
    switch (type) {
        case kText:
            valid = SetTextPlain(input);
            break;
        case kAddress:
            valid = SetTextAddress(input);
            break;
        case kTime:
        case kDate:
            valid = SetTextTimeOrDate(input);
            break;
        default:
            valid = SetTextNumber(input);
            break;
    }
    NoteEditResult(valid);
    if (!valid) {
        // A refused value does not take effect, except on the keyboard, which shows what was typed.
        if (!Editing()) {
            SetValueField(previousValue);
            StoreText(previousText);
        }
        return false;
    }
    // Times and dates are neither bound nor notified.
    if (type == kTime || type == kDate) return true;
    UpdateBoundVar();
    NotifyChanged(notifyPeers);
    return true;
}

bool ZRFparm::SetTextChoice(const char* input, bool notifyPeers) {
    StoreText("");
    SetValueField(-1);
    for (int i = 0; options[i]; ++i) {
        if (std::strcmp(options[i], input) != 0) continue;
        StoreText(input);
        SetValueField(i);
        UpdateBoundVar();
        NotifyChanged(notifyPeers);
        return true;
    }
    return false;
}

bool ZRFparm::SetTextPlain(const char* input) {
    StoreFiltered(input, rejected != nullptr);
    return true;
}

bool ZRFparm::SetTextAddress(const char* input) {
    StoreFiltered(input, false);
    return parmtext::IsDottedAddress(text);
}

void ZRFparm::StoreFiltered(const char* input, bool filter) {
    // A plain text may be held to fewer bytes than the buffer (a shorter bound buffer); the cut never
    // splits a character.
    const int limit =
        type == kText && maxEntryLength > 0 ? std::min(maxEntryLength, kMaxTextLength) : kMaxTextLength;
    char out[kTextSize];
    int n = 0;
    for (const char* c = input; *c;) {
        const int length = characterLength(c);
        if (!isLineEnd(*c) && !(filter && refusedCharacter(numericEntry != 0, rejected, c, length))) {
            if (n + length > limit) break;
            std::memcpy(out + n, c, static_cast<size_t>(length));
            n += length;
        }
        c += length;
    }
    out[n] = '\0';
    StoreText(out);
}

bool ZRFparm::SetTextTimeOrDate(const char* input) {
    char digits[7] = "000000";
    std::memcpy(digits, input, strnlen(input, 6));
    StoreText(digits);
    SetValueField(0);
    const auto [a, b, c] = parmtext::ReadTriple(digits);
    if (type == kTime) {
        if (a > 23 || b > 59 || c > 59) return false;
        SetValueField(a * 3600 + b * 60 + c);
        return true;
    }
    // Date: day, month, year of 2000 + year; all zero means no date.
    if (a == 0 && b == 0 && c == 0) return true;
    if (c < 8 || b < 1 || b > 12 || a < 1 || a > parmtext::DaysInMonth(b)) return false;
    std::tm tm{};
    tm.tm_mday = a;
    tm.tm_mon = b - 1;
    tm.tm_year = 100 + c;
    tm.tm_isdst = 0;  // local midnight taken as standard time
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    SetValueField(static_cast<double>(t));
    return true;
}

bool ZRFparm::SetTextNumber(const char* input) {
    double number = 0;
    sign = 0;
    if (std::strcmp(input, "off") == 0) {
        number = 0;
    } else if (std::strcmp(input, "on") == 0) {
        number = 1;
    } else if (const auto read = parmtext::ReadNumber(input)) {
        number = *read;
    } else {
        sign = input[0] == '-' ? -1 : input[0] == '+' ? 1 : 0;
    }
    if (!std::isfinite(number)) return false;
    const double v = number - offset;
    SetValueField(v);
    return min == max || (v >= min && v <= max);
}

bool ZRFparm::IsCharRejected(int ch) const {
    const auto definition = LockDefinition();
    if (ch <= 0 || ch > 0x10FFFF) return numericEntry != 0;
    const wchar_t wide = static_cast<wchar_t>(ch);
    const std::string c = zr::text::wide_to_utf8(&wide, 1);
    return refusedCharacter(numericEntry != 0, rejected, c.c_str(), static_cast<int>(c.size()));
}

// ---- Format ---------------------------------------------------------------------------------------

const char* ZRFparm::Format(bool display) {
    FormatInto(formatted, display);
    return formatted;
}

void ZRFparm::FormatInto(char (&out)[kTextSize], bool display) {
    const auto definition = LockDefinition();
    if (!IsText()) TakeBoundVarChange();  // a change made directly to the bound variable shows
    char copy[kTextSize];
    {
        std::lock_guard lock(ParmRegistry::instance().textMutex);
        std::memcpy(copy, text, kTextSize);
    }
    FormatFrom(out, display, Value(), copy);
}

void ZRFparm::FormatValue(double v, char (&out)[kTextSize]) const {
    const auto definition = LockDefinition();
    FormatFrom(out, true, v, "");
}

void ZRFparm::FormatForFile(char (&out)[kTextSize]) const {
    const auto definition = LockDefinition();
    double v;
    char copy[kTextSize];
    {
        std::lock_guard lock(ParmRegistry::instance().textMutex);
        if (Editing()) {
            v = savedValue;
            std::memcpy(copy, IsText() ? savedText : text, kTextSize);
        } else {
            v = bound && !IsText() ? BoundValue() : Value();
            std::memcpy(copy, text, kTextSize);
            if (bound && IsText()) {
                const size_t n = strnlen(static_cast<const char*>(bound), kMaxTextLength);
                std::memcpy(copy, bound, n);
                copy[n] = '\0';
            }
        }
    }
    FormatFrom(out, false, v, copy);
}

void ZRFparm::FormatFrom(char (&out)[kTextSize], bool display, double v, const char* textValue) const {
    switch (type) {
        case kText:
            printText(out, parmtext::IsTextFormat(format) ? format : "%s", textValue);
            return;
        case kAddress:
            std::snprintf(out, sizeof out, "%s", textValue);
            return;
        case kTime:
        case kDate: {
            const parmtext::Triple t = parmtext::ReadTriple(textValue);
            std::snprintf(out, sizeof out, type == kTime ? "%02d:%02d:%02d" : "%02d/%02d/%02d", t.first,
                          t.second, t.third);
            return;
        }
        default:
            break;
    }
    if (!display) {
        if (type == kFloat || type == kDouble)
            std::snprintf(out, sizeof out, "%lf", v + offset);
        else  // 64-bit, so that an unsigned 32-bit value above 2^31 comes back as itself
            std::snprintf(out, sizeof out, "%lld",
                          static_cast<long long>(parmtext::TruncToInt64(v + offset)));
        return;
    }
    if (options) {
        // A value that is no option's index shows as the number.
        const int index = TruncToInt32(v);
        if (index >= 0 && index < optionCount(options))
            std::snprintf(out, sizeof out, "%s", options[index]);
        else
            std::snprintf(out, sizeof out, "%d", index);
        return;
    }
    if (sign != 0) {
        std::snprintf(out, sizeof out, "%s", sign < 0 ? "-0" : "+0");
        return;
    }
    printNumber(out, parmtext::IsNumberFormat(format) ? format : "%g", v + offset);
}

// ---- ToJson ---------------------------------------------------------------------------------------

std::string ZRFparm::ToJson() {
    const auto definition = LockDefinition();
    using parmtext::JsonEscape;
    const std::string_view fullName(name);
    const std::string_view groupName = fullName.substr(0, fullName.find('.'));
    const bool hasRange = min != max && !options;
    const double shown = Value() + offset;
    const char* kind = options ? "enum" : "int";

    std::vector<std::string> members;
    members.push_back(fmt::format("\"group\": \"{}\"", JsonEscape(groupName)));
    members.push_back(fmt::format("\"id\": \"{}\"", JsonEscape(fullName)));
    switch (type) {
        case kUInt8:
        case kUInt16:
        case kUInt32:
            members.push_back(
                fmt::format("\"value\": {}", static_cast<uint32_t>(parmtext::TruncToInt64(shown))));
            members.push_back(fmt::format("\"type\": \"{}\"", kind));
            if (!options)
                members.push_back(fmt::format(
                    "\"min\": {}", static_cast<uint32_t>(parmtext::TruncToInt64(std::fmax(min, 0)))));
            // Without limits of its own, an unsigned value keeps to its storage's range.
            if (hasRange)
                members.push_back(
                    fmt::format("\"max\": {}", static_cast<uint32_t>(parmtext::TruncToInt64(max))));
            else if (!options)
                members.push_back(fmt::format("\"max\": {}", UnsignedLimit(type)));
            members.push_back(
                fmt::format("\"default\": {}", static_cast<uint32_t>(parmtext::TruncToInt64(defaultValue))));
            break;
        case kInt8:
        case kInt16:
        case kInt32:
            members.push_back(fmt::format("\"value\": {}", TruncToInt32(shown)));
            members.push_back(fmt::format("\"type\": \"{}\"", kind));
            if (hasRange) {
                members.push_back(fmt::format("\"min\": {}", TruncToInt32(min)));
                members.push_back(fmt::format("\"max\": {}", TruncToInt32(max)));
            }
            members.push_back(fmt::format("\"default\": {}", TruncToInt32(defaultValue)));
            break;
        case kFloat:
        case kDouble:
            members.push_back(fmt::format("\"value\": {:f}", shown));
            members.push_back("\"type\": \"real\"");
            if (hasRange) {
                members.push_back(fmt::format("\"min\": {:f}", min));
                members.push_back(fmt::format("\"max\": {:f}", max));
            }
            members.push_back(fmt::format("\"default\": {:f}", defaultValue));
            break;
        default: {
            char raw[kTextSize];
            FormatInto(raw, false);
            members.push_back(fmt::format("\"value\": \"{}\"", JsonEscape(raw)));
            members.push_back("\"type\": \"string\"");
            members.push_back(fmt::format("\"default\": \"{}\"", JsonEscape(defaultText)));
            break;
        }
    }

    std::string json = "{\r\n";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) json += ",\r\n";
        json += members[i];
    }
    if (options) {
        json += ",\r\n\"options\": [";
        for (int i = 0; options[i]; ++i) {
            if (i) json += ",";
            std::string option(options[i]);
            std::erase_if(option, [](char c) { return c == '<' || c == '>'; });
            json.append("\"").append(JsonEscape(option)).append("\"");
        }
        json += "]\r\n";
    }
    json += "\r\n}";
    return json;
}
