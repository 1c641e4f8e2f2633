#include "frameworklib/http/http_request.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frameworklib/http/http_codecs.h"
#include "frameworklib/log/zrf_log.h"

namespace {

constexpr const char* kContentLength = "Content-Length:";
constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded";
constexpr const char* kBoundary = "boundary=";
constexpr const char* kBasic = "Authorization: Basic ";

// The text of `line` after its first whitespace-separated word (as "%*s" skips it).
const char* AfterFirstWord(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    while (*line && *line != ' ' && *line != '\t') ++line;
    return line;
}

// The n-th (from 0) space-separated word of `line`.
std::string_view Word(std::string_view line, int n) {
    size_t at = 0;
    for (int k = 0;; ++k) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return {};
        const size_t end = std::min(line.find(' ', at), line.size());
        if (k == n) return line.substr(at, end - at);
        at = end;
    }
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
    }
    return false;
}

// The position after the line that begins at `at` (after its LF); npos when no LF follows.
size_t LineEnd(std::string_view data, size_t at) {
    const size_t lf = data.find('\n', at);
    return lf == std::string_view::npos ? lf : lf + 1;
}

// True when a boundary that ends at `after` is one: "--" follows (the closing delimiter) or the end of
// its line, spaces and tabs allowed before it.
bool BoundaryEndsAt(std::string_view data, size_t after) {
    const std::string_view rest = data.substr(after);
    if (rest.starts_with("--")) return true;
    const size_t text = rest.find_first_not_of(" \t");
    return text != std::string_view::npos && (rest[text] == '\n' || rest.substr(text).starts_with("\r\n"));
}

// True when a delimiter (CR LF, then the dash boundary) begins at `at`.
bool DelimiterAt(std::string_view data, std::string_view dashBoundary, size_t at) {
    const std::string_view rest = data.substr(at);
    return rest.starts_with("\r\n") && rest.substr(2).starts_with(dashBoundary) &&
           BoundaryEndsAt(data, at + 2 + dashBoundary.size());
}

