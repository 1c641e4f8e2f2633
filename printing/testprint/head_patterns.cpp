// Patterns that check the heads: nozzle checks at every drop level, mode-driven density and line
// patterns, voltage blocks, the drive-setting comparison, the grid, the encoder check and the connection
// test.
#include <cmath>

#include "frameworklib/app/utilities.h"
#include "frameworklib/parms/zrf_parm.h"
#include "printing/testprint/test_print.h"
#include "printing/testprint/test_print_text.h"

namespace {

constexpr int kAlongRight = kTextAlongY | kTextAlignRight;

}  // namespace

// Draws 17 vertical lines b apart and a staircase between them: row m gets one dash of width b in
// column m % 16. With b = 47, row 18 runs from x + 94 to x + 140. Rows that share a column are 16
// apart, so a missing row can be traced to its nozzle.
void TestPrints::TestDrawPattern(Canvas& canvas, int x, int rows, int b, int level) {
    for (int k = 0; k <= 16; ++k) canvas.Line(x + b * k, 0, x + b * k, rows - 1, level);
    for (int m = 0; m < rows; ++m) {
        const int from = x + (m % 16) * b;
        canvas.Line(from, m, from + b - 1, m, level);
    }
}

// Draws the staircase side by side for the channels below C, one canvas per channel. The channel a
// must be below C, because only those canvases are created.
void TestPrints::TestDraw(int a) {
    const int C = g_.C, N = g_.nozzles, J = g_.U * g_.B;
    const auto used = Range(C);
    const int b = Mm(32) / 16;
    const int W = (16 * b + 100) * C + 350;
    Canvases cv;
    if (!Create(cv, used, W, N * g_.Hc)) return;
    HeaderText(cv[static_cast<size_t>(a)], 0, 0, 800, Date());
    for (int i = 0; i < C; ++i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        // Blocks run from right to left. With C = 4 and b = 47 a block is 852 wide, so channel 0
        // starts at 2676 and channel 3 at 120.
        const int x0 = (C - 1 - i) * (16 * b + 100) + 120;
        own.Fill(x0, 0, 100, J, 1);
        TestDrawPattern(own, x0 + 100, J, b, 1);
    }
    intake_.StartTestJob("Test draw", W, J, g_.xr, g_.yr, 0, 1, 0x10802);
    host_.SetTestPrintFlag();
    FeedRows(cv, used, N * g_.Hc, N * g_.Hc);
    FeedBlank(25);
    intake_.EndPrintJob(0);
}

// Writes the data of the head at colour c, bank k into that bank's rows, in text columns 100 apart
// starting at x = 100. The parameter test adds the colour number and a fourth column at 400, so
// callers must start their own pattern to the right of these. Returns false when the host has no
// head record; the callers then give up before a job is started.
bool TestPrints::HeadInfoTexts(Canvas& canvas, int c, int k, bool parmsTest) {
    const auto head = host_.HeadAt(c, k + g_.firstPosition);
    if (!head) {
        Log("Test print: no head record at color %d row %d", c + 1, k + g_.firstPosition + 1);
        return false;
    }
    // The nozzle count converted to 600 per inch: 1328 nozzles at 1200 dpi give 664.
    const int N = g_.nozzles, y = k * N, box = N * 600 / g_.yr;
    const auto text = [&](int x, int w, int flags, const std::string& s) {
        canvas.Text(x, y, w, 100, 3, s, flags);
    };
    const auto channel = host_.ChannelOf(c);
    text(100, N, kTextAlongY,
         Printf("  Machine: %s %s %s", host_.ModelName().c_str(), host_.MachineInformation().c_str(),
                ZRFparm::Find("Settings.PrinterName").GetText()));
    if (parmsTest) text(100, box, kAlongRight, Printf("Color %d/8", c + 1));
    text(200, parmsTest ? N : box, kTextAlongY,
         Printf("  Ink: %s %s", channel.inkName.c_str(), channel.colourName.c_str()));
    text(200, box, kAlongRight,
         Printf("Inst. date: %s", FormatTime(kTimeLongDate, head->installDate, 0, false).c_str()));
    text(300, parmsTest ? N : box, kTextAlongY, Printf("  Date: %s", Date().c_str()));
    text(300, box, kAlongRight, Printf("  Head serial: %s ", head->serial.c_str()));
    if (!parmsTest) return true;
    const auto volts = [](int id) { return ZRFparm::ById(id).Value(); };
    const int j = k;
    // The parameter ids are laid out by colour within row: the base value steps by 1 per colour
    // and 8 per row, the four values in brackets by 4 and 32. Colour index 2 in row 1 reads 608
    // and then 702 to 705.
    text(400, N, kTextAlongY,
         Printf("  Voffset: %.1f (%.1f,%.1f,%.1f,%.1f)", volts(598 + c + 8 * j), volts(662 + 4 * c + 32 * j),
                volts(663 + 4 * c + 32 * j), volts(664 + 4 * c + 32 * j), volts(665 + 4 * c + 32 * j)));
    const bool dual = static_cast<int>(ZRFparm::Find("InkSet.EnableDualCMYKmode")) != 0;
    text(400, box, kAlongRight, dual ? "Double CMYK" : "Single CMYK");
    return true;
}

