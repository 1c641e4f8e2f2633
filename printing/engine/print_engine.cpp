// Job set-up, intake, end and abort of the print engine.
#include "printing/engine/print_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "printing/engine/print_processor.h"
#include "printing/heads/head_link.h"

namespace {

using namespace std::chrono_literals;

double P(const char* key) {
    return ZRFparm::Find(key).Value();
}
int PI(const char* key) {
    return static_cast<int>(ZRFparm::Find(key));
}
int ById(int id) {
    return static_cast<int>(ZRFparm::ById(id));
}
// Head rows count from 0 in the code but from 1 in the parameter names: row 0 reads
// "InkSet.Color1.".
std::string ColourKey(const char* field, int c) {
    return "InkSet.Color" + std::to_string(c + 1) + "." + field;
}

constexpr int kBlankRowsId = 1340;
// The ids for suppressing and for shaded colours are the first of a run with one id per head row;
// the row index is added to them.
constexpr int kSuppressId = 259;
constexpr int kShadedSwathesId = 139;
constexpr int kShadedLengthId = 140;
constexpr int kShadedColourId = 141;

// The pass-mask generator: one for the program, built on first use.
RandomGenerator& MaskRandom() {
    // The generator is seeded once and runs on from job to job, so a second job gets other masks
    // than the first.
    static RandomState state(0x4B4F41u);
    static RandomGenerator generator(state);
    return generator;
}
// Guards the shared generator. PrepareMasks and FillMaskLine hold it for as long as they draw
// numbers.
std::mutex& MaskRandomMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PrintEngine::PrintEngine(PrintEngineHost& host, PrintEngineOptions options)
    : host_(host),
      options_(options),
      clock_(options.clock ? options.clock : &os::Clock::system()),
      lists_(options.model),
      jobState_(options.jobState ? *options.jobState : ownState_) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp then leaves one
    // worker.
    logSource_ = RegisterLogSource(GetLog(), "PrintEngine");
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    workerCount_ = std::clamp(options.workers > 0 ? options.workers : cpus, 1, kMaxWorkers);
    // A first build with default choices, so that the lists can be queried before
    // BuildPrintModeLists has read the parameters.
    lists_.Build({options.model, false, options.secondFamily, 1}, {});
}

PrintEngine::~PrintEngine() {
    if (processor_) {
        // The state has to be aborting before the stop, so that loops which poll it give up
        // waiting.
        jobState_.store(JOB_ABORTING);
        StopPrintProcessor();
    }
}

void PrintEngine::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource_, format, args);
    va_end(args);
}

// --- Modes ---

void ApplyPrintModeLists(printmode::PrintModeLists& lists, int model, bool secondFamily,
                         ParameterCatalogue::LateLists* late) {
    // Rebuilds the lists from the current parameters and the user's present choices. Build returns
    // the choices that go with the new lists, and those that differ are written back at the end. A
    // null late skips filling the texts.
    const printmode::ListSettings settings{model, PI("InkSet.EnableDualCMYKmode") != 0, secondFamily,
                                           PI("HeadsLayout.HeadsPerColor")};
    ZRFparm& mode = ZRFparm::ById(parm::kPrintMode);
    ZRFparm& direction = ZRFparm::ById(parm::kPrintDirection);
    ZRFparm& level = ZRFparm::ById(parm::kPrintLevel);
    ZRFparm& rows = ZRFparm::Find("Settings.ActiveHeadsRows");
    const auto chosen = lists.Build(settings, {static_cast<int>(mode), static_cast<int>(direction),
                                               static_cast<int>(level), static_cast<int>(rows)});
    if (late) {
        late->printModeLabels.Fill(lists.ModeLabels());
        late->directionNames.Fill(lists.DirectionNames());
        late->levels.Fill(lists.LevelTexts());
        std::vector<std::string> texts;
        for (const auto& r : lists.HeadRows()) texts.push_back(r.text);
        late->activeRows.Fill(texts);
    }
    // Written only when different, so an unchanged choice causes no parameter write.
    if (chosen.direction != static_cast<int>(direction)) direction.SetValue(chosen.direction);
    if (chosen.level != static_cast<int>(level)) level.SetValue(chosen.level);
    if (chosen.headRows != static_cast<int>(rows)) rows.SetValue(chosen.headRows);
}