// Where the next delimiter begins at or after `from`; npos when none.
size_t NextDelimiter(std::string_view data, std::string_view dashBoundary, size_t from) {
    for (size_t at = data.find("\r\n--", from); at != std::string_view::npos;
         at = data.find("\r\n--", at + 1)) {
        if (DelimiterAt(data, dashBoundary, at)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

int HttpInput::Fill(HttpByteSource& source) {
    if (!data_) data_ = std::make_unique_for_overwrite<char[]>(kSize);
    begin_ = end_ = 0;
    const int received = source.Receive(data_.get(), kSize, false);
    if (received > 0) end_ = static_cast<size_t>(received);
    return received;
}

size_t HttpInput::Take(char* out, size_t length) {
    const size_t count = std::min(length, end_ - begin_);
    if (count > 0) std::memcpy(out, data_.get() + begin_, count);
    begin_ += count;
    return count;
}

void HttpRequest::Log(const char* format, ...) const {
    if (logSource == 0) return;
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource, format, args);
    va_end(args);
}

void HttpRequest::Reset() {
    level = 0;
    contentLength = 0;
    body.clear();
    queryCopy.clear();
    formCopy.clear();
    // Pairs past the count are empty already.
    std::fill(pairs, pairs + pairCount, Pair{nullptr, nullptr});
    pairCount = 0;
    uploadData = nullptr;
    uploadLength = 0;
    boundary[0] = '\0';
    method[0] = '\0';
    path[0] = '\0';
    user[0] = '\0';
    rawCopy.clear();
    connectionClose = false;
    refusal = 0;
    loginFailed = false;
    isPost_ = isForm_ = isMultipart_ = hasContentLength_ = false;
}

bool HttpRequest::Read(HttpByteSource& source) {
    Reset();
    const bool head = ReadHead(source);
    source.HeadEnds();
    if (!head || !ReadBody(source)) return false;
    ParseQueryAndForm(isForm_);
    FindUploadPart();
    return true;
}

bool HttpRequest::ReadHead(HttpByteSource& source) {
    size_t headBytes = 0;
    bool first = true;
    for (;;) {
        const Line result = ReadLine(source, line_, headBytes);
        if (result == Line::Closed) return false;
        if (result == Line::TooLong) {
            Log("request head longer than its limit, connection closed");
            refusal = first ? kUriTooLong : kHeadTooLarge;
            return false;
        }
        if (line_.empty()) {
            if (first) continue;  // blank lines before a request line are passed over
            return true;
        }
        const bool parsed = first ? ParseRequestLine(line_) : ParseHeader(line_);
        if (!parsed) return false;
        first = false;
    }
}

// One head line without its CR and LF, taken from the input as it arrives. A CR or NUL ends the line's
// text; the line itself ends at the LF.
HttpRequest::Line HttpRequest::ReadLine(HttpByteSource& source, std::string& line, size_t& headBytes) {
    static constexpr std::string_view kTextEnds("\r\0", 2);
    line.clear();
    size_t length = 0;  // characters of the line before its LF
    bool cut = false;
    for (;;) {
        if (input_.Pending().empty() && input_.Fill(source) < 1) return Line::Closed;
        if (headBytes == 0) source.HeadBegins();
        const std::string_view pending = input_.Pending();
        const size_t lf = pending.find('\n');
        const bool ends = lf != std::string_view::npos;
        const std::string_view text = pending.substr(0, ends ? lf : pending.size());
        const size_t taken = text.size() + (ends ? 1 : 0);
        if (headBytes + taken > limits.maxHeadBytes || length + text.size() > kMaxLine) return Line::TooLong;
        if (keepRawCopy) rawCopy.insert(rawCopy.end(), pending.begin(), pending.begin() + taken);
        input_.Consume(taken);
        headBytes += taken;
        length += text.size();
        if (!cut) {
            const size_t end = text.find_first_of(kTextEnds);
            cut = end != std::string_view::npos;
            line.append(text.substr(0, end));
        }
        if (ends) return Line::Read;
    }
}

bool HttpRequest::ParseRequestLine(const std::string& line) {
    const std::string_view target = Word(line, 1);
    const std::string_view verb = Word(line, 0);
    if (verb.size() >= kMethodSize) {
        Log("request method too long, connection closed");
        refusal = kBadRequest;
        return false;
    }
    std::snprintf(method, sizeof method, "%.*s", static_cast<int>(verb.size()), verb.data());
    std::snprintf(path, sizeof path, "%.*s", static_cast<int>(target.size()), target.data());
    isPost_ = strcasecmp(method, "POST") == 0;
    // An HTTP/1.0 client keeps its connection only when it asks to.
    connectionClose = Word(line, 2) == "HTTP/1.0";
    return true;
}

bool HttpRequest::ParseHeader(const std::string& line) {
    if (isPost_) {
        if (line.find(kContentLength) != std::string::npos && !ParseContentLength(line)) return false;
        if (line.find(kFormType) != std::string::npos) isForm_ = true;
        if (const size_t at = line.find(kBoundary); at != std::string::npos) ParseBoundary(line, at);
    }
    if (line.find(kBasic) != std::string::npos) ParseAuthorization(line);
    if (StartsWithNoCase(line, "Connection:")) {
        if (ContainsNoCase(line, "keep-alive")) connectionClose = false;
        if (ContainsNoCase(line, "close")) connectionClose = true;
    }
    return true;
}

bool HttpRequest::ParseContentLength(const std::string& line) {
    const char* text = AfterFirstWord(line.c_str());
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text) return true;  // no number: as if the header were absent
    // Two lengths leave the body's end in doubt: neither is taken.
    if (hasContentLength_) {
        Log("second Content-Length refused, connection closed");
        refusal = kBadRequest;
        return false;
    }
    hasContentLength_ = true;
    if (value < 0) {
        Log("negative Content-Length refused, connection closed");
        refusal = kBadRequest;
        return false;
    }
    const int64_t limit = std::clamp<int64_t>(limits.maxBody, 0, INT32_MAX - 1);
    if (errno == ERANGE || value > limit) {
        Log("request body of %lld bytes refused (limit %lld), connection closed", value,
            static_cast<long long>(limit));
        refusal = kBodyTooLarge;
        return false;
    }
    contentLength = static_cast<int32_t>(value);
    return true;
}

void HttpRequest::ParseBoundary(const std::string& line, size_t at) {
    const std::string_view text = std::string_view(line).substr(at + std::strlen(kBoundary));
    if (text.empty() || text.size() >= kBoundarySize) {
        Log("multipart boundary of %zu characters ignored", text.size());
        return;
    }
    std::snprintf(boundary, sizeof boundary, "%.*s", static_cast<int>(text.size()), text.data());
    isMultipart_ = true;
}

void HttpRequest::ParseAuthorization(const std::string& line) {
    const std::string_view encoded = Word(line, 2);
    if (!login) return;
    loginFailed = true;  // until an account takes the credentials
    if (encoded.size() > kMaxCredentials) return;
    std::string credentials = Base64Decode(encoded);
    credentials.resize(std::strlen(credentials.c_str()));  // the text ends at the first NUL
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos) return;
    std::string name = credentials.substr(0, colon);
    const int found = login(name, std::string_view(credentials).substr(colon + 1));
    loginFailed = found < 1 || found > 5;
    if (loginFailed) return;
    level = static_cast<int8_t>(found);
    std::snprintf(user, sizeof user, "%s", name.c_str());
}