// Prints the staircase of one colour four times, from level 4 down to level 1.
void TestPrints::AllLevelsTestDraw(int a) {
    const int c = FirstSelected(a), N = g_.nozzles, J = g_.U * g_.B;
    const int b = Mm(32) / 16;
    // The text area takes 400 columns and the four blocks 4 * (100 + 16 * b), together 64 * b +
    // 800, which leaves 200 columns free on the right.
    const int W = 64 * b + 1000;
    Canvas canvas;
    // Four bits per pixel, because level 4 does not fit into two.
    if (!Create(canvas, W, J, 4)) return;
    canvas.Fill(0, 0, 100, J, 4);
    for (int k = 0; k < g_.B; ++k)
        if (!HeadInfoTexts(canvas, c, k, false)) return;
    int x = 400;
    for (int v = 4; v >= 1; --v, x += 100 + 16 * b) {
        canvas.Fill(x, 0, 100, J, v);
        TestDrawPattern(canvas, x + 100, J, b, v);
    }
    intake_.StartTestJob("All levels test draw", W, J, g_.xr, g_.yr, 0, 1, 0x10002);
    // Counts in full banks of N nozzles while the canvas has U rows per bank. Copy ignores rows
    // past the canvas, so the surplus lines carry no pattern.
    Feed(N * g_.B, [&](int r) { Copy(canvas, r, c); });
    FeedBlank(25);
    intake_.EndPrintJob(0);
}

// Submits lines without filling them, for as long as the height option asks or until an abort. It
// reads the geometry itself, so it does not depend on Run having done so.
void TestPrints::HeadsConnectionTest() {
    ReadGeometry();
    // The height is counted at 600 dpi, matching the resolution set on the job below: 254 mm gives
    // 6000 lines.
    const int32_t height = static_cast<int32_t>(std::trunc(Option(1336) * 600 / 25.4));
    PrintJobInfo job = LevelsJob("Heads connection test", Mm(Option(1335)), height, 3, {0, 1, 2, 3}, 0x2040);
    job.request.xResolution = job.request.yResolution = 600;
    job.request.passes = 4;
    job.request.direction = 1;
    if (!intake_.StartPrintJob(job, nullptr)) return;
    Feed(
        height, [](int) {}, true);
    intake_.EndPrintJob(0);
}

