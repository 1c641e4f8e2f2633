// Patterns that check how the forward and the reverse pass meet: vernier scales per speed or fire pulse,
// and line rows printed once in each direction.
#include <cmath>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "printing/testprint/test_print.h"
#include "printing/testprint/test_print_text.h"

namespace {

// Keeps "Status.PrintStart" as it was before a series of jobs.
class PrintStartKept {
  public:
    PrintStartKept() : parm_(ZRFparm::Find("Status.PrintStart")), value_(parm_.Value()) {}
    // Runs on early breaks too. The guard is the first local of its method, so it is destroyed
    // last and the value goes back after the method's closing steps.
    ~PrintStartKept() { parm_.SetValue(value_); }
    PrintStartKept(const PrintStartKept&) = delete;
    PrintStartKept& operator=(const PrintStartKept&) = delete;

  private:
    // Has to stay declared ahead of value_, which is initialised by reading it.
    ZRFparm& parm_;
    double value_;
};

// The index in the list is the speed class, so the empty entry keeps "Max. Speed" at 2 when there
// is no middle speed. The caller skips empty names.
std::vector<std::string> SpeedNames(int model, bool secondFamily) {
    if (IsPmuModel(model)) return {"StdSpeed", "HiSpeed", "FastSpeed", "MaxSpeed"};
    if (secondFamily) return {"Std. Speed", "", "Max. Speed"};
    return {"Std. Speed", "High Speed", "Max. Speed"};
}

// Callers also use the index: entry j is printed at drop level j + 1, so the three entries stay
// within the levels of a 2-bit pixel.
std::vector<std::string> FirePulses(int speedClass) {
    if (speedClass == 1 || speedClass == 3) return {"FIRE1-5pl", "FIRE2-7pl", "FIRE3-12pl"};
    return {"FIRE2-7pl", "FIRE3-12pl", "FIRE4-18pl"};
}

// The class is an offset from the first correction parameter, clamped so that 5 reads the fourth
// one and -1 the first.
int Correction(int speedClass) {
    return static_cast<int>(ZRFparm::ById(parm::kBidirectionalCorrection + std::clamp(speedClass, 0, 3)));
}

}  // namespace

