/*
 * Keeps a table of error definitions and turns an error code with its sub-codes, unit and axis
 * into a message to show. Registering adds or overwrites a row; raising builds a query, picks the
 * best-scoring row, fills its placeholders and, if the sink accepts the record, moves it into a
 * message queue. Registering and sorting lock the table exclusively, lookups and copies share the
 * lock, and it must not be held when another locking method is called. Negative codes bypass the
 * table and get fixed account texts. The dump sends the rows through the same path, each as its
 * own query.
 */
#include "frameworklib/app/error_registry.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "corelib/text.h"
#include "frameworklib/app/error_query.h"
#include "frameworklib/app/languages.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/fs/atomic_file.h"

namespace {

// The literals match the negative results of AddAccount in accounts.h and must change together
// with them. Another negative code, such as -5, gives an empty text.
std::string accountMessage(int32_t code) {
    switch (code) {
        case -1:
            return "<Username already taken>";
        case -2:
            return "<Duplicated password>";
        case -3:
            return "<Password mismatch>";
        case -4:
            return "<Username or password too long>";
        default:
            return {};
    }
}

// Score of a row for a query: -1 when the row does not fit the query's unit or axis.
int32_t matchScore(const RegisteredError& row, const RegisteredError& q) {
    // Each weight exceeds the sum of the lower ones, so unit outranks axis and axis outranks
    // sub-codes. A row matching only the unit scores 32, while one matching axis and all sub-codes
    // scores 16 + 8 + 4 + 2 = 30 and loses.
    int32_t score = 0;
    // A query of the system skips this test, so rows of every unit remain candidates.
    if (q.unit != kSystemUnit) {
        if (row.unit == q.unit) {
            score += 32;
        } else if (row.unit != kAnyUnit) {
            // Another specific unit excludes the row; a wildcard row stays in but earns nothing
            // for the unit.
            return -1;
        }
    }
    if (q.axis != kNoAxis) {
        if (row.axis == q.axis) {
            score += 16;
        } else if (row.axis != kAnyAxis) {
            return -1;
        }
    }
    // Sub-codes count as a prefix: sub2 matters only after sub1 matched, and sub3 only after both.
    // Query 5,7,0 against row 5,0,0 scores 8, although sub3 is equal.
    if (row.sub1 == q.sub1) {
        score += 8;
        if (row.sub2 == q.sub2) {
            score += 4;
            if (row.sub3 == q.sub3) score += 2;
        }
    }
    return score;
}

// The score a row earns from its own sub-codes, used when no row matched the query's.
int32_t fallbackScore(const RegisteredError& row) {
    // A row with a specific sub1 gets 0 and is never a fallback, because its text speaks of a
    // sub-code that the query does not have. The fully general row, all sub-codes zero, ranks
    // highest with 14.
    if (row.sub1 != 0) return 0;
    if (row.sub2 != 0) return 8;
    if (row.sub3 != 0) return 12;
    return 14;
}

// Builds the short code. Code 12 on unit 3, axis 0 with sub-codes 0,5,0 gives "#12,U3:0,0,5", or
// "#12,U3:0,0x0,0x5" in hex.
std::string codeText(const RegisteredError& q, bool hex) {
    std::string out = fmt::format("#{}", q.code);
    if (q.unit > 0) out += fmt::format(",U{}", q.unit);
    if (q.axis >= 0) out += fmt::format(":{}", q.axis);
    const auto sub = [&](int32_t v) {
        // The cast makes a negative sub-code print as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
        out += hex ? fmt::format(",0x{:X}", static_cast<uint32_t>(v)) : fmt::format(",{}", v);
    };
    // A zero sub-code is still written when a later one is not zero, so that the position of each
    // number stays readable; trailing zeros are left out.
    if (q.sub1 != 0 || q.sub2 != 0 || q.sub3 != 0) sub(q.sub1);
    if (q.sub2 != 0 || q.sub3 != 0) sub(q.sub2);
    if (q.sub3 != 0) sub(q.sub3);
    return out;
}

// The names and texts that fill the placeholders of one occurrence.
struct Placeholders {
    // Both references must outlive this object, and the code text must be complete before
    // expansion starts.
    const RegisteredError& query;
    const std::string& codeText;
    bool forDump;
    std::string unitName;  // the query's, else "[UnitName]" in the dump
    std::string axisName;  // the query's, else "[AxisName]" in the dump

