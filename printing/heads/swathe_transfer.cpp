/*
 * Works out one head's trigger position, puts it in a 4-byte header and writes header and swathe
 * to that head's data connection; a head that is sent nothing is counted as loaded at once.
 * Acknowledge bytes come back through OnAcknowledge into per-head counts, and a total rises by one
 * only when the heads it depends on are all ahead of it. StartJob must run before a job's first
 * swathe, as it zeroes those counts and sets the preload countdown. Where both mutexes are held,
 * countersMutex_ is taken before jobMutex_.
 */
#include "printing/heads/swathe_transfer.h"
#include "machine/model/machine_states.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/le_bytes.h"
#include "printing/engine/print_modes.h"
#include "printing/heads/head_models.h"
#include "printing/heads/head_parms.h"

namespace {

constexpr uint8_t kHeadOff = 0;
constexpr uint8_t kHeadReady = 3;
constexpr size_t kSectionNameSize = 32;
constexpr int32_t kHeatingWait = 2000;
constexpr int32_t kHeatingDone = 15000;
constexpr int32_t kDataTag = 0xDA7A;

using printmode::Code;

// The dual-set modes that print every pass with the row's own place as its shift.
constexpr uint32_t kRowPlaceModes[] = {
    Code("2QA"),  Code("2QA2"), Code("2QA3"), Code("2QA4"), Code("2QB"),  Code("2QB2"),
    Code("2QB3"), Code("2QB4"), Code("2QU"),  Code("2QU2"), Code("2QU3"), Code("2QU4"),
};

}  // namespace

std::array<uint8_t, HeadDataHeader::kSize> HeadDataHeader::Bytes() const {
    std::array<uint8_t, kSize> out{};
    os::le::put<uint32_t>(out, 0, Word());
    return out;
}

// Bits 24 to 30 are dropped and the position is not sign-extended: -1 travels as 0xFFFFFF and
// comes back as 16777215.
HeadDataHeader HeadDataHeader::Parse(std::span<const uint8_t, kSize> bytes) {
    const uint32_t word = os::le::get<uint32_t>(bytes, 0);
    return {static_cast<int32_t>(word & kPositionMask), (word & kReverseBit) != 0};
}

int32_t PassShift(uint32_t modeCode, int32_t rowPlace) {
    return std::find(std::begin(kRowPlaceModes), std::end(kRowPlaceModes), modeCode) !=
                   std::end(kRowPlaceModes)
               ? rowPlace
               : 0;
}

SwatheTransfer::SwatheTransfer(HeadLink& link, std::atomic<int32_t>& jobState, SwatheTransferOptions options)
    : link_(link),
      jobState_(jobState),
      options_(options),
      clock_(options.clock ? options.clock : &os::Clock::system()),
      heaterCountdown_(options.heaterCountdown ? options.heaterCountdown : &ownHeaterCountdown_) {
    logSource_ = RegisterLogSource(GetLog(), "HeadDriver");
    link_.SetSwatheCounter([this](int c, int h, uint8_t byte) { OnAcknowledge(c, h, byte); });
}

SwatheTransfer::~SwatheTransfer() {
    // The link still holds a callback with this object's address; the empty function takes it out,
    // so the link must outlive the transfer.
    link_.SetSwatheCounter({});
}

void SwatheTransfer::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource_, format, args);
    va_end(args);
}

void SwatheTransfer::SetPrintLoop(PrintLoop loop) {
    std::lock_guard lock(jobMutex_);
    loop_ = std::move(loop);
}

SwatheJob SwatheTransfer::Job() const {
    std::lock_guard lock(jobMutex_);
    return job_;
}

bool SwatheTransfer::Aborting() const {
    return jobState_.load() == JOB_ABORTING;
}

bool SwatheTransfer::RowHasInk(int row) const {
    return link_.Host().InkOfRow(row).hasInk;
}

