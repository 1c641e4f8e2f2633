// Patterns that adjust the heads along the media: bank stacking, Y offset between colours, head slant.
#include <cmath>

#include "printing/testprint/test_print.h"
#include "printing/testprint/test_print_text.h"

// Compares the Y position of each colour with the reference channel a, which must be below C. Two
// swathes are printed: the first has everything, the second just the vertical lines, so that these
// meet in the overlap.
void TestPrints::YAlignmentTest(int a) {
    const int C = g_.C, N = g_.nozzles, H = N * g_.B;
    const auto used = Range(C);
    const int W = Mm(250);
    Canvases cv;
    if (!Create(cv, used, W, H)) return;
    Canvas& ref = cv[static_cast<size_t>(a)];
    HeaderText(ref, 100 * C + 50, 0, 600, Date());
    const auto slant = [&](int i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        // One group per colour, counted from the right edge. The line moves 40 columns to the
        // right from bank to bank, so the banks can be told apart.
        const int x = W - 150 * (i + 1);
        own.Line(x, 0, x, N, 2);
        own.Line(x + 40, N, x + 40, 2 * N, 2);
        own.Line(x + 80, 2 * N, x + 80, 3 * N, 2);
    };
    for (int i = 0; i < C; ++i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        own.Fill((C - 1 - i) * 100, 0, 100, H, 3);
        for (int y = 0; y < H; y += 200) {
            // The reference stroke ends where the colour's own stroke begins, on the same row, so
            // a step at the joint is the Y offset. For i = 2 they run from 1800 to 1950 and from
            // 1950 to 2100. The small square marks the column in which the reference is compared
            // with itself.
            ref.Line(400 * i + 1000, y, 400 * i + 1150, y, 2);
            if (i == a) ref.Fill(400 * i + 1075, y + 20, 10, 10, 2);
            own.Line(400 * i + 1150, y, 400 * i + 1300, y, 2);
        }
        slant(i);
    }
    intake_.StartTestJob("Y Alignment test", W, 2 * H, g_.xr, g_.yr, 0, 1, 0x10802);
    // Three quarters of the active nozzles of one bank, in whole lines: U = 1328 feeds 996.
    SetAdvanceLines(0, 3 * g_.U / 4);
    FeedRows(cv, used, H, H);
    ClearAll(cv);
    for (int i = 0; i < C; ++i) slant(i);
    FeedRows(cv, used, H, H);
    intake_.EndPrintJob(0);
}

// Prints three vertical lines per colour in two overlapping swathes; a slanted head shows as a
// break where the swathes meet. The solid bar beside the lines is drawn in the first swathe alone,
// which tells the two apart.
void TestPrints::AllColoursSlantTest(int /*a*/) {
    const int C = g_.C, N = g_.nozzles, H = N * g_.B;
    const auto used = Range(C);
    const int W = Mm(280);
    Canvases cv;
    if (!Create(cv, used, W, H)) return;
    const auto draw = [&](bool secondBar) {
        for (int i = 0; i < C; ++i) {
            Canvas& own = cv[static_cast<size_t>(i)];
            own.Fill(100 * i, 0, 100, H, 3);
            if (secondBar) own.Fill(700 * i + 880, 0, 100, H, 3);
            for (int x = 700 * i + 1000; x <= 700 * i + 1400; x += 200) own.Line(x, 0, x, H - 1, 2);
        }
    };
    draw(true);
    intake_.StartTestJob("All colours slant test", W, 2 * H, g_.xr, g_.yr, 0, 1, 0x10822);
    // Has to follow the job start, because the usable rows are read from the running job's
    // geometry. The swathes overlap by half a bank: 2656 usable rows with N = 1328 feed 1992
    // lines.
    SetAdvanceLines(0, intake_.Job().usableRows - N / 2);
    FeedRows(cv, used, H, H);
    ClearAll(cv);
    draw(false);
    FeedRows(cv, used, H, H);
    intake_.EndPrintJob(0);
}

