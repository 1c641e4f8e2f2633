#pragma once
// Small text helpers of the framework's web pages: escaping of request and user text for the places
// a page echoes it, the field splitter of the log and index lines, and the program's names.
#include <string>
#include <string_view>

#include "frameworklib/http/zrf_httpresource.h"

namespace web {

// Text for an HTML element or a quoted attribute: < > & ' " become entities; everything else stays.
std::string Html(std::string_view text);
// Text for a single-quoted JavaScript string inside a quoted HTML attribute or a script block: every
// byte outside A-Z, a-z, 0-9, space, '_', '-', '.' and ':' becomes "\xHH".
std::string JsString(std::string_view text);

// Splits a line in place like strtok: each Next skips the delimiters at the current place and gives
// the text up to the next delimiter (or the end); an empty result means the field is missing. Rest
// gives what remains up to the line end (CR and LF cut off).
class FieldSplitter {
  public:
    explicit FieldSplitter(std::string_view line) : rest_(line) {}
    std::string_view Next(char delimiter);
    std::string_view Rest();

  private:
    std::string_view rest_;
};

// The program's module name (the executable's file name without folder and extension).
std::string ModuleName();

// The handler pattern of a resource that is an object of the program for its whole run: the final class
// leaves the lists before anything of it goes.
// The resource lists are built before the resource, so that they outlive it at the process's end.
template <typename Handler>
class Registered final : public Handler {
  public:
    Registered() { ZRFhttpresource::Resources(0); }
    ~Registered() override { this->Unregister(); }
};

// The program's one object of a resource class, built on first use.
template <typename Handler>
ZRFhttpresource& Instance() {
    static Registered<Handler> resource;
    return resource;
}

}  // namespace web