void PrintEngine::BuildPrintModeLists(ParameterCatalogue::LateLists* lists) {
    {
        std::lock_guard lock(listsMutex_);
        ApplyPrintModeLists(lists_, options_.model, options_.secondFamily, lists);
    }
    // Called after the lock is released: listsMutex_ is not recursive, so a host that came back
    // here for the modes would block on it.
    host_.ApplyActiveHeadRows();
}

// Returns copies made under the lock, so the result stays valid when the lists are rebuilt.
std::vector<printmode::PrintMode> PrintEngine::ListedModes() const {
    std::lock_guard lock(listsMutex_);
    std::vector<printmode::PrintMode> rows;
    for (const size_t index : lists_.Listed()) rows.push_back(lists_.Table()[index]);
    return rows;
}

std::string PrintEngine::PrintModeName(uint32_t code) const {
    std::lock_guard lock(listsMutex_);
    return lists_.ModeName(code);
}

std::optional<printmode::PrintMode> PrintEngine::ListedMode(int index) const {
    std::lock_guard lock(listsMutex_);
    // The modes of the choice are the listed rows before the first test row.
    const auto& listed = lists_.Listed();
    // The labels set the limit, as they cover only the modes on offer, while Listed() goes on with
    // the test rows.
    if (index < 0 || static_cast<size_t>(index) >= lists_.ModeLabels().size()) return std::nullopt;
    return lists_.Table()[listed[static_cast<size_t>(index)]];
}

// --- Job set-up ---

printjob::JobSettings PrintEngine::ReadSettings() const {
    // Gathers the parameters in one go, so that SetUpJob works from values that cannot change
    // halfway through. The head geometry depends on the model, the active rows come from the host.
    printjob::JobSettings s;
    const int model = options_.model;
    s.model = model;
    const HeadLink::Geometry heads = HeadLink::GeometryOf(model);
    s.headYResolution = heads.yResolution;
    s.swatheNozzles = heads.swatheNozzles;
    s.headNozzles = heads.headNozzles;
    s.headOffset = heads.headOffset;
    // The models whose heads carry their nozzles in two columns.
    s.shiftedRows = model == model::kVq3 || model::kHeadPairs.Has(model);
    const auto active = host_.ActiveHeadRows();
    s.banks = active.banks;
    s.activeNozzles = active.activeNozzles;
    s.headsPerColor = PI("HeadsLayout.HeadsPerColor");
    s.printingWidth = P("Motion.Carriage.PrintingWidth");
    s.printWidth = P("Status.PrintWidth");
    s.beltEncoderResolution = P("Motion.Belt.EncoderResolution");
    s.shadedPassSize = PI("Settings.Belt.ShadedPassSize");
    s.smartBidiOffset = PI("Settings.Belt.SmartBidiOffset");
    s.dghSequence = PI("HeadsLayout.DGHsequence") != 0;
    s.dualCmyk = PI("InkSet.EnableDualCMYKmode") != 0;
    // Reads all rows, including those above the configured number of colours; RowPrints is what
    // leaves these out.
    for (int c = 0; c < kHeadRows; ++c)
        s.rowColour[static_cast<size_t>(c)] = PI(ColourKey("ColorIndex", c).c_str());
    return s;
}

int PrintEngine::HeadRows() const {
    return std::clamp(PI("HeadsLayout.NumberOfColors"), 1, kHeadRows);
}

// A row prints only if it is configured, has an ink set, has a nonzero colour index and is not
// suppressed. The range check comes first, so no parameters are looked up for rows beyond the
// configured ones.
bool PrintEngine::RowPrints(int c) const {
    if (c >= HeadRows()) return false;
    const std::string ink = ZRFparm::Find(ColourKey("InkWaveform", c).c_str()).GetText();
    if (ink.empty() || ink == "Not set") return false;
    return PI(ColourKey("ColorIndex", c).c_str()) != 0 && ById(kSuppressId + c) == 0;
}

