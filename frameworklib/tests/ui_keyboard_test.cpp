// The on-screen keyboard and the operator login.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/tests/ui_dialog_fixture.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "frameworklib/ui/zrf_login.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_widget.h"

using namespace std::chrono_literals;

namespace {

// Keys of the numeric block on the 800 × 600 UI with an 8 × 10 grid: cells of 99 × 59, grid margins
// (4, 5), four columns centred from x = (800 - 4 × 99) / 2 = 202, grid rows from the top.
OperatorStep NumericKey(int column, int row) {
    // Adding 49 and 29, half a cell each way, hits the middle of the key. OK at column 3, row 6 is
    // clicked at x = 202 + 297 + 49 = 548 and y = 5 + 354 + 29 = 388.
    return OperatorStep::Click(202 + column * 99 + 49, 5 + row * 59 + 29);
}
// The digits run downwards as on a telephone: 1, 2 and 3 are in row 4 and 7 is in row 6, below
// them.
const OperatorStep kOne = NumericKey(0, 4), kTwo = NumericKey(1, 4), kThree = NumericKey(2, 4);
const OperatorStep kOk = NumericKey(3, 6), kEscKey = NumericKey(0, 3), kDefKey = NumericKey(1, 3);
const OperatorStep kSeven = NumericKey(0, 6);

// Keys of the full block: c = 800 / 14 = 57 pixels, rows starting at x = (800 - 14 × 57) / 2 = 1;
// `half` counts half keys from the row start, `halves` is the key's width in half keys.
OperatorStep FullKey(int half, int row, int halves) {
    // Half the key's width is added to reach its middle, in whole-number division. The A key (5,
    // 5, 2) gives x = 1 + 142 + 28 = 171 and y = 5 + 295 + 29 = 329.
    return OperatorStep::Click(1 + half * 57 / 2 + halves * 57 / 4, 5 + row * 59 + 29);
}
const OperatorStep kShiftKey = FullKey(0, 6, 4), kCapsKey = FullKey(0, 5, 3), kAKey = FullKey(5, 5, 2);

class KeyboardTest : public DialogTest {
  protected:
    using DialogTest::DialogTest;
    // Must stay declared before speedParameter, which puts its default of 10 in here when it is
    // built. In the other order this 0 would be written afterwards and wipe out the default.
    int32_t speed = 0;
    ZRFparm speedParameter{"Feed.Speed", -100, 10, 1000, &speed, 0, "%d"};
};

TEST_F(KeyboardTest, KeysTypeTheValueAndOkKeepsItLogsTheChangeAndRefreshesThePanel) {
    const uint32_t from = GetLog()->Posted();
    // The operator's steps are set up before the keyboard opens, because the modal call returns
    // only once the keyboard has closed.
    Operate(2, {kOne, kTwo, kThree, kOk});
    EXPECT_TRUE(panel.EditParameter("Speed", &speedParameter, false));
    // The first digit replaces the 10 shown at opening; appended to it, the keys would have made
    // 10123, beyond the maximum of 1000.
    EXPECT_EQ(speed, 123);
    EXPECT_EQ(panel.refreshes, 1);
    const auto logged = LoggedSince(from);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Feed.Speed changed from 10 to 123"), logged.end());
}

TEST_F(KeyboardTest, EscRestoresTheValue) {
    // 77 lies within the limits and OK would have taken it, so it is Esc alone that drops it.
    Operate(2, {kSeven, kSeven, kEscKey});
    EXPECT_FALSE(panel.EditParameter("Speed", &speedParameter, false));
    EXPECT_EQ(speed, 10);
    EXPECT_EQ(panel.refreshes, 0);
}

TEST_F(KeyboardTest, ANumericEntryTakesTheMinusOnlyAsTheFirstCharacter) {
    // The second minus is swallowed, which leaves -5, a value inside the range from -100 to 1000.
    // Character 13 is Enter and works like OK.
    std::vector<OperatorStep> steps = Typed("-5-");
    steps.push_back(OperatorStep::Type(13));
    Operate(2, steps);
    // Built directly instead of through EditParameter, so that its input can still be read after
    // it closes.
    ZRFkeyboard keyboard("Speed", speedParameter, false);
    EXPECT_EQ(keyboard.RunModal(), 1);
    EXPECT_EQ(keyboard.Input(), "-5");
    EXPECT_EQ(speed, -5);
}

TEST_F(KeyboardTest, ARefusedTextBlocksOkUntilDefRestoresTheDefault) {
    // 5000 exceeds the maximum of 1000, so the first Enter leaves the keyboard open. Def then puts
    // 10 back and the second Enter is accepted.
    std::vector<OperatorStep> steps = Typed("5000");
    steps.push_back(OperatorStep::Type(13));  // refused: nothing happens
    steps.push_back(kDefKey);
    steps.push_back(OperatorStep::Type(13));
    Operate(2, steps);
    ZRFkeyboard keyboard("Speed", speedParameter, false);
    EXPECT_EQ(keyboard.RunModal(), 1);
    EXPECT_EQ(speed, 10);
}

TEST_F(KeyboardTest, ADottedAddressTakesFifteenCharacters) {
    char bound[ZRFparm::kTextSize] = {};
    ZRFparm address("Net.Address", "10.0.0.1", bound, 0, "%N", nullptr);
    // The text has 16 characters; the last one, the 1, no longer fits and is dropped.
    std::vector<OperatorStep> steps = Typed("192.168.100.2001");
    steps.push_back(OperatorStep::Type(13));
    Operate(2, steps);
    ZRFkeyboard keyboard("Address", address, false);
    EXPECT_EQ(keyboard.RunModal(), 1);
    EXPECT_EQ(keyboard.Input(), "192.168.100.200");
    EXPECT_STREQ(address.GetText(), "192.168.100.200");
}

TEST_F(KeyboardTest, ShiftTypesOneUpperCaseLetterAndCapsLockThenShiftShowsTheLowerKeys) {
    char bound[ZRFparm::kTextSize] = {};
    ZRFparm name("Job.Name", "", bound, 0, "%s", nullptr);
    {
        Operate(2, {kShiftKey, kAKey, OperatorStep::Type(13)});
        ZRFkeyboard keyboard("Name", name, false);
        EXPECT_EQ(keyboard.RunModal(), 1);
        EXPECT_EQ(keyboard.Input(), "A");
        // Shift holds for a single letter: after the A it is off again and the lower-case keys are
        // back.
        EXPECT_FALSE(keyboard.Shift());
        // Each letter has one widget per case, with the character code added to the base as its
        // id; changing case swaps which of the two is visible.
        EXPECT_TRUE(keyboard.GetWidget(ZRFkeyboard::kCharacterBase + 'a')->visible);
        EXPECT_FALSE(keyboard.GetWidget(ZRFkeyboard::kCharacterBase + 'A')->visible);
    }
    {
        // With Caps Lock on, Shift reverses it, so the lower-case keys show. No letter is typed,
        // so Shift is still on when Esc closes the keyboard.
        Operate(2, {kCapsKey, kShiftKey, OperatorStep::Type(27)});
        ZRFkeyboard keyboard("Name", name, false);
        EXPECT_EQ(keyboard.RunModal(), 0);
        EXPECT_TRUE(keyboard.CapsLock());
        EXPECT_TRUE(keyboard.Shift());
        EXPECT_TRUE(keyboard.GetWidget(ZRFkeyboard::kCharacterBase + 'a')->visible);
        EXPECT_FALSE(keyboard.GetWidget(ZRFkeyboard::kCharacterBase + 'A')->visible);
    }
    EXPECT_STREQ(name.GetText(), "A") << "Esc restored the text of the first edit";
}

TEST_F(KeyboardTest, AMaskedValueShowsBulletsAndTheChangeIsStillLogged) {
    char bound[ZRFparm::kTextSize] = {};
    ZRFparm secret("Net.Secret", "", bound, 0, "%s", nullptr);
    const uint32_t from = GetLog()->Posted();
    std::vector<OperatorStep> steps = Typed("abc");
    steps.push_back(OperatorStep::Type(13));
    Operate(2, steps);
    ZRFkeyboard keyboard("Secret", secret, true);
    EXPECT_EQ(keyboard.RunModal(), 1);
    // One bullet stands for each typed character; only the display is masked.
    EXPECT_EQ(keyboard.ShownValue(), L"\u2022\u2022\u2022");
    const auto logged = LoggedSince(from);
    // The old text is empty, which leaves two spaces between "from" and "to".
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Net.Secret changed from  to abc"), logged.end());
}

// A keyboard page like the position pages: "Current position" reads a value into the keyboard; a
// jog button further right sets the page's extent.
class PositionPage : public ZRFpage {
  public:
    static constexpr int kCurrent = 1487, kJog = 1485;
    PositionPage(double jogX, int reading) : jogX_(jogX), reading_(reading) {
        Register(this, "Position_Keyboard");
    }
    void BuildControls(ZRFpage*) override {
        // Clearing first keeps a second build from adding the same controls twice.
        ClearControls();
        // The button starts at column 0 in row 9 and is 3 cells wide and 1 high. The jog button
        // has the same size but starts at jogX_, so the page reaches jogX_ + 3 cells to the right
        // and 10 rows down.
        AddControls(1, 0, 0, 0, 9, 3, 1, nullptr, 0x4D8, kCurrent, "ID_CURRENT_VALUE", {"Current position"});
        AddControls(1, 0, 0, jogX_, 9, 3, 1, nullptr, 0x400, kJog, "ID_JOG", {"Jog"});
    }
    bool OnEvent(int id, bool) override {
        events.push_back(id);
        // keyboardWindow is set only while a keyboard shows this page, so it is tested before use.
        if (id == kCurrent && keyboardWindow) keyboardWindow->SetValue(reading_);
        // Returning true does not hold a key back: kOk is recorded here and still closes the
        // keyboard.
        return true;
    }
    void OnUpdate(bool blink) override {
        // Calls with blink set are counted as timer ticks, the others as updates after a change.
        ++(blink ? ticks : updates);
        // An unknown id yields the shared empty widget, not null, hence this comparison. The flag
        // is never reset, so a single miss is enough to fail the test.
        if (GetWidget(kCurrent) == ZRFwnd::EmptyWidget()) widgetMissed = true;
    }

