/*
 * Reads a RIP's commands from one connection and turns them into a print job on a JobTarget. Run
 * resets the job and loops over Step, which takes a command head and its parameters off the
 * reader, checks them and hands them to Execute. Setup commands fill job_, and the first 'D' or
 * 'L' passes it to the target through StartIfFirst. Raster bytes go from the reader into the
 * target's line buffer, and 'L' submits the line. The job state lives in the target, so an abort
 * set elsewhere also ends the session.
 */
#include "printing/ports/data_port.h"

#include <algorithm>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/le_bytes.h"

namespace ripports {

namespace {

constexpr size_t kHeadSize = 4;
constexpr uint8_t kHeadMark = 'X';

// Parameter bytes each command needs at least.
size_t RequiredLength(char letter) {
    // 'D' needs 5: head row, skip flag and a 24-bit byte count. Step checks this before Execute,
    // so the handlers index these bytes without testing the size again.
    switch (letter) {
        case 'D':
            return 5;
        case 'O':
        case 'S':
            return 8;
        case 'R':
        case 'Y':
            return 4;
        case 'G':
        case 'P':
            return 1;
        default:
            return 0;
    }
}

bool KnownCommand(char letter) {
    static constexpr std::string_view kLetters = "DEGHJLOPRSUY";
    return kLetters.find(letter) != std::string_view::npos;
}

// A text parameter: up to its first NUL, at most `limit` characters.
std::string TextOf(std::span<const uint8_t> p, size_t limit) {
    const auto end = std::find(p.begin(), p.end(), uint8_t{0});
    std::string text(p.begin(), end);
    if (text.size() > limit) text.resize(limit);
    return text;
}

void Log(const char* text) {
    LogPrintf(GetLog(), LogSource(), "%s", text);
}

// The grey levels of the 4-bit modes.
bool IsExtendedLevelsIndex(int index) {
    static constexpr int kIndexes[] = {5, 7, 8, 9, 10, 11, 12, 15};
    return std::find(std::begin(kIndexes), std::end(kIndexes), index) != std::end(kIndexes);
}

}  // namespace

// Cuts out the text between the last '_' and the next '.', then tests it. In "Job_1234567.tif" the
// underscore is at 3 and the dot at 11, so characters 4 to 10 give "1234567"; "Job_12345.tif" has
// only five digits and gives an empty string.
std::string OrderNumberOf(const std::string& name) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) return {};
    const size_t start = underscore + 1;
    const size_t dot = name.find('.', start);
    const std::string digits = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits || digits.size() < RipJob::kOrderMinimum || digits.size() > RipJob::kOrderDigits)
        return {};
    return digits;
}

// The reader gets a callback on the job state, so a read that waits on a silent connection returns
// 0 once the job is aborting instead of waiting on.
DataPortSession::DataPortSession(Stream& stream, JobTarget& target, DataPortMachine& machine, Options options)
    : stream_(stream),
      target_(target),
      machine_(machine),
      options_(std::move(options)),
      reader_(stream, [this] { return target_.JobState() == JOB_ABORTING; }) {}

void DataPortSession::Run() {
    if (!options_.dumpPath.empty()) reader_.StartDump(options_.dumpPath);
    Log("DataPort receiving data");
    job_ = RipJob{};
    target_.SetJobState(JOB_STARTING);
    reader_.Empty();
    while (Step() == Next::kContinue) {
    }
    Log("DataPort connection closed");
    reader_.StopDump();
}

