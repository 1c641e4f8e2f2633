/*
 * Links the print engine to the heads, the swathe transfer, the print-job control and the stored
 * machine data. StartHeads describes one job to both the heads and the swathe transfer and clears
 * the cleaning counts, so that UpdateInkConsumption can later report the cleanings made since that
 * start. The motion calls act only once SetPrintJob has supplied a control; StartMotion sets the
 * test mark that JobEnded takes back. PrintEngineOptionsOf reads the start options and turns
 * unusable dump values into "no dump".
 */
#include "app/adapters/kfw_engine.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/adapters/kfw_cleaning.h"
#include "app/adapters/kfw_print_job.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/control/print_job_control.h"
#include "machine/data/machine_data.h"
#include "machine/data/media_store.h"
#include "machine/events/event_log.h"
#include "printing/heads/head_link.h"
#include "printing/heads/swathe_transfer.h"

void KfwEngineHost::RaiseError(int32_t code, int32_t sub1, int32_t sub2) {
    app_.RaiseError(code, sub1, sub2);
}

PrintEngineHost::ActiveRows KfwEngineHost::ActiveHeadRows() {
    return {heads_.Banks(), heads_.ActiveNozzles()};
}

void KfwEngineHost::ApplyActiveHeadRows() {
    heads_.ApplyActiveHeadRows();
}

int32_t KfwEngineHost::StartHeads(const PrintJobInfo& info, const printjob::JobGeometry& job,
                                  const uint8_t* driveOverride) {
    HeadLink::HeadJob h;
    h.width = job.width;
    h.height = job.height;
    h.xResolution = info.request.xResolution;
    h.yResolution = info.request.yResolution;
    // The two "real" fields take the section's width and resolution, while the plain ones above
    // take the job's width and the requested resolution.
    h.realWidth = job.sectionWidth;
    h.realXResolution = job.sectionXResolution;
    h.totalSwathes = job.totalSwathes;
    h.bitsPerPixel = job.bitsPerHeadPixel;
    h.direction = info.request.direction;
    h.speed = job.speed;
    h.flags = info.request.testFlags;
    h.xOffset = info.xOffset;
    h.levels = job.levels;
    heads_.HEAD_StartJob(h, driveOverride);
    SwatheJob swathes;
    swathes.modeCode = job.code;
    swathes.direction = info.request.direction;
    swathes.flags = info.request.testFlags;
    // Local controller programs read 2-bit swathes from the sections the engine computed them in.
    swathes.sharedMemory = heads_.VirtualMode() && job.bitsPerHeadPixel == 2;
    // The whole table is copied, so rowPlace must have room for as many entries as tableIndex.
    std::copy(job.tableIndex.begin(), job.tableIndex.end(), swathes.rowPlace.begin());
    swathes.dumpRow = dumpSwathe_;
    swathes_.StartJob(swathes);
    // From here on the counts belong to the new job.
    cleanings_.Reset();
    // Read after the start call above, which is given the job's geometry.
    return heads_.Timing().headSwatheMemory;
}

int32_t KfwEngineHost::HeadLinkState() {
    return heads_.State();
}

bool KfwEngineHost::ReducedDrops(int row, int bank) {
    // Banks count from the link's first position: bank 1 with a first position of 2 looks at
    // position 3.
    return heads_.HeadRecordAt(row, bank + heads_.FirstPosition()).compatible == 1;
}

void KfwEngineHost::StopPrinting() {
    swathes_.StopPrinting();
}

void KfwEngineHost::SendSwathe(int row, int bank, int swathe, std::span<const uint8_t> data,
                               const std::string& name) {
    swathes_.HEAD_SendSwathe(row, bank, swathe, data, name);
}

void KfwEngineHost::SavePrintJob(const PrintJobRecord& record, bool append) {
    data_.SavePrintJob(record, append);
}

std::optional<PrintEngineHost::IdleSpan> KfwEngineHost::IdleSince() {
    constexpr uint8_t kIdleEvent = 103;
    const auto entries = events_.Read();
    // Searches from the last entry to the first. The test comes before the decrement, so i runs
    // from size - 1 down to 0 and an empty log is skipped. With 10 entries and a match at 7 the
    // span holds index 7 and count 3, the matching entry included.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].code == kIdleEvent)
            return IdleSpan{entries[i].time, static_cast<int32_t>(i),
                            static_cast<int32_t>(entries.size() - i)};
    return std::nullopt;
}

void KfwEngineHost::UpdateInkConsumption(PrintJobRecord& record) {
    std::array<HeadLink::RowInkUse, HeadLink::kRows> rows{};
    // The cleaning counts are handed to the head link along with the rows, which come back with
    // the printed and cleaning amounts. The row number serves as the ink channel, and Count gives
    // 0 for a row beyond its channels.
    for (size_t r = 0; r < rows.size(); ++r)
        for (int k = 0; k < 3; ++k) rows[r].cleanings[k] = cleanings_.Count(static_cast<int>(r), k);
    heads_.HEAD_UpdateInkConsumption(rows);
    for (size_t r = 0; r < rows.size(); ++r) {
        JobInkEntry& ink = record.inks[r];
        ink.toPrint = rows[r].printed;
        ink.toClean = rows[r].cleaning;
        // Indices 0, 1 and 2 follow the order of the cleaning kinds.
        ink.soft = rows[r].cleanings[0], ink.normal = rows[r].cleanings[1], ink.strong = rows[r].cleanings[2];
    }
}

