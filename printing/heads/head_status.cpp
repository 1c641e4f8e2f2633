// What the controllers report on their own: the log connection's lines and reports, the acknowledge bytes
// of the data connections, and the head-side values other parts poll (ink used, heater targets).
#include "frameworklib/log/zrf_log.h"
#include "machine/model/machine_states.h"
#include "oslayer/net/socket_error.h"
#include "printing/heads/head_link.h"
#include "printing/heads/head_models.h"
#include "printing/heads/head_parms.h"

namespace {

// Two blocking loops, one for log records and one for acknowledge bytes, turn what a controller
// sends into shared state: atomics for the status words, a mutex for the board report, an event
// for a taken section, and errors raised at the host. A nonzero fault or error word moves the link
// from kReady to kFailed. SetJobHeads fills the table of the controller and head behind each row
// and bank, and HEAD_UpdateInkConsumption charges drop counts to rows through it, so the table
// must be filled first. The heater methods work the other way and send targets out to the heads.
constexpr int32_t kHeadFailureError = 226;
// Bit 31 of a latched error word, set here by HandleAcknowledge rather than taken from a report.
// While it stays set, the next error report of that controller finds a nonzero word in
// TestHeadFailure.
constexpr int32_t kAckErrorBit = static_cast<int32_t>(0x80000000u);
// Drop volumes of drop sizes 1 to 4, picolitres.
constexpr int64_t kDropVolume[zrhc::DropCounters::kDropSizes] = {4, 7, 12, 18};
// For example, 1,000,000 drops of size 2 are 7,000,000 pl, or 0.007 ml.
constexpr double kPicolitresPerMillilitre = 1e9;

}  // namespace

// --- Log channel ---

void HeadLink::ZRHC_LogThread(int c, Socket socket) {
    // Reading exactly one record's size at a time keeps the loop aligned with the record
    // boundaries of the stream.
    std::array<uint8_t, zrhc::ZRHC_LogRecord::kSize> bytes{};
    for (;;) {
        const os::net::IoResult r = socket->readExact(bytes, os::Clock::system(), std::nullopt);
        if (!r.ok()) {
            // Only an Error result carries an errno, which is logged as its Winsock code; other
            // ways for the read to end are logged as 0.
            const int32_t error =
                r.status == os::net::IoStatus::Error ? os::net::wsaErrorFromErrno(r.error) : 0;
            Log("ZRHC_LogThread(%d)=%d", c, error);
            return;
        }
        HandleLogRecord(c, zrhc::ZRHC_LogRecord::Parse(bytes));
    }
}

// Reports the first head with a nonzero word and then stops. The kFailed state is stored before
// the error is raised, so later calls return at the state test. sub1 tells the source, 1 for
// faults and 2 for latched errors, and the last argument packs the place: controller 1, head 2
// gives (1 + 1) * 10 + 2 + 1 = 23.
void HeadLink::TestHeadFailure(int c, const std::array<std::atomic<int32_t>, kHeads>& words, int32_t sub1) {
    if (state_.load() != kReady) return;
    // The clamp keeps the configured colour count within the words array; heads past that count
    // are not tested.
    const int colours = std::clamp(headparms::Int("HeadsLayout.NumberOfColors"), 0, kHeads);
    for (int h = 0; h < colours; ++h) {
        if (words[static_cast<size_t>(h)].load() == 0) continue;
        state_.store(kFailed);
        HEAD_SetProgress("<Head failure!>", false, 0);
        host_.RaiseError(kHeadFailureError, sub1, (c + 1) * 10 + h + 1);
        return;
    }
}

void HeadLink::HandleLogRecord(int c, const zrhc::ZRHC_LogRecord& record) {
    if (c < 0 || c >= kControllers) return;
    if (record.isText) {
        // A source of 0 means that none is set for this controller, so the link's own log source
        // is used.
        const int source = controllerSources_[static_cast<size_t>(c)].load();
        // The text goes in as an argument of "%s", so a percent sign sent by the controller is not
        // read as a format.
        LogPrintf(GetLog(), source != 0 ? source : logSource_, "%s", record.text.c_str());
        return;
    }
    auto& faults = faults_[static_cast<size_t>(c)];
    auto& latched = latched_[static_cast<size_t>(c)];
    switch (record.kind) {
        // Faults are the present state: each report replaces the words, and a zero clears one.
        case zrhc::kReportFaults:
            for (int h = 0; h < kHeads; ++h)
                faults[static_cast<size_t>(h)].store(record.values[static_cast<size_t>(h)]);
            TestHeadFailure(c, faults, 1);
            break;
        // Errors accumulate: a report of 1 followed by one of 4 leaves 5, and a later zero clears
        // nothing.
        case zrhc::kReportErrors:
            for (int h = 0; h < kHeads; ++h)
                latched[static_cast<size_t>(h)].fetch_or(record.values[static_cast<size_t>(h)]);
            TestHeadFailure(c, latched, 2);
            break;
        case zrhc::kReportWarnings:
            for (int h = 0; h < kHeads; ++h)
                warnings_[static_cast<size_t>(c)][static_cast<size_t>(h)].store(
                    record.values[static_cast<size_t>(h)]);
            break;
        case zrhc::kReportEncoderMonitor:
            for (int h = 0; h < kHeads; ++h)
                encoderMonitor_[static_cast<size_t>(c)][static_cast<size_t>(h)].store(
                    record.values[static_cast<size_t>(h)]);
            break;
        case zrhc::kReportTemperatures:
            for (int h = 0; h < kHeads; ++h)
                temperatures_[static_cast<size_t>(c)][static_cast<size_t>(h)].store(
                    record.values[static_cast<size_t>(h)]);
            break;
        case zrhc::kReportBoard: {
            // A whole record cannot be swapped in one atomic step like the words above, so readers
            // of boardReports_ need this mutex too.
            std::lock_guard lock(boardMutex_);
            boardReports_[static_cast<size_t>(c)] = record;
            break;
        }
        default:
            break;
    }
}

