// The job's record in the printed-jobs history, and the ink estimate from the received data.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "frameworklib/parms/zrf_parm.h"
#include "printing/engine/print_engine.h"

namespace {

// Estimates a job's ink from the lines it receives and keeps its history record from start to end.
// BuildInkTable prepares a table of ink per 16-bit source word and zeroes the totals; EstimateInk
// then adds up one received line per colour. An empty dropVolume_ means no estimate, and both
// EstimateInk and CloseRecord test for that. OpenRecord starts the record and CloseRecord
// completes it with status, ink, length and pauses, while RecordRefusal writes a finished record
// at once for a job that never ran.
constexpr int kInkEstimateId = 216;
constexpr int kJobStartDialog = 34;
constexpr int kJobEndDialog = 35;

int PI(const char* key) {
    return static_cast<int>(ZRFparm::Find(key));
}
std::string Text(const std::string& key) {
    return ZRFparm::Find(key.c_str()).GetText();
}
std::string Cut(const std::string& text, size_t length) {
    return text.substr(0, length);
}

// Picolitres of a drop per pixel value, by the mode's first letter.
const std::vector<uint16_t>* Volumes(char letter) {
    // The vector index is the pixel value. 'B' has no entry because its drops depend on the job's
    // levels; BuildInkTable works them out itself.
    static const std::map<char, std::vector<uint16_t>> volumes{
        {'@', {0, 7, 12, 18}},
        {'A', {0, 4, 7, 12}},
        {'C', {0, 4, 7, 11, 14, 16, 19, 24}},
        {'D', {0, 4, 8, 12, 16, 22, 24, 30, 36}},
        {'E', {0, 4, 8, 12, 15, 19, 21, 26, 31, 36}},
        {'F', {0, 4, 8, 12, 16, 19, 22, 25, 28, 33, 38, 43, 48}},
        {'G', {0, 4, 8, 12, 16, 20, 28, 36, 42, 48, 54}},
        {'H', {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 54, 60, 66, 72}},
        {'U', {0, 6, 11, 14}},
        {'V', {0, 6, 11, 17, 22, 28}},
        {'W', {0, 6, 12, 18, 23, 28, 33, 39, 42}},
        {'X', {0, 6, 11, 18, 24, 29, 34, 39, 44, 50, 56}},
    };
    const auto it = volumes.find(letter);
    return it == volumes.end() ? nullptr : &it->second;
}

// A size in pixels at `dpi` in whole millimetres; a size the record cannot hold (the RIP's own, refused
// for it) is held at the field's limits.
int32_t Millimetres(int32_t pixels, int32_t dpi) {
    if (dpi <= 0) return 0;
    // Multiplying by 25.4 first makes the sum floating point, so large pixel counts do not
    // overflow. 7200 pixels at 600 dpi give 304.8, stored as 304; a negative size becomes 0.
    const double mm = std::trunc(pixels * 25.4 / dpi);
    return static_cast<int32_t>(
        std::clamp(mm, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

int64_t WallSeconds(const os::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

void PrintEngine::BuildInkTable() {
    // Cleared before the early returns below, so that a job without an estimate cannot go on using
    // the previous job's table or totals.
    dropVolume_.clear();
    inkPicolitres_.fill(0);
    inkMillilitres_.fill(0);
    if (!ZRFparm::ById(kInkEstimateId) || job_.mode.IsTestRow()) return;
    const char letter = job_.mode.name[0];
    std::vector<uint16_t> volume;
    if (letter == 'B') {
        static constexpr uint16_t kDropSize[] = {0, 4, 7, 12, 18};
        volume = {0};
        // Pixel values 1 to 3 take the drop size their level selects, and the clamp keeps the
        // index inside kDropSize. Levels 1, 2 and 4 give volumes 0, 4, 7 and 18.
        for (size_t k = 1; k < 4; ++k) volume.push_back(kDropSize[std::clamp(job_.levels[k], 0, 4)]);
    } else if (const auto* v = Volumes(letter)) {
        volume = *v;
    } else {
        return;
    }
    // These letters pack four 2-bit pixels in a byte; the others pack two 4-bit pixels.
    const bool twoBits = letter == '@' || letter == 'A' || letter == 'B' || letter == 'U';
    // A 4-bit pixel can exceed its mode's list: 'C' has 8 entries, so values 8 to 15 count as no
    // ink.
    const auto pl = [&volume](uint32_t value) -> uint32_t {
        return value < volume.size() ? volume[value] : 0;
    };
    dropVolume_.resize(65536);
    for (uint32_t w = 0; w < 65536; ++w) {
        // For 'A', byte 0x1B holds pixels 0, 1, 2, 3 and adds 0 + 4 + 7 + 12 = 23. The largest
        // possible word sum, four pixels of 72, fits the 16-bit entry easily.
        uint32_t sum = 0;
        for (const uint32_t byte : {w & 0xFF, w >> 8})
            if (twoBits)
                for (int k = 0; k < 4; ++k) sum += pl((byte >> (6 - 2 * k)) & 3);
            else
                sum += pl(byte >> 4) + pl(byte & 15);
        dropVolume_[w] = static_cast<uint16_t>(sum);
    }
}

// Adds the line in the slot at received_ to the running totals. A second call with the same
// received_ would count that line twice.
void PrintEngine::EstimateInk() {
    if (dropVolume_.empty() || rings_.empty() || job_.ringLines <= 0) return;
    const bool dual = settings_.dualCmyk;
    // With dual heads at most four colours are summed, so the partner index 7 - c stays between 4
    // and 7 and never meets another colour's own index.
    const int colours =
        dual ? std::min<int>(4, static_cast<int>(rings_.size())) : static_cast<int>(rings_.size());
    for (int c = 0; c < colours; ++c) {
        const auto line = RingSlot(static_cast<size_t>(c), received_.load());
        uint64_t sum = 0;
        // A line the intake blanked without clearing it holds an older line's bytes: it has no ink.
        if (!blankSlots_[static_cast<size_t>(c)][SlotIndex(received_.load())])
            for (size_t j = 0; j + 1 < line.size(); j += 2) sum += dropVolume_[line[j] | line[j + 1] << 8];
        if (dual) {
            // Both heads of the colour share its ink.
            const size_t a = static_cast<size_t>(c), b = static_cast<size_t>(7 - c);
            // The whole sum is kept under the first head only and halved for both: 4e9 picolitres
            // show as 2 ml on each. Totals stay integers and millilitres are derived afresh, so
            // rounding does not build up over the lines.
            inkPicolitres_[a] += sum;
            inkMillilitres_[a] = static_cast<double>(inkPicolitres_[a]) / 2 / 1e9;
            inkMillilitres_[b] = inkMillilitres_[a];
        } else {
            inkPicolitres_[static_cast<size_t>(c)] += sum;
            inkMillilitres_[static_cast<size_t>(c)] =
                static_cast<double>(inkPicolitres_[static_cast<size_t>(c)]) / 1e9;
        }
    }
}

std::array<double, PrintEngine::kHeadRows> PrintEngine::InkEstimate() const {
    return inkMillilitres_;
}

// Fills the fields that a started and a refused job have in common; mode, size and active rows are
// left to the caller.
void PrintEngine::FillRecordStart(PrintJobRecord& j) const {
    const auto& r = info_.request;
    j.name = Cut(info_.name, 127);
    j.user = Cut(host_.UserName(), 30);
    j.direction = static_cast<uint8_t>(r.direction);
    j.startTime = WallSeconds(*clock_);
    j.media = Cut(Text("Status.CurrentMediaName"), 29);
    j.headGap = host_.MediaHeadGap();
    for (int c = 0; c < kHeadRows; ++c) {
        JobInkEntry& ink = j.inks[static_cast<size_t>(c)];
        // Parameter names count colours from 1 and the record from 0, so inks[0] comes from
        // InkSet.Color1.
        const std::string colour = "InkSet.Color" + std::to_string(c + 1) + ".";
        ink.name = Cut(Text(colour + "InkWaveform"), 31);
        ink.partNumber = Cut(Text(colour + "InkPartNumber"), 15);
        ink.color = static_cast<uint8_t>(PI((colour + "ColorIndex").c_str()));
    }
    j.inkCount = static_cast<uint8_t>(HeadRows());
    j.reserved = static_cast<uint8_t>(PI("HeadsLayout.HeadsPerColor"));
    j.order = Cut(info_.order, 15);
    j.uuid = Cut(info_.uuid, 39);
    j.firingPresent = 1;
    j.fireDensity = static_cast<uint8_t>(PI("HeadsLayout.Fire6Density"));
    j.firePulses = static_cast<uint8_t>(PI("HeadsLayout.Fire6Pulses"));
    j.fireCount = static_cast<uint16_t>(PI("HeadsLayout.Fire6Duration"));
    j.fireDistance = static_cast<uint16_t>(PI("HeadsLayout.Fire6Interval"));
}

void PrintEngine::OpenRecord() {
    // The record and counters are reset even for a test job, which then leaves before anything is
    // saved.
    record_ = PrintJobRecord{};
    metres_.store(0);
    pauses_.store(0);
    pauseSeconds_.store(0);
    if (info_.request.testFlags) return;
    const auto& r = info_.request;
    PrintJobRecord& j = record_;
    FillRecordStart(j);
    j.printMode = static_cast<int32_t>(job_.code);
    j.width = Millimetres(job_.width, r.xResolution);
    j.requestedLength = Millimetres(job_.height, r.yResolution);
    j.activeRows = static_cast<uint8_t>(job_.banks);
    j.shadedSize = static_cast<uint16_t>(job_.shadedPassSize);

    if (PI("Settings.EventLog.EnableLog") && PI("Settings.EventLog.CreateIdlePrintJob"))
        if (const auto idle = host_.IdleSince()) {
            PrintJobRecord placeholder;
            placeholder.name = "#IDLE#";
            placeholder.startTime = idle->start;
            // The idle period ends where the job begins, so FillRecordStart must already have set
            // the start time.
            placeholder.endTime = j.startTime;
            placeholder.status = 1;
            placeholder.firstEvent = idle->index;
            placeholder.eventCount = idle->count;
            host_.SavePrintJob(placeholder, true);
        }
    host_.EventDialog(kJobStartDialog);
    host_.SavePrintJob(j, true);
}

void PrintEngine::RecordRefusal(int32_t subCode) {
    record_ = PrintJobRecord{};
    if (info_.request.testFlags) return;
    // The job as the RIP asked for it, with the mode it matched if any; nothing of it ran. The printer
    // stays idle, so neither the idle time's placeholder nor the job's start and end events are written.
    const auto& r = info_.request;
    PrintJobRecord& j = record_;
    FillRecordStart(j);
    // Code 0 means no mode was matched.
    j.printMode = static_cast<int32_t>(job_.code != 0 ? job_.code : printjob::kUnknownModeCode);
    // Sizes come from the request, not from job_ as in OpenRecord.
    j.width = Millimetres(r.width, r.xResolution);
    j.requestedLength = Millimetres(r.height, r.yResolution);
    j.activeRows = static_cast<uint8_t>(settings_.banks);
    j.endTime = j.startTime;
    endStatus_ = PrintJobRecord::kStatusError;
    j.status = endStatus_;
    j.errorCode = printjob::kRipParameterError, j.errorSub1 = subCode, j.errorSub2 = 0;
    host_.SavePrintJob(j, true);
}

void PrintEngine::CloseRecord(bool /*aborted*/) {
    PrintJobRecord& j = record_;
    j.status = endStatus_;
    const auto abort = AbortValues();
    j.errorCode = abort[0], j.errorSub1 = abort[1], j.errorSub2 = abort[2];
    // Must come before the loop below: where there is an estimate it replaces toPrint, otherwise
    // the value in the record stands and is also used for the ink usage at the end.
    host_.UpdateInkConsumption(j);
    for (size_t c = 0; c < kHeadRows; ++c)
        if (!dropVolume_.empty()) j.inks[c].toPrint = static_cast<float>(inkMillilitres_[c]);
    // Metres to whole millimetres, cut off: 12.3456 m is stored as 12345.
    j.printedLength = static_cast<int32_t>(std::trunc(metres_.load() * 1000));
    // Held at 65535 so that a larger count does not wrap in the 16-bit field.
    j.pauseCounter = static_cast<uint16_t>(std::clamp(pauses_.load(), 0, 0xFFFF));
    j.pauseTime = pauseSeconds_.load();
    j.endTime = WallSeconds(*clock_);
    if (!info_.request.testFlags) {
        host_.EventDialog(kJobEndDialog);
        host_.SavePrintJob(j, false);
    }
    for (int c = 0; c < HeadRows(); ++c) {
        const size_t k = static_cast<size_t>(c);
        if (!rowPrints_[k]) continue;
        // Takes the estimate in double precision rather than the float copy in the record. Rows
        // that do not print or used no ink add no usage.
        const double ml = dropVolume_.empty() ? j.inks[k].toPrint : inkMillilitres_[k];
        if (ml > 0) host_.AddInkUsage(j.inks[k].name, j.inks[k].color, ml);
    }
}
