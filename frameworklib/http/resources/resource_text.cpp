/*
 * Escapes text for web pages and cuts lines into fields. The splitter keeps a view of the unread
 * rest, which each call shortens, so the line's text must outlive the splitter and its fields.
 */
#include "frameworklib/http/resources/resource_text.h"

#include <cstdio>

#include "frameworklib/app/zrf_app.h"

namespace web {

std::string Html(std::string_view text) {
    return EscapeMarkup(text, ApostropheEntity::Numeric, false);
}

std::string JsString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast, a negative char would be widened and print as more than two hex
        // digits.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == ' ' || c == '_' || c == '-' || c == '.' || c == ':';
        if (plain) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string_view FieldSplitter::Next(char delimiter) {
    while (!rest_.empty() && rest_.front() == delimiter) rest_.remove_prefix(1);
    const size_t end = std::min(rest_.find(delimiter), rest_.size());
    const std::string_view field = rest_.substr(0, end);
    // Steps over the delimiter too, if there is one: "a,b" gives "a" and leaves "b".
    rest_.remove_prefix(end < rest_.size() ? end + 1 : end);
    return field;
}

std::string_view FieldSplitter::Rest() {
    const size_t end = std::min(rest_.find_first_of("\r\n"), rest_.size());
    const std::string_view field = rest_.substr(0, end);
    rest_ = {};
    return field;
}

std::string ModuleName() {
    return ZRFapp::Instance ? ZRFapp::Instance->exeName : std::string();
}

}  // namespace web