// Runs one two-pass job per list entry: over fire pulses at the listed mode's speed when the test
// level is 1, otherwise over the speeds. Variant 0 prints a vernier with a numbered scale; other
// variants print the same line positions in both passes, so a misfit shows as a step.
void TestPrints::BidirectionAlignment(int a, int variant) {
    const PrintStartKept printStart;
    const bool test = variant == 0;
    const bool advanced = static_cast<int>(ZRFparm::Find("Settings.test_level")) == 1;
    const auto mode = intake_.ListedMode(Option(1333));
    const int t = mode ? mode->speed : 0;
    const auto names = advanced ? FirePulses(t) : SpeedNames(model_, host_.SecondFamily());
    const int U = g_.U, J = U * g_.B, yr = g_.yr;
    // Lines are placed in raster rows here, so 600-dpi heights are converted first: 300 becomes
    // 150 rows at yr = 300.
    const auto Y = [yr](int y) { return y * yr / 600; };
    for (int j = 0; j < static_cast<int>(names.size()); ++j) {
        const std::string& name = names[static_cast<size_t>(j)];
        if (name.empty()) continue;
        const int cls = advanced ? t : j;
        const bool wide = cls < 2;
        const int bw = wide ? 300 : 150, R = wide ? g_.xr : 300, m = wide ? 200 : 100, x0 = wide ? 400 : 200;
        // The scale pitch is 5 mm in whole pixels: 118 at R = 600, which makes W = 200 + 52 * 118
        // + 600 = 6936, and 59 at R = 300, which makes it 3468.
        const int p = static_cast<int>(std::trunc(R * 5 / 25.4));
        const int W = m + 52 * p + 2 * bw;
        // Job j draws its scale 600 units (one inch) lower than job j - 1, which keeps the scales
        // of the series apart within the raster.
        const int v = 600 * j;
        Canvas canvas;
        if (!Create(canvas, W, U)) break;
        canvas.SetTextScale(R, yr);
        const char* base = test ? "Bidirection alignment test" : "Bidirection alignment check";
        const std::string title = advanced ? Printf("%s - FIRE%d", base, j + 1) : base;
        const int flags = (test ? 0x1006 : 0x1002) | (cls % 2 ? 0x8 : 0) | 0x10800;
        host_.SetTestPrintFlag();
        intake_.StartTestJob(title, W, 2 * J, R, yr, 1, 1, flags);
        host_.SetReturnToCapping(false);
        canvas.Fill(0, 0, bw, J - 50, 2);
        if (advanced) {
            if (j == 0) {
                const std::string label = mode ? mode->label : std::string();
                const std::string head =
                    test ? Printf("%s (correction=%d)", label.c_str(), Correction(t)) : label;
                canvas.Text(x0, 0, 4500, 200, 3, head, 0);
            }
            canvas.Text(x0, Y(v + 300), 1000, 100, 3, name, 0);
        } else if (test) {
            canvas.Text(x0, Y(j == 0 ? 0 : v), j == 0 ? 1500 : 1000, 100, 3, name, 0);
        } else {
            canvas.Text(x0, Y(v), 1000, 100, 3, Printf("%s (%d)", name.c_str(), Correction(j)), 0);
        }
        const int level = advanced ? j + 1 : (yr < 300 ? 3 : 2);
        // The scale numbers begin 60 above s0, so s0 has to clear the text over them: the name box
        // ends at 400 in advanced mode and at 100 otherwise.
        const int s0 = advanced ? 470 : 170;
        for (int k = 0; k <= 50; ++k) {
            const int x = x0 + 50 + p * k;
            if (!test) {
                canvas.Line(x, Y(v + s0), x, Y(v + s0 + 200), level);
                continue;
            }
            // A smaller e starts the line higher: the zero line at k = 25 is the longest, each
            // other fifth line is medium, the rest are short. All end at s0 + 200, where the
            // second pass takes over.
            const int e = k == 25 ? 0 : k % 5 == 0 ? 60 : 100;
            canvas.Line(x, Y(v + s0 + e), x, Y(v + s0 + 200), level);
            if (k % 5 == 0)
                canvas.Text(x0 + g_.xr * 25 / 600 + p * k, Y(v + s0 - 60 + e), 180, 60, 3,
                            Printf("%d", (k - 25) * 10), kTextAlignCentre);
        }
        const auto feed = [&] {
            // Rows from U on copy nothing and stay blank, so each call still delivers J rows and
            // two calls make up the announced 2 * J. The canvas is captured by reference, so the
            // second call feeds what was redrawn in between.
            Feed(J, [&](int r) {
                if (r < U) Copy(canvas, r, a);
            });
        };
        feed();
        canvas.Clear();
        canvas.Fill(W - bw - (bw == 150 ? 20 : 40), 0, bw, J - 50, 2);
        for (int k = 0; k <= 50; ++k) {
            if (test) {
                // The second scale has a pitch of p + 1 and agrees with the first at k = 25. If
                // the second pass lands 3 pixels to the left, the lines meet at k = 28, whose
                // label is (28 - 25) * 10 = 30.
                const int x = x0 + 50 + p * k - (25 - k);
                canvas.Line(x, Y(v + s0 + 200), x, Y(v + s0 + 300), level);
            } else {
                const int x = x0 + 50 + p * k;
                canvas.Line(x, Y(v + s0 + 200), x, Y(v + s0 + 400), level);
            }
        }
        feed();
        // A failed end stops the series, but the parking below still runs.
        if (!intake_.EndPrintJob(0)) break;
    }
    ParkAfterSeries();
}