// Prints a block per colour with the banks above each other, so that a gap or an overlap between
// banks shows at the joint.
void TestPrints::AllColoursStackAdjust(int a) {
    const int C = g_.C, N = g_.nozzles, H = N * g_.Hc;
    const auto used = Range(C);
    const int W = Mm(280) + 80;
    Canvases cv;
    if (!Create(cv, used, W, H)) return;
    HeaderText(cv[static_cast<size_t>(a)], 0, 0, 600, Date());
    const int w = (W - 400) / C;
    for (int i = 0; i < C; ++i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        for (int y = 0; y < H; ++y) {
            const int t = (y / N) % 2;
            // Odd banks are inset by 20 columns at both ends, which marks the bank limits. With w
            // = 1000 the leftmost block runs from 80 to 1080 in bank 0 and from 100 to 1060 in
            // bank 1.
            const int x = (w + 20) * (C - 1 - i) + 80 + 20 * t;
            const int len = w - 40 * t;
            own.Line(x, y, x + len / 2, y, 1);
            // The right half prints every second row, which gives the same joint at half the
            // density.
            if (y % 2 == 0) own.Line(x + len / 2, y, x + len, y, 1);
        }
    }
    intake_.StartTestJob("All colours Stack adjust", W, H, g_.xr, g_.yr, 0, 1, 0x10802);
    FeedRows(cv, used, H, H);
    intake_.EndPrintJob(0);
}

// Shows the bank joints of one colour at levels 1, 2 and 3 side by side, and on the right its Y
// offset against the reference channel a.
void TestPrints::FineStackTest(int a) {
    const int t = FirstSelected(a), N = g_.nozzles, H = N * g_.Hc;
    const int W = Mm(150);
    Canvas P, R;
    if (!Create(P, W, H) || !Create(R, W, H)) return;
    P.Text(0, 0, 600, 80, 3, Date(), kTextAlongY);
    const int q = (W - 500) / 4;
    for (int y = 0; y < H; y += 2) {
        // Odd banks shift right by 50 columns. With W = 3500, q is 750 and the fields of an even
        // bank start at 150, 950 and 1750.
        const int o = (y / N) % 2 ? 50 : 0;
        P.Line(150 + o, y, 150 + q + o, y, 1);
        P.Line(200 + q + o, y, 200 + 2 * q + o, y, 2);
        P.Line(250 + 2 * q + o, y, 250 + 3 * q + o, y, 3);
    }
    const int x = W - 260;
    for (int y = 0; y < H; y += 200) {
        R.Line(x, y, x + 120, y, 1);
        R.Fill(x + 60, y + 20, 10, 10, 1);
        P.Line(x + 120, y, x + 240, y, 1);
    }
    intake_.StartTestJob(Printf("Fine stack test (color %d)", t + 1), W, H, g_.xr, g_.yr, 0, 1, 0x10802);
    intake_.SetFeedPulses(0, 0);
    Feed(H, [&](int y) {
        Copy(P, y, t);
        // When the tested channel is the reference itself, R would go into the same line buffer as
        // P, so it is left out.
        if (t != a) Copy(R, y, a);
    });
    intake_.EndPrintJob(0);
}

