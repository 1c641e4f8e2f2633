// What a window shows control by control, as the page layout checks read it: which controls a press
// reaches, which captions are cut or lie under a button's lock, and how well a text stands out from its
// ground. The checks of every page rest on these answers: a wrong one hides the faults they look for.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frameworklib/tests/ui_widget_fixture.h"
#include "frameworklib/ui/window_layout.h"

namespace {

using WindowLayoutTest = PanelTest;

constexpr uint32_t kButton = kKindButton | UI_FONT_SMALL | UI_CENTER;
constexpr uint32_t kLabel = kKindPlain | UI_FONT_SMALL | UI_LEFT;

const ShownControl& Shown(const std::vector<ShownControl>& shown, int id) {
    const auto found =
        std::find_if(shown.begin(), shown.end(), [id](const ShownControl& c) { return c.id == id; });
    EXPECT_NE(found, shown.end()) << id;
    return found != shown.end() ? *found : shown.front();
}

TEST_F(WindowLayoutTest, APressReachesTheFirstControlAtItsPlaceOnly) {
    Make(10, 10, 10, 200, 80, "Under", kButton);
    Make(11, 30, 30, 60, 30, "Hidden", kButton);  // wholly inside 10, which is hit first
    Make(12, 250, 10, 100, 40, "Free", kButton);
    Make(13, 250, 100, 100, 30, "Text", kLabel);
    const std::vector<ShownControl> shown = ShownControls(panel);
    EXPECT_TRUE(Shown(shown, 10).reachable);
    EXPECT_FALSE(Shown(shown, 11).reachable);
    EXPECT_TRUE(Shown(shown, 12).reachable);
    EXPECT_TRUE(Shown(shown, 10).pressable);
    EXPECT_FALSE(Shown(shown, 13).pressable);
}

TEST_F(WindowLayoutTest, ACaptionCutByItsBoxOrUnderTheLockDoesNotFit) {
    Make(20, 10, 10, 120, 40, "Fits", kButton);
    Make(21, 10, 60, 30, 40, "Calibration", kButton);
    // A button above the user's level, taller than 0.7 of the cell (60 pixels), shows its lock in the
    // top right corner: a caption placed there lies under it.
    Make(22, 150, 10, 120, 60, "Corner", kKindButton | UI_FONT_SMALL | UI_TOPRIGHT | (1u << 21));
    Make(23, 150, 100, 120, 60, "A caption across", kKindButton | UI_FONT_SMALL | UI_CENTER | (1u << 21));
    const std::vector<ShownControl> shown = ShownControls(panel);
    EXPECT_TRUE(Shown(shown, 20).CaptionFits());
    EXPECT_EQ(Shown(shown, 20).Caption(), "Fits");
    EXPECT_FALSE(Shown(shown, 21).CaptionFits());
    ASSERT_FALSE(Shown(shown, 21).texts.empty());
    EXPECT_FALSE(Shown(shown, 21).texts[0].underIcon);
    ASSERT_FALSE(Shown(shown, 22).texts.empty());
    EXPECT_TRUE(Shown(shown, 22).texts[0].underIcon);
    EXPECT_FALSE(Shown(shown, 22).CaptionFits());
    // The lock stays above a one-line caption across the middle.
    EXPECT_TRUE(Shown(shown, 23).CaptionFits());
}

TEST_F(WindowLayoutTest, ContrastIsMeasuredAgainstTheGroundUnderTheText) {
    ZRFwidget* dark = Make(30, 10, 200, 150, 30, "Dark text", kLabel);
    dark->SetTextColor(0, 0, 0);
    ZRFwidget* faint = Make(31, 200, 200, 150, 30, "Faint text", kLabel);
    // The ground's own colour under the label: the text can hardly be told from it.
    const uint32_t ground = panel.Background().pixel(260, 215);
    faint->SetTextColor(int((ground >> 16) & 0xFF), int((ground >> 8) & 0xFF), int(ground & 0xFF));
    const std::vector<ShownControl> shown = ShownControls(panel);
    const double black = ContrastRatio(RelativeLuminance(0), RelativeLuminance(ground & 0xFFFFFF));
    EXPECT_NEAR(Shown(shown, 30).Contrast(), black, 0.5 * black);
    EXPECT_GE(Shown(shown, 30).Contrast(), 3.0);
    EXPECT_LT(Shown(shown, 31).Contrast(), 1.3);
    // Black on white and a colour on itself, the ends of the scale.
    EXPECT_NEAR(ContrastRatio(RelativeLuminance(0x000000), RelativeLuminance(0xFFFFFF)), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(RelativeLuminance(0x777777), RelativeLuminance(0x777777)), 1.0, 1e-9);
}

}  // namespace