    std::vector<int> events;
    // Atomic because an operator step can read a counter while the keyboard is updating it.
    std::atomic<int> ticks{0}, updates{0};
    std::atomic<bool> widgetMissed{false};

  private:
    double jogX_;
    int reading_;
};

TEST_F(KeyboardTest, AKeyboardPageSharesTheWindowGetsTheKeysFirstAndPutsItsReadingIn) {
    PositionPage page(5, 77);
    // The page is local while the parameter belongs to the fixture, so no keyboard may be opened
    // for this parameter once the page is gone.
    speedParameter.SetKeyboardPage(&page);
    const uint32_t from = GetLog()->Posted();
    // The keyboard may start its timer after the operator sees it open: time moves on until a tick came.
    const auto tick = [&] {
        // The deadline uses the real clock, since the simulated one moves only when advanced here.
        // It ends the wait after 20 s if no tick ever comes.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (page.ticks == 0 && std::chrono::steady_clock::now() < deadline) {
            clock.advance(500ms);
            std::this_thread::sleep_for(5ms);
        }
    };
    // "Current position" lies in grid row 9 of the whole-UI keyboard, left of the keys' columns.
    Operate(2, {OperatorStep::Do(tick), OperatorStep::Click(150, 5 + 9 * 59 + 29), kOk});
    EXPECT_TRUE(panel.EditParameter("Speed", &speedParameter, false));
    // The click reaches the page's OnEvent, which puts 77 into the keyboard; OK then takes it like
    // a typed value.
    EXPECT_EQ(speed, 77);
    const auto logged = LoggedSince(from);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Feed.Speed changed from 10 to 77"), logged.end());
    // OK is the keyboard's own key, yet the page gets to see it too.
    EXPECT_EQ(page.events, (std::vector<int>{PositionPage::kCurrent, ZRFkeyboard::kOk}));
    EXPECT_GE(page.ticks, 1) << "the 500 ms update";
    EXPECT_GE(page.updates, 2) << "at opening and after the value changed";
    EXPECT_FALSE(page.widgetMissed) << "the page finds its widgets in the keyboard";
    EXPECT_EQ(page.window, nullptr) << "the page no longer points at the closed keyboard";
    EXPECT_EQ(page.keyboardWindow, nullptr);
}

