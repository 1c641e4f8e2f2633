// The login and user accounts page on a fake printer: its buttons by the login, the update of the
// administrators offered only for a newer intact file on drive D: (written here with its own CRC), the
// own password changed or its mismatch reported, new accounts entered on the keyboard with a taken name
// reported, the web authentication toggled, and the logout time-out's caption drawn whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/image.h"
#include "pages/info/passwords_page.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"

namespace {

using namespace std::chrono_literals;
using State = printer::FakePrinter::State;
using Page = UI_PAGE_Passwords2;

// The parameters the page reads: the web authentication switch of the framework.
class LoginParameters {
  public:
    // The order matters: the store is emptied first, so nothing registered by an earlier test
    // remains, and the parameter is registered before Load, so that loading finds it in the store.
    LoginParameters() {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        parameter_ = std::make_unique<ZRFparm>("ZRF.DisableHTTPAuthentication", uint8_t{0}, uint8_t{0},
                                               uint8_t{1}, &disabled_, 0, nullptr, "%.0lf");
        ZRFparm::Load();
    }
    // The body runs before the members are destroyed, so the parameter goes while disabled_, whose
    // address it was given, still exists, and the next test starts from an empty store.
    ~LoginParameters() {
        parameter_.reset();
        ZRFparm::ResetStore();
    }

  private:
    os::TestClock clock_{false};
    // The parameter's variable: 0 leaves the web authentication on, 1 switches it off.
    uint8_t disabled_ = 0;
    std::unique_ptr<ZRFparm> parameter_;
};

// An administrators file written from the file's layout alone: 64-byte records, the revision at offset
// 56, the CRC-32 of everything after the first 32 bytes at offset 28 (`damage` flips a byte after it).
bool WriteAdmins(const std::filesystem::path& file, uint32_t revision, bool damage) {
    // The revision lies at offset 56, inside the checksummed bytes 32 to 127, so it must be packed
    // before the CRC is computed. The CRC's own bytes 28 to 31 lie outside that range, so storing
    // it does not change it. The damage comes last: byte 100, in the second record, no longer
    // agrees with the stored CRC.
    const std::string script =
        "import struct, sys, zlib\n"
        "path, revision, damage = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'\n"
        "data = bytearray(128)\n"
        "data[0:5] = b'admin'\n"
        "data[64:69] = b'chief'\n"
        "struct.pack_into('<I', data, 56, revision)\n"
        "struct.pack_into('<I', data, 28, zlib.crc32(bytes(data[32:])))\n"
        "if damage: data[100] ^= 0xFF\n"
        "open(path, 'wb').write(data)\n";
    const std::optional<int> status =
        os::runProgram({"python3", "-c", script, file.string(), std::to_string(revision), damage ? "1" : "0"},
                       std::chrono::seconds(60));
    // An empty status compares unequal to 0, so a run that yields no exit status counts as a
    // failure just like a non-zero one.
    return status == 0;
}

class PasswordsTest : public ::testing::Test {
  protected:
    // Runs after the members are constructed and before the test body, so the drive root is in
    // place by the time a page is shown. The variable names drive C's folder, while the
    // administrators file is looked for in drive_d beside it. setenv copies the string, so the
    // temporary path may go.
    void SetUp() override {
        setenv("KOA_DRIVE_ROOT", (folder_.path() / "drive_c").c_str(), 1);
        std::filesystem::create_directories(folder_.path() / "drive_d");
    }
    // The environment belongs to the whole process; left set, it would point later tests at this
    // test's folder.
    void TearDown() override { unsetenv("KOA_DRIVE_ROOT"); }
    // On the printer and for the panel's access levels.
    void LogIn(const std::string& name, int level, bool remote = false) {
        app_.accounts.SetLogin(name, static_cast<int8_t>(level), remote, 0);
        // Only the login and the access level are changed, so accounts or a revision that a test
        // put into the fake printer beforehand stay.
        probe_.Fake().Set([&](State& s) {
            s.login = {.name = name, .level = level, .remote = remote};
            s.accessLevel = level;
        });
    }
    std::filesystem::path Admins() const { return folder_.path() / "drive_d" / "admins.dat"; }

