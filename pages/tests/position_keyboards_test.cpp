// The position keyboard pages: the live position each shows and puts into its keyboard, and the moves
// of the carriage (X), carriage height (Z) and wiper pages.
#include "pages/media/position_keyboards.h"

#include <gtest/gtest.h>

#include "devices/base/zrf_drv.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "machine/model/io_ids.h"
#include "pages/kit/control_ids.h"
#include "pages/media/mech_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

using State = printer::FakePrinter::State;

// The page of a name, built into itself with its widgets live on the panel (as the keyboard hosts it).
PositionKeyboard* Show(PageProbe& probe, const char* name) {
    EXPECT_TRUE(probe.Show(name));
    return dynamic_cast<PositionKeyboard*>(ZRFpage::Find(name));
}

// Each page's position: the X, Z and S encoders, the wiper's position and the two fold sensors' readings.
TEST(PositionKeyboardsTest, EachPageShowsItsPosition) {
    WorkFolder folder("position_keyboards_values");
    PageParameters parameters(12);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 12});
    probe.Fake().Set([](State& s) {
        s.statuses = {{status::kXEncoder, 1001},
                      {status::kZEncoder, 1002},
                      {status::kSEncoder, 1003},
                      {status::kFoldAbortLevel, 1005},
                      {status::kFoldPauseLevel, 1006}};
        s.mechanics.wiperPosition = 1004;
    });
    const std::pair<const char*, int> pages[] = {
        {XEncoderKeyboardName(), 1001},     {ZEncoderKeyboardName(), 1002},  {SEncoderKeyboardName(), 1003},
        {WiperEncoderKeyboardName(), 1004}, {FoldAbortKeyboardName(), 1005}, {FoldPauseKeyboardName(), 1006}};
    for (const auto& [name, value] : pages) {
        SCOPED_TRACE(name);
        ASSERT_NE(Show(probe, name), nullptr);
        probe.Update();
        EXPECT_EQ(probe.Find(PositionKeyboard::kCurrentValue)->text,
                  "  Current position: " + std::to_string(value));
    }
}

// "Current position" puts the reading into the keyboard that hosts the page; the parameter keeps it
// only when the keyboard is confirmed.
TEST(PositionKeyboardsTest, CurrentPositionGoesIntoTheKeyboard) {
    WorkFolder folder("position_keyboards_current");
    PageParameters parameters(12);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 12});
    probe.Fake().Set([](State& s) { s.statuses[status::kFoldAbortLevel] = 321; });
    ZRFparm& offset = ZRFparm::ById(999);
    offset.SetValue(10);
    PositionKeyboard* page = Show(probe, FoldAbortKeyboardName());
    ASSERT_NE(page, nullptr);
    ZRFkeyboard keyboard("<Front sensor>", offset, false);
    page->keyboardWindow = &keyboard;
    EXPECT_TRUE(page->OnEvent(PositionKeyboard::kCurrentValue, false));
    page->keyboardWindow = nullptr;
    EXPECT_EQ(offset.Value(), 321);
}

// Z: "+0.1" at 254 counts per inch moves one count up from the present reading, "-0.1" one down; the
// jog buttons jog while held.
TEST(PositionKeyboardsTest, TheZPageStepsATenthOfAMillimetre) {
    WorkFolder folder("position_keyboards_z");
    PageParameters parameters(8);
    ZRFparm::ById(926).SetValue(254);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    probe.Fake().Set([](State& s) { s.statuses[status::kZEncoder] = 5000; });
    ASSERT_NE(Show(probe, ZEncoderKeyboardName()), nullptr);
    ASSERT_TRUE(probe.Press(185));
    ASSERT_TRUE(probe.Press(186));
    EXPECT_EQ(probe.Fake().Commands(),
              (std::vector<std::string>{"RunCommand 9 wait 5001 0 1", "RunCommand 9 wait 4999 0 1"}));
}

// X: with the carriage in the capping station the right arrow does nothing; the left arrow first opens
// the capping and goes to the print start position, then jogs; a release stops the jog.
TEST(PositionKeyboardsTest, TheXPageLeavesTheCappingBeforeItJogsLeft) {
    WorkFolder folder("position_keyboards_x");
    PageParameters parameters(8);
    ZRFparm::ById(943).SetValue(7000);
    ZRFparm::ById(931).SetValue(20);
    ZRFparm::ById(925).SetValue(5000);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    probe.Fake().Set([](State& s) { s.statuses[status::kCappingClosed] = 1; });
    PositionKeyboard* page = Show(probe, XEncoderKeyboardName());
    ASSERT_NE(page, nullptr);
    ZRFwidget* right = page->GetWidget(control::kRight);
    right->pressed = true;
    EXPECT_TRUE(page->OnEvent(control::kRight, false));
    right->pressed = false;
    EXPECT_TRUE(page->OnEvent(control::kRight, false));
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"RunCommand 3 wait 0 0"});
    probe.Fake().ClearCommands();
    ZRFwidget* left = page->GetWidget(control::kLeft);
    left->pressed = true;
    EXPECT_TRUE(page->OnEvent(control::kLeft, false));
    left->pressed = false;
    EXPECT_TRUE(page->OnEvent(control::kLeft, false));
    EXPECT_EQ(probe.Fake().Commands(),
              (std::vector<std::string>{"RunCommand 10 wait 0", "RunCommand 4 wait 7000 0 1000 0 0 0",
                                        "RunCommand 3 wait 1 1", "RunCommand 3 wait 0 0"}));
    // A capping that does not open starts no move and no jog.
    probe.Fake().ClearCommands();
    probe.Fake().Set([](State& s) { s.commandResult = false; });
    left->pressed = true;
    EXPECT_TRUE(page->OnEvent(control::kLeft, false));
    left->pressed = false;
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"RunCommand 10 wait 0"});
}

// The wiper: home, one step back from the present position (only with a drive), and a jog while held.
TEST(PositionKeyboardsTest, TheWiperPageHomesStepsAndJogs) {
    WorkFolder folder("position_keyboards_wiper");
    PageParameters parameters(10);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 10});
    probe.Fake().Set([](State& s) {
        s.mechanics.wiperDrive = true;
        s.mechanics.wiperPosition = 300;
        s.mechanics.wiperStep = 1;
    });
    ASSERT_NE(Show(probe, WiperEncoderKeyboardName()), nullptr);
    ASSERT_TRUE(probe.Press(1421));
    ASSERT_TRUE(probe.Press(1037));
    EXPECT_EQ(probe.Fake().Commands(),
              (std::vector<std::string>{"RunCommand 13 wait", "WiperMove 299 " + std::to_string(kKeep)}));
}

// The mechanical page attaches the keyboards to their parameters each time it builds.
TEST(PositionKeyboardsTest, TheMechanicalPageAttachesTheKeyboards) {
    WorkFolder folder("position_keyboards_attach");
    PageParameters parameters(12);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 12});
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    const std::pair<int, const char*> attached[] = {
        {951, XEncoderKeyboardName()},  {950, XEncoderKeyboardName()},      {1012, SEncoderKeyboardName()},
        {960, ZEncoderKeyboardName()},  {1036, WiperEncoderKeyboardName()}, {999, FoldAbortKeyboardName()},
        {1000, FoldPauseKeyboardName()}};
    for (const auto& [id, name] : attached)
        EXPECT_EQ(ZRFparm::ById(id).keyboardPage, ZRFpage::Find(name)) << id;
}

}  // namespace
