/*
 * Pins the version text and the format of debug lines on standard error.
 */
#include "corelib/core_version.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CoreVersionTest, Text) {
    EXPECT_STREQ(zr::core_version(), "1.1.6.1");
}

TEST(DebugOutputTest, LineFormat) {
    struct Case {
        const char* file;
        std::size_t line;
        const char* expected;
    };
    // The location prefix needs both a file and a line other than 0; if either is missing, just
    // the message remains.
    const Case cases[] = {
        {"src/log.cpp", 12, "src/log.cpp(12): hello\n"},
        {nullptr, 12, "hello\n"},
        {"src/log.cpp", 0, "hello\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        zr::debug_output("hello", c.file, c.line);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

}  // namespace
