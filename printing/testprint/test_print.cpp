// The common frame of the test prints and their dispatch.
#include "printing/testprint/test_print.h"
#include "machine/model/io_ids.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"
#include "printing/heads/head_link.h"
#include "printing/testprint/test_print_text.h"

namespace {

int PI(const char* key) {
    return static_cast<int>(ZRFparm::Find(key));
}

}  // namespace

TestPrints::TestPrints(TestPrintIntake& intake, TestPrintHost& host, int model)
    : intake_(intake), host_(host), model_(model) {
    logSource_ = RegisterLogSource(GetLog(), "PrintEngine");
}

void TestPrints::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource_, format, args);
    va_end(args);
}

// Fills g_, which the generators and helpers such as Mm and SelectedChannels read, so it has to
// run before them. Order matters inside as well: C needs K, and U needs the nozzle count, which
// must be at least 1 for the clamp to be valid. U and B end up at 1 or more, so a swathe of U * B
// rows is not empty.
void TestPrints::ReadGeometry() {
    const HeadLink::Geometry heads = HeadLink::GeometryOf(model_);
    g_.xr = heads.xResolution;
    g_.yr = heads.yResolution;
    g_.nozzles = heads.swatheNozzles;
    g_.interleave = std::max(heads.interleave, 1);
    g_.K = std::clamp(PI("HeadsLayout.NumberOfColors"), 1, 8);
    // Channels are colours times heads, capped at 8: 6 colours on 2 heads would give 12 and become
    // 8.
    g_.C = std::clamp(g_.K * std::max(PI("HeadsLayout.NumberOfHeads"), 1), 1, 8);
    g_.Hc = std::clamp(PI("HeadsLayout.HeadsPerColor"), 1, 8);
    const TestPrintHost::Rows rows = host_.ActiveRows();
    g_.U = std::clamp(rows.activeNozzles, 1, g_.nozzles);
    g_.B = std::clamp(rows.banks, 1, printjob::kMaxBanks);
    g_.firstPosition = std::max(rows.firstPosition, 0);
}

int TestPrints::Option(int id) const {
    return static_cast<int>(ZRFparm::ById(id));
}

int TestPrints::LevelAsSet() const {
    return std::clamp(Option(1326), 0, 16);
}

int TestPrints::Level() const {
    return std::min(LevelAsSet(), 3);
}

// Parameters 1309 to 1316 hold the selection of channels 0 to 7. The range is checked first, so an
// index outside it does not read an unrelated parameter.
bool TestPrints::Selected(int channel) const {
    return channel >= 0 && channel < 8 && Option(1309 + channel) != 0;
}

std::vector<int> TestPrints::SelectedChannels() const {
    std::vector<int> channels;
    for (int c = 0; c < g_.C; ++c)
        if (Selected(c)) channels.push_back(c);
    return channels;
}

// The first selected channel, or the given one when nothing is selected.
int TestPrints::FirstSelected(int otherwise) const {
    const auto channels = SelectedChannels();
    return channels.empty() ? otherwise : channels.front();
}

// Millimetres to columns, cut off rather than rounded: 32 mm at 600 dpi is 755.9 and gives 755. It
// uses the X resolution, so it is not meant for heights.
int TestPrints::Mm(double v) const {
    return static_cast<int>(std::trunc(v * g_.xr / 25.4));
}

std::string TestPrints::Date(bool shortYear) const {
    return FormatTime((shortYear ? kTimeDate : kTimeLongDate) | kTimeClock, host_.Now(), 0, false);
}

std::vector<int> TestPrints::Range(int n) {
    std::vector<int> v(static_cast<size_t>(std::max(n, 0)));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i);
    return v;
}

bool TestPrints::Create(Canvas& canvas, int32_t w, int32_t h, int depth) {
    canvas.SetTextScale(g_.xr, g_.yr);
    if (canvas.Create(w, h, depth)) return true;
    Log("Test print: no memory for a canvas of %d x %d", w, h);
    return false;
}

// Creates canvases for the listed channels and stops at the first failure. The entries of other
// channels are not created here, so drawing has to keep to the listed ones.
bool TestPrints::Create(Canvases& canvases, std::span<const int> channels, int32_t w, int32_t h, int depth) {
    for (const int c : channels)
        if (!Create(canvases[static_cast<size_t>(c)], w, h, depth)) return false;
    return true;
}