DataPortSession::Next DataPortSession::Step() {
    std::array<uint8_t, kHeadSize> head{};
    int got = 0;
    // An abort already set skips the read. A read error sets the same state, so both cases end the
    // job and close the connection through one path.
    if (target_.JobState() != JOB_ABORTING) {
        got = reader_.Read(head);
        if (got < 0) {
            Log("DataPort read error (port closed ?)");
            target_.SetJobState(JOB_ABORTING);
        }
    }
    if (target_.JobState() == JOB_ABORTING) {
        Log("PrintJob aborted");
        target_.EndPrintJob();
        return Next::kClose;
    }
    if (got == 0) return Next::kContinue;
    if (head[0] != kHeadMark) {
        Log("DataPort command error");
        Raise(kCommandError);
        return Next::kContinue;
    }
    const char letter = static_cast<char>(head[1]);
    const size_t n = head[2];
    std::array<uint8_t, 256> p;  // a count byte gives at most 255
    p[0] = head[3];
    // The head already carried the first parameter byte, so n = 5 means four more to read, and n
    // of 0 or 1 means none.
    if (n > 1 && reader_.Read(std::span(p).subspan(1, n - 1)) <= 0) {
        Log("DataPort parameters read error");
        Raise(kCommandError, kSubIncomplete);
        return Next::kContinue;
    }
    // Checked after the parameters were read, so a refused command leaves the reader at the next
    // head.
    if (!KnownCommand(letter)) {
        Raise(kCommandError);
        return Next::kContinue;
    }
    if (n < RequiredLength(letter)) {
        Raise(kCommandError, kSubIncomplete);
        return Next::kContinue;
    }
    return Execute(letter, std::span<const uint8_t>(p).first(n));
}

DataPortSession::Next DataPortSession::Execute(char letter, std::span<const uint8_t> p) {
    printjob::JobRequest& r = job_.info.request;
    switch (letter) {
        case 'D':
            Data(p);
            break;
        case 'E':
            target_.EndPrintJob();
            return Next::kClose;
        case 'G':
            Levels(p);
            break;
        case 'H':
            if (Printing()) break;
            job_.channels.fill(1);
            std::copy_n(p.begin(), std::min(p.size(), job_.channels.size()), job_.channels.begin());
            break;
        case 'J':
            Name(p);
            break;
        case 'L':
            if (StartIfFirst()) target_.SubmitLine();
            break;
        case 'O':
            Offsets(p);
            break;
        case 'P':
            Passes(p);
            break;
        case 'R':
            if (Printing()) break;
            r.xResolution = os::le::get<uint16_t>(p, 0);
            r.yResolution = os::le::get<uint16_t>(p, 2);
            break;
        case 'S':
            Log("Start job cmd");
            if (target_.JobState() != JOB_IDLE && target_.JobState() != JOB_STARTING) {
                Raise(kCommandError, kSubStartState);
                break;
            }
            r.width = os::le::get<int32_t>(p, 0);
            r.height = os::le::get<int32_t>(p, 4);
            break;
        case 'U':
            Log("UUID");
            job_.info.uuid = TextOf(p, RipJob::kUuidLength);
            break;
        case 'Y':
            if (!target_.SetJobHeight(os::le::get<int32_t>(p, 0))) Raise(kParameterError, kSubHeight);
            break;
    }
    return Next::kContinue;
}

bool DataPortSession::StartIfFirst() {
    // Any state but JOB_STARTING counts as started, so the settings collected in job_ go to the
    // target with the first line. A refused start gives false and the caller drops its line.
    if (target_.JobState() != JOB_STARTING) return true;
    if (target_.StartPrintJob(job_.info, job_.channels.data())) return true;
    const printjob::JobRequest& r = job_.info.request;
    LogPrintf(GetLog(), LogSource(), "StartJob Failed: w=%d, h=%d, rx=%d, ry=%d, npass=%d, dpd=%d", r.width,
              r.height, r.xResolution, r.yResolution, r.passes, r.levelsIndex);
    return false;
}

void DataPortSession::Data(std::span<const uint8_t> p) {
    const bool skip = p[1] != 0;
    // A 24-bit count, low byte first: 0x10, 0x27, 0x00 gives 0x2710, which is 10000 bytes.
    const size_t count =
        static_cast<size_t>(p[2]) | static_cast<size_t>(p[3]) << 8 | static_cast<size_t>(p[4]) << 16;
    // Bytes that are not taken are still read, so that they are never taken for command heads.
    if (!StartIfFirst()) {
        if (!skip) reader_.Discard(count);
        return;
    }
    // A skipped line has no raster bytes after its head, but it has started the job if it came
    // first.
    if (skip) return;
    // A line longer than the job's lines is refused without reading it: its count is not to be trusted.
    const std::span<uint8_t> line = target_.GetLineBuffer(p[0], count);
    // A negative BytesPerLine is clamped to 0, as the cast would turn it into a huge limit. The
    // second test keeps line.first(count) inside the buffer.
    if (count > static_cast<size_t>(std::max(target_.BytesPerLine(), 0)) || count > line.size()) {
        Raise(kParameterError, kSubLineLength);
        return;
    }
    // The count has passed the length check here, so the bytes can be read off and the next head
    // is found in its place.
    if (!target_.HasHeadRow(p[0])) {
        Raise(kParameterError, kSubHeadRow);
        reader_.Discard(count);
        return;
    }
    // Read also returns 0 for an empty span, so a count of 0 is not an error.
    if (reader_.Read(line.first(count)) <= 0 && count > 0) {
        // Nothing of a line read only in part prints.
        std::fill_n(line.begin(), count, 0);
        Log("DataPort dataline read error");
    }
}