bool PrintEngine::StartTestJob(const std::string& name, int32_t width, int32_t height, int32_t xResolution,
                               int32_t yResolution, int32_t direction, int32_t passes, int32_t flags) {
    PrintJobInfo job;
    job.name = name;
    auto& r = job.request;
    r.width = width, r.height = height, r.xResolution = xResolution, r.yResolution = yResolution;
    r.direction = direction, r.passes = passes;
    // The test bit is forced on whatever flags are passed. In the set-up it keeps the requested
    // pass count and turns the shaded rows off.
    r.testFlags = flags | printjob::kTestJob;
    r.levelsIndex = 4;
    // Has to agree with the flag, since the line size is computed from the bits per pixel.
    r.bitsPerPixel = (flags & printjob::kTestTwoBits) ? 2 : 4;
    r.levels = {0, 1, 2, 3};
    return StartPrintJob(job, nullptr);
}

// Takes a job from request to running: set-up, masks and counters, then heads, motion, processor
// and finally the blank preload. A refusal returns false before the heads or motion are touched,
// but leaves the job's description in place until the next start or end.
bool PrintEngine::StartPrintJob(const PrintJobInfo& job, const uint8_t* driveOverride) {
    if (processor_) {
        // A job that was never ended: its processor goes first.
        jobState_.store(JOB_ABORTING);
        StopPrintProcessor();
    }
    info_ = job;
    jobFlags_.store(job.request.testFlags);
    const auto& r = job.request;
    Log("Print job name: %s", job.name.c_str());
    Log("Print job size: %d x %d", r.width, r.height);
    // Kept as a member because the shaded and spit computations need the head resolution later.
    settings_ = ReadSettings();
    int subCode = 0;
    bool ok;
    {
        // The lock covers only the set-up, which copies the chosen row into job_, so the lists may
        // be rebuilt while the job prints.
        std::lock_guard lock(listsMutex_);
        ok = printjob::SetUpJob(r, settings_, lists_, job_, subCode);
    }
    if (!ok) {
        // Recorded before the error is raised: the error's box, the web and the RIP find the job's record.
        RecordRefusal(subCode);
        host_.RaiseError(printjob::kRipParameterError, subCode, 0);
        return false;
    }
    Log("Print job mode: %s", job_.modeText.c_str());
    {
        std::lock_guard lock(labelMutex_);
        label_ = {info_.name, job_.modeText, job_.printWidth, r.xResolution};
    }
    passAdvance_.store(job_.mediaSteps[0]);
    // Must be built before PrepareMasks, which asks it for the number of mask phases.
    conversion_ = std::make_unique<printjob::Conversion>(job_);
    // Taken once for the whole job, so a change of ink or suppression does not alter this snapshot
    // while printing.
    for (int c = 0; c < kHeadRows; ++c) rowPrints_[static_cast<size_t>(c)] = RowPrints(c);
    blankRows_ = std::max(ById(kBlankRowsId), 0);
    // When blank input converts to blank output and no source is dumped, SubmitLine only marks
    // blank slots and saves clearing them.
    blankUnread_ = conversion_->BlankStaysBlank() && options_.dumpSource == -1;
    PrepareMasks();
    height_.store(job_.height);
    totalLines_.store(job_.totalLines);
    totalSwathes_.store(job_.totalSwathes);
    BuildInkTable();
    Log("Preload=%d szy=%d data_szy=%d", job_.preload, job_.height, job_.totalLines);
    Log("Total swathes=%d", job_.totalSwathes);
    endStatus_ = 0;
    abortReason_.store(0), abortValue1_.store(0), abortValue2_.store(0);
    OpenRecord();

    // From here on initialFeed is in belt pulses: 1277 lines at 32570 / 1200 pulses per line
    // become 34659. It must happen once, after the set-up has derived the preload from the lines
    // and before the heads and motion get the geometry.
    job_.initialFeed = static_cast<int32_t>(std::trunc(job_.initialFeed * job_.pulsesPerLine));
    if (r.testFlags & printjob::kTestNoFeed) job_.initialFeed = 0;
    printedSwathes_.store(0);
    availableSwathes_.store(0);
    jobState_.store(JOB_RECEIVING);
    // At least 1, so the window is never empty, whatever the host returns.
    printFlowWindow_ = std::max(host_.StartHeads(info_, job_, driveOverride), 1);
    host_.StartMotion(info_, job_);
    received_.store(0);
    StartPrintProcessor();
    // No row buffer is requested for these lines, so they go in blank. SubmitLine returns at once
    // without a processor, hence the start before it. EndPrintJob takes the preload off again when
    // it counts the received data.
    for (int32_t i = 0; i < job_.preload; ++i) SubmitLine();
    host_.UpdatePages();
    return true;
}

