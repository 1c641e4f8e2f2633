#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/time/clock.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("koa-os-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TempDir, ReplaceFileAtomicallyWritesAndLeavesNoTemporary) {
    const fs::path file = dir_ / "a.par";
    ASSERT_FALSE(os::replaceFileAtomically(file, "one"));
    ASSERT_FALSE(os::replaceFileAtomically(file, "two\r\n"));
    EXPECT_EQ(readAll(file), "two\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TempDir, ReplaceFileAtomicallyFailsCleanlyInMissingFolder) {
    EXPECT_TRUE(os::replaceFileAtomically(dir_ / "missing" / "a.par", "x"));
}

TEST_F(TempDir, CaseInsensitiveLookupFindsExistingSpelling) {
    fs::create_directories(dir_ / "Logs");
    std::ofstream(dir_ / "Logs" / "errors.index") << "x";
    EXPECT_EQ(os::findCaseInsensitive(dir_ / "logs" / "ERRORS.index"), dir_ / "Logs" / "errors.index");
    EXPECT_EQ(os::findCaseInsensitive(dir_ / "logs" / "none"), dir_ / "logs" / "none");
}

TEST_F(TempDir, DrivePathsMapUnderTheDriveRoot) {
    ::setenv("KOA_DRIVE_ROOT", (dir_ / "drive_c").c_str(), 1);
    EXPECT_EQ(os::mapDrivePath("C:/Updates"), dir_ / "drive_c" / "Updates");
    EXPECT_EQ(os::mapDrivePath("c:\\Windows\\Fonts"), dir_ / "drive_c" / "Windows" / "Fonts");
    EXPECT_EQ(os::mapDrivePath("D:\\x"), dir_ / "drive_d" / "x");
    EXPECT_EQ(os::mapDrivePath("Logs\\a.txt"), fs::path("Logs/a.txt"));
    ::unsetenv("KOA_DRIVE_ROOT");
}

TEST_F(TempDir, SingleInstanceLockRefusesASecondHolder) {
    ::setenv("KOA_LOCK_DIR", dir_.c_str(), 1);
    os::SingleInstanceLock first("/opt/koa/KOAfw");
    os::SingleInstanceLock second("/opt/koa/KOAfw");
    EXPECT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    ::unsetenv("KOA_LOCK_DIR");
}

TEST(Endpoint, LoopbackOverrideKeepsTheLowOctets) {
    ::setenv("KOA_NET_LOOPBACK", "1", 1);
    ::setenv("KOA_NET_PORT_OFFSET", "10000", 1);
    const auto e = os::net::mapEndpoint("2.1.1.5", 502);
    EXPECT_EQ(e.host, "127.1.1.5");
    EXPECT_EQ(e.port, 10502);
    EXPECT_EQ(os::net::mapEndpoint("localhost", 80).host, "localhost");
    ::unsetenv("KOA_NET_LOOPBACK");
    ::unsetenv("KOA_NET_PORT_OFFSET");
    EXPECT_EQ(os::net::mapEndpoint("2.1.1.5", 502).host, "2.1.1.5");
}

TEST(TestClock, SleepAdvancesSimulatedTime) {
    os::TestClock clock;
    const auto start = clock.now();
    const auto wall = clock.wallNow();
    clock.sleepFor(std::chrono::minutes(5));
    EXPECT_EQ(clock.now() - start, std::chrono::minutes(5));
    EXPECT_EQ(clock.wallNow() - wall, std::chrono::minutes(5));
}

}  // namespace