// Builds a single-pass job request at the geometry's resolution without starting it; callers may
// still change it. Two bits per pixel give four pixel values, which is why levels has four
// entries.
PrintJobInfo TestPrints::LevelsJob(const std::string& title, int32_t width, int32_t height, int levelsIndex,
                                   std::array<int32_t, 4> levels, int testFlags) const {
    PrintJobInfo job;
    job.name = title;
    auto& r = job.request;
    r.xResolution = g_.xr, r.yResolution = g_.yr, r.passes = 1, r.direction = 0, r.hq = 0;
    r.levelsIndex = levelsIndex, r.bitsPerPixel = 2, r.levels = levels;
    r.width = width, r.height = height, r.testFlags = testFlags;
    return job;
}

// The job is started before the canvas is made, since the width and the pixel depth come from the
// print mode that StartModeJob looks up. From then on each way out has to end the job, the failed
// allocation included.
void TestPrints::FullDensityTest(int /*a*/) {
    PrintJobInfo job;
    if (!StartModeJob("Full density test", 0x2000, -1, job)) return;
    const auto& r = job.request;
    Canvas canvas;
    if (!Create(canvas, r.width, 10, r.bitsPerPixel)) {
        intake_.EndPrintJob(0);
        return;
    }
    canvas.Fill(0, 0, r.width - 10, 10, LevelAsSet());
    intake_.SetFirstMove(0);
    const auto selected = SelectedChannels();
    // Row 0 is sent again for each line, so a canvas of 10 rows serves a print of whatever height.
    Feed(
        r.height, [&](int) { CopyToChannels(canvas, 0, selected); }, true);
    intake_.EndPrintJob(0);
}

void TestPrints::VerticalLines(int a) {
    XEncoderOrLines(a, false);
}

void TestPrints::XEncoderCheck(int a) {
    XEncoderOrLines(a, true);
}

// Shared body of both patterns: vertical lines every 200 columns. The line variant prints them
// over the full height set by the operator; the encoder variant lets just a band of nozzles print,
// and the band moves on with each swathe.
void TestPrints::XEncoderOrLines(int /*a*/, bool encoder) {
    const int J = g_.U * g_.B;
    PrintJobInfo job;
    // One swathe for each full band of 150 nozzles: 664 active nozzles give 4 swathes, and the
    // last 64 nozzles of a bank are not reached.
    if (!StartModeJob(encoder ? "X encoder check" : "Vertical lines", encoder ? 0x2 : 0x2000,
                      encoder ? J * (g_.U / 150) : -1, job))
        return;
    const auto& r = job.request;
    Canvases cv;
    if (!Create(cv, Range(g_.K), r.width, 10, r.bitsPerPixel)) {
        intake_.EndPrintJob(0);
        return;
    }
    for (int i = 0; i < g_.K; ++i)
        for (int x = 0; x < r.width; x += 200) cv[static_cast<size_t>(i)].Line(x, 0, x, 10, LevelAsSet());
    // The feed is three quarters of a swathe, so neighbouring swathes overlap and the joins of the
    // lines can be judged: J = 1328 feeds 996 lines.
    if (!encoder) SetAdvanceLines(0, 3 * J / 4);
    intake_.SetFirstMove(0);
    // SelectedChannels runs up to C, which can exceed K when there are several heads. Canvases
    // exist for the first K channels, so the others are dropped here.
    std::vector<int> selected;
    for (const int c : SelectedChannels())
        if (c < g_.K) selected.push_back(c);
    const auto carries = [&](int t) {
        if (!encoder) return true;
        // m is the row inside the swathe and q the swathe number. With U = 664, swathe 2 prints
        // rows 301 to 449, then 965 to 1113 and 1629 to 1777 in the next two banks. Both limits
        // are exclusive, so a band is 149 rows high and leaves a blank row between steps.
        const int m = t % J, q = t / J;
        for (int k = 0; k < 3; ++k)
            if (m > q * 150 + k * g_.U && m < (q + 1) * 150 + k * g_.U) return true;
        return false;
    };
    Feed(
        r.height,
        [&](int t) {
            if (!carries(t)) return;
            for (const int c : selected) Copy(cv[static_cast<size_t>(c)], 0, c);
        },
        true);
    intake_.EndPrintJob(0);
}