class WideKeyboardTest : public KeyboardTest {
  protected:
    WideKeyboardTest() : KeyboardTest(1280, 800) {}
};

TEST_F(WideKeyboardTest, AKeyboardPageWidensTheKeyboardWithinTheScreen) {
    // Numeric block 550 × 550 on 100 × 60 cells; the page's extent is 8 (or 23) cells by 10 rows.
    struct Case {
        double jogX;
        int x, w;
    };
    // With the jog button at 5 the width is 8 × 100 + 20 = 820, centred at x = 230. At 20 the page
    // would need 23 cells, more than the screen has, so the width stops at 1280 and x at 0.
    for (const Case c : {Case{5, (1280 - 820) / 2, 820}, Case{20, 0, 1280}}) {
        PositionPage page(c.jogX, 0);
        speedParameter.SetKeyboardPage(&page);
        // Enter alone accepts the value as it stands.
        Operate(2, {OperatorStep::Type(13)});
        ZRFkeyboard keyboard("Speed", speedParameter, false);
        ASSERT_EQ(keyboard.RunModal(), 1);
        // Ten rows of 60 make the keyboard 600 high, which leaves 100 pixels above it.
        const int y = (800 - 600) / 2 + panel.gridMarginY;
        // The value box is centred in the widened keyboard, one row down. Both cases give x = 440:
        // 230 + 210 and 0 + 440.
        const os::Rect box = keyboard.ValueBox();
        EXPECT_EQ(std::vector<int>({box.x, box.y, box.w, box.h}),
                  std::vector<int>({c.x + (c.w - 400) / 2, y + 60, 400, 60}))
            << c.jogX;
        const ZRFwidget* current = keyboard.GetWidget(PositionPage::kCurrent);
        EXPECT_EQ(std::vector<int>({current->x, current->y, current->w, current->h}),
                  std::vector<int>({c.x + panel.gridMarginX, y + 9 * 60, 300, 60}))
            << c.jogX;
        // The jog button keeps its grid place even when the width is cut: 20 cells put it 2000
        // pixels in, past the right edge of the screen.
        EXPECT_EQ(keyboard.GetWidget(PositionPage::kJog)->x, c.x + panel.gridMarginX + int(c.jogX * 100));
    }
}