void TestPrints::HeaderText(Canvas& canvas, int x, int y, int box, const std::string& text, int height,
                            int flags, int level) {
    canvas.Text(x, y, box, height, level, text, flags);
}

// An empty canvas or a row outside it is ignored. Generators rely on this when they feed more
// lines than their canvas has rows.
void TestPrints::Copy(const Canvas& canvas, int row, int channel) {
    if (canvas.Empty() || row < 0 || row >= canvas.Height()) return;
    canvas.GetRow(row, intake_.GetLineBuffer(channel));
}

void TestPrints::CopyToChannels(const Canvas& canvas, int row, std::span<const int> channels) {
    for (const int c : channels) Copy(canvas, row, c);
}

// Sends lines one by one: fill writes into the line buffers, then SubmitLine passes the line on.
// Without stopOnAbort it runs through to the last line even while the job aborts.
bool TestPrints::Feed(int lines, const std::function<void(int)>& fill, bool stopOnAbort) {
    for (int t = 0; t < lines; ++t) {
        fill(t);
        // The state is read before the line is submitted, and the line still goes out. An abort
        // that begins inside SubmitLine therefore ends the loop one line later.
        const bool aborting = intake_.Aborting();
        intake_.SubmitLine();
        if (stopOnAbort && aborting) return false;
    }
    return true;
}

void TestPrints::FeedRows(const Canvases& canvases, std::span<const int> channels, int lines, int modulo) {
    Feed(lines, [&](int r) {
        for (const int c : channels) Copy(canvases[static_cast<size_t>(c)], r % std::max(modulo, 1), c);
    });
}

void TestPrints::FeedCanvas(const Canvas& canvas, std::span<const int> channels, int lines) {
    Feed(lines, [&](int r) { CopyToChannels(canvas, r, channels); });
}

// Converts lines to feed pulses with the running job's factor, so it may be called only after the
// job has been started. Fractions of a pulse are dropped: 996 lines at 2.5 pulses give 2490.
void TestPrints::SetAdvanceLines(int pass, double lines) {
    intake_.SetFeedPulses(pass, static_cast<int32_t>(std::trunc(lines * intake_.Job().pulsesPerLine)));
}

void TestPrints::ClearAll(Canvases& canvases) {
    for (Canvas& canvas : canvases) canvas.Clear();
}

// Builds a job from the print mode chosen by the operator and starts it. On false there is no job
// to end; on true the caller owns a running job and must call EndPrintJob on each path. job is an
// output and is reset first, so earlier contents are lost.
bool TestPrints::StartModeJob(const std::string& title, int testFlags, int heightLines, PrintJobInfo& job) {
    job = PrintJobInfo{};
    job.name = title;
    const auto mode = intake_.ListedMode(Option(1333));
    if (!mode) {
        Log("Test print %s: no print mode %d", title.c_str(), Option(1333));
        return false;
    }
    auto& r = job.request;
    r.xResolution = mode->xResolution, r.yResolution = mode->yResolution;
    r.passes = mode->passes, r.levelsIndex = mode->levelsIndex, r.hq = mode->hq;
    r.direction = Option(1334);
    // A levels index of 4 or more needs four bits per pixel and keeps the sizes of the mode. With
    // two bits the sizes are replaced by one of two fixed sets, chosen by the first letter of the
    // mode's name.
    r.bitsPerPixel = r.levelsIndex < 4 ? 2 : 4;
    r.levels = {0, mode->levelSizes[0], mode->levelSizes[1], mode->levelSizes[2]};
    if (r.bitsPerPixel == 2)
        r.levels =
            mode->name[0] == 'A' ? std::array<int32_t, 4>{0, 1, 2, 3} : std::array<int32_t, 4>{0, 2, 3, 4};
    r.width = static_cast<int32_t>(std::trunc(Option(1335) * r.xResolution / 25.4));
    // A height given in lines is taken as it is, zero included; a negative one means the
    // operator's height in millimetres, so 100 mm at 600 dpi gives 2362 lines.
    r.height = heightLines >= 0 ? heightLines
                                : static_cast<int32_t>(std::trunc(Option(1336) * r.yResolution / 25.4));
    r.testFlags = testFlags;
    return intake_.StartPrintJob(job, nullptr);
}

