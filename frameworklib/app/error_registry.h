#pragma once
// The error registry: every error the program can report is registered once with its code, the
// unit and axis it belongs to, up to three sub-codes, a text and flags. An occurrence becomes an
// ErrorRecord built from the definition that fits it best; the record goes to the application's
// error sink and then, as UiErrorMessage, to the main panel, which shows and frees it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/ui/message_queue.h"

class LanguageTable;
class ZRFapp;

inline constexpr int32_t kSystemUnit = 0;  // an error of the system, no device
inline constexpr int32_t kAnyUnit = -1;    // registry only: every unit
inline constexpr int32_t kNoAxis = -1;
inline constexpr int32_t kAnyAxis = -2;  // registry only: every axis

inline constexpr int32_t kErrorHexSubCodes = 0x10000;  // write the sub-codes in hexadecimal
inline constexpr int32_t kAccountErrorFlags = 0x20;    // flags of the account errors (codes < 0)
// The framework's error whose whole text is the message given with it ("$m"): a fault that has no text
// of its own, such as a file that could not be written.
inline constexpr int32_t kMessageErrorCode = 900;

// A row of the registry, a query describing an occurrence, and the first part of every record.
struct RegisteredError {
    int32_t unit = kSystemUnit;
    std::string unitName;  // empty: none
    int32_t axis = kNoAxis;
    std::string axisName;  // empty: none
    int32_t code = 0;
    int32_t sub1 = 0;  // sub-codes; 0 = not given
    int32_t sub2 = 0;
    int32_t sub3 = 0;
    std::string text;      // row: the definition; query: the custom message; record: the message
    std::string codeText;  // record only: "#507,U3:1" ...
    int32_t flags = 0;     // kErrorHexSubCodes; every other bit belongs to the application's sink
    int32_t reserved = 0;
};

// One error occurrence: the query's values, the composed message (still made of translation keys)
// in `text` and the code text in `codeText`, each at most 511 characters.
struct ErrorRecord : RegisteredError {
    static constexpr std::size_t kMaxTextLength = 511;
    const std::string& message() const { return text; }
};

// What the registry reads of a field device that owns error definitions.
class ErrorDevice {
  public:
    virtual ~ErrorDevice() = default;
    virtual int32_t ErrorUnit() const = 0;  // the device's unit number
    virtual std::string ErrorUnitName() const = 0;
    virtual std::string ErrorAxisName(int32_t axis) const = 0;  // axis 0 ... 5
};

// The owner of a definition: the system, any unit, or one device.
class ErrorOwner {
  public:
    static ErrorOwner System() { return ErrorOwner(kSystemUnit, nullptr); }
    static ErrorOwner AnyUnit() { return ErrorOwner(kAnyUnit, nullptr); }
    ErrorOwner(const ErrorDevice& device) : unit_(device.ErrorUnit()), device_(&device) {}

    int32_t unit() const { return unit_; }
    const ErrorDevice* device() const { return device_; }

  private:
    ErrorOwner(int32_t unit, const ErrorDevice* device) : unit_(unit), device_(device) {}
    int32_t unit_;
    const ErrorDevice* device_;
};

// The application's error sink: true when the record is to be posted to the main panel.
using ErrorSink = std::function<bool(ErrorRecord* record)>;

// Posts a record to the main panel's queue as UiErrorMessage. A record that cannot be posted is
// freed and logged. The result of the post.
bool PostErrorRecord(std::unique_ptr<ErrorRecord> record, os::ui::MessageQueue& queue);

class ErrorRegistry {
  public:
    // Adds a definition, or replaces the one with the same code, unit, axis and sub-codes.
    void RegisterError(const ErrorOwner& owner, int32_t axis, int32_t code, int32_t sub1, int32_t sub2,
                       int32_t sub3, std::string_view text, int32_t flags);
    // The system's shorthand forms.
    void RegisterError(int32_t code, std::string_view text, int32_t flags);
    void RegisterError(int32_t code, int32_t sub, std::string_view text, int32_t flags);
    void RegisterError(int32_t code, int32_t sub, int32_t sub2, std::string_view text, int32_t flags);
    void RegisterError(int32_t code, int32_t sub, int32_t sub2, int32_t sub3, std::string_view text,
                       int32_t flags);

    // The record of an occurrence. `forDump` fills placeholders without values with their names.
    std::unique_ptr<ErrorRecord> MakeErrorRecord(const RegisteredError& query, bool forDump) const;

    // Reports a system error: the record goes to `sink` and, when it accepts, to `queue`. The result
    // of the post; false when the sink refused (the record is then freed).
    bool RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, std::string_view customText,
                    const ErrorSink& sink, os::ui::MessageQueue& queue) const;
    // The record of a system error, copied into `out`.
    bool GetErrorInfo(ErrorRecord& out, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                      std::string_view customText) const;

    // Sorts the registry by code, unit and sub-codes (the order stays) and writes every error with
    // its text in the current language: into `reply` (HTML lines) when given, else into the file
    // "errors (<machineName>).txt" of `folder`.
    void DumpErrors(const LanguageTable& languages, std::string_view machineName, std::string* reply,
                    const std::filesystem::path& folder = ".");

    int32_t ErrorCount() const;
    std::vector<RegisteredError> Rows() const;

  private:
    const RegisteredError* ChooseDefinition(const RegisteredError& query) const;

    mutable std::shared_mutex mutex_;
    std::vector<RegisteredError> rows_;
};

// Writes the application's error list: into `reply` when given, else into "errors (<machineName>).txt".
void dump_errors(ZRFapp& application, std::string* reply);