void SwatheTransfer::StartJob(const SwatheJob& job) {
    {
        // This lock ends before countersMutex_ is taken: SwatheLoadedEverywhere takes the two in
        // the opposite order, and holding both here could deadlock.
        std::lock_guard lock(jobMutex_);
        job_ = job;
    }
    std::lock_guard lock(countersMutex_);
    loaded_ = {};
    triggered_ = {};
    loadedSwathes_ = 0;
    triggeredSwathes_ = 0;
    available_.store(0);
    swatheLost_.store(false);
    preloadCountdown_ = link_.Timing().preload;
}

void SwatheTransfer::OnAcknowledge(int c, int h, uint8_t byte) {
    if (byte == zrhc::kAckLoaded)
        CountSwatheLoaded(c, h);
    else if (byte == zrhc::kAckTriggered)
        CountSwatheTriggered(c, h);
}

bool SwatheTransfer::HEAD_SendSwathe(int row, int bank, int pass, std::span<const uint8_t> data,
                                     const std::string& section) {
    const HeadLink::HeadAddress a = link_.JobHead(row, bank);
    if (link_.SimulatedHeads() || !a.valid() ||
        (!RowHasInk(row) && link_.HeadState(a.controller, a.head) == kHeadReady)) {
        // Nothing goes out, so no acknowledge will come: without this count the head would stay
        // behind and hold back the total.
        CountSwatheLoaded(a.controller, a.head);
        return true;
    }
    const SwatheJob job = Job();
    const bool reverse = job.direction != 0 && pass % 2 != 0;
    const int32_t k = PassShift(job.modeCode, job.rowPlace[static_cast<size_t>(row)]);
    if (link_.HeadState(a.controller, a.head) == kHeadOff) {
        CountSwatheLoaded(a.controller, a.head);
        return true;
    }
    const HeadLink::JobTiming t = link_.Timing();
    const auto c = static_cast<size_t>(a.controller);
    const auto h = static_cast<size_t>(a.head);
    // Worked in 64 bits so that the product does not overflow 32. With encoderPassOffset 100 and k
    // 2 the shift is 200: forward offset 1000 and delay 50 give 1250, while reverse delay 5000 and
    // offset 1000 give 3800.
    const int64_t shift = static_cast<int64_t>(t.encoderPassOffset) * k;
    const int64_t position = reverse ? int64_t{t.printDelayReverse} - t.reverseOffset[c][h] - shift
                                     : int64_t{t.forwardOffset[c][h]} + t.printDelayForward + shift;
    // A negative position wraps into 24 bits here, -1 becoming 16777215, so the logged position is
    // the one that travels.
    const HeadDataHeader header{static_cast<int32_t>(position & HeadDataHeader::kPositionMask), reverse};
    // A failure during an abort is not marked; any other one stays marked until the next StartJob.
    if (ZRHC_SendHeadData(a.controller, a.head, header, data, section) == 0 && !Aborting())
        swatheLost_.store(true);
    if (job.dumpRow == row && RowHasInk(row))
        Log("===DataSent(%d,%d, %d - %d)", a.controller, a.head, header.position, reverse ? 1 : 0);
    return true;
}

// Bytes times 1000 over nanoseconds is millions of bytes per second: 5,000,000 bytes in 50 ms give
// 100. The fraction is cut off.
uint8_t SwatheTransfer::DataRate(size_t bytes, std::chrono::nanoseconds took) {
    if (took.count() <= 0) return bytes > 0 ? 255 : 0;
    const double megabytesPerSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(took.count());
    return static_cast<uint8_t>(std::min(255.0, megabytesPerSecond));
}