bool HttpRequest::ReadBody(HttpByteSource& source) {
    if (!isPost_) return true;
    const auto length = static_cast<size_t>(contentLength);
    body.assign(length + 1, '\0');
    // What came with the head first, the rest straight from the source.
    const size_t early = input_.Take(body.data(), length);
    const auto rest = static_cast<uint32_t>(length - early);
    if (rest > 0 && source.Receive(body.data() + early, rest, true) != static_cast<int>(rest)) {
        Log("request body of %d bytes did not arrive whole, connection closed", contentLength);
        refusal = kBadRequest;
        return false;
    }
    if (keepRawCopy) rawCopy.insert(rawCopy.end(), body.begin(), body.end() - 1);
    return true;
}

void HttpRequest::ParseQueryAndForm(bool form) {
    if (const char* query = std::strchr(path, '?')) {
        queryCopy.assign(query + 1, query + std::strlen(query) + 1);
        ParsePairs(queryCopy.data(), '&');
    }
    if (form && !body.empty()) {
        formCopy = body;
        ParsePairs(formCopy.data(), '&');
    }
}

void HttpRequest::ParsePairs(char* text, char separator) {
    const size_t firstNew = pairCount;
    size_t found = 0;
    const auto add = [&](char* name, char* value) {
        if (pairCount < kMaxPairs) pairs[pairCount++] = {name, value};
        ++found;
    };
    char* name = text;
    char* value = nullptr;
    bool skippingRest = false;  // after a CR or LF ended a value: up to the next separator or '?'
    for (char* p = text; *p; ++p) {
        if (skippingRest) {
            if (*p == separator || *p == '?') {
                skippingRest = false;
                name = p + 1;
            }
            continue;
        }
        if (!value) {
            if (p == name && *p == ' ') {
                ++name;
            } else if (*p == '=') {
                *p = '\0';
                value = p + 1;
            }
            continue;
        }
        if (*p == '\r' || *p == '\n' || *p == separator) {
            const bool lineEnd = *p != separator;
            *p = '\0';
            add(name, value);
            value = nullptr;
            name = p + 1;
            skippingRest = lineEnd;
        }
    }
    if (value) add(name, value);
    if (const size_t added = pairCount - firstNew; found > added) {
        Log("%zu request pairs dropped", found - added);
    }
    for (size_t i = firstNew; i < pairCount; ++i) UrlDecode(pairs[i].value, pairs[i].value);
}

// The body of the first part: after its header lines and the empty line that ends them, up to the CR LF
// that begins the next delimiter (that line end belongs to the delimiter). Text before the first boundary
// line is a preamble. No part: an empty part, a body that ends before its closing delimiter, a part whose
// headers do not end.
void HttpRequest::FindUploadPart() {
    if (!isMultipart_ || contentLength <= 0 || boundary[0] == '\0') return;
    const std::string_view data(body.data(), static_cast<size_t>(contentLength));
    const std::string dashBoundary = std::string("--") + boundary;
    size_t at = 0;
    if (!data.starts_with(dashBoundary) || !BoundaryEndsAt(data, dashBoundary.size())) {
        at = NextDelimiter(data, dashBoundary, 0);
        if (at == std::string_view::npos) return;
        at += 2;
    }
    at += dashBoundary.size();
    if (data.substr(at).starts_with("--")) return;  // the closing delimiter
    for (at = LineEnd(data, at); at != std::string_view::npos; at = LineEnd(data, at)) {
        if (DelimiterAt(data, dashBoundary, at)) return;  // headers only
        const std::string_view rest = data.substr(at);
        if (rest.starts_with("\r\n") || rest.starts_with("\n")) break;
    }
    if (at == std::string_view::npos) return;
    const size_t start = at + (data[at] == '\r' ? 2 : 1);
    const size_t end = NextDelimiter(data, dashBoundary, start);
    if (end == std::string_view::npos || end == start) return;
    uploadData = data.data() + start;
    uploadLength = static_cast<int32_t>(end - start);
}

const HttpRequest::Pair* HttpRequest::Find(const char* name) const {
    for (size_t i = 0; i < pairCount; ++i) {
        if (std::strcmp(pairs[i].name, name) == 0) return &pairs[i];
    }
    return nullptr;
}

int HttpRequest::GetInt(const char* name, int fallback) const {
    const Pair* pair = Find(name);
    if (!pair) return fallback;
    const long long value = std::strtoll(pair->value, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

double HttpRequest::GetDouble(const char* name, double fallback) const {
    const Pair* pair = Find(name);
    return pair ? std::strtod(pair->value, nullptr) : fallback;
}

const char* HttpRequest::GetString(const char* name, const char* fallback, bool unquote) {
    const Pair* pair = Find(name);
    if (!pair) return fallback;
    char* value = pair->value;
    if (unquote && value[0] == '"') {
        ++value;
        if (char* close = std::strchr(value, '"')) *close = '\0';
    }
    return value;
}
