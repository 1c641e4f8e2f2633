// The feeding tests (a pattern and its dashed copy one feed step lower, over 100 swathes) and the
// bitmap print.
#include <cmath>

#include "frameworklib/parms/zrf_parm.h"
#include "printing/testprint/test_print.h"
#include "printing/testprint/test_print_text.h"

namespace {

// Both patterns are 72 characters long (29 + 43 and 15 + 57), so rows drawn with them from the
// same x repeat in step.
const std::string kDashA = std::string(29, '.') + std::string(43, '_');
const std::string kDashB = std::string(15, '.') + std::string(57, '_');
constexpr const char* kDashShort = "....____";

}  // namespace

// The cross variant takes its level from the operator's setting, the plain one uses level 2. The
// pattern is chosen by the number of active nozzles U.
void TestPrints::FeedingTest(int a, bool cross) {
    const int W = Mm(Option(1335)), U = g_.U, J = U * g_.B;
    // Feed step in lines, rounded to the nearest: 10 mm at 600 dpi is 236.2, so D is 236.
    const int D =
        static_cast<int>(std::trunc(ZRFparm::Find("Status.Test.FeedStepMM").Value() * g_.yr / 25.4 + 0.5));
    const int L = cross ? LevelAsSet() : 2;
    Canvas P;
    if (!Create(P, W, J)) return;
    const auto row = [&](int y, int x0, int x1, std::string_view pattern) {
        P.Line(x0, y, x1, y, L, pattern);
    };
    // The solid rows lie evenly around row 4, which stays blank. The dashed row at D + 4 falls
    // into that gap of a swathe one feed step away, so an offset between them shows the feed
    // error.
    if (U == 2558 || U == 664) {
        row(0, 0, W - 1, ".");
        row(8, 0, W - 1, ".");
        row(2, 200, W, kDashA);
        row(6, 200, W, kDashA);
        row(D + 4, 50, W - 150, kDashShort);
    } else if (U == 1328 && !cross) {
        row(0, 0, W - 1, ".");
        row(1, 0, W - 1, kDashA);
        row(2, 0, W - 1, kDashB);
        row(4, 0, W - 1, kDashB);
        row(5, 0, W - 1, kDashA);
        row(6, 0, W - 1, ".");
        row(D + 3, 50, W - 150, kDashShort);
    } else if (U == 1328) {
        // One cross per 200 columns, drawn as double strokes at 50 and 54. The dashed strokes run
        // through the middle, 52, moved down by D. The loop bound keeps the 104 wide cross inside
        // the canvas.
        for (int x0 = 0; x0 + 200 < W; x0 += 200) {
            for (const int x : {x0 + 50, x0 + 54}) {
                P.Line(x, 0, x, 50, L);
                P.Line(x, 54, x, 104, L);
            }
            for (const int y : {50, 54}) {
                P.Line(x0, y, x0 + 50, y, L);
                P.Line(x0 + 54, y, x0 + 104, y, L);
            }
            P.Line(x0, D + 52, x0 + 104, D + 52, L, kDashShort);
            P.Line(x0 + 52, D, x0 + 52, D + 104, L, kDashShort);
        }
    }
    intake_.StartTestJob(cross ? "Feeding cross" : "Feeding test", W, 100 * J, g_.xr, g_.yr, 0, 1, 0x4800);
    intake_.SetFirstMove(0);
    // Lines to encoder pulses, rounded: D = 300 at 600 dpi with a resolution of 10000 gives 5000.
    const int advance = static_cast<int>(
        std::trunc(D * ZRFparm::Find("Motion.Belt.EncoderResolution").Value() / g_.yr + 0.5));
    intake_.SetFeedPulses(0, advance);
    Log("Test_Feed: Dist=%d Imp=%d", D, advance);
    // 100 rounds of J lines make up the 100 * J lines declared to StartTestJob.
    for (int swathe = 0; swathe < 100; ++swathe) Feed(J, [&](int r) { Copy(P, r, a); });
    intake_.EndPrintJob(0);
}

// The job takes its size from the loaded bitmap, so loading comes before the start and a failed
// load leaves no job to end. With no channel selected the lines are still submitted, but without
// bitmap data.
void TestPrints::PrintBitmap(int /*a*/) {
    Canvas canvas(g_.xr, g_.yr);
    if (!canvas.LoadBitmap("test_draw")) {
        Log("Test print: no bitmap \"test_draw\"");
        return;
    }
    const auto selected = SelectedChannels();
    intake_.StartTestJob(Printf("Print bitmap '%s'", "test_draw"), canvas.Width(), canvas.Height(), g_.xr,
                         g_.yr, 0, 1, 0x802);
    FeedCanvas(canvas, selected, canvas.Height());
    intake_.EndPrintJob(0);
}