// Drops the tables of the job before and builds those this one needs. It reads conversion_ and
// job_, so both must be ready.
void PrintEngine::PrepareMasks() {
    maskRing_.clear();
    maskRandom_.clear();
    fading_.clear();
    complement_.clear();
    std::lock_guard lock(MaskRandomMutex());
    RandomGenerator& random = MaskRandom();
    // Three phases don't fit evenly into two bits, so a table turns a 16-bit random word into
    // eight 2-bit values from 0 to 2. With 65536 entries any such word is a valid index.
    if (conversion_->MaskPhases() == 3) {
        maskRandom_.resize(65536);
        for (uint16_t& entry : maskRandom_)
            for (int round = 0; round < 8; ++round)
                entry = static_cast<uint16_t>(entry << 2 | random.Next() % 3);
    }
    // One mask line for each slot of the line ring, addressed by the same line number.
    if (conversion_->MaskPhases())
        maskRing_.assign(static_cast<size_t>(job_.maskLineBytes) * static_cast<size_t>(job_.ringLines), 0);
    const int s = job_.shadedPassSize;
    if (s <= 0) return;
    // A 32-bit word covers 16 pixels of two bits.
    const size_t words = static_cast<size_t>(job_.bytesPerNozzleRow / 4);
    fading_.assign(static_cast<size_t>(s), std::vector<uint32_t>(words, 0));
    complement_ = fading_;
    for (int k = 0; k < s; ++k)
        for (size_t l = 0; l < words; ++l) {
            uint32_t word = 0;
            // Row k keeps a pixel, as 3 in its two bits, when the random value is at least k: with
            // s at 4, row 0 keeps all and row 3 about a quarter.
            for (int d = 0; d < 16; ++d) word = word << 2 | ((random.Next() % s) >= k ? 3u : 0u);
            fading_[static_cast<size_t>(k)][l] = word;
            // The exact inverse: a pixel masked out in one table is kept in the other, so the pair
            // together covers each pixel once.
            complement_[static_cast<size_t>(k)][l] = ~word;
        }
}

bool PrintEngine::SetJobHeight(int32_t lines) {
    // Zero passes means that no job is set up; CountSwathes would then take a remainder by zero.
    if (lines <= 0 || job_.passes == 0) return false;
    const printjob::SwatheCount count = printjob::CountSwathes(job_, lines);
    if (!printjob::FitsLineCounters(count)) return false;
    // With more swathes printed than the new height needs, the call succeeds but leaves the height
    // and totals as they were.
    if (count.swathes < printedSwathes_.load()) return true;
    // The geometry stays as the processor read it at the start; the counts the threads poll change.
    height_.store(lines);
    totalLines_.store(count.lines);
    totalSwathes_.store(count.swathes);
    return true;
}

void PrintEngine::SetFeedPulses(int pass, int32_t pulses) {
    // The pass is checked against the size of the array, not the passes of the job. Without a
    // running job the call does nothing.
    if (pass < 0 || pass >= printjob::kMaxPasses || jobState_.load() == JOB_IDLE) return;
    job_.mediaSteps[static_cast<size_t>(pass)] = pulses;
    host_.FeedsChanged(job_);
}

void PrintEngine::SetFirstMove(int32_t pulses) {
    if (jobState_.load() == JOB_IDLE) return;
    // In pulses, as StartPrintJob has converted the field by now.
    job_.initialFeed = pulses;
    host_.FeedsChanged(job_);
}

