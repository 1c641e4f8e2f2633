/*
 * Drives the C functions of the write filter library against a scripted filter, then checks
 * WriteFilterApp and the path helpers directly. The library keeps its instance between calls, so
 * the fixture shuts it down before and after each test and installs a fresh script. A test sets
 * the script's hooks to make steps fail, calls the API, and then compares three things: the
 * returned code, the filter calls the script recorded, and the texts the library sent to the
 * callback.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/tests/scripted_write_filter.h"
#include "corelib/writefilter/write_filter.h"
#include "corelib/writefilter/write_filter_app.h"
#include "corelib/writefilter/writefilterlib.h"

namespace wf = zr::writefilter;

namespace {

// One callback report. The tests see kind 0 with the version text and kind 1 with failures.
struct Message {
    std::string text;
    int kind;
    // Memberwise equality lets a test compare the whole list, so an extra, missing or reordered
    // report fails it too.
    bool operator==(const Message&) const = default;
};
// At namespace scope because the callback is a plain function with no context argument to carry
// the fixture.
std::vector<Message> messages;
void collect(const char* text, int kind) {
    messages.push_back({text, kind});
}

std::string lastText() {
    return messages.empty() ? std::string() : messages.back().text;
}

class WriteFilterApi : public ::testing::Test {
  protected:
    void SetUp() override {
        writefilter_shutdown();
        // Cleared after the shutdown, so that a text reported by that call does not count for the
        // new test.
        messages.clear();
        script_ = std::make_shared<WriteFilterScript>();
        usePlatform(false);
    }
    void TearDown() override {
        // The instance goes first, while the scripted platform it was made from is still
        // installed.
        writefilter_shutdown();
        wf::setFilterPlatform({});
    }
    // The library binds the scripted filter as its UWF (Windows 10) or FBWF choice.
    void usePlatform(bool windows10) { useScriptedWriteFilter(script_, windows10); }
    int init() { return writefilter_init(&settings_); }

    std::shared_ptr<WriteFilterScript> script_;
    WriteFilterSettings settings_{0, collect};
};

const char* const kNotInitialized = "bad api call (library not initialized)";

struct Call {
    const char* name;
    std::function<int()> run;
};
// Each entry supplies its own arguments, so that a test can run them all in one loop. The null
// commit is included because, without an instance, it must report the missing initialization and
// not the bad file name.
const std::vector<Call> kOperations = {
    {"enable", [] { return writefilter_enable(); }},
    {"disable", [] { return writefilter_disable(); }},
    {"query",
     [] {
         int c = 5, n = 5;
         return writefilter_query_state(&c, &n);
     }},
    {"commit", [] { return writefilter_commit_file("a.txt"); }},
    {"commit null", [] { return writefilter_commit_file(nullptr); }},
};

TEST_F(WriteFilterApi, OperationsWithoutAnInstanceFail) {
    EXPECT_EQ(writefilter_shutdown(), 0);
    // A failed init leaves no instance but keeps the settings, so the texts reach the callback.
    script_->onInit = [] { throw wf::WriteFilterException("absent", -2); };
    ASSERT_EQ(init(), -2);
    for (const Call& call : kOperations) {
        // Emptied per call, so that the comparison below proves exactly one report for each
        // operation.
        messages.clear();
        EXPECT_EQ(call.run(), -1) << call.name;
        EXPECT_EQ(messages, (std::vector<Message>{{kNotInitialized, 1}})) << call.name;
    }
    EXPECT_STREQ(writefilter_version(), "1.8.2");
}

TEST_F(WriteFilterApi, OperationsAfterInitReachTheFilter) {
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(messages, (std::vector<Message>{{"Windows 7 version detected", 0}}));
    messages.clear();
    for (const Call& call : kOperations) {
        // With an instance the null name is a failure of its own, checked further down.
        if (std::string(call.name) == "commit null") continue;
        EXPECT_EQ(call.run(), 0) << call.name;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(script_->calls,
              (std::vector<std::string>{"init", "enable", "disable", "query", "commit a.txt"}));

    EXPECT_EQ(writefilter_commit_file(nullptr), -1);
    EXPECT_EQ(lastText(), "invalid filename");

    // Both start at 7, a value the script does not answer, so 1 and 0 prove that each output was
    // written.
    int current = 7, next = 7;
    EXPECT_EQ(writefilter_query_state(&current, &next), 0);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(next, 0);

    EXPECT_EQ(writefilter_shutdown(), 0);
    // The deletion is the last thing the script records, so nothing touches the filter after it.
    EXPECT_EQ(script_->calls.back(), "deleted");
    EXPECT_EQ(writefilter_enable(), -1);
    EXPECT_EQ(lastText(), kNotInitialized);
}

TEST_F(WriteFilterApi, SecondInitFailsAndKeepsTheFirstInstance) {
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(lastText(), "bad api call (called init function more than once)");
    EXPECT_EQ(writefilter_enable(), 0);
    // A single recorded init shows that the second call was refused before it reached a filter.
    EXPECT_EQ(std::count(script_->calls.begin(), script_->calls.end(), "init"), 1);
}

TEST_F(WriteFilterApi, FailuresReportTheirTextAndCode) {
    ASSERT_EQ(init(), 0);
    struct Case {
        std::function<void()> thrower;
        int result;
        std::vector<Message> reported;
    };
    // The four ways a failure can arrive: a library exception with the default code -1, one with
    // its own code -2 that is passed through, a standard exception that becomes -1 with its text,
    // and a thrown int that becomes -1 with no report at all.
    const Case cases[] = {
        {[] { throw wf::WriteFilterException("could not enable write filter (error code = 0x5)"); },
         -1,
         {{"could not enable write filter (error code = 0x5)", 1}}},
        {[] { throw wf::WriteFilterException("gone", -2); }, -2, {{"gone", 1}}},
        {[] { throw std::runtime_error("standard failure"); }, -1, {{"standard failure", 1}}},
        {[] { throw 42; }, -1, {}},
    };
    for (const Case& c : cases) {
        script_->onCall = c.thrower;
        messages.clear();
        EXPECT_EQ(writefilter_enable(), c.result);
        EXPECT_EQ(messages, c.reported);
    }
    // A failed query leaves both outputs as they were.
    int current = 7, next = 9;
    // The thrower of the last case is still set, so the query fails through it.
    EXPECT_EQ(writefilter_query_state(&current, &next), -1);
    EXPECT_EQ(current, 7);
    EXPECT_EQ(next, 9);
}

TEST_F(WriteFilterApi, FailedInitLeavesNoInstanceAndMayBeRetried) {
    script_->onInit = [] { throw wf::WriteFilterException("cannot load library 'fbwflib.so'", -2); };
    EXPECT_EQ(init(), -2);
    EXPECT_EQ(messages, (std::vector<Message>{{"Windows 7 version detected", 0},
                                              {"cannot load library 'fbwflib.so'", 1}}));
    // The half-made instance is released and deleted within the failing init itself, which is what
    // makes the retry below possible.
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"init", "release", "deleted"}));
    EXPECT_EQ(writefilter_commit_file("a.txt"), -1);
    EXPECT_EQ(lastText(), kNotInitialized);

    script_->onInit = [] {};
    EXPECT_EQ(init(), 0);
}

TEST_F(WriteFilterApi, FailedInitReportsItsOwnFailureWhenTheReleaseFailsToo) {
    script_->onInit = [] { throw wf::WriteFilterException("cannot load library 'fbwflib.so'", -2); };
    // Both hooks throw here; code and last text must still come from the init, as that is the
    // cause the caller needs.
    script_->onRelease = [] { throw wf::WriteFilterException("release failed"); };
    EXPECT_EQ(init(), -2);
    EXPECT_EQ(lastText(), "cannot load library 'fbwflib.so'");
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"init", "release", "deleted"}));
    EXPECT_EQ(writefilter_commit_file("a.txt"), -1);
    EXPECT_EQ(lastText(), kNotInitialized);
}

TEST_F(WriteFilterApi, ShutdownDeletesTheInstanceAlsoWhenReleaseFails) {
    ASSERT_EQ(init(), 0);
    script_->onRelease = [] { throw wf::WriteFilterException("release failed"); };
    EXPECT_EQ(writefilter_shutdown(), -1);
    EXPECT_EQ(lastText(), "release failed");
    EXPECT_EQ(script_->calls.back(), "deleted");
    // Zero here proves that the failed release left no instance behind, since there is nothing
    // more to release.
    EXPECT_EQ(writefilter_shutdown(), 0);
}

TEST_F(WriteFilterApi, Windows10ChoosesTheUwfFilter) {
    usePlatform(true);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(messages.front(), (Message{"Windows 10 version detected", 0}));
}

TEST_F(WriteFilterApi, NullSettingsWorkAndReportNothing) {
    settings_.flags = WRITEFILTER_COMMIT_THROUGH_MANAGER;
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(script_->initFlags, WRITEFILTER_COMMIT_THROUGH_MANAGER);
    ASSERT_EQ(writefilter_shutdown(), 0);
    messages.clear();
    // Null settings replace the earlier ones completely: the flags drop to 0 and the callback is
    // gone, so the later failure yields its code but no message.
    EXPECT_EQ(writefilter_init(nullptr), 0);
    EXPECT_EQ(script_->initFlags, 0u);
    script_->onCall = [] { throw wf::WriteFilterException("dropped"); };
    EXPECT_EQ(writefilter_disable(), -1);
    EXPECT_TRUE(messages.empty());
}

// Linux is no Windows: no Windows version is reported, only the missing filter library.
TEST_F(WriteFilterApi, ThisMachineHasNoWriteFilter) {
    // Replaces the scripted platform set up by the fixture, so that init meets the real machine.
    wf::setFilterPlatform({});
    EXPECT_EQ(init(), -2);
    EXPECT_EQ(messages, (std::vector<Message>{{"cannot load library 'fbwflib.so'", 1}}));
    EXPECT_EQ(writefilter_commit_file("a.txt"), -1);
    EXPECT_EQ(lastText(), kNotInitialized);
}

TEST(WriteFilterApp, OperationsWithoutAFilterFail) {
    // No init is called on the object, so it has no implementation to forward to.
    wf::WriteFilterApp app(wf::systemPlatform());
    try {
        app.enable();
        FAIL();
    } catch (const wf::WriteFilterException& e) {
        EXPECT_STREQ(e.what(), "bad api call (no implementation instance)");
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_THROW(app.cleanup(), wf::WriteFilterException);
}

TEST(WriteFilterPaths, NormalisedAndSplitAtTheRoot) {
    struct Case {
        const char* path;
        const wchar_t* normalized;
        const wchar_t* volume;
        const wchar_t* rest;
    };
    const Case cases[] = {
        {"data/users.dat", L"C:\\App\\data\\users.dat", L"C:", L"\\App\\data\\users.dat"},
        {"data\\users.dat", L"C:\\App\\data\\users.dat", L"C:", L"\\App\\data\\users.dat"},
        {"./a/../b.par", L"C:\\App\\b.par", L"C:", L"\\App\\b.par"},
        {"../../../x", L"C:\\x", L"C:", L"\\x"},
        {"D:/Logs/a.log", L"D:\\Logs\\a.log", L"D:", L"\\Logs\\a.log"},
        {"//server/share/dir/f", L"\\\\server\\share\\dir\\f", L"\\\\server\\share", L"\\dir\\f"},
    };
    for (const Case& c : cases) {
        const std::wstring n = wf::normalizePath(c.path, L"C:\\App");
        EXPECT_EQ(n, c.normalized) << c.path;
        const wf::SplitPath s = wf::splitAtRoot(n);
        EXPECT_EQ(s.volume, c.volume) << c.path;
        EXPECT_EQ(s.rest, c.rest) << c.path;
    }
}

TEST(WriteFilterPaths, PathsWithoutARootOrValidTextFail) {
    // A leading backslash without a drive, a server without a share, and a drive without a
    // following backslash.
    for (const wchar_t* p : {L"\\rooted\\only", L"\\\\server", L"C:"}) {
        try {
            wf::splitAtRoot(p);
            ADD_FAILURE() << "no failure";
        } catch (const wf::WriteFilterException& e) {
            EXPECT_EQ(e.what(), "PathSkipRoot failed on path '" + wf::toUtf8(p) + "'");
        }
    }
    try {
        // The byte 0xC3 opens a two-byte UTF-8 sequence, but "(" is 0x28 and no continuation byte,
        // so the name is not valid text.
        wf::normalizePath("bad\xC3(", L"C:\\App");
        ADD_FAILURE() << "no failure";
    } catch (const wf::WriteFilterException& e) {
        EXPECT_STREQ(e.what(), "invalid filename");
    }
}

}  // namespace
