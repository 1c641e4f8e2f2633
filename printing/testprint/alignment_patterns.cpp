// Patterns that align the heads across the carriage.
#include <cmath>

#include "frameworklib/parms/zrf_parm.h"
#include "printing/testprint/test_print.h"
#include "printing/testprint/test_print_text.h"

namespace {

// Searches the list for a and appends it only when it is missing, so the order stays as given and
// the search never adds a twice. The patterns below index their canvases with a right after
// Create, so a needs a canvas even when it lies outside the channel range.
std::vector<int> WithReference(std::vector<int> channels, int a) {
    if (std::find(channels.begin(), channels.end(), a) == channels.end()) channels.push_back(a);
    return channels;
}

}  // namespace

// Draws one column per channel, partly on canvas a and partly on the channel's own canvas, so that
// the two interlock as a checkerboard on the left and meet as line halves on the right. Channel 0
// takes the rightmost column.
void TestPrints::AlignmentPattern(int a) {
    const int K = g_.K, N = g_.nozzles;
    const auto used = WithReference(Range(K), a);
    const int b = Mm(60) / 16;
    // A column is 100 + 11 * b wide, with 350 left over at the right. With b = 80 and K = 4 the
    // pitch is 980, W is 4270 and channel 0 starts at x = 2940.
    const int W = (11 * b + 100) * K + 350;
    Canvases cv;
    if (!Create(cv, used, W, N * g_.Hc)) return;
    Canvas& ref = cv[static_cast<size_t>(a)];
    for (int i = 0; i < K; ++i) {
        const int x = (K - 1 - i) * (11 * b + 100);
        ref.Fill(x, 0, 8 * b, b, 1);
        ref.Fill(x, 0, b, g_.U, 1);
        int y = b, p = 0;
        // p flips on each row and moves the even cells one cell to the right: first cells 0, 2, 4,
        // then 1, 3, 5.
        for (; y + b < N - b; y += b, p ^= 1)
            for (int m = 0; m <= 10; m += 2) ref.Fill(x + 100 + b * m + b * p, y, b, b, 1);
        for (int m = 0; m <= 8; m += 2) ref.Fill(x + 100 + b * m + b * p, y, b, b + 50, 1);
        // Value 0 erases from cell 5 up to the start of the next column. The second loop adds its
        // line halves to ref there, so they must come after this step or they would be wiped out.
        ref.Fill(x + 100 + 5 * b, 0, 6 * b, N, 0);
    }
    for (int i = 0; i < K; ++i) {
        if (i == a) continue;
        Canvas& own = cv[static_cast<size_t>(i)];
        const int x = (K - 1 - i) * (11 * b + 100);
        own.Fill(x, 0, 100, N, 1);
        int p = 0;
        // The own cells fill what the reference leaves: 1, 3, 5 while p is 0, and 0, 2, 4 while p
        // is 1.
        for (int y = b; y + b < N; y += b, p ^= 1)
            for (int m = 1; m <= 9; m += 2) own.Fill(x + 100 + b * m - b * p, y, b, b, 1);
        own.Fill(x + 100 + 5 * b, 0, 6 * b, N, 0);
        for (int y = b; y + b < N; y += b) {
            own.Line(x + 100 + 6 * b, y, x + 100 + 8 * b, y, 1);
            ref.Line(x + 100 + 8 * b, y, x + 100 + 10 * b, y, 1);
        }
    }
    intake_.StartTestJob("Alignment pattern", W, g_.U, g_.xr, g_.yr, 0, 1, 0x10802);
    FeedRows(cv, used, N * g_.Hc, N);
    FeedBlank(25);
    intake_.EndPrintJob(0);
}

// Puts 30 full-height lines at the same x on each selected channel, so that the colours print over
// one another. The edge bars are drawn for unselected channels too.
void TestPrints::XFineTest(int a, int variant) {
    const int K = g_.K, H = g_.nozzles * g_.B;
    const auto used = WithReference(Range(K), a);
    const int W = Mm(250);
    Canvases cv;
    if (!Create(cv, used, W, H)) return;
    HeaderText(cv[static_cast<size_t>(a)], 0, 0, 600, Date());
    for (int i = 0; i < K; ++i) {
        const int x = 100 + (K - 1 - i) * 100;
        cv[static_cast<size_t>(i)].Fill(x, 0, 100, H, 3);
        cv[static_cast<size_t>(i)].Fill(W - x, 0, 100, H, 3);
    }
    const int x0 = variant == 0 ? 200 + 100 * K : 100;
    // With W = 6000, K = 4 and variant 0, x0 is 600 and step is 5350 / 30 = 178, which puts the
    // last line at x = 5762.
    const int step = (W - x0 - 50) / 30;
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < K; ++i)
            if (Selected(i)) cv[static_cast<size_t>(i)].Line(x0 + j * step, 0, x0 + j * step, H - 1, Level());
    intake_.StartTestJob("X Fine test", W, H * (variant + 1), g_.xr, g_.yr, 1, 1, 0x802);
    for (int k = 0; k < g_.B; ++k) intake_.SetFeedPulses(k, 0);
    // Variant 1 announces 2 * H rows, so another H rows have to go out before the final feed: the
    // picture itself when option 1334 is 1, blank rows otherwise.
    if (variant == 1) {
        if (Option(1334) == 1)
            FeedRows(cv, used, H, H);
        else
            FeedBlank(H);
    }
    FeedRows(cv, used, H, H);
    intake_.EndPrintJob(0);
}