// Prints a block at level 3 and one at level 2 and leaves the last third of the width blank. The
// channel comes from its own option, not from the channel selection. The frequency changes the
// title and, for 30, one flag bit.
void TestPrints::VoltageAdjust(int /*a*/, int kHz) {
    const int c = std::clamp(Option(597), 0, 7), J = g_.U * g_.B;
    const int w = Mm(100);
    Canvas canvas;
    if (!Create(canvas, 3 * w, J)) return;
    canvas.Fill(0, 0, w, J, 3);
    canvas.Fill(w, 0, w, J, 2);
    intake_.StartTestJob(Printf("Voltage Adjust %dKHZ Test", kHz), 3 * w, J, g_.xr, g_.yr, 0, 1,
                         0x10802 | (kHz == 30 ? 0x8 : 0));
    Feed(J, [&](int r) {
        // Only the first U rows are filled, so the other banks stay silent while the declared J
        // lines are still submitted.
        if (r < g_.U) Copy(canvas, r, c);
    });
    intake_.EndPrintJob(0);
}

// Draws one grid, shared by the first two selected channels when there are two. With nothing
// selected the grid is printed in channel a; with one channel the canvas S is not created and
// nothing is drawn on it.
void TestPrints::GridTestDraw(int a) {
    const auto selected = SelectedChannels();
    const int primary = selected.empty() ? a : selected[0];
    const int secondary = selected.size() > 1 ? selected[1] : -1;
    const int N = g_.nozzles, H = N * g_.B, W = Mm(Option(1335)), L = LevelAsSet();
    Canvas P, S;
    if (!Create(P, W, H) || (secondary >= 0 && !Create(S, W, H))) return;
    int x = 0;
    P.Fill(x, 0, 100, H, L), x += 100;
    if (secondary >= 0) S.Fill(x, 0, 100, H, L), x += 100;
    const int box = N * 600 / g_.yr;
    for (int k = 0; k < g_.B; ++k) {
        P.Text(x, k * N, box, 100, L, Printf("  Date: %s", Date().c_str()), kAlongRight);
        P.Text(x + 100, k * N, box, 100, L, Printf("  PrimayColor is %d", primary + 1), kAlongRight);
        if (secondary >= 0)
            S.Text(x + 200, k * N, box, 100, L, Printf("  SecondaryColor is %d", secondary + 1), kAlongRight);
    }
    x += secondary >= 0 ? 300 : 200;
    P.Fill(x, 0, 100, H, L), x += 100;
    if (secondary >= 0) S.Fill(x, 0, 100, H, L), x += 100;
    // x is now where the grid begins: 700 with a second colour, 400 without. A width of 5050 gives
    // 43 or 46 cells.
    const int n = (W - x) / 100;
    const std::string dots(30, '.'), gaps(20, '_');
    // The two patterns complement each other over a period of 50: where one colour has its 30 dots
    // the other has its gap, and the other way round for the remaining 20. The colours therefore
    // take turns along the same line, and a misalignment shows as a step.
    const std::string primaryPattern = secondary >= 0 ? dots + gaps : ".";
    const std::string secondaryPattern = std::string(30, '_') + std::string(20, '.');
    const auto grid = [&](Canvas& canvas, const std::string& pattern) {
        for (int j = 1; j <= n; ++j) canvas.Line(x + 100 * j, 0, x + 100 * j, H - 1, L, pattern);
        for (int y = 0; y <= H / 100 * 100; y += 100) canvas.Line(x, y, x + 100 * n, y, L, pattern);
    };
    grid(P, primaryPattern);
    if (secondary >= 0) grid(S, secondaryPattern);
    intake_.StartTestJob("Grid test draw", W, H, g_.xr, g_.yr, 0, 1, 0x10802);
    Feed(H, [&](int r) {
        Copy(P, r, primary);
        if (secondary >= 0) Copy(S, r, secondary);
    });
    FeedBlank(25);
    intake_.EndPrintJob(0);
}