// --- Acknowledge bytes ---

void HeadLink::SetSwatheCounter(std::function<void(int c, int h, uint8_t byte)> counter) {
    // The exclusive lock waits for running counter calls, so a counter must not call this method
    // itself or it would wait for its own shared lock. An empty function turns the counting off.
    std::unique_lock lock(counterMutex_);
    swatheCounter_ = std::move(counter);
}

// Ends on the first read that fails, or at once on a null socket; ackEnded_ is set in both cases.
void HeadLink::ZRHC_AcknowledgeThread(int c, int h, Socket socket) {
    uint8_t byte = 0;
    while (socket && socket->readExact(std::span(&byte, 1), os::Clock::system(), std::nullopt).ok())
        HandleAcknowledge(c, h, byte);
    ackEnded_[static_cast<size_t>(c)][static_cast<size_t>(h)].store(true);
    Log("ZRHC_AcknowledgeThread(%d, %d) ended", c, h);
}

// Sorts a byte by meaning: swathe progress goes to the counter, a taken section sets the head's
// event, and what remains is either an error or ignored.
void HeadLink::HandleAcknowledge(int c, int h, uint8_t byte) {
    if (c < 0 || c >= kControllers || h < 0 || h >= kHeads) return;
    if (byte == zrhc::kAckLoaded || byte == zrhc::kAckTriggered) {
        // Held while the counter runs, so that replacing it waits until no call is left in it.
        std::shared_lock lock(counterMutex_);
        if (swatheCounter_) swatheCounter_(c, h, byte);
        return;
    }
    if (byte == zrhc::kAckSectionTaken) {
        ackEvents_[static_cast<size_t>(c)][static_cast<size_t>(h)].set();
        return;
    }
    const bool linkFailure = byte == zrhc::kAckLinkFailure;
    // The link failure code is tested on its own, so it passes whatever its order relative to
    // kAckFirstHeadError. Errors that arrive while the job is aborting are dropped.
    if ((!linkFailure && byte < zrhc::kAckFirstHeadError) || host_.JobState() == JOB_ABORTING) return;
    HEAD_GetAllStatus();
    if (linkFailure) {
        // A link failure names no head, hence 0, 0; a head error below passes controller and head
        // counted from 1.
        host_.RaiseError(HeadLink::kErrCommunication, 0, 0);
        return;
    }
    latched_[static_cast<size_t>(c)][static_cast<size_t>(h)].fetch_or(kAckErrorBit);
    jobErrors_[static_cast<size_t>(c)][static_cast<size_t>(h)].fetch_add(1);
    host_.RaiseError(HeadLink::kErrCommunication, c + 1, h + 1);
}

void HeadLink::SetDataRate(int c, int h, uint8_t rate) {
    if (c < 0 || c >= kControllers || h < 0 || h >= kHeads) return;
    dataRate_[static_cast<size_t>(c)][static_cast<size_t>(h)].store(rate);
}

void HeadLink::SetActiveHeads(int c, int32_t mask) {
    if (c < 0 || c >= kControllers) return;
    activeHeads_[static_cast<size_t>(c)].store(mask);
}

// --- Job tables ---

void HeadLink::SetJobHeads(int row, int bank, int controller, int head) {
    // Only row and bank are checked. A controller or head of -1 is stored as it is, and the ink
    // count skips such an entry.
    if (row < 0 || row >= kRows || bank < 0 || bank >= kPositions) return;
    jobController_[static_cast<size_t>(row)][static_cast<size_t>(bank)].store(
        static_cast<int16_t>(controller));
    jobHead_[static_cast<size_t>(row)][static_cast<size_t>(bank)].store(static_cast<int16_t>(head));
}

HeadLink::HeadAddress HeadLink::JobHead(int row, int bank) const {
    if (row < 0 || row >= kRows || bank < 0 || bank >= kPositions) return {};
    return {jobController_[static_cast<size_t>(row)][static_cast<size_t>(bank)].load(),
            jobHead_[static_cast<size_t>(row)][static_cast<size_t>(bank)].load()};
}