void DataPortSession::Levels(std::span<const uint8_t> p) {
    if (Printing()) return;
    printjob::JobRequest& r = job_.info.request;
    // 'R' and 'P' must come before 'G', since a zero resolution or pass count is refused here.
    if (r.xResolution == 0 || r.yResolution == 0 || r.passes == 0) {
        Raise(kCommandError, kSubXgOrder);
        return;
    }
    const int index = p[0];
    r.levelsIndex = index;
    r.bitsPerPixel = index > 3 ? 4 : 2;
    r.levels[0] = 0;
    if (r.bitsPerPixel == 4) {
        if (p.size() != 1) {
            Log("XG: invalid extended syntax");
            Raise(kParameterError, kSubXgParameters);
        } else if (!IsExtendedLevelsIndex(index)) {
            LogPrintf(GetLog(), LogSource(), "XG: dpd=%d levels=%d,%d,%d", index, r.levels[1], r.levels[2],
                      r.levels[3]);
            Raise(kParameterError, kSubXgParameters);
        }
        return;
    }
    if (p.size() == 1) {
        r.levels = {0, 2, 3, 4};
        return;
    }
    const auto given = p.subspan(1);
    // A 2-bit index is followed by exactly as many level values, each 1 to 4. The parameters 3, 1,
    // 2, 4 have size 4 = 3 + 1 and give the levels 0, 1, 2, 4.
    const bool valid = p.size() == static_cast<size_t>(index) + 1 &&
                       std::all_of(given.begin(), given.end(), [](uint8_t v) { return v >= 1 && v <= 4; });
    if (!valid) {
        LogPrintf(GetLog(), LogSource(), "XG: dpd=%d levels=%d,%d,%d", index, p.size() > 1 ? p[1] : 0,
                  p.size() > 2 ? p[2] : 0, p.size() > 3 ? p[3] : 0);
        Raise(kParameterError, kSubXgParameters);
        return;
    }
    for (size_t level = 1; level <= given.size(); ++level) r.levels[level] = given[level - 1];
}

void DataPortSession::Offsets(std::span<const uint8_t> p) {
    if (Printing()) return;
    const int32_t x = os::le::get<int32_t>(p, 0), y = os::le::get<int32_t>(p, 4);
    const auto within = [](int32_t v) { return v >= -kMaxOffset && v <= kMaxOffset; };
    // Both values are tested before either is stored, so a refused command leaves the earlier
    // offsets in place.
    if (!within(x) || !within(y)) {
        LogPrintf(GetLog(), LogSource(), "XO: offsets %d, %d out of range", x, y);
        Raise(kParameterError, kSubOffset);
        return;
    }
    job_.info.xOffset = x;
    job_.info.yOffset = y;
}

void DataPortSession::Passes(std::span<const uint8_t> p) {
    if (Printing()) return;
    printjob::JobRequest& r = job_.info.request;
    r.passes = p[0];
    if (p.size() > 1) r.direction = p[1];
    if (p.size() > 2) job_.spare = p[2];
    if (p.size() > 3) r.hq = p[3];
}

void DataPortSession::Name(std::span<const uint8_t> p) {
    Log("Job name");
    job_.info.name = TextOf(p, RipJob::kNameLength);
    // Without this option the order field stays as it was. With it, a name without a valid order
    // number makes the machine leave remote mode, after the moves of a printing job.
    if (!options_.orderNumberRequired) return;
    job_.info.order = OrderNumberOf(job_.info.name);
    if (job_.info.order.empty()) machine_.EnterLocalMode(true);
}

}  // namespace ripports