// Gives 0 when shading is off, no colour is chosen for it or no job runs.
int32_t PrintEngine::ComputeShadedSwathes() const {
    if (jobState_.load() == JOB_IDLE || job_.passes == 0) return 0;
    bool anyColour = false;
    for (int c = 0; c < kHeadRows; ++c) anyColour = anyColour || ById(kShadedColourId + c) != 0;
    if (!ById(kShadedSwathesId) || !anyColour) return 0;
    const double length = ById(kShadedLengthId);
    const int rows = std::max(job_.activeNozzles * job_.banks, 1);
    // The length is in metres. For 2 m at 600 dpi that is 47244 lines; 2558 rows go into them 18
    // times, which makes 72 swathes with 4 passes.
    const int32_t v = static_cast<int32_t>(std::trunc(length * 1000 * settings_.headYResolution / 25.4)) /
                      rows * job_.passes;
    // Rounds up to even and adds one, so the result is odd: 72 becomes 73, and so does 71.
    return v + v % 2 + 1;
}

// Uses the same conversion from metres to swathes as the shaded length. 0 means no spitting during
// the print; otherwise the interval is at least 1.
int32_t PrintEngine::ComputeSpitInterval() const {
    if (PI("InkSupply.Spitting.OnPrintCount") == 0 || job_.passes == 0) return 0;
    const int rows = std::max(job_.activeNozzles * job_.banks, 1);
    int32_t v = static_cast<int32_t>(std::trunc(P("InkSupply.Spitting.OnPrintSpace") * 1000 *
                                                settings_.headYResolution / 25.4)) /
                rows * job_.passes;
    v = std::max(v, 1);
    // Jobs that print in both directions get an even interval: 5 becomes 6.
    if (info_.request.direction != 0) v += v % 2;
    return v;
}

// --- Intake ---

size_t PrintEngine::SlotIndex(int32_t line) const {
    // Adding the ring size before the second remainder keeps negative lines in range: with 5372
    // slots, line -1 is slot 5371. The ring size must not be 0, which the callers check.
    return static_cast<size_t>((line % job_.ringLines + job_.ringLines) % job_.ringLines);
}

std::span<uint8_t> PrintEngine::RingSlot(size_t row, int32_t line) const {
    const size_t bytes = static_cast<size_t>(std::max(job_.bytesPerLine, 0));
    // A row without a ring gives an empty span, not an error.
    if (job_.ringLines <= 0 || row >= rings_.size()) return {};
    return rings_[row].subspan(SlotIndex(line) * bytes, bytes);
}

// Hands out the slot of the line being received; SubmitLine then completes that line. The caller
// promises to fill the first `written` bytes, so only the rest is cleared.
std::span<uint8_t> PrintEngine::GetLineBuffer(int headRow, size_t written) {
    if (headRow < 0 || static_cast<size_t>(headRow) >= rings_.size() || job_.ringLines <= 0) {
        // A row that has no ring still gets a full-size buffer to write to, whose contents go
        // nowhere.
        scratch_.assign(static_cast<size_t>(std::max(job_.bytesPerLine, 0)), 0);
        return scratch_;
    }
    const auto line = RingSlot(static_cast<size_t>(headRow), received_.load());
    // The slot still holds the line a turn of the ring before (or of an earlier job).
    const uint32_t bit = 1u << headRow;
    // Cleared only at the first request for this row and line, so a second call keeps what was
    // already written. If `written` exceeds the slot, the whole slot is cleared.
    if (!(lineRows_ & bit)) ZeroBytes(line.subspan(written <= line.size() ? written : 0));
    lineRows_ |= bit;
    // The slot now holds data, so SubmitLine must clear it again before it can count as blank.
    blankSlots_[static_cast<size_t>(headRow)][SlotIndex(received_.load())] = 0;
    return line;
}

void PrintEngine::FillMaskLine(int32_t line) {
    if (maskRing_.empty()) return;
    const size_t bytes = static_cast<size_t>(job_.maskLineBytes);
    uint8_t* out = maskRing_.data() + static_cast<size_t>(line % job_.ringLines) * bytes;
    // Held for the whole line, so the draws of one line are not mixed with those of another user
    // of the generator.
    std::lock_guard lock(MaskRandomMutex());
    RandomGenerator& random = MaskRandom();
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t word = static_cast<uint16_t>(random.Next());
        // For three phases the random word is only an index; otherwise its bits are the mask
        // itself.
        if (!maskRandom_.empty()) word = maskRandom_[word];
        out[i] = static_cast<uint8_t>(word);
        out[i + 1] = static_cast<uint8_t>(word >> 8);
    }
}

