#pragma once
// The write filters behind the write-filter library: their common interface, exception and helpers.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "corelib/writefilter/writefilterlib.h"

namespace zr::writefilter {

constexpr const char* kVersion = "1.8.2";

// Every failure inside the library. Code -1, or -2 when the machine has no such filter.
class WriteFilterException : public std::exception {
  public:
    explicit WriteFilterException(std::string message, int32_t code = -1)
        : message_(std::move(message)), code_(code) {}
    const char* what() const noexcept override { return message_.c_str(); }
    int32_t code() const { return code_; }

  private:
    std::string message_;
    int32_t code_;
};

struct WriteFilterState {
    bool current = false;  // the filter is on now
    bool next = false;     // the filter will be on after the next start of the system
};

class IWriteFilter {
  public:
    virtual ~IWriteFilter() = default;
    // Binds to the platform filter; throws, with code -2 when the machine has no such filter.
    virtual void init(const WriteFilterSettings& settings) = 0;
    // Lets go of the platform filter. The object is deleted only after it.
    virtual void release() = 0;
    virtual WriteFilterState queryState() = 0;
    // Turn the filter on or off for the next start of the system.
    virtual void enable() = 0;
    virtual void disable() = 0;
    // Writes the file's current content from the overlay to the protected disk.
    virtual void commitFile(const char* utf8Path) = 0;
};

[[noreturn]] void fail(std::string message, int32_t code = -1);
void reportInformation(const WriteFilterSettings& settings, const std::string& text);
void reportError(const WriteFilterSettings& settings, const std::string& text);

// A result code as the messages show it: lowercase hexadecimal without leading zeros.
std::string hex(uint32_t value);

// The folder that relative commit paths are taken against, in the filter's notation ('\' separators).
using CurrentFolderFn = std::function<std::wstring()>;
std::wstring processCurrentFolder();

// A commit path in the filter's notation: converted from UTF-8 (invalid UTF-8: "invalid filename"),
// every '/' made '\', and made absolute against `currentFolder` when relative (a path is absolute when it
// begins with '\' or has a drive colon as its second character); "." and ".." of a joined path are
// resolved.
std::wstring normalizePath(const char* utf8Path, const std::wstring& currentFolder);

// A normalised path split at its root: the volume without its trailing separator ("C:" or
// "\\server\share") and the rest beginning with '\'.
struct SplitPath {
    std::wstring volume;
    std::wstring rest;
};
SplitPath splitAtRoot(const std::wstring& path);

std::string toUtf8(const std::wstring& text);

}  // namespace zr::writefilter