// Combines the bank joints, the offset against the reference channel and the slant columns for one
// colour. The first swathe carries the whole pattern, the second just the slant columns. The
// reverse variant prints with direction 1.
void TestPrints::ColourStackSlantTest(int a, bool reverse) {
    const int t = FirstSelected(a), N = g_.nozzles, H = N * g_.Hc, B = g_.Hc;
    const int W = Mm(120);
    Canvas P, R;
    if (!Create(P, W, H) || !Create(R, W, H)) return;
    const std::string date = Date();
    if (reverse) P.Text(0, 0, 600, 80, 3, date, kTextAlongY);
    const int xe = W / 2 - 400;
    for (int k = 0; k < B; ++k) {
        const bool even = k % 2 == 0;
        const int x0 = reverse ? W - xe - (even ? 150 : 100) : (even ? 150 : 200);
        const int x1 = reverse ? xe : (even ? W / 2 - 485 : W / 2 - 400);
        for (int y = k * N; y < k * N + N; ++y) P.Line(x0, y, x1, y, 1);
        if (!reverse) P.Text(0, k * N, 1200, 80, 3, Printf("%s Row #%d", date.c_str(), k + 1), kTextAlongY);
    }
    const int xm = W / 2;
    for (int y = 0; y < H; y += 200) {
        R.Line(xm, y, xm + 150, y, 2);
        R.Fill(xm + 75, y + 20, 10, 10, 2);
        P.Line(xm + 150, y, xm + 300, y, 2);
    }
    const auto columns = [&](int firstLevel) {
        for (int k = 0; k < B; ++k) {
            // Forward, the banks alternate between two positions, so neighbouring banks stand side
            // by side; in reverse each bank has its own position, 200 columns further on.
            const int xk = reverse ? 150 + 200 * k : W / 2 + 350 + 200 * (k % 2);
            P.Line(xk, k * N, xk, (k + 1) * N, firstLevel);
            P.Line(xk + 20, k * N, xk + 20, (k + 1) * N, 2);
            P.Fill(xk + 40, k * N, 5, N, 1);
        }
    };
    columns(1);
    const std::string title =
        Printf(reverse ? "Color %d stack/slant test reverse" : "Color %d stack/slant test", t + 1);
    intake_.StartTestJob(title, W, (reverse ? 4 : 2) * H, g_.xr, g_.yr, reverse ? 1 : 0, 1,
                         reverse ? 0x10832 : 0x10822);
    SetAdvanceLines(0, 3 * g_.U / 4);
    const auto feed = [&] {
        // In reverse a blank block of H lines goes before each pattern, so the patterns fall into
        // the second and fourth block. That is why the job is declared with 4 * H lines instead of
        // 2 * H.
        if (reverse) FeedBlank(H);
        Feed(H, [&](int y) {
            Copy(P, y, t);
            if (t != a) Copy(R, y, a);
        });
    };
    feed();
    P.Clear();
    R.Clear();
    // The first line of each group now has level 2 instead of 1, so the two swathes can be told
    // apart in the overlap.
    columns(2);
    feed();
    intake_.EndPrintJob(0);
}

// Prints interlaced horizontal lines from two channels of the same head over one bank. If the head
// is slanted, the spacing between the lines of P and Q changes.
void TestPrints::HeadSlantTest(int /*a*/) {
    const int il = g_.interleave, s = FirstSelected(0), h = s / il, N = g_.nozzles;
    const int W = Mm(120);
    Canvas P, Q;
    if (!Create(P, W, N) || !Create(Q, W, N)) return;
    P.Fill(0, 0, 150, N, 2, "._", ".");
    Q.Fill(0, 0, 150, N, 2, "_.", ".");
    Q.Text(160, 0, 2000, 100, 13, Printf("%s - Slant Test Head %d", Date().c_str(), h + 1), kTextAlongY);
    const int x1 = W - 200;
    const std::string dashes = std::string(8, '.') + std::string(8, '_');
    const std::string gaps = std::string(8, '_') + std::string(8, '.');
    // Groups repeat every 64 rows and stop 50 rows before the end of the bank. With an interleave
    // of 2 the first group has Q on rows 15 and 23 and P midway on row 19.
    for (int y = il == 2 ? 15 : 16; y < N - 50; y += 64) {
        if (il == 1) {
            P.Line(300, y, x1, y, 3, dashes);
            Q.Line(300, y + 1, x1, y + 1, 3, gaps);
        } else if (il == 2) {
            Q.Line(300, y, x1, y, 3);
            Q.Line(300, y + 8, x1, y + 8, 3);
            P.Line(300, y + 4, x1, y + 4, 3);
        } else {
            Q.Line(300, y, x1, y, 3);
            Q.Line(300, y + 4, x1, y + 4, 3);
            P.Line(300, y + 2, x1, y + 2, 3);
        }
    }
    // With an interleave above 1 these are the first and last channel of the head: interleave 4
    // and selected channel 6 give head 1, channels 4 and 7. With 1 both canvases go to the same
    // channel.
    const int pChannel = il * h;
    const int qChannel = il == 1 ? h : il == 2 ? 2 * h + 1 : 4 * h + 3;
    intake_.StartTestJob(Printf("Head %d slant test", h + 1), W, N, g_.xr, g_.yr, 0, 1, 0x10802);
    intake_.SetFirstMove(0);
    Feed(N, [&](int y) {
        Copy(P, y, pChannel);
        Copy(Q, y, qChannel);
    });
    intake_.EndPrintJob(0);
}