// Completes the current line: rows nobody wrote are made blank, then the call waits for room in
// the ring and counts the line. If the job is aborted during the wait, it returns and the line is
// not counted.
void PrintEngine::SubmitLine() {
    if (!processor_) return;
    Processor& p = *processor_;
    for (size_t c = 0; c < rings_.size() && job_.ringLines > 0; ++c) {
        uint8_t& blank = blankSlots_[c][SlotIndex(received_.load())];
        // A slot still marked blank from an earlier turn of the ring needs no second clearing.
        if (!(lineRows_ & 1u << c) && !blank) {
            if (!blankUnread_) ZeroBytes(RingSlot(c, received_.load()));
            blank = 1;
        }
    }
    lineRows_ = (1u << rings_.size()) - 1;  // blank until the line is in
    EstimateInk();
    while (true) {
        if (Aborting()) return;
        // Waits in slices of half a second, so an abort is noticed even if the processor frees no
        // more lines.
        if (p.receive.wait(500ms)) break;
        // Logged once for each time the ring fills up, not on every slice.
        if (!ringFullLogged_.exchange(true)) Log("receiving buffer full");
    }
    ringFullLogged_.store(false);
    // The mask has to be in place before received_ counts the line, since other threads take the
    // counter as the sign that the line is there.
    FillMaskLine(received_.load());
    const int32_t n = received_.load() + 1;
    received_.store(n);
    lineRows_ = 0;
    // Wakes the scheduler once per share of a pass rather than for each line: every 639 lines with
    // 2558 nozzles and 4 passes.
    if (n % job_.linesPerRelease == 0) p.lines.release();
}

namespace {
// The program whose process prefixes name the sections.
constexpr const char* kSectionOwner = "KOAfw";
}  // namespace

void PrintEngine::NameSectionsPerProcess() {
    os::SharedSection::UseProcessPrefix(kSectionOwner);
}

int PrintEngine::RemoveLeftoverSections() {
    return os::SharedSection::RemoveLeftovers(kSectionOwner, kSectionStem);
}

// This is the fill level of the ring, not the progress of the job: 3000 lines received and 1000
// consumed in a span of 5372 give 37.
int PrintEngine::GetPrintProgress() const {
    const int32_t span = ringSpan_.load();
    if (jobState_.load() == JOB_IDLE || span <= 0) return 0;
    // The two counters are read one after the other while the threads move them.
    return std::max(0, received_.load() - consumed_.load()) * 100 / span;
}

// --- End and abort ---

void PrintEngine::RequestAbort(int32_t reason, int32_t value1, int32_t value2) {
    int32_t state = jobState_.load();
    // The exchange makes sure that a job which turns idle in the meantime is not set to aborting.
    // On failure it reloads the state, and the idle check runs again.
    do {
        if (state == JOB_IDLE) return;
    } while (!jobState_.compare_exchange_weak(state, JOB_ABORTING));
    // A further request during an abort replaces the earlier reason and values.
    abortReason_.store(reason), abortValue1_.store(value1), abortValue2_.store(value2);
}

std::array<int32_t, 3> PrintEngine::AbortValues() const {
    return {abortReason_.load(), abortValue1_.load(), abortValue2_.load()};
}

// Gives each print flow one more permit and takes one swathe off those available.
void PrintEngine::SignalSwathePrinted() {
    if (processor_)
        for (auto& flow : processor_->printFlow) flow->release();
    availableSwathes_.fetch_sub(1);
}