int SwatheTransfer::ZRHC_SendHeadData(int c, int h, const HeadDataHeader& header,
                                      std::span<const uint8_t> data, const std::string& section) {
    const HeadLink::Socket socket = link_.DataSocket(c, h);
    const int32_t tag = headmodels::Tag(c, kDataTag);
    if (!link_.ZRHC_Write(socket, header.Bytes(), tag)) return 0;
    if (!Job().sharedMemory) {
        const auto start = clock().now();
        if (link_.ZRHC_Write(socket, data, tag) != data.size()) return 0;
        link_.SetDataRate(c, h, DataRate(data.size(), clock().now() - start));
        return 1;
    }
    os::Event& taken = link_.AcknowledgeEvent(c, h);
    // Cleared before the name is written: a signal left from an earlier swathe would otherwise
    // pass for this one, and clearing it afterwards could wipe out a quick answer.
    taken.reset();
    std::array<uint8_t, kSectionNameSize> name{};
    // At most 31 characters go into the zeroed field, so the name keeps a closing zero byte even
    // when it is cut.
    std::memcpy(name.data(), section.data(), std::min(section.size(), name.size() - 1));
    if (!link_.ZRHC_Write(socket, name, tag)) return 0;
    // With the default options this gives up after 60 waits of one second. An abort is noticed
    // between waits and returns 1, so the swathe does not count as failed.
    for (int i = 0; i < options_.sectionWaits; ++i) {
        if (Aborting()) return 1;
        if (taken.wait(options_.sectionWait)) return 1;
        // A connection that is gone acknowledges nothing: no use waiting out the time-out.
        if (link_.AcknowledgesEnded(c, h)) {
            Log("ShmAck[%d][%d] connection lost", c, h);
            return 0;
        }
    }
    Log("ShmAck[%d][%d] timeout", c, h);
    return 0;
}

// The total moves only when every valid head is ahead of it: at loadedSwathes_ 2, one head still
// at 2 ends the check, and the call that brings the last head to 3 makes the total 3. One call
// adds at most one.
void SwatheTransfer::CountSwatheLoaded(int c, int h) {
    std::lock_guard lock(countersMutex_);
    loadsSeen_.fetch_add(1);
    if (c >= 0 && h >= 0 && c < HeadLink::kControllers && h < HeadLink::kHeads)
        ++loaded_[static_cast<size_t>(c)][static_cast<size_t>(h)];
    const int rows = std::clamp(link_.HeadRows(), 0, HeadLink::kRows);
    const int banks = std::clamp(link_.Banks(), 1, HeadLink::kPositions);
    for (int row = 0; row < rows; ++row)
        for (int b = 0; b < banks; ++b) {
            const HeadLink::HeadAddress a = link_.JobHead(row, b);
            if (a.valid() &&
                loaded_[static_cast<size_t>(a.controller)][static_cast<size_t>(a.head)] <= loadedSwathes_)
                return;
        }
    SwatheLoadedEverywhere();
}

void SwatheTransfer::SwatheLoadedEverywhere() {
    ++loadedSwathes_;
    // The callbacks are copied so that jobMutex_ is free again while they run; countersMutex_ is
    // still held by the caller.
    PrintLoop loop;
    {
        std::lock_guard lock(jobMutex_);
        loop = loop_;
    }
    const int32_t available = loop.addAvailable ? loop.addAvailable() : available_.fetch_add(1) + 1;
    if (loop.swatheReady) loop.swatheReady();
    if (headparms::Int("Status.BoardsPower")) Log("Kfw.printjob.availableswathes=%d", available);
    // The tests run in order, so the countdown drops only while the job is receiving. With a
    // preload of 3, the third swathe takes it from 1 to 0 and begins printing; later ones find 0
    // and return here.
    if (jobState_.load() != JOB_RECEIVING || preloadCountdown_ <= 0 || --preloadCountdown_ != 0) return;
    link_.ZRHC_BeginPrinting();
    if (loop.start) loop.start();
}

