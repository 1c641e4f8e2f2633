// The README's logins: koa_accounts writes an administrators file that a Python reader of the record
// layout and the scrambling alone finds intact, and that the login page's check and load take; it prints
// the service password of a date; it refuses wrong arguments without writing. And every simulated
// machine ships the documented service account.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frameworklib/app/accounts.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_login.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The documented service account of the simulated machines.
constexpr const char* kServiceName = "service";
constexpr const char* kServicePassword = "service";
constexpr int kServiceLevel = 4;

// koa_accounts with the arguments; its exit code, its output (error output too) in "said.txt".
std::optional<int> Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {koa_test::Built("koa_accounts")};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> shell = {"sh", "-c", "\"$0\" \"$@\" > said.txt 2>&1"};
    argv.insert(argv.begin(), shell.begin(), shell.end());
    return os::runProgram(argv, 60s);
}

// Reads an administrators file by the record layout (64-byte records: name, scrambled password, its
// length, the stored level) and the scrambling of each password character c at position i
// (((c as signed byte) * 989 as unsigned 32 bits) / 13, low byte, XOR table[i % 32]); prints each
// account as "name level ok|bad" (the level one above the stored one), then the revision and whether the
// CRC-32 of the bytes from 32 on matches the one at 28. The passwords to check come as "name=password".
constexpr const char* kReader = R"py(
import struct, sys, zlib
table = bytes.fromhex('a3c1e5f7092b4d6f8ac0e2a4c6e8f0b2d4f6a8ca1e3b5d7f9b1d3f5a7c9e1b3d')
def scramble(text):
    out = bytearray()
    for i, ch in enumerate(text.encode('latin-1')):
        c = ch - 256 if ch > 127 else ch
        out.append((((c * 989) & 0xFFFFFFFF) // 13) & 0xFF ^ table[i % 32])
    return bytes(out)
data = open(sys.argv[1], 'rb').read()
passwords = dict(p.split('=', 1) for p in sys.argv[3:])
lines = []
for at in range(0, len(data) - len(data) % 64, 64):
    r = data[at:at + 64]
    name = r[0:r.index(0)].decode('latin-1') if at > 0 else r[0:28].split(b'\0')[0].decode('latin-1')
    length, level = r[62], struct.unpack('b', r[63:64])[0]
    good = r[32:32 + length] == scramble(passwords.get(name, ''))
    lines.append('%s %d %s' % (name, level + 1, 'ok' if good else 'bad'))
lines.append('revision %d' % struct.unpack_from('<I', data, 56)[0])
lines.append('crc %s' % ('ok' if struct.unpack_from('<I', data, 28)[0] == zlib.crc32(data[32:]) else 'bad'))
open(sys.argv[2], 'w').write('\n'.join(lines) + '\n')
)py";

std::string Read(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(os::runProgram(argv, 60s), 0);
    return WorkFolder::Read(args.at(1));
}

TEST(KoaAccounts, AnAdministratorsFileIsWholeAndTheLoginPageLoadsIt) {
    WorkFolder folder("koa_accounts");
    ASSERT_EQ(Tool({"admins", "drive_d/admins.dat", "--revision", "7", "chief", "s3cret", "4", "dev",
                    "d3v-Pass", "5"}),
              0)
        << WorkFolder::Read("said.txt");
    EXPECT_EQ(WorkFolder::Read("said.txt"), "drive_d/admins.dat: 2 administrator accounts, revision 7\n");
    EXPECT_EQ(Read(kReader, {"drive_d/admins.dat", "read.txt", "chief=s3cret", "dev=d3v-Pass"}),
              "chief 4 ok\ndev 5 ok\nrevision 7\ncrc ok\n");

    // The store of a machine whose administrators came from an older file: the new one is offered and
    // loaded; its accounts log in at their levels, by name and password as the web does.
    AccountStore store(".");
    ASSERT_TRUE(store.LoadAccounts());
    EXPECT_TRUE(store.IsNewerAdminsFile("drive_d/admins.dat"));
    ASSERT_TRUE(store.LoadAccounts(fs::path("drive_d/admins.dat"), std::nullopt));
    std::string name = "chief";
    EXPECT_EQ(store.Login(name, "s3cret", true), 4);
    name = "dev";
    EXPECT_EQ(store.Login(name, "d3v-Pass", true), 5);
    EXPECT_EQ(store.Login(name, "s3cret", true), 0);
    EXPECT_FALSE(store.IsNewerAdminsFile("drive_d/admins.dat")) << "loaded: no longer newer";

    // Without --revision the file is newer than one made before.
    ASSERT_EQ(Tool({"admins", "again.dat", "chief", "s3cret", "4"}), 0);
    EXPECT_TRUE(store.IsNewerAdminsFile("again.dat"));
}

TEST(KoaAccounts, ThePasswordOfADateIsTheLoginsServicePassword) {
    WorkFolder folder("koa_accounts");
    std::tm date{};
    date.tm_year = 2026 - 1900, date.tm_mon = 11, date.tm_mday = 6, date.tm_hour = 12, date.tm_isdst = -1;
    ASSERT_NE(mktime(&date), -1);
    ASSERT_EQ(Tool({"password", "2026-12-06"}), 0);
    EXPECT_EQ(WorkFolder::Read("said.txt"), ServicePassword(date) + "\n");
    // Today's: what the panel's login takes now (unless midnight passed in between).
    const time_t now = time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    ASSERT_EQ(Tool({"password"}), 0);
    EXPECT_EQ(WorkFolder::Read("said.txt"), ServicePassword(today) + "\n");
}

TEST(KoaAccounts, WrongArgumentsAreRefusedWithTheUsageAndNothingIsWritten) {
    WorkFolder folder("koa_accounts");
    const std::string tooLong(32, 'n');
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--bogus-option"},
        {"admins"},
        {"admins", "out.dat"},
        {"admins", "out.dat", "chief", "s3cret"},
        {"admins", "out.dat", "chief", "s3cret", "6"},
        {"admins", "out.dat", "chief", "s3cret", "0"},
        {"admins", "out.dat", "chief", "s3cret", "4", "chief", "other", "5"},
        {"admins", "out.dat", tooLong, "s3cret", "4"},
        {"admins", "out.dat", "chief", std::string(31, 'p'), "4"},
        {"admins", "out.dat", "--revision", "0", "chief", "s3cret", "4"},
        {"admins", "out.dat", "--bogus", "chief", "s3cret", "4"},
        {"password", "2026-02-30"},
        {"password", "--bogus"},
        {"password", "2026-12-06", "more"},
    };
    for (const std::vector<std::string>& args : wrong) {
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        EXPECT_EQ(Tool(args), 2) << shown;
        EXPECT_NE(WorkFolder::Read("said.txt").find("usage: koa_accounts"), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists("out.dat")) << shown;
    }
}