// Prints one job per speed, the second an inch lower, each with a row of ticks about 1 mm apart
// per pass. The two rows adjoin, so a shift between the passes shows along the whole width.
void TestPrints::BidirectionLongCheck(int a) {
    const PrintStartKept printStart;
    static const char* const kSpeeds[] = {"Std. Speed", "High Speed"};
    const int J = g_.U * g_.B, W = Mm(Option(1335));
    const int p = static_cast<int>(std::trunc(g_.xr / 25.4));
    for (int j = 0; j < 2; ++j) {
        const int yj = g_.yr * j;
        intake_.StartTestJob("Bidirection long check", W, 2 * J, g_.xr, g_.yr, 1, 1,
                             0x1802 | (j > 0 ? 0x8 : 0));
        Canvas canvas;
        if (!Create(canvas, intake_.Job().width, J)) {
            // The job was started before the canvas, because the canvas takes its width from the
            // job, so it has to be ended here before leaving.
            intake_.EndPrintJob(0);
            break;
        }
        host_.SetReturnToCapping(false);
        canvas.Text(0, yj, 1000, 80, 3, kSpeeds[j], 0);
        const auto pass = [&](int top) {
            canvas.Fill(0, top, 25, 100, 2);
            canvas.Fill(W - 26, top, 25, 100, 2);
            for (int x = 0; x < W; x += p) canvas.Line(x, top, x, top + 100, 3);
            Feed(J, [&](int r) { Copy(canvas, r, a); });
        };
        pass(yj + 70);
        canvas.Clear();
        pass(yj + 170);
        // Switched on just before the last job ends, and switched off again after the loop, also
        // when the loop was left early.
        if (j == 1) host_.SetReturnToCapping(true);
        if (!intake_.EndPrintJob(0)) break;
    }
    host_.SetReturnToCapping(false);
    if (host_.MachineStatus(status::kCappingClosed) == 0) host_.CloseCapping();
}

// The first pass draws single lines and the second draws pairs 2 pixels to either side of them, so
// a line centred in its pair means that the passes meet. The selected channels are printed; a is
// not used.
void TestPrints::PlanarCheck(int /*a*/) {
    const int L = Level(), W = Mm(Option(1335)), J = g_.U * g_.B;
    const int step = static_cast<int>(std::trunc(g_.xr * 10 / 25.4));
    const int d = static_cast<int>(std::trunc(g_.yr * 5 / 25.4));
    Canvas canvas;
    if (!Create(canvas, W, J)) return;
    const auto selected = SelectedChannels();
    intake_.StartTestJob("Planar check", W, 2 * J, g_.xr, g_.yr, 1, 1, 0x80a);
    canvas.Fill(0, 0, 100, J, L);
    // At yr = 600, d is 118: single lines cover rows 0 to 236 and the pairs 118 to 354, so both
    // are visible together on rows 118 to 236. The lower set overlaps in the same way.
    for (int x = 150; x < W - 10; x += step) {
        canvas.Line(x, 0, x, 2 * d, L);
        canvas.Line(x, J - 3 * d, x, J - d, L);
    }
    FeedCanvas(canvas, selected, J);
    canvas.Clear();
    canvas.Fill(W - 101, 0, 100, J, L);
    for (int x = 150; x < W - 250; x += step)
        for (const int dx : {-2, 2}) {
            canvas.Line(x + dx, d, x + dx, 3 * d, L);
            canvas.Line(x + dx, J - 2 * d, x + dx, J, L);
        }
    FeedCanvas(canvas, selected, J);
    intake_.EndPrintJob(0);
}