TEST(ServicePassword, WordWeekdayDayProductAndMonth) {
    std::tm date{};
    date.tm_wday = 3;  // Wednesday
    date.tm_mday = 9;
    // tm_mon counts from 0, so 11 is December.
    date.tm_mon = 11;
    const std::string wednesday = ServicePassword(date);
    // Five letters of the word, one for the weekday, the day 9, the product 27 and one for the
    // month make 10.
    ASSERT_EQ(wednesday.size(), 10u);
    EXPECT_EQ(wednesday.substr(6, 3), "927");  // day 9, 3 × 9
    date.tm_wday = 1;
    date.tm_mday = 2;
    // One digit each for the day and the product: 5 + 1 + 1 + 1 + 1 = 9.
    EXPECT_EQ(ServicePassword(date).size(), 9u) << "the shortest: day 2, 1 × 2";
    date.tm_wday = 6;
    date.tm_mday = 19;
    const std::string saturday = ServicePassword(date);
    ASSERT_EQ(saturday.size(), 11u);
    // Day 19 is followed by 54 and not by the full product 6 × 19 = 114, so this part takes two
    // digits here.
    EXPECT_EQ(saturday.substr(6, 4), "1954");
    EXPECT_EQ(saturday.substr(0, 5), wednesday.substr(0, 5)) << "the same word on every day";
    // A set keeps equal characters once, so its size proves that no two weekdays, and no two
    // months, share a character.
    std::set<char> weekdays, months;
    for (int d = 0; d < 7; ++d) {
        date.tm_wday = d;
        weekdays.insert(ServicePassword(date)[5]);
    }
    for (int m = 0; m < 12; ++m) {
        date.tm_mon = m;
        months.insert(ServicePassword(date).back());
    }
    EXPECT_EQ(weekdays.size(), 7u);
    EXPECT_EQ(months.size(), 12u);
}