// The service account the README documents, in every simulated machine's files (which a run copies
// into its working folder): it logs in by name and password at level 4, the web's parameter setting.
TEST(KoaAccounts, EverySimulatedMachineShipsTheServiceAccount) {
    WorkFolder folder("koa_accounts");
    int machines = 0;
    for (const auto& machine : fs::directory_iterator(koa_test::SourcePath("simulators/machines"))) {
        if (!fs::is_directory(machine.path() / "folder")) continue;
        ++machines;
        const fs::path shipped = machine.path() / "folder" / "admins.dat";
        ASSERT_TRUE(fs::exists(shipped)) << shipped;
        fs::remove_all("run");
        fs::create_directories("run");
        fs::copy_file(shipped, "run/admins.dat");
        AccountStore store("run");
        ASSERT_TRUE(store.LoadAccounts());
        EXPECT_EQ(store.AdminCount(), 1) << shipped;
        std::string name = kServiceName;
        EXPECT_EQ(store.Login(name, kServicePassword, true), kServiceLevel) << shipped;
        EXPECT_EQ(
            Read(kReader, {shipped.string(), "read.txt", std::string(kServiceName) + "=" + kServicePassword}),
            "service 4 ok\nrevision 1\ncrc ok\n")
            << shipped;
    }
    EXPECT_GE(machines, 4);
}

}  // namespace