// Parks the heads once after a series of jobs. It leaves them alone when the capping status is
// already set or when one of the two state bits in 0x5 is on. The move has to come before the
// closing.
void TestPrints::ParkAfterSeries() {
    host_.SetReturnToCapping(false);
    if (host_.MachineStatus(status::kCappingClosed) != 0 || (host_.MachineStateWord() & 0x5) != 0) return;
    host_.MoveToCapping();
    host_.CloseCapping();
}

// Looks for the first channel that has ink and colour index 1, and falls back to channel 0. The
// result is below C, so generators that create canvases for Range(C) can index them with it. It
// also reads the geometry, and Run relies on that.
int TestPrints::ReferenceChannel() {
    ReadGeometry();
    for (int c = 0; c < g_.C; ++c) {
        const auto channel = host_.ChannelOf(c);
        if (channel.hasInk && channel.colourIndex == 1) return c;
    }
    return 0;
}

// Must hold the same ids as the switch in Run: an id that is missing there falls to the default
// and prints nothing.
bool TestPrints::HasGenerator(int id) {
    static constexpr int kIds[] = {25,   197,  443,  444,  445,  446,  447,  448,  449, 453, 454,
                                   455,  456,  457,  458,  459,  463,  464,  593,  595, 596, 1327,
                                   1328, 1329, 1330, 1331, 1332, 1338, 1339, 1341, 1344};
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Thread body of a test print: picks the reference channel, runs the generator of the control id
// and returns when its job has ended.
void TestPrints::Run(int id) {
    Log("TestDrawDataThreadFunction %d begin", id);
    // Has to come before the generators, because this call fills g_.
    const int a = ReferenceChannel();
    ZRFparm& exhauster = ZRFparm::Find("Settings.Enable.InkDustExauster");
    // The exhauster is switched off for the print if the model has it, the option is fitted and it
    // is on now. The full density test, 1331, keeps it running.
    const bool dustOff = model::kInkDustExhauster.Has(model_) && PI("Options.InkDustExauster") != 0 &&
                         static_cast<int>(exhauster) != 0 && id != 1331;
    if (dustOff) exhauster.SetValue(0);
    // Affects the X alignment test and the stack/slant test; the overlay test takes its direction
    // from parameter 1334 instead.
    const bool reverse = Option(460) == 1;
    switch (id) {
        case 25:
            TestDraw(a);
            break;
        case 197:
            FeedingTest(a, true);
            break;
        case 443:
            HeadParmsTest(a, 'A');
            break;
        case 444:
            HeadParmsTest(a, 'B');
            break;
        case 445:
            XAlignmentTest(a, reverse);
            break;
        case 446:
            XAlignmentCheckForward(a);
            break;
        case 447:
            XFineTest(a, 0);
            break;
        case 448:
            XFineTest(a, 1);
            break;
        case 449:
            XEncoderCheck(a);
            break;
        case 453:
            HeadPerfectOverlay(a, Option(1334) != 0);
            break;
        case 454:
            AlignmentPattern(a);
            break;
        case 455:
            AllColoursStackAdjust(a);
            break;
        case 456:
            ColourStackSlantTest(a, reverse);
            break;
        case 457:
            AllColoursSlantTest(a);
            break;
        case 458:
            FineStackTest(a);
            break;
        case 459:
            YAlignmentTest(a);
            break;
        case 463:
            DotsSpeedCheck(a);
            break;
        case 464:
            GridTestDraw(a);
            break;
        case 593:
            HeadSlantTest(a);
            break;
        case 595:
            VoltageAdjust(a, 30);
            break;
        case 596:
            VoltageAdjust(a, 20);
            break;
        case 1327:
            AllLevelsTestDraw(a);
            break;
        case 1328:
            BidirectionLongCheck(a);
            break;
        case 1329:
            PlanarCheck(a);
            break;
        case 1330:
            AdvanceBidirectionalCheck(a);
            break;
        case 1331:
            FullDensityTest(a);
            break;
        case 1332:
            VerticalLines(a);
            break;
        case 1338:
            BidirectionAlignment(a, 0);
            break;
        case 1339:
            BidirectionAlignment(a, 1);
            break;
        case 1341:
            FeedingTest(a, false);
            break;
        case 1344:
            PrintBitmap(a);
            break;
        default:
            break;
    }
    // Switches back on just what was switched off above. A case must therefore leave the switch
    // with break, since a return would skip this and leave the exhauster off.
    if (dustOff) exhauster.SetValue(1);
    Log("TestDrawDataThreadFunction %d completed", id);
}