class LoginTest : public DialogTest {
  protected:
    // The password follows the local calendar day, so the time is converted to local time before
    // the date is read.
    std::string PasswordOf(std::chrono::system_clock::time_point when) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        localtime_r(&seconds, &local);
        return ServicePassword(local);
    }
    // This only prepares the typing; the Login call that follows opens the keyboard that receives
    // it.
    void Enter(std::string_view password) {
        std::vector<OperatorStep> steps = Typed(password);
        steps.push_back(OperatorStep::Type(13));
        Operate(2, steps);
    }
    LoginState Current() const { return app.accounts.CurrentLogin(); }
    ZRFapp app;
};

TEST_F(LoginTest, TheServicePasswordOfTodayLogsInTheServiceUserAndYesterdaysIsRefused) {
    const uint32_t from = GetLog()->Posted();
    // The password and the expected login time both come from the test's clock, so a run across
    // midnight cannot set them a day apart.
    Enter(PasswordOf(clock.wallNow()));
    panel.Login(true);
    EXPECT_EQ(Current().name, "tAdmin");
    EXPECT_EQ(Current().level, 3);
    EXPECT_EQ(Current().time, std::chrono::system_clock::to_time_t(clock.wallNow()));
    // Going back 24 hours gives the password of the day before.
    Enter(PasswordOf(clock.wallNow() - std::chrono::hours(24)));
    panel.Login(true);
    EXPECT_EQ(Current().level, 0) << "a failed login replaces the user";
    EXPECT_EQ(Current().name, "");
    const auto logged = LoggedSince(from);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Logged as 'tAdmin' with access level 3"),
              logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Access denied, authentication failed"), logged.end());
}

TEST_F(LoginTest, AnAccountPasswordLogsInItsUserACancelChangesNothingAndTheLogOutEndsIt) {
    ASSERT_EQ(app.accounts.AddAccount(kUserAccounts, "anna", "4711", "4711", 2), kAccountAdded);
    Enter("4711");
    panel.Login(true);
    EXPECT_EQ(Current().name, "anna");
    EXPECT_EQ(Current().level, 2);
    const uint32_t from = GetLog()->Posted();
    // A character is typed before Esc, so the cancel has an entry to throw away. It must neither
    // end the login nor be logged as a failed one.
    Operate(2, {OperatorStep::Type('9'), OperatorStep::Type(27)});
    panel.Login(true);
    EXPECT_EQ(Current().level, 2);
    for (const std::string& line : LoggedSince(from))
        EXPECT_EQ(line.find("Access denied"), std::string::npos);
    // Logging out asks for no password, so no operator steps are prepared.
    panel.Login(false);
    EXPECT_EQ(Current().level, 0);
    // Logging out again with nobody logged in leaves the level at 0.
    panel.Login(false);
    EXPECT_EQ(Current().level, 0);
}

}  // namespace