void SwatheTransfer::CountSwatheTriggered(int c, int h) {
    std::lock_guard lock(countersMutex_);
    if (c >= 0 && h >= 0 && c < HeadLink::kControllers && h < HeadLink::kHeads)
        ++triggered_[static_cast<size_t>(c)][static_cast<size_t>(h)];
    const int rows = std::clamp(link_.HeadRows(), 0, HeadLink::kRows);
    const int banks = std::clamp(link_.Banks(), 1, HeadLink::kPositions);
    const int step = std::max(link_.HeadGeometry().interleave, 1);
    for (int row = 0; row < rows; row += step)
        for (int b = 0; b < banks; ++b) {
            const HeadLink::HeadAddress a = link_.JobHead(row, b);
            if (!a.valid()) continue;
            const uint8_t state = link_.HeadState(a.controller, a.head);
            // HEAD_SendSwathe sends nothing to heads in these states, so no trigger is expected
            // from them and they must not hold the pass back.
            if (state == kHeadOff || (state == kHeadReady && !RowHasInk(row))) continue;
            if (triggered_[static_cast<size_t>(a.controller)][static_cast<size_t>(a.head)] <=
                triggeredSwathes_)
                return;
        }
    ++triggeredSwathes_;
    passSemaphore_.release();
}

int32_t SwatheTransfer::LoadedSwathes() const {
    std::lock_guard lock(countersMutex_);
    return loadedSwathes_;
}

int32_t SwatheTransfer::TriggeredSwathes() const {
    std::lock_guard lock(countersMutex_);
    return triggeredSwathes_;
}

int32_t SwatheTransfer::PreloadCountdown() const {
    std::lock_guard lock(countersMutex_);
    return preloadCountdown_;
}

bool SwatheTransfer::HeadsReady() const {
    const int rows = std::clamp(link_.HeadRows(), 0, HeadLink::kRows);
    const int banks = std::clamp(link_.Banks(), 1, HeadLink::kPositions);
    const int interleave = std::max(link_.HeadGeometry().interleave, 1);
    for (int row = 0; row < rows; ++row) {
        if (!RowHasInk(row) || row % interleave != 0) continue;
        // Row 0 reads Color1. One unit below the target is enough: the reading is divided by 100,
        // so a target of 45 is met from 4400 on.
        const double target = headparms::ValueOf("InkSupply.Color%d.TargetTemperature", row + 1) - 1;
        for (int b = 0; b < banks; ++b) {
            const HeadLink::HeadAddress a = link_.JobHead(row, b);
            if (!a.valid() || link_.HeadState(a.controller, a.head) != kHeadReady) continue;
            if (link_.Temperature(a.controller, a.head) / 100 < target) return false;
        }
    }
    return true;
}

bool SwatheTransfer::StartPrinting() {
    Log("StartPrinting");
    if (!link_.SimulatedHeads()) {
        int32_t receiving = JOB_RECEIVING;
        // Moves to heating only from receiving, so an abort already set is not overwritten and
        // ends the loop below.
        jobState_.compare_exchange_strong(receiving, JOB_HEATING);
        link_.ZRHC_SetHeatingValue(kHeatingWait);
        for (;;) {
            const bool ready = HeadsReady();
            if (Aborting()) {
                link_.ZRHC_SetHeatingValue(kHeatingDone);
                return false;
            }
            if (ready) break;
            clock().sleepFor(options_.heatingPoll);
        }
        link_.ZRHC_SetHeatingValue(kHeatingDone);
    }
    jobState_.store(JOB_PRINTING);
    return true;
}

int SwatheTransfer::StopPrinting() {
    Log("StopPrinting()");
    const double minutes = headparms::Value("Settings.HeadsHeaterTimeout");
    // The bounds hold the time to at least one second, then the 100 ms ticks are capped to fit 32
    // bits: 5 minutes give 300000 ms and 3000 ticks, a setting of 0 gives 10 ticks.
    const double milliseconds = std::clamp(minutes * 60000, 1000.0, 1e12);
    heaterCountdown_->store(static_cast<int32_t>(std::min(milliseconds / 100, 2147483647.0)));
    {
        const HeadLink::ControllerLock all = link_.LockAllControllers();
        link_.ZRHC_DisablePrint();
        link_.ZRHC_StopPrinting(Job().flags == 0);
    }
    Log("StopPrinting() done");
    return 1;
}