    // Members are built in this order and destroyed in reverse: the folder and the parameter exist
    // before the probe and outlive it.
    WorkFolder folder_{"passwords_page"};
    ZRFapp app_;
    LoginParameters parameters_;
    PageProbe probe_{PageProbe::OnFakePrinter{}};
};

TEST_F(PasswordsTest, TheButtonsFollowTheLogin) {
    // shown and absent check whether the control exists, enabled and disabled check its flag. The
    // flag is read straight from what Find returns, so an id may stand in the last two sets only
    // if the page has that control in that case; an id in none of the sets is not checked.
    struct Case {
        const char* what;
        int level;
        bool remote;
        std::string user;
        std::set<int> shown, absent, enabled, disabled;
    };
    // Level 2 brings 289 and 291 and removes 293, level 3 enables 227 and 228, and level 5 adds
    // 288. The last two cases differ only in the remote flag: on the web 288, 291 and 285 to 287
    // are still there but disabled, while 289 stays enabled.
    const Case cases[] = {
        {"nobody",
         0,
         false,
         "",
         {290, 293, 285, 286, 287, 294, 227, 228, 295},
         {289, 291, 288},
         {285, 286, 287},
         {227, 228}},
        {"an advanced user",
         2,
         false,
         "Logged as ann (<Advanced user>)",
         {290, 289, 291, 285, 286, 287},
         {293, 288},
         {289, 291, 285, 286, 287},
         {227, 228}},
        {"an administrator",
         3,
         false,
         "Logged as ann (<Administrator>)",
         {289, 291},
         {293, 288},
         {289, 291, 227, 228},
         {}},
        {"the developer", 5, false, "Logged as ann (Developer)", {288}, {293}, {288, 227, 228}, {}},
        {"the developer on the web",
         5,
         true,
         "Logged as ann (Developer)",
         {288, 289, 291},
         {293},
         {289},
         {291, 285, 286, 287, 288}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is "ann" at level 0 too, so the empty user text expected there shows that the
        // level, not the name, decides whether somebody counts as logged in.
        LogIn("ann", c.level, c.remote);
        ASSERT_TRUE(probe_.Show(PasswordsName()));
        probe_.Update(false);
        EXPECT_EQ(probe_.Find(Page::kUser)->text, c.user);
        for (const int id : c.shown) EXPECT_TRUE(probe_.Find(id).has_value()) << id;
        for (const int id : c.absent) EXPECT_FALSE(probe_.Find(id).has_value()) << id;
        for (const int id : c.enabled) EXPECT_TRUE(probe_.Find(id)->enabled) << id;
        for (const int id : c.disabled) EXPECT_FALSE(probe_.Find(id)->enabled) << id;
    }
}

// The loaded administrators are of revision 5.
TEST_F(PasswordsTest, UpdatePasswordsIsOfferedOnlyForANewerIntactFile) {
    // Without a revision no file is written. Against the loaded revision 5, 6 is offered, 5 and 4
    // are not, and 7 is refused because its CRC does not match.
    struct Case {
        const char* what;
        std::optional<uint32_t> revision;
        bool damaged;
        bool shown;
    };
    const Case cases[] = {{"no file", std::nullopt, false, false},
                          {"a newer file", 6, false, true},
                          {"the same revision", 5, false, false},
                          {"an older file", 4, false, false},
                          {"a newer damaged file", 7, true, false}};
    probe_.Fake().Set([](State& s) { s.adminsRevision = 5; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps a case without a file independent of its place in the table; removing a file that
        // does not exist merely returns false.
        std::filesystem::remove(Admins());
        if (c.revision) {
            ASSERT_TRUE(WriteAdmins(Admins(), *c.revision, c.damaged));
        }
        ASSERT_TRUE(probe_.Show(PasswordsName()));
        probe_.Update(false);
        // The button has to be on the page in every case; only its visibility changes.
        EXPECT_EQ(probe_.Find(Page::kUpdatePasswords)->visible, c.shown);
    }
    // The loop leaves the damaged file of revision 7 behind. It is replaced while the page stays
    // shown, so a mere Update must notice the new file and offer the button again.
    ASSERT_TRUE(WriteAdmins(Admins(), 6, false));
    probe_.Update(false);
    ASSERT_TRUE(probe_.Press(Page::kUpdatePasswords));
    EXPECT_EQ(probe_.Fake().Count("ReplaceAdmins " + Admins().string()), 1);
}

TEST_F(PasswordsTest, ChangingThePasswordNeedsTheSameEntryTwice) {
    probe_.Fake().Set([](State& s) { s.accounts = {{"ann", "old"}}; });
    LogIn("ann", 2);
    ASSERT_TRUE(probe_.Show(PasswordsName()));
    {
        // The typist lives for one press only, so each attempt gets its own entries. Both
        // keyboards must have been answered before the mismatch is reported.
        KeyboardOperator typist(probe_.Display(), {"new1", "new2"});
        ASSERT_TRUE(probe_.Press(Page::kChangePassword));
        EXPECT_EQ(typist.typed, 2);
    }
    // The whole command list is compared, so this also proves that no SetPassword was sent.
    EXPECT_EQ(probe_.Fake().Commands(), std::vector<std::string>{"RaiseError -3"});
    EXPECT_EQ(probe_.Fake().Get().accounts.at("ann"), "old");
    {
        // Escape at the second entry abandons the change. The commands are not cleared in between,
        // so the zero count below covers the mismatch as well.
        KeyboardOperator typist(probe_.Display(), {"new1", KeyboardOperator::kEscape});
        ASSERT_TRUE(probe_.Press(Page::kChangePassword));
    }
    EXPECT_EQ(probe_.Fake().Count("SetPassword"), 0);
    {
        KeyboardOperator typist(probe_.Display(), {"new1", "new1"});
        ASSERT_TRUE(probe_.Press(Page::kChangePassword));
    }
    EXPECT_EQ(probe_.Fake().Count("SetPassword ann"), 1);
    EXPECT_EQ(probe_.Fake().Get().accounts.at("ann"), "new1");
}

// A taken name ends the addition with its error, and the next press adds normally; each button adds
// its level, the "ZR-Admin" to the administrators.
TEST_F(PasswordsTest, ATakenNameIsReportedAndTheNextAdditionWorks) {
    probe_.Fake().Set([](State& s) { s.accounts = {{"bob", "pw"}}; });
    LogIn("dev", 5);
    ASSERT_TRUE(probe_.Show(PasswordsName()));
    {
        // One entry is enough: the taken name is refused before a password is asked for, and no
        // AddAccount is sent.
        KeyboardOperator typist(probe_.Display(), {"bob"});
        ASSERT_TRUE(probe_.Press(Page::kAddUser));
        EXPECT_EQ(typist.typed, 1);
    }
    EXPECT_EQ(probe_.Fake().Commands(), std::vector<std::string>{"RaiseError -1"});
    struct Case {
        int id;
        std::string name, line;
    };
    // In the expected line the number before the name is 1 only for the account that goes to the
    // administrators, and the number after it is the level.
    const Case cases[] = {{Page::kAddUser, "carl", "AddAccount 0 carl 1"},
                          {Page::kAddPowerUser, "dora", "AddAccount 0 dora 2"},
                          {Page::kAddAdmin, "emil", "AddAccount 0 emil 3"},
                          {Page::kAddServiceAdmin, "fred", "AddAccount 1 fred 4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the commands of the previous step, among them the error for the taken name, so
        // that the exact comparison sees this addition alone.
        probe_.Fake().ClearCommands();
        {
            KeyboardOperator typist(probe_.Display(), {c.name, "pw", "pw"});
            ASSERT_TRUE(probe_.Press(c.id));
            EXPECT_EQ(typist.typed, 3);
        }
        EXPECT_EQ(probe_.Fake().Commands(), std::vector<std::string>{c.line});
        EXPECT_TRUE(probe_.Fake().Get().accounts.contains(c.name));
    }
    // A differing confirmation is the store's refusal, raised as its error.
    probe_.Fake().ClearCommands();
    {
        // Unlike the change of the own password, where the mismatch stops the command, the
        // addition is sent first and its refusal then raises the same error -3.
        KeyboardOperator typist(probe_.Display(), {"gina", "pw", "px"});
        ASSERT_TRUE(probe_.Press(Page::kAddUser));
    }
    EXPECT_EQ(probe_.Fake().Commands(), (std::vector<std::string>{"AddAccount 0 gina 1", "RaiseError -3"}));
}

TEST_F(PasswordsTest, TheHttpAuthenticationToggleComesBackAfterTwoPresses) {
    LogIn("ann", 3);
    ASSERT_TRUE(probe_.Show(PasswordsName()));
    ZRFparm& disabled = ZRFparm::Find("ZRF.DisableHTTPAuthentication");
    ASSERT_TRUE(disabled.IsZero());
    EXPECT_EQ(probe_.Find(Page::kHttpAuthentication)->value, 0);
    // Each press must change both the parameter and the value the control shows; checking only one
    // would miss a toggle that lights without effect.
    ASSERT_TRUE(probe_.Press(Page::kHttpAuthentication));
    EXPECT_FALSE(disabled.IsZero());
    EXPECT_EQ(probe_.Find(Page::kHttpAuthentication)->value, 1);
    ASSERT_TRUE(probe_.Press(Page::kHttpAuthentication));
    EXPECT_TRUE(disabled.IsZero());
    EXPECT_EQ(probe_.Find(Page::kHttpAuthentication)->value, 0);
}

class PasswordsModelTest : public ::testing::TestWithParam<int> {};

// Nobody is logged in here, so the ids are those of the "nobody" case above except 293. The model
// comes from the test parameter, hence a probe of its own.
TEST_P(PasswordsModelTest, EveryModelShowsTheLoginButtons) {
    WorkFolder folder("passwords_models");
    LoginParameters parameters;
    PageProbe probe(PageProbe::OnFakePrinter{GetParam()});
    ASSERT_TRUE(probe.Show(PasswordsName()));
    probe.Update(false);
    for (const int id : {290, 285, 286, 287, 294, 227, 228, 295})
        EXPECT_TRUE(probe.Find(id).has_value()) << id;
}

INSTANTIATE_TEST_SUITE_P(AllModels, PasswordsModelTest, ::testing::Range(0, model::kCount));

// The logout time-out's caption above its narrow field is drawn whole, not cut at the field's right edge:
// its ink (what differs from the skin's background) starts at the field's left and leaves the field's
// last columns clear.
TEST(PasswordsPictureTest, TheTimeoutCaptionShowsWhole) {
    WorkFolder folder("passwords_picture");
    PageParameters parameters(model::kVq3);
    PageProbe probe(PageProbe::OnFakePrinter{});
    ASSERT_TRUE(probe.Show(PasswordsName()));
    const std::optional<PageProbe::Control> field = probe.Find(Page::kLogoutTimeout);
    ASSERT_TRUE(field);
    const std::filesystem::path file = folder.path() / "passwords.png";
    ASSERT_TRUE(probe.WritePng(file));
    const std::optional<os::Surface> picture = os::loadImage(file);
    const std::optional<os::Surface> background =
        os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png"));
    ASSERT_TRUE(picture && background);
    // Compares the three low colour bytes at the same position in both pictures and ignores the
    // top byte. A channel must differ by more than 24, so slight deviations from the background do
    // not count as ink.
    const auto ink = [&](int x, int y) {
        const uint32_t a = picture->pixel(x, y), b = background->pixel(x, y);
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 24) return true;
        return false;
    };
    // The caption's band: from 45 pixels above the field's bottom down to its box (the lower 4/5 of it).
    const int right = field->x + field->w, bottom = field->y + field->h, box = field->h * 4 / 5;
    // With a field 40 high the box takes 32, leaving the 13 rows from bottom - 45 to bottom - 33.
    // Columns are scanned from left to right, so first is set once and last ends at the rightmost
    // ink; -1 means none was found.
    int first = -1, last = -1;
    for (int x = field->x; x < right; ++x)
        for (int y = bottom - 45; y < bottom - box; ++y)
            if (ink(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
    // Must stop the test here, because -1 would pass the next check.
    ASSERT_GE(first, 0) << "no caption";
    EXPECT_LE(first, field->x + 6);
    // Ink has to reach beyond the middle, so a few stray pixels at the left do not pass for a
    // caption.
    EXPECT_GT(last, field->x + field->w / 2);
    // For a field at 100 that is 80 wide, right is 180 and the last ink may be at 177, leaving
    // columns 178 and 179 clear.
    EXPECT_LT(last, right - 2) << "cut at the field's edge";
}

}  // namespace