// Prints one job for each XT value from 1 to 9, passing a drive table to the engine instead of the
// stored settings. Variant A tests the HiSpeed entry and levels 1, 2, 3; any other variant tests
// StdSpeed and levels 2, 3, 4.
void TestPrints::HeadParmsTest(int a, char variant) {
    if (static_cast<int>(ZRFparm::Find("Status.BoardsPower")) == 0) return;
    std::array<uint8_t, 8 * 16> override{};
    for (int ch = 0; ch < 8; ++ch)
        for (int row = 0; row < 8; ++row)
            for (int speed = 0; speed < 2; ++speed) {
                const std::string key =
                    Printf("HeadsParms.Color%dRow%d.%s.XT", ch + 1, row + 1, speed ? "HiSpeed" : "StdSpeed");
                // The table holds 16 bytes per colour, two per row: colour index 2, row 1, HiSpeed
                // is entry 35. It is filled from the settings first, so heads that are not under
                // test keep their stored values.
                override[static_cast<size_t>(ch * 16 + row * 2 + speed)] =
                    static_cast<uint8_t>(static_cast<int>(ZRFparm::Find(key.c_str())));
            }
    const int c = FirstSelected(a), N = g_.nozzles, J = g_.U * g_.B, box = N * 600 / g_.yr;
    constexpr int kWidth = 8152;
    Canvas canvas;
    if (!Create(canvas, kWidth, J)) return;
    canvas.Fill(0, 0, 100, J, 4);
    for (int k = 0; k < g_.B; ++k)
        if (!HeadInfoTexts(canvas, c, k, true)) return;
    const int speedBit = variant == 'A' ? 1 : 0;
    const std::array<int32_t, 4> levels =
        variant == 'A' ? std::array<int32_t, 4>{0, 1, 2, 3} : std::array<int32_t, 4>{0, 2, 3, 4};
    for (int x = 1; x <= 9; ++x) {
        const std::string title = Printf("Head Parms Test XT:%d", x);
        const PrintJobInfo job = LevelsJob(title, kWidth, J, 3, levels, 0x1002);
        // Columns are 828 apart: XT 1 starts at 550 and XT 9 at 7174. The three blocks take 708 of
        // that, which leaves a gap of 120 and ends at 7882, inside the width of 8152.
        const int x1 = 550 + (x - 1) * 828;
        for (int k = 0; k < g_.B; ++k) {
            override[static_cast<size_t>(c * 16 + k * 2 + speedBit)] = static_cast<uint8_t>(x);
            for (int l = 0; l < 3; ++l) canvas.Fill(x1 + 236 * l, k * N, 236, N, 3 - l);
            // Level 0 on top of the filled blocks, so the text appears as blank letters.
            canvas.Text(x1, k * N, 1200, 120, 0, Printf("XT:%d", x), 0);
            const auto row = host_.DriveSettingRow(x).value_or(TestPrintHost::DriveSetting{});
            canvas.Text(
                x1, k * N, box, 100, 0,
                Printf("%c,DLY:%s,CLK2:%d,TLC_TICKS:%d", variant, row.delay.c_str(), row.clock2, row.ticks),
                kAlongRight);
        }
        // A job that cannot be started or ended stops the series, but the parking after the loop
        // still takes place.
        if (!intake_.StartPrintJob(job, override.data())) break;
        host_.SetReturnToCapping(false);
        Feed(N * g_.B, [&](int r) { Copy(canvas, r, c); });
        FeedBlank(25);
        if (!intake_.EndPrintJob(0)) break;
        // The head texts and the left bar were drawn once before the loop, so the jobs after the
        // first carry just their own column.
        canvas.Clear();
    }
    ParkAfterSeries();
}
