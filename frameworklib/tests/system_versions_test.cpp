#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frameworklib/system/versions.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

TEST(SystemVersions, ParseTable) {
    struct Case {
        const char* text;
        uint32_t version;
    };
    const Case cases[] = {
        {"1.2.3.4", 0x01020304},
        {"2.3", 0x02030000},
        {"7", 0x07000000},
        {"255.255.255.255", 0xFFFFFFFF},
        {"300.1", 0},
        {"1.256", 0},
        {"", 0},
        {"abc", 0},
        {"1.2.3.4.5", 0x01020304},
        {"1.2 beta", 0x01020000},
        {"1.", 0x01000000},
        {" 3.4", 0x03040000},
        {"-1.2", 0},
        {"99999999999.1", 0},
        {"0.0.0.0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVersion(c.text), c.version) << c.text;
    EXPECT_EQ(ParseVersion(nullptr), 0u);
}

TEST(SystemVersions, FormatAndParseRoundTrip) {
    struct Case {
        uint32_t version;
        const char* trimmed;
        const char* full;
    };
    const Case cases[] = {
        {PackVersion(1, 2, 0, 0), "1.2", "1.2.0.0"},
        {0, "0", "0.0.0.0"},
        {PackVersion(1, 0, 3, 0), "1.0.3", "1.0.3.0"},
        {PackVersion(10, 20, 30, 40), "10.20.30.40", "10.20.30.40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatVersion(c.version, true), c.trimmed);
        EXPECT_EQ(FormatVersion(c.version, false), c.full);
        EXPECT_EQ(ParseVersion(c.trimmed), c.version);
        EXPECT_EQ(ParseVersion(c.full), c.version);
    }
    EXPECT_EQ(PackVersion(0x101, 2, 3, 0x1FF), 0x010203FFu);  // each part keeps its low byte
    uint8_t a, b, c, d;
    SplitU32(0x0A0B0C0D, a, b, c, d);
    EXPECT_EQ((std::array<uint8_t, 4>{a, b, c, d}), (std::array<uint8_t, 4>{10, 11, 12, 13}));
}

TEST(SystemVersions, FindVersionAfterAKey) {
    const std::string data = std::string(
                                 "\x7F"
                                 "ELF\0\0binary",
                                 11) +
                             "installerversion 3.1.4\"rest";
    EXPECT_EQ(FindVersionInText(data, "InstallerVersion "), PackVersion(3, 1, 4, 0));
    EXPECT_EQ(FindVersionInText("v=2.5/x", "V="), PackVersion(2, 5, 0, 0));
    EXPECT_EQ(FindVersionInText("v=1.9", "v="), PackVersion(1, 9, 0, 0));  // ends at the end of the data
    EXPECT_EQ(FindVersionInText("v=\t1.9", "v="), 0u);                     // nothing before the tab
    EXPECT_EQ(FindVersionInText("no key here", "InstallerVersion "), 0u);

    const std::string path = ::testing::TempDir() + "koa-version-probe.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << data;
    }
    EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), PackVersion(3, 1, 4, 0));
    std::remove(path.c_str());
    EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), 0u);
    // A program file that opens but cannot be read has no version, and throws nothing.
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        koa_test::MakeUnreadable(path, how);
        EXPECT_EQ(FindVersionInFile(path, "InstallerVersion "), 0u);
        std::filesystem::remove_all(path);
    }
}

TEST(SystemVersions, ProgramFilesHaveNoVersionResource) {
    std::string version = "old";
    EXPECT_FALSE(GetFileVersion("/bin/sh", version));
    EXPECT_EQ(version, "");
}

}  // namespace
