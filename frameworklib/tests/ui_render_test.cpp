// Rendering of the default skin compared with reviewed reference pictures in data/ui: framed windows
// and skin frames, bitmap specs, text in two sizes and a blurred dialog backdrop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frameworklib/tests/ui_reference.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

namespace {

// Draws fixed scenes with the default skin into memory and hands each finished picture to
// ExpectLooksLike under the name of its reference. The fixture loads the shared ZRFskin afresh
// before each test, and the tests then draw with its elements and fonts. Three tests paint a local
// surface through a ZRFdc; the last paints a headless display, lets a window build its backdrop
// over it and compares the window's work surface. Coordinates and drawing order are part of the
// reference, so changing either changes the picture.
const std::string kFrameworkData = koa_test::SourcePath("frameworklib/data");

class RenderTest : public WorkFolderTest {
  protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ZRFskin& skin = ZRFskin::Instance();
        skin.SetSkin("Default");
        // The skin name and folder decide where pictures and fonts are looked up, so both are set
        // before anything loads. False keeps the framework folder in the search.
        skin.SetFrameworkFolder(kFrameworkData, false);
        // The skin is one instance for the whole process; clearing it keeps bitmaps cached by an
        // earlier test out of this one.
        skin.ClearCache();
        skin.LoadElements();
        skin.LoadFonts();
    }
    void TearDown() override {
        ZRFskin::Instance().ClearCache();
        os::clearPrivateFonts();
        WorkFolderTest::TearDown();
    }

    static os::Surface Backdrop(int w, int h) {
        os::Surface s(w, h);
        ZRFdc dc(&s);
        // Dereferences the background unchecked, so LoadElements must have run. The source
        // rectangle takes the top left w × h pixels, unscaled.
        dc.copy(0, 0, *ZRFskin::Instance().Elements().background, {0, 0, w, h});
        return s;
    }
};

TEST_F(RenderTest, FramedWindowsAndSkinFrames) {
    os::Surface s = Backdrop(400, 300);
    ZRFdc dc(&s);
    // A dialog window: drop shadow, message ground and frame stretched by their 10-pixel borders.
    const SkinElements& e = ZRFskin::Instance().Elements();
    dc.DrawBoxShadow(20, 15, 220, 120, 6, 0, 160);
    dc.DrawFramed(20, 15, 220, 120, *e.infoGround, -1);
    dc.DrawFramed(20, 15, 220, 120, *e.infoFrame, 255);
    // Button faces: both variants, every state, at the image size and stretched.
    for (int state = 0; state < 5; ++state) {
        // Zero width and height select the image's own size. The stretched row below is 36 wide at
        // a step of 40, leaving gaps of 4.
        dc.DrawButtonFace(30 + state * 40, 30, 0, 0, 0, state);
        dc.DrawButtonFace(30 + state * 40, 75, 36, 50, 1, state);
    }
    // Group frames (drawn 3 pixels larger), bevels and input fields.
    dc.DrawRectElement(263, 18, 120, 110, 0, 0);
    dc.DrawRectElement(273, 28, 100, 40, 1, 1);
    for (int kind = 0; kind < 3; ++kind) {
        dc.DrawSkinElement(20 + kind * 75, 160, 65, 50, kind, 0);
        dc.DrawSkinElement(20 + kind * 75, 220, 65, 60, kind, 1);
    }
    dc.FillAlpha(260, 150, 120, 40, 255, 255, 255, 96);
    dc.DrawFramed(260, 200, 120, 34, *e.inputField[0][1], 255);
    dc.DrawFramed(260, 245, 120, 34, *e.inputField[1][0], 255);
    ExpectLooksLike(s, "framed_windows");
}

