/*
 * Formats text for the monitors and writes id and value pairs as JSON. Each pair is held back
 * until the next Add or End, because only then is it known whether a comma follows it; without End
 * the last pair is never written.
 */
#include "devices/monitors/monitor_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/parm_text.h"

namespace monitor {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures and uses up its argument list, hence the copy. A result of 12
    // characters needs a buffer of 13 for the terminator; a formatting error gives an empty
    // string.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    return text;
}

JsonPairs::JsonPairs(ZRFhttpresource& reply) : reply_(reply) {
    reply_.SetDataFormat("application/json", nullptr);
    reply_.BeginObject(nullptr);
    reply_.BeginArray("pair");
}

void JsonPairs::Add(const std::string& id, const std::string& value) {
    if (pending_) Flush(false);
    id_ = id;
    value_ = parmtext::JsonEscape(value);
    pending_ = true;
}

void JsonPairs::Flush(bool last) {
    reply_.Printf("{ \"id\" : \"l%s\", \"val\" : \"%s\" }%s\r\n", id_.c_str(), value_.c_str(),
                  last ? "" : ",");
    pending_ = false;
}

void JsonPairs::End() {
    if (pending_) Flush(true);
    reply_.EndElement();
    reply_.EndElement();
}

}  // namespace monitor