// The first feed carries the selected channels' lines in all B bands; the later ones carry the
// reference lines of band 0 alone. The bands lie N rows apart, the same distance that
// SetAdvanceLines is given, so the reference can meet one band after another.
void TestPrints::HeadPerfectOverlay(int a, bool bidirectional) {
    const int K = g_.K, N = g_.nozzles, B = g_.B, H = N * B;
    const auto used = WithReference(Range(K), a);
    const int W = Mm(150);
    Canvases cv;
    if (!Create(cv, used, W, H)) return;
    Canvas& ref = cv[static_cast<size_t>(a)];
    HeaderText(ref, 100 * K + 50, 0, 1200,
               Printf(bidirectional ? "%s Head Overlay BIDI" : "%s Head Overlay FORWARD", Date().c_str()));
    const auto lines = [&](Canvas& canvas, int k) {
        for (int j = 0; j < 25; ++j) {
            const int x = 100 * K + 200 + 60 * j;
            // Both end points are drawn, so a band covers N + 1 rows; below the last band the
            // extra row falls outside the raster and is dropped.
            canvas.Line(x, k * N, x, k * N + N, Level());
        }
    };
    for (int i = 0; i < K; ++i) {
        if (!Selected(i)) continue;
        Canvas& own = cv[static_cast<size_t>(i)];
        own.Fill((K - 1 - i) * 100, 0, 100, H, 3);
        for (int k = 0; k < B; ++k) lines(own, k);
        if (!bidirectional) lines(ref, 0);
    }
    // The announced height equals the rows fed. With N = 180 and B = 2, H is 360: bidirectional
    // feeds 360 + 2 * 360 + 360 blank = 1440, forward 360 + 360 = 720.
    if (bidirectional)
        intake_.StartTestJob("Head perfect overlay", W, 2 * N * B * B, g_.xr, g_.yr, 1, 1, 0x832);
    else
        intake_.StartTestJob("Head perfect overlay", W, N * B * B, g_.xr, g_.yr, 0, 1, 0x822);
    SetAdvanceLines(0, N);
    FeedRows(cv, used, H, H);
    ClearAll(cv);
    lines(ref, 0);
    if (bidirectional) {
        const int refOnly[] = {a};
        for (int k = 0; k < B; ++k) {
            FeedRows(cv, refOnly, H, H);
            // A blank between two reference feeds keeps the reference on odd passes, opposite to
            // pass 0 when directions alternate.
            if (k + 1 < B) FeedBlank(H);
        }
    } else {
        for (int k = 0; k + 1 < B; ++k) FeedRows(cv, used, H, H);
    }
    intake_.EndPrintJob(0);
}

void TestPrints::XAlignmentCheckForward(int a) {
    const int K = g_.K, N = g_.nozzles;
    const auto used = WithReference(Range(K), a);
    const int W = Mm(Option(1335));
    Canvases cv;
    if (!Create(cv, used, W, N)) return;
    Canvas& ref = cv[static_cast<size_t>(a)];
    HeaderText(ref, 100 * K + 50, 0, 1200, Printf("%s FORWARD", Date().c_str()));
    // Each channel gets a strip of 2 * s rows. With N = 1000 and K = 4, s is 100: channel 0 has
    // its own ticks on rows 0 to 70 and the reference ticks on rows 70 to 170. s has to exceed 30
    // for the own ticks to run downwards.
    const int s = ((N - 200) / K) / 2;
    const int L = Level();
    for (int i = 0; i < K; ++i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        const int y = 2 * s * i;
        own.Fill((K - 1 - i) * 100, 0, 100, N, 3);
        own.Line(100 * K + 200, y, W - 1, y, L);
        ref.Line(100 * K + 200, y + 2 * s - 30, W - 1, y + 2 * s - 30, L);
        for (int x = 100 * K + 200; x < W; x += 60) {
            own.Line(x, y, x, y + s - 30, L);
            ref.Line(x, y + s - 30, x, y + 2 * s - 30, L);
        }
    }
    intake_.StartTestJob("X Alignment Check Forward", W, N * g_.B, g_.xr, g_.yr, 0, 1, 0x10802);
    intake_.SetFeedPulses(0, 0);
    FeedRows(cv, used, N * g_.B, N);
    intake_.EndPrintJob(0);
}