// Repeats the line-in-pair comparison for six combinations of drop levels, one for each pass, in
// groups across the width.
void TestPrints::DotsSpeedCheck(int /*a*/) {
    const int W = Mm(Option(1335)), J = g_.U * g_.B, N = g_.nozzles;
    const int s = static_cast<int>(std::trunc(g_.xr * 10 / 25.4));
    const int d = static_cast<int>(std::trunc(g_.yr * 5 / 25.4));
    Canvas canvas;
    if (!Create(canvas, W, J)) return;
    const auto selected = SelectedChannels();
    intake_.StartTestJob("Dots speed check", W, 2 * J, g_.xr, g_.yr, 1, 1, 0x80a);
    canvas.Fill(0, 0, 100, J, 3);
    // With no channel selected the waveform line names no ink.
    const std::string ink = selected.empty() ? std::string() : host_.ChannelOf(selected[0]).inkName;
    canvas.Text(120, 0, N, 100, 3, Printf("Date: %s", Date(true).c_str()), kTextAlongY);
    canvas.Text(230, 0, N, 100, 3, Printf("Waveform: %s", ink.c_str()), kTextAlongY);
    static constexpr int kForward[6] = {1, 1, 1, 2, 2, 3};
    // Six columns are drawn per step of seven, which leaves one column blank between groups.
    for (int x = 400; x < W - 10; x += 7 * s)
        for (int c = 0; c < 6; ++c) {
            const int cx = x + c * s;
            canvas.Line(cx, 0, cx, 2 * d, kForward[c]);
            canvas.Line(cx, J - 3 * d, cx, J - d, kForward[c]);
        }
    FeedCanvas(canvas, selected, J);
    canvas.Clear();
    canvas.Fill(W - 100, 0, 100, J, 3);
    // Read together with kForward and kLabels by the same index: c = 1 is level 1 forward and
    // level 2 in reverse, labelled "1 + 2". A change to one array needs the others changed too.
    static constexpr int kReverse[6] = {1, 2, 3, 2, 3, 3};
    static const char* const kLabels[6] = {"1 + 1", "1 + 2", "1 + 3", "2 + 2", "2 + 3", "3 + 3"};
    for (int x = 400; x < W - 400; x += 7 * s)
        for (int c = 0; c < 6; ++c) {
            const int cx = x + c * s;
            for (const int dx : {-2, 2}) {
                canvas.Line(cx + dx, d, cx + dx, 3 * d, kReverse[c]);
                canvas.Line(cx + dx, J - 2 * d, cx + dx, J, kReverse[c]);
            }
            canvas.Text(cx, 3 * d, N, 60, 3, kLabels[c], kTextAlongY);
        }
    FeedCanvas(canvas, selected, J);
    intake_.EndPrintJob(0);
}

// Prints the same vertical lines at the foot of the first pass and at the head of the second, to
// compare them across a paper advance.
void TestPrints::AdvanceBidirectionalCheck(int /*a*/) {
    const int L = Level(), W = Mm(1200), J = g_.U * g_.B;
    const int d = static_cast<int>(std::trunc(g_.yr * 57 / 25.4));
    const int pitch = static_cast<int>(std::trunc(g_.xr * 10 / 25.4));
    Canvas canvas;
    // Ten rows are enough, because the lines are vertical and row 0 is copied for each printed
    // row.
    if (!Create(canvas, W, 10)) return;
    for (int x = 0; x < W - 10; x += pitch) canvas.Line(x, 0, x, 8, L);
    intake_.StartTestJob("Advance bidirectionl check", W, 2 * J, g_.xr, g_.yr, 1, 1, 0x800);
    // The advance makes the two strips of d rows overlap by half. With J = 2000 and yr = 600, d is
    // 1346: the first covers rows 654 to 1999 and the second, moved by 1327, rows 1327 to 2672.
    SetAdvanceLines(0, J - d / 2);
    const auto selected = SelectedChannels();
    const auto pass = [&](const std::function<bool(int)>& carries) {
        Feed(J, [&](int r) {
            if (carries(r)) CopyToChannels(canvas, 0, selected);
        });
    };
    pass([&](int r) { return r >= J - d; });
    pass([&](int r) { return r < d; });
    intake_.EndPrintJob(0);
}