    Placeholders(const RegisteredError& q, const std::string& code, bool dump)
        : query(q),
          codeText(code),
          forDump(dump),
          unitName(!q.unitName.empty() ? q.unitName
                   : dump              ? "[UnitName]"
                                       : ""),
          axisName(!q.axisName.empty() ? q.axisName
                   : dump              ? "[AxisName]"
                                       : "") {}

    // "<unit:axis unit>" or "<unit unit>" by the names the query has; empty when it has none.
    std::string device() const {
        // The tests use the query's own names, not the filled-in ones. A nameless query therefore
        // yields an empty result even in the dump, and value() can put "[Unit:Axis]" there.
        if (!query.axisName.empty()) return fmt::format("<{}:{} unit>", unitName, axisName);
        if (!query.unitName.empty()) return fmt::format("<{} unit>", unitName);
        return {};
    }

    std::string value(char c) const {
        const auto orDump = [&](std::string text, const char* dumpName) {
            return !text.empty() ? text : forDump ? std::string(dumpName) : std::string();
        };
        switch (c) {
            case '1':
                return fmt::format("{}", query.sub1);
            case '2':
                return fmt::format("{}", query.sub2);
            case '3':
                return fmt::format("{}", query.sub3);
            case 'c':
                return fmt::format("{}", query.code);
            case 'a':
                return orDump(query.axisName.empty() ? "" : fmt::format("<{} axis>", query.axisName),
                              "[Axis]");
            case 'd':
                return orDump(device(), "[Unit:Axis]");
            case 'e':
            case 'i':
                return codeText;
            case 'm':
                return forDump ? "[custom_message]" : query.text;
            case 'u':
                return orDump(query.unitName.empty() ? "" : fmt::format("<{} unit>", query.unitName),
                              "[Unit]");
            // An unknown placeholder vanishes together with its '$'. This includes "$$", so a
            // definition cannot produce a literal '$'.
            default:
                return {};
        }
    }

    // Replaces each '$' and the character after it, left to right; inserted text is not scanned.
    std::string expand(std::string_view text) const {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '$') {
                out.push_back(text[i]);
            } else if (i + 1 < text.size()) {
                // The increment consumes the placeholder character, so it is not copied as
                // ordinary text. A lone '$' at the end of the text is dropped.
                out += value(text[++i]);
            }
        }
        return out;
    }

    // The message when no definition fits.
    std::string generic() const {
        std::string out = device();
        if (!out.empty()) out += "|";
        out += fmt::format("Error #{}", query.code);
        // Zero sub-codes are skipped wherever they stand: code 12 with 0,5,0 reads "Error #12,5".
        for (int32_t sub : {query.sub1, query.sub2, query.sub3}) {
            if (sub != 0) out += fmt::format(",{}", sub);
        }
        if (!query.text.empty()) out += "|" + query.text;
        return out;
    }
};

// The query of an error of the system: no unit, no axis.
RegisteredError systemQuery(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                            std::string_view customText) {
    return ErrorQuery(kSystemUnit, {}, kNoAxis, {}, code, sub1, sub2, sub3, customText);
}

// The limit counts bytes, not characters.
void cut(std::string& text) {
    if (text.size() > ErrorRecord::kMaxTextLength) text.resize(ErrorRecord::kMaxTextLength);
}

