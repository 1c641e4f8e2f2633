/*
 * Checks what core_initialize creates for given flags and what core_finalize removes or delivers.
 * The singletons are global to the process, so each test that initializes must also finalize, or
 * the next would start with objects left over.
 */
#include "corelib/core_init.h"

#include <gtest/gtest.h>

#include "corelib/log/log_manager.h"
#include "corelib/system/platform_manager.h"

namespace {

using Platform = zr::Singleton<zr::system::PlatformManager>;
using Log = zr::Singleton<zr::log::LogManager>;

TEST(CoreInit, FlagsDecideWhatExists) {
    struct Case {
        int32_t flags;
        bool logManager;
    };
    // The value 2 asks for the log manager: 3 contains it, while 1 and 0x100 do not. The platform
    // is expected in every case.
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {0x100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Platform::instance(), nullptr);
        ASSERT_TRUE(zr::core_initialize(c.flags));
        EXPECT_EQ(zr::core_flags(), c.flags);
        ASSERT_TRUE(Platform::hasInstance());
        EXPECT_GE(Platform::instance()->processorCount(), 1);
        EXPECT_EQ(Log::hasInstance(), c.logManager);
        zr::core_finalize();
        EXPECT_FALSE(Platform::hasInstance());
        EXPECT_FALSE(Log::hasInstance());
        EXPECT_EQ(zr::core_flags(), c.flags);  // never reset
    }
}

TEST(CoreInit, FinalizeIsHarmlessWithoutInitialize) {
    zr::core_finalize();
    zr::core_finalize();
    EXPECT_FALSE(Platform::hasInstance());
}

TEST(CoreInit, QueuedRecordsReachTheSinksAtFinalize) {
    ASSERT_TRUE(zr::core_initialize(zr::kCoreLogManager));
    int delivered = 0;
    Log::instance()->sinks().connect([&](const zr::log::MessagePtr&) { ++delivered; });
    for (int i = 0; i < 10; ++i) Log::instance()->post("core", "text", 2, "", i, "");
    // The count is read only after finalizing, since posted records may still be queued before
    // that.
    zr::core_finalize();
    EXPECT_EQ(delivered, 10);
}

}  // namespace