void KfwEngineHost::AddInkUsage(const std::string& ink, int colour, double millilitres) {
    // An ink the list does not hold keeps its millilitres out: the list is not written past its end.
    data_.UpdateInkUsage([&](std::vector<InkUsageRecord>& usage) {
        for (InkUsageRecord& entry : usage)
            if (entry.name == ink && entry.color == colour) {
                // Only the first record matching name and colour is raised; the return ends the
                // search.
                entry.total += millilitres;
                return;
            }
    });
}

namespace {

constexpr int kLastDumpRow = 7;

// The number after `option` among the arguments: nullopt when the option is absent, `bare` when it
// stands without a value, `all` for the value "all".
std::optional<int> OptionValue(const ZRFapp& app, std::string_view option, int bare, int all) {
    // The first argument with an acceptable value wins; an unusable one is passed over and the
    // search goes on.
    for (const std::string& arg : app.Arguments()) {
        if (arg.rfind(option, 0) != 0) continue;
        std::string_view rest = std::string_view(arg).substr(option.size());
        if (rest.empty()) return bare;
        // Skips a longer option that merely begins the same: "-dump_source2" is not
        // "-dump_source".
        if (rest.front() != '=') continue;
        rest.remove_prefix(1);
        if (rest == "all") return all;
        int n = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // The number must fill the whole rest of the argument: "3" is taken, "3x" is not.
        if (ec == std::errc() && end == rest.data() + rest.size()) return n;
    }
    return std::nullopt;
}

}  // namespace

PrintEngineOptions PrintEngineOptionsOf(const ZRFapp& app, int model) {
    PrintEngineOptions o;
    o.model = model;
    o.secondFamily = app.CommandLineContains("-uv");
    // An absent or bare option both give -1, "=3" gives 3, and "=9" is turned into -1 by the range
    // check below.
    o.dumpSource = OptionValue(app, "-dump_source", -1, PrintEngineOptions::kDumpAll).value_or(-1);
    // Head rows 0 to 7 or all; anything else dumps nothing (the boot logs it).
    if (o.dumpSource < PrintEngineOptions::kDumpAll || o.dumpSource > kLastDumpRow) o.dumpSource = -1;
    // Head rows count from 1 here; a bare option dumps the first.
    o.dumpSwathe = OptionValue(app, "-dump_swathe", 1, -1).value_or(0) - 1;
    // "=3" arrives here as 2, a bare option as 0 and an absent one as -1; "all" becomes -2 and is
    // raised to -1, so it dumps nothing.
    if (o.dumpSwathe < -1) o.dumpSwathe = -1;
    return o;
}

void KfwEngineHost::JobEnded(int64_t endTime) {
    // Both time marks are optional and receive the same end time.
    if (remoteTimeOutStart != nullptr) remoteTimeOutStart->store(endTime);
    if (pauseStart != nullptr) pauseStart->store(endTime);
    if (printJob_ != nullptr) printJob_->Markers().testPrint = false;
    // The counters are saved even when no print-job control is set.
    data_.SaveCounters();
}

void KfwEngineHost::StartMotion(const PrintJobInfo& info, const printjob::JobGeometry& job) {
    if (printJob_ == nullptr) return;
    PrintJobMotion& motion = printJob_->Job();
    FillPrintJob(motion, info, job, heads_);
    // Both intervals need the link and its engine; without either, the values left by FillPrintJob
    // stand.
    if (PrintEngine* engine = printLink_ ? printLink_->Engine() : nullptr) {
        motion.spittingInterval = engine->ComputeSpitInterval();
        motion.cleaningInterval = engine->ComputeShadedSwathes();
    }
    // The mark and the motion profile are set before StartJob, so the control finds them in place
    // when it starts.
    if (info.request.testFlags & printjob::kTestJob) printJob_->Markers().testPrint = true;
    printJob_->StartJob();
}

void KfwEngineHost::FeedsChanged(const printjob::JobGeometry& job) {
    if (printJob_ == nullptr) return;
    // Only the media steps and the initial feed are replaced; the rest of the profile stays as
    // StartMotion filled it.
    PrintJobMotion& motion = printJob_->Job();
    std::copy(job.mediaSteps.begin(), job.mediaSteps.end(), motion.mediaSteps.begin());
    motion.initialFeed = job.initialFeed;
}

void KfwEngineHost::WaitPrintingComplete() {
    if (printJob_ != nullptr) printJob_->WaitPrintingComplete();
}

int16_t KfwEngineHost::MediaHeadGap() {
    return MediaStore::HeadGapTenths();
}