// --- Ink consumption ---

void HeadLink::HEAD_UpdateInkConsumption(std::span<RowInkUse, kRows> rows) {
    // The early returns leave rows as the caller passed them.
    if (options_.simulator) return;
    std::array<uint8_t, kControllers * zrhc::DropCounters::kSize> block{};
    if (!ZRHC_GetDropCounters(block)) return;
    std::array<zrhc::DropCounters, kControllers> counters;
    // The block holds the controllers' counters back to back, so controller c starts at c * kSize.
    for (size_t c = 0; c < counters.size(); ++c)
        counters[c] = zrhc::DropCounters::Parse(
            std::span(block).subspan(c * zrhc::DropCounters::kSize).first<zrhc::DropCounters::kSize>());
    // The order must match RowInkUse::cleanings. Counts of 2, 1, 0 cost two soft cleans and one
    // normal clean.
    const float usage[3] = {static_cast<float>(headparms::Value("InkSupply.Cleaning.SoftCleanInkUsage")),
                            static_cast<float>(headparms::Value("InkSupply.Cleaning.CleanigInkUsage")),
                            static_cast<float>(headparms::Value("InkSupply.Cleaning.StrongPurgeInkUsage"))};
    const int headRows = std::min(headRows_.load(), kRows);
    const int banks = std::min(banks_.load(), kPositions);
    for (int r = 0; r < headRows; ++r) {
        int64_t picolitres = 0;
        for (int b = 0; b < banks; ++b) {
            const int c = jobController_[static_cast<size_t>(r)][static_cast<size_t>(b)].load();
            const int h = jobHead_[static_cast<size_t>(r)][static_cast<size_t>(b)].load();
            if (PortByte(r, b) == 0 || c < 0 || h < 0 || c >= kControllers || h >= kHeads) continue;
            // Summed in whole picolitres, so nothing is rounded before the division. Drops of
            // 1000, 0, 500, 0 give 4000 + 6000 = 10,000 pl.
            for (int k = 0; k < zrhc::DropCounters::kDropSizes; ++k)
                picolitres +=
                    kDropVolume[k] *
                    counters[static_cast<size_t>(c)].drops[static_cast<size_t>(h)][static_cast<size_t>(k)];
        }
        RowInkUse& row = rows[static_cast<size_t>(r)];
        // Assigned, not added, so a repeated call with the same counters does not count the ink
        // twice.
        row.printed = static_cast<float>(static_cast<double>(picolitres) / kPicolitresPerMillilitre);
        row.cleaning = 0;
        for (int k = 0; k < 3; ++k) row.cleaning += static_cast<float>(row.cleanings[k]) * usage[k];
    }
    // Folds mirrored rows together: row 7 into 0, 6 into 1, 5 into 2 and 4 into 3. It has to
    // follow the loop above, which sets the totals it adds.
    if (options_.model == model::kVq3 && headRows != headparms::Int("HeadsLayout.NumberOfColors"))
        for (int b = 0; b < 4; ++b) {
            rows[static_cast<size_t>(b)].printed += rows[static_cast<size_t>(7 - b)].printed;
            rows[static_cast<size_t>(b)].cleaning += rows[static_cast<size_t>(7 - b)].cleaning;
        }
}

// --- Heater targets ---

int32_t HeadLink::HEAD_SetHeaterTarget(int row, int position, float degrees) {
    const HeadAddress a = AddressOf(row, position);
    if (!a.valid()) return 0;
    // The target is sent in hundredths of a degree, so 42.5 becomes 4250; the cast cuts off any
    // finer fraction.
    return ZRHC_SetHeaterTarget(a.controller, a.head, static_cast<int32_t>(degrees * 100));
}

void HeadLink::HEAD_SetHeaterTargets(bool on) {
    const int headRows = std::min(headRows_.load(), kRows);
    const int perColor = std::min(headparms::Int("HeadsLayout.HeadsPerColor"), kPositions);
    const int first = firstPosition_.load();
    const int banks = banks_.load();
    for (int r = 0; r < headRows; ++r) {
        const bool hasInk = host_.InkOfRow(r).hasInk;
        // Rows count from 0 but the keys from 1, so row 0 reads Color1.
        const float target =
            static_cast<float>(headparms::ValueOf("InkSupply.Color%d.TargetTemperature", r + 1));
        for (int p = 0; p < perColor; ++p) {
            // Positions outside the active band are sent 0 instead of being skipped, so they don't
            // keep an earlier target. With 4 heads per colour, first 1 and 2 banks, positions 1
            // and 2 heat while 0 and 3 get 0.
            const bool heats = on && hasInk && p >= first && p < first + banks;
            HEAD_SetHeaterTarget(r, p, heats ? target : 0.0f);
        }
    }
    // The heater switch-off countdown of the swathe transfer is cleared here once it exists.
}