TEST_F(RenderTest, BitmapSpecs) {
    os::Surface s = Backdrop(320, 160);
    ZRFdc dc(&s);
    const SkinElements& e = ZRFskin::Instance().Elements();
    for (int colour = 0; colour < 6; ++colour) {
        dc.DrawBitmap(12 + colour * 30, 12, e.ledRound[size_t(colour)][0].get(), 255);
        // Two pixels further right than the large LED, which centres 13 pixels under 17.
        dc.DrawBitmap(14 + colour * 30, 40, e.ledRound[size_t(colour)][1].get(), 255);
    }
    for (int colour = 0; colour < 5; ++colour) {
        dc.DrawBitmap(200, 12 + colour * 12, e.buttonLed[size_t(colour)].get(), 255);
        dc.DrawBitmap(240 + colour * 14, 12, e.buttonVled[size_t(colour)].get(), 255);
    }
    // The bitmap returned here lives until the end of the full statement, so the raw pointer stays
    // valid during the draw. With false as last argument a missing picture gives a placeholder
    // instead of null.
    dc.DrawBitmap(
        12, 70,
        GetSkinBitmap("ZRF/Button2_enabled+ZRF/Button_lock(4,8)+ZRF/Button_clock(32,8)", true, false).get(),
        255);
    dc.DrawBitmap(90, 66, GetSkinBitmap("ZRF/Button_menu[48,48]#FFFFFF00", true, false).get(), 255);
    dc.DrawBitmap(210, 70, GetSkinBitmap("ZRF/Button1_hilight[90,30]#80FF00FF", true, false).get(), 255);
    dc.DrawStretched(12, 120, 290, 30, GetSkinBitmap("ZRF/Scrollbar_handle_h", true, false).get(), 200);
    ExpectLooksLike(s, "bitmap_specs");
}

TEST_F(RenderTest, TextInTwoSizes) {
    os::Surface s(300, 140);
    ZRFdc dc(&s);
    // A plain opaque ground keeps this reference independent of the skin's background picture.
    dc.fillRect(s.bounds(), os::argb(255, 245, 245, 240));
    dc.setTextColor(0x202020);
    dc.setFont(ZRFskin::Instance().Font(2));  // SMALL
    dc.DrawText("Left aligned, small", 10, 8, 280, 20, os::kTextLeft | os::kTextSingleLine);
    dc.DrawText("Centred", 10, 28, 280, 20, os::kTextCenter | os::kTextSingleLine);
    // Escapes in a wide literal make the umlauts and degree sign independent of the source file's
    // encoding.
    dc.DrawText(L"Right \u00e4\u00f6\u00fc \u00b0C", 10, 48, 280, 20, os::kTextRight | os::kTextSingleLine);
    dc.setFont(ZRFskin::Instance().Font(4));  // BIG
    dc.setTextColor(0x1040A0);
    dc.DrawText("Big text that breaks into lines", 10, 70, 280, 70, os::kTextCenter | os::kTextWordBreak);
    ExpectLooksLike(s, "text_two_sizes");
}

class BlurWindow : public ZRFwnd {
  public:
    void OnEvent(int, int, bool) override {}
};

TEST_F(RenderTest, BlurredDialogBackdrop) {
    SetScreenSize(240, 160);
    os::ui::HeadlessDisplay display(240, 160);
    {
        // The enclosing block releases the screen lock before the dialog starts using the display.
        std::lock_guard lock(display.screenLock());
        ZRFdc dc(&display.screen());
        dc.copy(0, 0, *ZRFskin::Instance().Elements().background, {0, 0, 240, 160});
        dc.setFont(ZRFskin::Instance().Font(4));
        dc.setTextColor(0xFFFFFF);
        dc.DrawText("Behind the dialog", 0, 20, 240, 40, os::kTextCenter | os::kTextSingleLine);
        // Gives variants 0, 1, 0, 1 in states 1, 2, 3, 1.
        for (int i = 0; i < 4; ++i) dc.DrawButtonFace(20 + i * 52, 80, 44, 44, i % 2, 1 + i % 3);
    }
    BlurWindow dialog;
    dialog.Create(display);
    // Needs the screen already painted, as the backdrop shows what lies behind the dialog. The
    // area leaves 30 pixels on each side: 30 + 180 + 30 = 240 and 30 + 100 + 30 = 160.
    dialog.PrepareModalBackground(ZRFskin::Instance().Elements().ledRound[1][0].get(), 10, 30, 30, 180, 100);
    // The screen size outlives the test and the fixture's own TearDown does not reset it, so it is
    // set back here.
    SetScreenSize(800, 600);
    ExpectLooksLike(dialog.Work(), "blurred_backdrop");
}

}  // namespace