// Text written in text mode: every LF becomes CR LF.
std::string withCrLf(std::string_view text) {
    // A CR already present is kept, so the input is expected to have bare LF line ends.
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// The views are copied into strings, so the query does not depend on the caller's buffers. The
// initialiser is positional: two integers swapped here would still compile.
RegisteredError ErrorQuery(int32_t unit, std::string_view unitName, int32_t axis, std::string_view axisName,
                           int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, std::string_view text) {
    // In the members' order; no record text, no flags.
    return {unit,
            std::string(unitName),
            axis,
            std::string(axisName),
            code,
            sub1,
            sub2,
            sub3,
            std::string(text),
            std::string(),
            0,
            0};
}

bool PostErrorRecord(std::unique_ptr<ErrorRecord> record, os::ui::MessageQueue& queue) {
    // Copied before the move below, because `record` is empty by the time a failed post needs
    // these texts for the log.
    const std::string codeText = record->codeText;
    const std::string message = record->text;
    os::ui::Message m;
    m.id = os::ui::UiErrorMessage;
    m.wParam = os::ui::kErrorRecordTag;
    m.payload = std::make_unique<os::ui::OwnedPayload<ErrorRecord>>(std::move(record));
    if (queue.post(std::move(m))) return true;
    LogPrintf(GetLog(), 0, "Error %s not shown (no main panel): %s", codeText.c_str(), message.c_str());
    return false;
}

void ErrorRegistry::RegisterError(const ErrorOwner& owner, int32_t axis, int32_t code, int32_t sub1,
                                  int32_t sub2, int32_t sub3, std::string_view text, int32_t flags) {
    // Held to the end of the method, so the device's name functions called below run under it and
    // must not call back into the registry.
    std::unique_lock lock(mutex_);
    const int32_t unit = owner.unit();
    // Unit, axis, code and the three sub-codes form the key. Registering the same key again
    // replaces text and flags in place instead of adding a second row.
    auto row = std::find_if(rows_.begin(), rows_.end(), [&](const RegisteredError& r) {
        return r.code == code && r.unit == unit && r.axis == axis && r.sub1 == sub1 && r.sub2 == sub2 &&
               r.sub3 == sub3;
    });
    if (row == rows_.end()) row = rows_.insert(rows_.end(), RegisteredError{});
    row->text = text;
    row->flags = flags;
    row->code = code;
    row->sub1 = sub1;
    row->sub2 = sub2;
    row->sub3 = sub3;
    row->axis = axis;
    row->unit = unit;
    // Without a device the row keeps the names it had, which are empty for a new row.
    if (const ErrorDevice* device = owner.device()) {
        row->unitName = device->ErrorUnitName();
        if (axis >= 0) row->axisName = device->ErrorAxisName(axis);
    }
}

// The short forms register errors of the system without an axis; sub-codes not given are zero.
void ErrorRegistry::RegisterError(int32_t code, std::string_view text, int32_t flags) {
    RegisterError(ErrorOwner::System(), kNoAxis, code, 0, 0, 0, text, flags);
}

void ErrorRegistry::RegisterError(int32_t code, int32_t sub, std::string_view text, int32_t flags) {
    RegisterError(ErrorOwner::System(), kNoAxis, code, sub, 0, 0, text, flags);
}

void ErrorRegistry::RegisterError(int32_t code, int32_t sub, int32_t sub2, std::string_view text,
                                  int32_t flags) {
    RegisterError(ErrorOwner::System(), kNoAxis, code, sub, sub2, 0, text, flags);
}

void ErrorRegistry::RegisterError(int32_t code, int32_t sub, int32_t sub2, int32_t sub3,
                                  std::string_view text, int32_t flags) {
    RegisterError(ErrorOwner::System(), kNoAxis, code, sub, sub2, sub3, text, flags);
}

// The caller must hold the lock and copy the result before releasing it, since a later
// registration or sort can move the rows.
const RegisteredError* ErrorRegistry::ChooseDefinition(const RegisteredError& query) const {
    const RegisteredError* best = nullptr;
    const RegisteredError* bestFallback = nullptr;
    int32_t bestScore = 0, bestFallbackScore = 0;
    for (const RegisteredError& row : rows_) {
        if (row.code != query.code) continue;
        const int32_t score = matchScore(row, query);
        if (score < 0) continue;
        // The strict comparison keeps the earliest row on a tie. A row that fits through wildcards
        // alone scores 0 and can win only as the fallback.
        if (score > bestScore) {
            bestScore = score;
            best = &row;
        }
        if (const int32_t fallback = fallbackScore(row); fallback > bestFallbackScore) {
            bestFallbackScore = fallback;
            bestFallback = &row;
        }
    }
    return best ? best : bestFallback;
}

std::unique_ptr<ErrorRecord> ErrorRegistry::MakeErrorRecord(const RegisteredError& query,
                                                            bool forDump) const {
    auto record = std::make_unique<ErrorRecord>();
    static_cast<RegisteredError&>(*record) = query;
    // The query's text is the custom message, or the raw definition in a dump; it may reach the
    // record only through the steps below.
    record->text.clear();
    record->codeText.clear();
    if (query.code < 0) {
        record->text = accountMessage(query.code);
        record->flags = kAccountErrorFlags;
        return record;
    }
    std::optional<RegisteredError> definition;
    {
        std::shared_lock lock(mutex_);
        // The definition is copied so that formatting can run after the lock is released.
        if (const RegisteredError* row = ChooseDefinition(query)) definition = *row;
    }
    // Either the raiser or the definition can ask for hexadecimal sub-codes.
    const int32_t hexFlags = query.flags | (definition ? definition->flags : 0);
    record->codeText = codeText(query, (hexFlags & kErrorHexSubCodes) != 0);
    const Placeholders placeholders(query, record->codeText, forDump);
    if (!definition) {
        record->text = placeholders.generic();
        record->flags = 0;
    } else {
        // In a dump nothing is appended afterwards, because the query's text there is the
        // definition itself and would appear twice.
        record->text = placeholders.expand(definition->text);
        // The custom message is appended after the scan, so that a '$' in it is shown as it is.
        if (!forDump && definition->text.find("$m") == std::string::npos) record->text += query.text;
        record->flags = definition->flags;
    }
    // Cutting comes last, so the message is built with the full code text even when the stored one
    // gets shortened.
    cut(record->text);
    cut(record->codeText);
    return record;
}

bool ErrorRegistry::RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                               std::string_view customText, const ErrorSink& sink,
                               os::ui::MessageQueue& queue) const {
    std::unique_ptr<ErrorRecord> record =
        MakeErrorRecord(systemQuery(code, sub1, sub2, sub3, customText), false);
    // The sink borrows the record and runs without the registry's lock. When it refuses, the
    // record is destroyed here and nothing is posted, so false can mean either a refusal or a
    // failed post.
    if (!sink(record.get())) return false;
    return PostErrorRecord(std::move(record), queue);
}

