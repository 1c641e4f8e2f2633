/*
 * Checks the exact text that a ZRFlog writes to its file, using a test clock, a fixed time zone
 * and a folder named after process and test.
 */
#include "frameworklib/log/zrf_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected stamp, 22:13:20, is UTC; in the machine's own zone the comparison would
        // depend on where it runs.
        setenv("TZ", "UTC0", 1);
        tzset();
        folder_ =
            fs::temp_directory_path() / ("zrf_log_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    ZRFlog::Options Options(bool writer = false) {
        ZRFlog::Options o;
        o.folder = folder_;
        // The log gets a pointer to a fixture member, so it must not outlive the fixture; a local
        // in the test body ends in time.
        o.clock = &clock_;
        o.startWriter = writer;
        return o;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder_;
    os::TestClock clock_;
};

TEST_F(LogTest, WritesStartLineInFormat) {
    ZRFlog log(Options());
    log.OpenFile(false);
    const int src = RegisterLogSource(&log, "Parms");
    LogPrintf(&log, src, "value %d", 5);
    log.Flush();
    EXPECT_EQ(Read(log.CurrentFileName()),
              "14/11/23 22:13:20.000 ZRF: Starting log\r\n14/11/23 22:13:20.000 Parms: value 5\r\n");
}

}  // namespace
