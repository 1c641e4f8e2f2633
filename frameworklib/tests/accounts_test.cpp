/*
 * Tests the account store through its public calls and through the bytes it leaves in admins.dat
 * and users.dat. Each test of the fixture works in a directory of its own, where it builds stores,
 * changes accounts and then compares results, record bytes, file sizes or inodes. Two means of
 * observation are shared: the process-wide log, read from a message number taken before the step
 * under test, and hand-made record files, which feed the loading code input that the store itself
 * would not write. The last test runs logins on other threads while the lists change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "frameworklib/app/accounts.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/tests/unreadable_file.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, just as an empty file does, so tests that
// must tell the two apart also ask for its existence or size.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& content) {
    // The temporary stream truncates an existing file and closes at the end of this statement, so
    // the content is complete before the next line opens the file.
    std::ofstream(p, std::ios::binary) << content;
}

// The texts posted to the log from message number `from` on.
std::vector<std::string> loggedSince(uint32_t from) {
    std::vector<std::string> texts;
    // Posted() is asked again on every pass, and comparing with != rather than < keeps the loop
    // right even if the 32-bit message number wraps. Entries that ReadEntry cannot return are
    // skipped, so the list may be shorter than the range.
    for (uint32_t k = from; k != GetLog()->Posted(); ++k) {
        ZRFlog::LogEntry entry;
        if (GetLog()->ReadEntry(k, entry)) texts.emplace_back(entry.text);
    }
    return texts;
}

// The file's inode: a replaced file gets a new one.
ino_t inodeOf(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string fromHex(std::string_view hex) {
    std::string out;
    // Takes two digits per byte, so "6f70" becomes "op". The bound i + 1 drops a single digit left
    // over at the end, and std::stoi throws when a pair does not begin with a hexadecimal digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Gives each test an empty directory named after the process id and the test, so test processes
// running side by side do not touch each other's account files.
class Accounts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("koa-acc-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an aborted run with the same process id would otherwise bring old
        // accounts into the test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Administrator "operator", password "Secret1", level 3 (stored 2): the record as the files hold it.
const std::string kOperatorRecord = fromHex(
    "6f70657261746f72000000000000000000000000000000000000000000000000"
    "09c28e170a53c200000000000000000000000000000000000000000000000702");

// Pins the 64-byte record: the name, zero padded, in bytes 0 to 31, the scrambled password from
// byte 32, its length (7) at byte 62 and the level less one (2) at byte 63. Adding one
// administrator also creates the users' file, with no records in it.
TEST_F(Accounts, RecordBytesOfANewAdministrator) {
    AccountStore store(dir_);
    ASSERT_EQ(store.AddAccount(kAdminAccounts, "operator", "Secret1", "Secret1", 3), kAccountAdded);
    EXPECT_EQ(readAll(dir_ / "admins.dat"), kOperatorRecord);
    EXPECT_TRUE(fs::exists(dir_ / "users.dat"));
    EXPECT_EQ(fs::file_size(dir_ / "users.dat"), 0u);

    std::string name = "operator";
    EXPECT_EQ(store.Login(name, "Secret1", true), 3);
    int level = 0;
    ASSERT_TRUE(store.GetAccount(kAdminAccounts, 0, name, &level));
    EXPECT_EQ(name, "operator");
    EXPECT_EQ(level, 3);
    // With a single record stored, index 1 is past the end; like the list number 2 below, it must
    // be answered with false.
    EXPECT_FALSE(store.GetAccount(kAdminAccounts, 1, name, &level));
    EXPECT_FALSE(store.GetAccount(2, 0, name, &level));
}

TEST_F(Accounts, ScramblingOfSignedCharactersAndTheLettersOption) {
    // 0xE9 is negative as a signed 8-bit character: the product wraps as an unsigned 32-bit number.
    EXPECT_EQ(ScramblePassword("\xe9t\xe9"), (std::vector<uint8_t>{0x9e, 0xb9, 0xd8}));
    // With the letters option each scrambled byte b becomes 'a' + b % 26: 0x9e is 158, which
    // leaves 2 and gives 'c'; 185 leaves 3 and gives 'd'; 216 leaves 8 and gives 'i'. The first
    // and third characters are equal but scramble differently, because the position counts too.
    EXPECT_EQ(ScramblePassword("\xe9t\xe9", true),
              (std::vector<uint8_t>{'a' + 0x9e % 26, 'a' + 0xb9 % 26, 'a' + 0xd8 % 26}));
    EXPECT_TRUE(ScramblePassword("").empty());
    // Position 32 uses the first table byte again.
    const auto long32 = ScramblePassword(std::string(33, 'A'));
    // The characters at both positions are equal, so equal results show that the table starts over
    // after 32 bytes. A stored password ends at 30 characters, so this position is reached only by
    // calling the function directly.
    EXPECT_EQ(long32[32], long32[0]);
}

// With matchName, name and password must belong to the same record. Without it the password alone
// selects the record, and the name found is handed back only if the caller gave an empty one. So
// "bob" with anna's password "pw" gets her level 2 but remains "bob". Level 0 means that no record
// matched.
TEST_F(Accounts, LoginRules) {
    AccountStore store(dir_);
    ASSERT_EQ(store.AddAccount(kUserAccounts, "anna", "pw", "pw", 2), kAccountAdded);
    ASSERT_EQ(store.AddAccount(kUserAccounts, "bob", "shared", "shared", 1), kAccountAdded);
    ASSERT_EQ(store.AddAccount(kAdminAccounts, "chief", "shared", "shared", 4), kAccountAdded);
    ASSERT_EQ(store.AddAccount(kUserAccounts, "guest", "", "", 1), kAccountAdded);

    struct Case {
        std::string name;
        std::string password;
        bool matchName;
        int level;
        std::string nameAfter;
    };
    const Case cases[] = {
        {"", "shared", false, 4, "chief"},  // the administrator wins over the user
        {"bob", "shared", true, 1, "bob"},
        {"chief", "shared", true, 4, "chief"},
        {"anna", "pw", true, 2, "anna"},
        {"anna", "wrong", true, 0, "anna"},
        {"bob", "pw", true, 0, "bob"},
        {"bob", "pw", false, 2, "bob"},  // the password alone selects; a given name is kept
        {"", "pw", false, 2, "anna"},
        {"", "nothing", false, 0, ""},
        {"", "", false, 1, "guest"},  // an empty password matches a record of length 0
        {std::string(40, 'a'), "pw", true, 0, std::string(40, 'a')},
        {"", std::string(31, 'p'), false, 0, ""},  // longer than any record can hold
    };
    for (const Case& c : cases) {
        // Login may write to the name it is given, so each case passes a copy and the table stays
        // intact.
        std::string name = c.name;
        EXPECT_EQ(store.Login(name, c.password, c.matchName), c.level) << c.name << "/" << c.password;
        EXPECT_EQ(name, c.nameAfter) << c.name << "/" << c.password;
    }
}

// Covers each refusal and the longest values that fit. A name must be unique over both lists,
// which is why "anna", a user, cannot be added as an administrator, and this check comes before
// the comparison of the two passwords.
TEST_F(Accounts, AddAccountResultsAndLimits) {
    AccountStore store(dir_);
    ASSERT_EQ(store.AddAccount(kUserAccounts, "anna", "pw", "pw", 2), kAccountAdded);
    const std::string before = readAll(dir_ / "users.dat");

    EXPECT_EQ(store.AddAccount(kAdminAccounts, "anna", "x", "x", 5), kAccountNameTaken);
    EXPECT_EQ(store.AddAccount(kAdminAccounts, "anna", "x", "y", 5), kAccountNameTaken);  // name first
    EXPECT_EQ(store.AddAccount(kUserAccounts, "carl", "x", "y", 1), kAccountPasswordMismatch);
    EXPECT_EQ(store.AddAccount(kUserAccounts, std::string(32, 'n'), "x", "x", 1), kAccountTooLong);
    EXPECT_EQ(store.AddAccount(kUserAccounts, "carl", std::string(31, 'p'), std::string(31, 'p'), 1),
              kAccountTooLong);
    // The explicit length 6 is needed to keep the NUL inside the string. In the zero-padded name
    // field such a name would end after "nul", so it is refused with the same result as one that
    // is too long.
    EXPECT_EQ(store.AddAccount(kUserAccounts, std::string("nul\0in", 6), "x", "x", 1), kAccountTooLong);
    EXPECT_EQ(store.UserCount(), 1);
    EXPECT_EQ(store.AdminCount(), 0);
    // None of the refused calls may have changed a count or a byte of the file.
    EXPECT_EQ(readAll(dir_ / "users.dat"), before);

    // The longest name and password that fit.
    const std::string name31(31, 'n'), password30(30, 'p');
    ASSERT_EQ(store.AddAccount(kUserAccounts, name31, password30, password30, 7), kAccountAdded);
    std::string name;
    // The longest name is the second user, hence index 1. The level is optional: a null pointer is
    // accepted when the caller does not want it.
    ASSERT_TRUE(store.GetAccount(kUserAccounts, 1, name, nullptr));
    EXPECT_EQ(name, name31);
    name = name31;
    EXPECT_EQ(store.Login(name, password30, true), 7);
    const std::string file = readAll(dir_ / "users.dat");
    ASSERT_EQ(file.size(), 128u);
    // The second record starts at byte 64. Its name fills bytes 0 to 30 of the record, so byte 31
    // must still be zero; its password fills bytes 32 to 61, right up to the length byte at 62.
    EXPECT_EQ(file[64 + 31], '\0');  // the terminator is always there
    EXPECT_EQ(static_cast<uint8_t>(file[64 + 62]), 30);
}

// Both kinds of change must reach the file at once, without a separate save, and must leave the
// other list alone.
TEST_F(Accounts, DeleteAndSetPassword) {
    AccountStore store(dir_);
    ASSERT_EQ(store.AddAccount(kUserAccounts, "anna", "pw", "pw", 2), kAccountAdded);
    ASSERT_EQ(store.AddAccount(kAdminAccounts, "chief", "boss", "boss", 4), kAccountAdded);

    EXPECT_FALSE(store.SetPassword("nobody", "x"));
    EXPECT_FALSE(store.SetPassword("anna", std::string(31, 'x')));
    ASSERT_TRUE(store.SetPassword("anna", "new"));
    std::string name = "anna";
    EXPECT_EQ(store.Login(name, "pw", true), 0);
    EXPECT_EQ(store.Login(name, "new", true), 2);
    // A second store on the same directory sees only what is on disk, which shows that SetPassword
    // wrote the new password and kept the level.
    AccountStore reloaded(dir_);
    reloaded.LoadAccounts();
    EXPECT_EQ(reloaded.Login(name, "new", true), 2);

    EXPECT_FALSE(store.DeleteAccount("nobody"));
    EXPECT_TRUE(store.DeleteAccount("anna"));
    // Deleting the last user leaves an empty file in place rather than removing it.
    EXPECT_EQ(fs::file_size(dir_ / "users.dat"), 0u);
    EXPECT_EQ(fs::file_size(dir_ / "admins.dat"), 64u);
    EXPECT_FALSE(store.AccountExists("anna"));
    EXPECT_TRUE(store.AccountExists("chief"));
}

// The 130 bytes are two whole records of 64 and 2 bytes over. The whole records load, and the rest
// is reported but not cut off until the administrators change.
TEST_F(Accounts, LoadIgnoresAPartialRecordAndCreatesMissingFiles) {
    const std::string withPartial = kOperatorRecord + kOperatorRecord + std::string(2, 'x');  // 130 bytes
    writeAll(dir_ / "admins.dat", withPartial);
    const uint32_t from = GetLog()->Posted();
    AccountStore store(dir_);
    ASSERT_TRUE(store.LoadAccounts());
    EXPECT_EQ(store.AdminCount(), 2);
    EXPECT_EQ(store.UserCount(), 0);
    // Told, and kept as it is until the list changes.
    const std::string partial =
        ("Accounts: " + (dir_ / "admins.dat").string() + " ends in a partial record of 2 bytes, ignored")
            .substr(0, ZRFlog::kMaxTextLength);
    // The message is the only one expected, so creating the missing users' file goes unreported.
    // The expected text is cut like a log entry, because the directory's path may make it longer
    // than an entry holds.
    EXPECT_EQ(loggedSince(from), std::vector<std::string>{partial});
    EXPECT_EQ(readAll(dir_ / "admins.dat"), withPartial);
    EXPECT_EQ(fs::file_size(dir_ / "users.dat"), 0u);

    // A change of the users leaves the administrators' file alone.
    ASSERT_EQ(store.AddAccount(kUserAccounts, "anna", "pw", "pw", 2), kAccountAdded);
    EXPECT_EQ(readAll(dir_ / "admins.dat"), withPartial);
    EXPECT_EQ(fs::file_size(dir_ / "users.dat"), 64u);
    ASSERT_TRUE(store.DeleteAccount("operator"));
    // Two identical "operator" records were loaded and one deletion removes just one of them.
    // Writing the list anew also drops the 2 stray bytes.
    EXPECT_EQ(readAll(dir_ / "admins.dat"), kOperatorRecord);

    // A replacement file that cannot be opened leaves the list unchanged.
    ASSERT_TRUE(store.LoadAccounts(dir_ / "missing.dat", std::nullopt));
    EXPECT_EQ(store.AdminCount(), 1);
}

// Compares inodes because content alone cannot show a rewrite: a file replaced with the same bytes
// would read the same but have another inode. An empty users' file that exists is reported, unlike
// a missing one.
TEST_F(Accounts, StartUpRewritesNoFileThatHoldsItsList) {
    writeAll(dir_ / "admins.dat", kOperatorRecord);
    writeAll(dir_ / "users.dat", "");
    const ino_t admins = inodeOf(dir_ / "admins.dat");
    const ino_t users = inodeOf(dir_ / "users.dat");
    const uint32_t from = GetLog()->Posted();
    AccountStore store(dir_);
    ASSERT_TRUE(store.LoadAccounts());
    EXPECT_EQ(store.AdminCount(), 1);
    EXPECT_EQ(inodeOf(dir_ / "admins.dat"), admins);
    EXPECT_EQ(inodeOf(dir_ / "users.dat"), users);
    EXPECT_EQ(loggedSince(from),
              std::vector<std::string>{"Accounts: " + (dir_ / "users.dat").string() + " is empty"});

    // An explicit save writes both.
    ASSERT_TRUE(store.SaveAccounts());
    EXPECT_NE(inodeOf(dir_ / "admins.dat"), admins);
    EXPECT_EQ(readAll(dir_ / "admins.dat"), kOperatorRecord);
}

// Tries each kind of unreadable file in the place of each list. The load still succeeds and later
// additions are accepted in memory, but the file that could not be read must stay as it was, so
// that its accounts are not lost to a list that never contained them.
TEST_F(Accounts, AFileThatCannotBeReadIsNeverOverwritten) {
    for (const char* name : {"admins.dat", "users.dat"}) {
        for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
            SCOPED_TRACE(std::string(name) + " with " + koa_test::UnreadableName(how));
            // SetUp runs once per test, not once per combination, so the directory is emptied
            // here.
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const fs::path broken = dir_ / name;
            // The name is a plain character pointer; making one side a std::string compares the
            // characters instead of the addresses.
            const fs::path other = dir_ / (name == std::string("admins.dat") ? "users.dat" : "admins.dat");
            koa_test::MakeUnreadable(broken, how);
            writeAll(other, kOperatorRecord);
            const uint32_t from = GetLog()->Posted();
            AccountStore store(dir_);
            ASSERT_TRUE(store.LoadAccounts());
            EXPECT_EQ(store.AdminCount() + store.UserCount(), 1);
            const std::vector<std::string> logged = loggedSince(from);
            EXPECT_NE(std::find(logged.begin(), logged.end(), "Accounts: cannot read " + broken.string()),
                      logged.end());
            ASSERT_EQ(store.AddAccount(kAdminAccounts, "chief", "boss", "boss", 4), kAccountAdded);
            ASSERT_EQ(store.AddAccount(kUserAccounts, "anna", "pw", "pw", 2), kAccountAdded);
            EXPECT_TRUE(koa_test::StillUnreadable(broken, how));
            // One record was there and one was added to that list: 2 * 64 = 128 bytes.
            EXPECT_EQ(fs::file_size(other), 128u);  // the other file takes its changes
        }
    }
}

// A replacement administrators file: its records, with the CRC of bytes 32.. at 28 and the revision at 56.
std::string replacementFile(uint32_t revision, bool goodCrc) {
    std::string file = kOperatorRecord + kOperatorRecord;
    // The revision goes in before the CRC is computed, since bytes 56 to 59 lie in the range the
    // CRC covers. It is stored lowest byte first, so 5 becomes 05 00 00 00. Both numbers use bytes
    // that "operator" (8 characters) and its password (7) leave at zero.
    for (int i = 0; i < 4; ++i) file[56 + i] = static_cast<char>(revision >> (8 * i));
    uint32_t crc = Crc32(file.data() + 32, file.size() - 32);
    // Flipping one bit is enough to make the stored CRC disagree with the content.
    if (!goodCrc) crc ^= 1;
    for (int i = 0; i < 4; ++i) file[28 + i] = static_cast<char>(crc >> (8 * i));
    return file;
}

// A file counts as newer when it holds at least one whole record, its CRC matches and its revision
// is above the one loaded. The copies with revision 5 differ in length or CRC alone, so each
// refusal has a single cause.
TEST_F(Accounts, NewerAdminsFile) {
    AccountStore store(dir_);
    const fs::path offered = dir_ / "offered.dat";
    EXPECT_FALSE(store.IsNewerAdminsFile(offered));  // missing
    writeAll(offered, replacementFile(5, true).substr(0, 63));
    EXPECT_FALSE(store.IsNewerAdminsFile(offered));  // shorter than one record
    writeAll(offered, replacementFile(5, false));
    EXPECT_FALSE(store.IsNewerAdminsFile(offered));
    writeAll(offered, replacementFile(5, true));
    EXPECT_TRUE(store.IsNewerAdminsFile(offered));

    // Once loaded, its revision is the loaded one: the same file is no longer newer.
    ASSERT_TRUE(store.LoadAccounts(offered, std::nullopt));
    // Loading from another path copies that file's bytes into admins.dat, with its CRC and
    // revision.
    EXPECT_EQ(readAll(dir_ / "admins.dat"), replacementFile(5, true));
    EXPECT_FALSE(store.IsNewerAdminsFile(offered));
    writeAll(offered, replacementFile(4, true));
    EXPECT_FALSE(store.IsNewerAdminsFile(offered));
    writeAll(offered, replacementFile(6, true));
    EXPECT_TRUE(store.IsNewerAdminsFile(offered));
    // Read as a signed number this revision would be negative and so below the loaded 5.
    writeAll(offered, replacementFile(0x80000000u, true));  // compared as unsigned
    EXPECT_TRUE(store.IsNewerAdminsFile(offered));
}

TEST_F(Accounts, CurrentLogin) {
    AccountStore store(dir_);
    EXPECT_TRUE(store.SetLogin(std::string(31, 'n'), 3, true, 1700000000));
    // One character above the limit of 31. The refused call must leave the earlier login in place,
    // which the checks below read back.
    EXPECT_FALSE(store.SetLogin(std::string(32, 'n'), 1, false, 0));
    const LoginState login = store.CurrentLogin();
    EXPECT_EQ(login.name, std::string(31, 'n'));
    EXPECT_EQ(login.level, 3);
    EXPECT_TRUE(login.remote);
    EXPECT_EQ(login.time, 1700000000);
}

// The account "chief" is never changed, so a login that gives anything but level 4 means a reader
// saw the lists in the middle of a change.
TEST_F(Accounts, LoginsWhileTheListsChange) {
    AccountStore store(dir_);
    ASSERT_EQ(store.AddAccount(kAdminAccounts, "chief", "boss", "boss", 4), kAccountAdded);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        // The threads hold references to locals of this test, so they must be joined before it
        // returns. No ASSERT may therefore stand between here and the joins, as it would leave the
        // function early.
        readers.emplace_back([&] {
            while (!done) {
                std::string name = "chief";
                if (store.Login(name, "boss", true) != 4) ++wrong;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        const std::string name = "user" + std::to_string(i);
        store.AddAccount(kUserAccounts, name, "pw", "pw", 1);
        if (i % 2) store.DeleteAccount(name);
    }
    // Must come before the joins, because the readers loop until they see it.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
    // Of the 20 users added, the 10 with odd numbers were deleted again.
    EXPECT_EQ(store.UserCount(), 10);
}

}  // namespace
