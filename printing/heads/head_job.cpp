// The heads' part of a job start: which heads print, the encoder ratio, the drive settings, the job
// format, the arming of the controllers and the trigger offsets of every head.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frameworklib/log/zrf_log.h"
#include "machine/model/machine_states.h"
#include "machine/parms/machine_parameters.h"
#include "printing/heads/head_link.h"
#include "printing/heads/head_parms.h"

namespace {

// The pattern is four digits and the closing zero, which fills the five characters exactly.
struct DriveSetting {
    char pattern[5];
    int32_t frequency, value;
};
// The index in this table is the value of the XT parameters and of the drive override, so entries
// must keep their places. Entry 0 is a placeholder that HEAD_StartJob replaces with a default
// drive.
constexpr DriveSetting kDriveSettings[] = {
    {"0000", 0, 0},    {"4444", 40, 448}, {"4444", 20, 448}, {"6262", 40, 112}, {"6262", 20, 112},
    {"6262", 10, 112}, {"7373", 40, 336}, {"7373", 20, 336}, {"7373", 10, 336}, {"5151", 40, 336},
};

constexpr int32_t kFlagHeadlessRows = 0x2000;  // rows without ink print with a working head
constexpr int32_t kFlagLongPreload = 0x40;
constexpr int32_t kFlagNoBidirCorrection = 0x4;

// Rows and positions count from 0 in the code and from 1 in the keys: row 0, position 1 reads
// "HeadsLayout.Color1Row2.Offset".
double HeadKey(const char* format, int row, int position) {
    return headparms::ValueOf(format, row + 1, position + 1);
}

}  // namespace

std::optional<HeadLink::DriveSettingRow> HeadLink::DriveSettingOf(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kDriveSettings))) return std::nullopt;
    const DriveSetting& d = kDriveSettings[index];
    return DriveSettingRow{d.pattern, d.frequency, d.value};
}

// A whole multiple of 600 needs no multiplier: e 1200 and r 600 give 1 and 2. Otherwise the
// multiplier is chosen to bring the divider close to 1023, which keeps the rounding error small:
// 1270 and 600 give 483 and 1022, or about 600.2 per inch. Both results are at least 1, even when
// e or r is 0.
void HeadLink::EncoderRatio(double e, int32_t r, int32_t& multiply, int32_t& divide) {
    const bool whole = e == std::floor(e) && std::fmod(e, 600.0) == 0;
    multiply = whole || e <= 0 ? 1 : static_cast<int32_t>(1023 / e * r);
    multiply = std::max(multiply, 1);
    divide = r > 0 ? static_cast<int32_t>(e * multiply / r + 0.5) : 1;
    divide = std::max(divide, 1);
}

HeadLink::JobTiming HeadLink::Timing() const {
    std::lock_guard lock(timingMutex_);
    return timing_;
}