// Ends the job and returns true only if it printed to its end. The recorded status is 1 for a
// complete job, 2 for too few lines, 3 for an abort without a reason and 4 for one with a reason.
bool PrintEngine::EndPrintJob(int32_t /*reason*/) {
    Log("End job");
    // No processor, for example after a refused start: there is only leftover data to clear.
    if (!processor_) {
        ClearJob();
        return false;
    }
    Processor& p = *processor_;
    // The lines the RIP sent, without the blank preload.
    const int32_t dataLines = received_.load() - job_.preload;
    if (Aborting()) {
        p.abort.set();
        Log("Aborting job");
        endStatus_ = abortReason_.load() != 0 ? 4 : 3;
    } else if (dataLines < height_.load()) {
        // A job that ends short is treated as aborted: the state changes too, so the call returns
        // false.
        endStatus_ = 2;
        jobState_.store(JOB_ABORTING);
        p.abort.set();
    } else {
        endStatus_ = 1;
        // Pads with blank lines, so the last swathes can be completed. The total is read anew on
        // each turn, so a height change still counts.
        while (received_.load() < totalLines_.load()) {
            if (Aborting()) {
                p.abort.set();
                break;
            }
            SubmitLine();
        }
        // The job's last lines rarely end on a release: the scheduler learns of them now rather than at
        // the end of its wait.
        p.lines.release();
    }
    StopPrintProcessor();
    // Read only after the processor has stopped, because the abort may have come while the last
    // swathes printed.
    const bool aborted = Aborting();
    // All data had arrived, but the printing was aborted (by the print loop or an error) before its end.
    if (aborted && endStatus_ == 1) endStatus_ = abortReason_.load() != 0 ? 4 : 3;
    CloseRecord(aborted);
    // The record is closed before ClearJob wipes the job's description, and the host hears of the
    // end only once the engine is idle again.
    const int64_t endTime = record_.endTime;
    ClearJob();
    host_.UpdatePages();
    GetLog()->Flush();
    host_.JobEnded(endTime);
    return !aborted;
}

// Must run with the processor stopped, as it drops the rings, masks and conversion that the
// processor's threads use. The state goes to idle last, so whoever sees idle finds the counters
// already reset.
void PrintEngine::ClearJob() {
    // With a span of 0 GetPrintProgress reports 0 from here on.
    ringSpan_.store(0);
    rings_.clear();
    blankSlots_.clear();
    maskRing_.clear();
    maskRandom_.clear();
    fading_.clear();
    complement_.clear();
    conversion_.reset();
    info_ = PrintJobInfo{};
    {
        std::lock_guard lock(labelMutex_);
        label_ = {};
    }
    jobFlags_.store(0);
    job_ = printjob::JobGeometry{};
    height_.store(0), totalLines_.store(0), totalSwathes_.store(0);
    received_.store(0);
    consumed_.store(0);
    processingPass_.store(0);
    jobState_.store(JOB_IDLE);
}

JobLabel PrintEngine::Label() const {
    // Copied under its own mutex, so other threads can ask for the label while a job starts or
    // ends.
    std::lock_guard lock(labelMutex_);
    return label_;
}

// The machine's condition comes first; the job state matters only while the machine runs. An
// unknown machine status gives an empty text.
std::string PrintEngine::MachineStatusText(int machineStatus, bool remote, float metres,
                                           float mlPerHour) const {
    char text[128] = {};
    const int32_t state = jobState_.load();
    switch (machineStatus) {
        case ST_BOOTING:
            return "Booting...";
        case ST_INIT_REQUIRED:
            return "Printer initialization required!";
        case ST_INITIALIZING:
            return "Initializing...";
        case ST_EMERGENCY:
            return "Emergency button engaged!";
        case ST_MAINTENANCE:
            return "Printer in maintenance mode!";
        case ST_FIRST_SETUP:
            return "First setup in progress!";
        case ST_ERROR:
            return "Printer error condition!";
        case ST_RUNNING:
            break;
        default:
            return {};
    }
    switch (state) {
        case JOB_IDLE:
            return remote ? "Ready..." : "Printer in local mode...";
        case JOB_STARTING:
            return "Starting job...";
        case JOB_RECEIVING:
            return "Receiving job...";
        case JOB_HEATING:
            return "Heating heads...";
        case JOB_ABORTING:
            return "Aborting job...";
        default:
            break;
    }
    const int32_t total = totalSwathes_.load();
    // Without a total the percentage is 0 rather than a division by zero; 33 of 120 swathes show
    // as 27 %.
    const int percent = total ? printedSwathes_.load() * 100 / total : 0;
    if (remote)
        std::snprintf(text, sizeof text, "Printing... (%d %%, %.1f meters, %.1f ml/h)", percent, metres,
                      mlPerHour);
    else
        std::snprintf(text, sizeof text, "Paused... (%d %%, %.1f meters)", percent, metres);
    return text;
}