// Draws 60 groups of three lines, 20 apart, at levels 1, 2 and 3. A pitch of 60 spaces all lines
// evenly; 80 leaves a gap of 40 between groups.
void TestPrints::TickGroup(Canvas& canvas, int x0, int pitch, int y0, int y1) {
    for (int t = 0; t < 60; ++t)
        for (int l = 0; l < 3; ++l)
            canvas.Line(x0 + pitch * t + 20 * l, y0, x0 + pitch * t + 20 * l, y1, l + 1);
}

// The first picture holds each channel's ticks in all B bands but the reference ticks in band 0
// only. The remaining B - 1 passes repeat just those reference ticks, with an advance of N rows
// set, the distance between bands.
void TestPrints::XAlignmentTest(int a, bool reverse) {
    const int C = g_.C, N = g_.nozzles, B = g_.B, H = N * B;
    const auto used = Range(C);
    const int W = reverse ? 100 * C + 4240 : Mm(300);
    const int x0 = reverse ? 100 : 100 * C + 400;
    const int pitch = reverse ? 60 : 80;
    // The margin of 200 units is scaled to rows. With N = 1200, yr = 600 and C = 4, s is (1000 /
    // 4) / 2 = 125, so channel 1 starts at row 250.
    const int s = ((N - g_.yr * 200 / 600) / C) / 2;
    Canvases cv;
    if (!Create(cv, WithReference(used, a), W, H)) return;
    Canvas& ref = cv[static_cast<size_t>(a)];
    const std::string date = Date();
    const char* side = reverse ? "REVERSE" : "FORWARD";
    const int bankTextX = reverse ? W - 100 * C - 120 : 100 * C + 50;
    HeaderText(ref, reverse ? 0 : 100 * C + 50, 0, reverse ? 1200 : 2500,
               Printf("%s %s", date.c_str(), side));
    for (int k = 0; k < B; ++k) {
        HeaderText(ref, bankTextX, k * N, 2500,
                   Printf("%s %s Row%d", date.c_str(), side, k + 1 + g_.firstPosition));
        const int markY = k * N + 5 + 2 * s * C;
        // The marks start at tick groups 15 and 45: 15 * 80 = 1200 forward, 15 * 60 = 900 in
        // reverse.
        ref.Text(x0 + (reverse ? 900 : 1200), markY, 200, 200, 3, "-", kTextBold | kTextAlignCentre);
        ref.Text(x0 + (reverse ? 2700 : 3600), markY, 200, 200, 3, "+", kTextBold | kTextAlignCentre);
    }
    // Mirrors the colour bars so that channel C - 1 is outermost on either side. With C = 4,
    // channel 0 sits at x = 300 forward and at W - 400 in reverse.
    const auto barX = [&](int i) { return reverse ? W - 100 - (C - 1 - i) * 100 : (C - 1 - i) * 100; };
    for (int i = 0; i < C; ++i) {
        Canvas& own = cv[static_cast<size_t>(i)];
        own.Fill(barX(i), 0, 100, H, 2);
        for (int k = 0; k < B; ++k) {
            const int yb = 2 * s * i + k * N;
            TickGroup(own, x0, pitch, yb, yb + s);
            if (k == 0) TickGroup(ref, x0, pitch, yb + s, yb + 2 * s - 10);
            const std::string key = Printf("HeadsAlignment.Color%dRow%d.%sAlignment", i + 1,
                                           k + g_.firstPosition + 1, reverse ? "Reverse" : "Forward");
            const int value = static_cast<int>(ZRFparm::Find(key.c_str()));
            if (reverse)
                HeaderText(ref, W - 100 * C - 320, yb + 10, 300, Printf("%d", value), 60);
            else
                HeaderText(ref, x0 - 200, yb, 300, Printf("%d", value), 60);
        }
    }
    const std::string title = reverse ? "X Alignment test Reverse" : "X Alignment test Forward";
    intake_.StartTestJob(title, W, (reverse ? 2 : 1) * H * B, g_.xr, g_.yr, reverse ? 1 : 0, 1,
                         reverse ? 0x10812 : 0x10802);
    SetAdvanceLines(0, N);
    // In reverse H blank rows precede the picture, which is why the announced height doubles
    // there.
    const auto pass = [&] {
        if (reverse) FeedBlank(H);
        FeedRows(cv, used, H, H);
    };
    pass();
    ClearAll(cv);
    ref.Fill(barX(a), 0, 100, N, 2);
    for (int i = 0; i < C; ++i) TickGroup(ref, x0, pitch, 2 * s * i + s, 2 * s * i + 2 * s - 10);
    for (int k = 0; k + 1 < B; ++k) pass();
    intake_.EndPrintJob(0);
}