// Builds the timing in a local copy and publishes it at the end, so Timing never returns a
// half-computed set. Failed arming is reported through RaiseError, not through the result.
bool HeadLink::HEAD_StartJob(const HeadJob& job, const uint8_t* driveOverride) {
    ZRFlog* const log = GetLog();
    HEAD_SetHeaterTargets(true);
    LogPrintf(log, controlSource_, "Head driver and heater on");
    JobTiming t;
    const double e = headparms::Value("Motion.Carriage.EncoderResolution");
    const int32_t r = job.realXResolution;
    EncoderRatio(e, r, t.encoderMultiply, t.encoderDivide);
    t.jobEncoderResolution = e * t.encoderMultiply / t.encoderDivide;
    // A job still printing is stopped before its counters and head assignment are replaced.
    if (host_.JobState() == JOB_PRINTING) ZRHC_StopPrinting(false);
    Log("StartJob %dx%d @ %dx%d (realszx:%d @ realresx:%d)", job.width, job.height, job.xResolution,
        job.yResolution, job.realWidth, r);
    Log("StartJob: ZRHC_EnablePrint()");
    for (int c = 0; c < kControllers; ++c)
        for (int h = 0; h < kHeads; ++h) {
            jobErrors_[c][h].store(0);
            dataRate_[c][h].store(0);
        }

    const int rows = std::min(headRows_.load(), kRows);
    const int banks = std::clamp(banks_.load(), 1, kPositions);
    const int first = firstPosition_.load();
    // All slots are emptied first, so a job with fewer rows or banks leaves no heads of the
    // previous one behind.
    for (int row = 0; row < kRows; ++row)
        for (int b = 0; b < kPositions; ++b) SetJobHeads(row, b, -1, -1);
    std::vector<std::pair<int, int>> used;  // (row, bank) of the positions in use
    for (int row = 0; row < rows; ++row)
        for (int b = 0; b < banks && b + first < kPositions; ++b) {
            const HeadAddress a = AddressOf(row, b + first);
            SetJobHeads(row, b, a.controller, a.head);
            if (!a.valid()) continue;
            // Positions without ink are listed as well and get offsets and a drive; only the
            // enable mask decides which heads print.
            used.emplace_back(row, b);
            const bool prints = host_.InkOfRow(row).hasInk ||
                                ((job.flags & kFlagHeadlessRows) && HeadState(a.controller, a.head) >= 2);
            // One bit per head: head 3 adds 8 to the mask of its controller.
            if (prints) t.enableMask[static_cast<size_t>(a.controller)] |= static_cast<int16_t>(1 << a.head);
        }
    ZRHC_EnablePrint(t.enableMask);
    Log("StartJob: ZRHC_EnablePrint() done");

    t.encoderPassOffset = r == 300 ? static_cast<int32_t>(e / 600) : 0;
    Log("EncoderPassOffset=%d", t.encoderPassOffset);
    Log("EncoderDivide=%d EncoderMultiply=%d (%.2f)", t.encoderDivide, t.encoderMultiply,
        t.jobEncoderResolution);

    // Trigger offsets of the positions in use.
    const auto offsetOf = [&](int row, int b) {
        // Converts millimetres to encoder counts: 50.8 at 600 counts per inch gives 1200.
        return static_cast<int32_t>(HeadKey("HeadsLayout.Color%dRow%d.Offset", row, b + first) * e / 25.4);
    };
    // The largest offset, at least 0, is the mirror point for the reverse direction. The loop also
    // covers positions without a valid head address.
    int32_t m = 0;
    double farthest = 0;
    for (int row = 0; row < rows; ++row)
        for (int b = 0; b < banks && b + first < kPositions; ++b) {
            m = std::max(m, offsetOf(row, b));
            farthest = std::max(farthest, HeadKey("HeadsLayout.Color%dRow%d.Offset", row, b + first) + 1);
        }
    const bool reverseAlignment = headparms::Int("HeadsAlignment.EnableReverseAlignment") != 0;
    for (const auto& [row, b] : used) {
        const HeadAddress a = AddressOf(row, b + first);
        const int32_t o = offsetOf(row, b);
        // Alignments are in tenths of a 600 dpi step: 30 at e 1200 gives 30 * 2 / 10 = 6 counts.
        const int32_t af = static_cast<int32_t>(
            HeadKey("HeadsAlignment.Color%dRow%d.ForwardAlignment", row, b + first) * (e / 600) / 10);
        const int32_t ar = static_cast<int32_t>(
            HeadKey("HeadsAlignment.Color%dRow%d.ReverseAlignment", row, b + first) * (e / 600) / 10);
        // With m 1000, o 400 and af 6, forward is 406 and reverse 594. With reverse alignment
        // enabled and ar 4, reverse is 1000 - 400 - 4 = 596.
        t.forwardOffset[static_cast<size_t>(a.controller)][static_cast<size_t>(a.head)] = o + af;
        t.reverseOffset[static_cast<size_t>(a.controller)][static_cast<size_t>(a.head)] =
            reverseAlignment ? m - o - ar : m - (o + af);
    }

    // Starting value for the minimum over the controllers, so it also caps what they report.
    t.headSwatheMemory = 1000;
    Log("StartJob: ZRHC_StartJob()");
    const bool high = job.speed & 1;
    for (const auto& [row, b] : used) {
        const HeadAddress a = AddressOf(row, b + first);
        // The override holds 16 bytes per row, two per bank, standard speed first: row 1, bank 2
        // at high speed is byte 21. It is indexed by bank, while the parameters go by position,
        // which includes firstPosition_.
        int x = driveOverride ? driveOverride[row * 16 + b * 2 + (high ? 1 : 0)]
                              : static_cast<int>(HeadKey(high ? "HeadsParms.Color%dRow%d.HiSpeed.XT"
                                                              : "HeadsParms.Color%dRow%d.StdSpeed.XT",
                                                         row, b + first));
        // Keeps the index inside the ten entries of the table; anything else falls back to the
        // default drive.
        if (x < 0 || x > 9) x = 0;
        if (x == 0) {
            static constexpr char kDefault[5] = "6262";
            ZRHC_SetHeadDrive(a.controller, a.head, kDefault, high ? 40 : 10, 0);
        } else {
            const DriveSetting& d = kDriveSettings[x];
            ZRHC_SetHeadDrive(a.controller, a.head, d.pattern, d.frequency, d.value);
        }
    }
    const bool longPreload = job.flags & kFlagLongPreload;
    // Arming comes last for each controller, after ratio, drop map, format and fire settings. The
    // job can rely only on the memory of the controller that has least, hence the minimum.
    for (int c = 0; c < kControllers; ++c) {
        if (!activeHeads_[static_cast<size_t>(c)].load()) continue;
        ZRHC_SetEncoderRatio(c, t.encoderMultiply, t.encoderDivide);
        ZRHC_SetDropMap(c, job.levels[1], job.levels[2], job.levels[3]);
        ZRHC_SetJobFormat(c, job.totalSwathes, job.realWidth, job.bitsPerPixel, r, job.direction);
        ZRHC_SetFireClock(c, high);
        ZRHC_SetFire6(c, headparms::Int("HeadsLayout.Fire6Interval"),
                      headparms::Int("HeadsLayout.Fire6Duration"),
                      100 - 25 * headparms::Int("HeadsLayout.Fire6Density"));
        t.headSwatheMemory = std::min(t.headSwatheMemory, ZRHC_ArmJob(c, longPreload));
    }
    Log("StartJob: ZRHC_StartJob() done");
    // Zero means that at least one armed controller reported no swathe memory.
    if (t.headSwatheMemory == 0) host_.RaiseError(kErrCommunication, 0, 0);
    t.headSwatheMemory -= 1;
    t.preload = std::min(job.totalSwathes, 3);
    if (longPreload) t.preload = t.headSwatheMemory = 10000;
    // With 8 heads, a job of 2 swathes preloads 16 and one of 10 preloads 24, as preload stops at
    // 3 unless the long preload is set.
    t.swathesToPreload = static_cast<int32_t>(used.size()) * t.preload;
    Log("headswathememory=%d", t.headSwatheMemory);

    const int32_t correction = static_cast<int32_t>(
        ZRFparm::ById(parm::kBidirectionalCorrection + std::clamp(job.speed, 0, 3)).Value());
    // A correction of 50 with e 1200 and r 600 gives 10 counts. The flag below can still set it to
    // 0, so the last log line shows the value in use.
    t.bidirAlignment = r > 0 ? static_cast<int32_t>(e * correction / r / 10) : 0;
    Log("HEAD_StartJob: bidir_alignment=%d (correction value=%d jobspeed=%d)", t.bidirAlignment, correction,
        job.speed);
    if (job.flags & kFlagNoBidirCorrection) t.bidirAlignment = 0;

    const double s = t.jobEncoderResolution;
    const double k = geometry_.headOffset;
    // The last term turns job dots into encoder counts: with e 1200 and s 600, 528 dots are 1056
    // counts.
    t.printDelayForward = static_cast<int32_t>(headparms::Value("Motion.Carriage.PrintingPosition")) +
                          static_cast<int32_t>(headparms::Value("Status.PrintStart") * e / 25.4) +
                          job.xOffset - static_cast<int32_t>((k + 528) * 25.4 / s * e / 25.4);
    // Builds on the forward delay and the final bidirectional alignment, so both must be computed
    // before it.
    t.printDelayReverse = static_cast<int32_t>(farthest * e / 25.4) + t.bidirAlignment + t.printDelayForward +
                          static_cast<int32_t>((job.realWidth + 1056 + k) * 25.4 / s * e / 25.4);
    Log("HEAD_StartJob: bidir_align=%d PDfwd=%d PDrev=%d", t.bidirAlignment, t.printDelayForward,
        t.printDelayReverse);
    std::lock_guard lock(timingMutex_);
    timing_ = t;
    return true;
}
