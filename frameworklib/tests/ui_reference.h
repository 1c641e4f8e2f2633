#pragma once
// Comparison of a drawn picture with a reviewed reference picture in data/ui: every colour channel of
// every pixel within 2 (the pictures are opaque). After a deliberate change of the drawing,
// KOA_UPDATE_REFERENCES=1 writes new references, to be reviewed before commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "oslayer/ui/surface.h"

inline void ExpectLooksLike(const os::Surface& actual, const std::string& name) {
    const auto file =
        std::filesystem::path(koa_test::SourcePath("frameworklib/tests/data/ui")) / (name + ".png");
    const char* update = std::getenv("KOA_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(os::savePng(actual, file, false));
        return;
    }
    const auto expected = os::loadImage(file);
    ASSERT_TRUE(expected) << "no reference " << file;
    ASSERT_EQ(expected->width(), actual.width());
    ASSERT_EQ(expected->height(), actual.height());
    int differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const uint32_t a = actual.pixel(x, y), e = expected->pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF)) > 2) {
                    ++differing;
                    break;
                }
        }
    if (differing)
        os::savePng(actual, std::filesystem::path(koa_test::BuildPath()) / (name + ".actual.png"), false);
    EXPECT_EQ(differing, 0) << name << ": pixels differ; the picture drawn is in the build folder";
}