// Builds the same record as a raise, but involves no sink and no queue; the result is true even
// when no definition fits.
bool ErrorRegistry::GetErrorInfo(ErrorRecord& out, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                                 std::string_view customText) const {
    out = *MakeErrorRecord(systemQuery(code, sub1, sub2, sub3, customText), false);
    return true;
}

void ErrorRegistry::DumpErrors(const LanguageTable& languages, std::string_view machineName,
                               std::string* reply, const std::filesystem::path& folder) {
    LogPrintf(GetLog(), 0, "dump_errors(%d entries)", ErrorCount());
    {
        std::unique_lock lock(mutex_);
        // Sorts the registry itself, not a copy. Rows that differ only in axis keep their relative
        // order, which also decides ties in later lookups.
        std::stable_sort(rows_.begin(), rows_.end(), [](const RegisteredError& a, const RegisteredError& b) {
            return std::tie(a.code, a.unit, a.sub1, a.sub2, a.sub3) <
                   std::tie(b.code, b.unit, b.sub1, b.sub2, b.sub3);
        });
    }
    std::string list;
    // Iterates over a copy because MakeErrorRecord takes the lock itself. A row registered after
    // the sort appears at the end.
    for (const RegisteredError& row : Rows()) {
        const std::unique_ptr<ErrorRecord> record = MakeErrorRecord(row, true);
        const std::wstring translated = languages.Translate(record->text);
        const std::string text =
            zr::text::wide_to_ansi(translated.data(), static_cast<int32_t>(translated.size()));
        list += fmt::format("{:<24} {}{}\n", record->codeText, text, reply ? "<br>" : "");
    }
    // With a reply the list is only appended to it and no file is written.
    if (reply) {
        *reply += list;
        return;
    }
    // A file that cannot be written is not reported beyond the first log line.
    os::replaceFileAtomically(folder / fmt::format("errors ({}).txt", machineName), withCrLf(list));
}

int32_t ErrorRegistry::ErrorCount() const {
    std::shared_lock lock(mutex_);
    return static_cast<int32_t>(rows_.size());
}

// Returns a copy, so callers can walk the rows while other threads register errors.
std::vector<RegisteredError> ErrorRegistry::Rows() const {
    std::shared_lock lock(mutex_);
    return rows_;
}

void dump_errors(ZRFapp& application, std::string* reply) {
    application.errors.DumpErrors(application.languages, application.machineName, reply);
}

// SetError acts as the sink, so an error it refuses never reaches the main panel's queue.
bool ZRFapp::RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, std::string_view customText) {
    return errors.RaiseError(
        code, sub1, sub2, sub3, customText, [this](ErrorRecord* record) { return SetError(record); },
        os::ui::mainPanelQueue());
}
