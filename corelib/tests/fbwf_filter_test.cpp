/*
 * Checks the write filter against a fake library that is loaded for real, so binding, calling and
 * unloading take the same path as with the genuine one. The fixture holds its own handle to the
 * fake: a test sets results or states through it, drives the filter, then reads back what the
 * library was given. Commits can also go through a manager program, which the fixture replaces
 * with a function that records its arguments. A filter has to be initialised before use and can be
 * bound again after a release. Failures are compared by their full message, and for binding also
 * by their code.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <vector>

#include "corelib/tests/writefilter_failure.h"
#include "corelib/writefilter/fbwf_filter.h"
#include "oslayer/tests/test_paths.h"

namespace wf = zr::writefilter;
namespace fbwf = zr::writefilter::fbwf;

namespace {

// The fake library as the test sees it: the same loaded copy the filter binds, reached by its controls.
class FakeLibrary {
  public:
    // Opening a library that is already loaded gives the same copy with a raised reference count,
    // so this handle and the filter's share one set of static variables. Those outlive a single
    // test if the library stays loaded, hence the reset.
    FakeLibrary() : handle_(::dlopen(koa_test::Built("fake_fbwflib").c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_) control<void (*)()>("fake_fbwf_reset")();
    }
    // Drops only this reference; the library stays loaded while a filter still holds its own.
    ~FakeLibrary() {
        if (handle_) ::dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    void setResult(uint32_t r) { control<void (*)(uint32_t)>("fake_fbwf_set_result")(r); }
    void setState(uint32_t c, uint32_t n) {
        control<void (*)(uint32_t, uint32_t)>("fake_fbwf_set_state")(c, n);
    }
    int commits() { return control<int (*)()>("fake_fbwf_commits")(); }
    int enables() { return control<int (*)()>("fake_fbwf_enables")(); }
    int disables() { return control<int (*)()>("fake_fbwf_disables")(); }
    std::u16string lastVolume() { return text("fake_fbwf_last_volume"); }
    std::u16string lastPath() { return text("fake_fbwf_last_path"); }

  private:
    // The caller names the signature, and it must match the C control exactly, because dlsym
    // returns an untyped address.
    template <typename Fn>
    Fn control(const char* name) {
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
    }
    std::u16string text(const char* name) {
        // The string constructor copies up to the zero unit, so the result stays valid when a
        // later commit overwrites the fake's text.
        const auto* p = reinterpret_cast<const char16_t*>(control<const uint16_t* (*)()>(name)());
        return std::u16string(p);
    }
    void* handle_;
};

class FbwfFilter : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the controls are not looked up
    // through a null handle.
    void SetUp() override { ASSERT_TRUE(fake_.loaded()) << ::dlerror(); }

    // The returned filter is not yet bound; the tests call init themselves. Its manager function
    // captures the fixture, so the filter must not outlive it. The fixed folder makes the expected
    // absolute paths independent of where the tests run.
    fbwf::FBWFFilter make() {
        fbwf::FbwfOptions options;
        options.library = koa_test::Built("fake_fbwflib");
        options.currentFolder = [] { return std::wstring(L"C:\\App"); };
        options.runManager = [this](const std::vector<std::string>& argv) {
            managerRuns_.push_back(argv);
            // Read at the time of the call, so a test can change managerResult_ after the filter
            // is made.
            return managerResult_;
        };
        return fbwf::FBWFFilter(options);
    }

    FakeLibrary fake_;
    std::vector<std::vector<std::string>> managerRuns_;
    fbwf::ProgramRun managerResult_{true, 0};
    WriteFilterSettings settings_{0, nullptr};
};

TEST_F(FbwfFilter, StateAndSwitchesGoToTheLibrary) {
    fbwf::FBWFFilter filter = make();
    filter.init(settings_);
    fake_.setState(1, 0);
    EXPECT_TRUE(filter.queryState().current);
    EXPECT_FALSE(filter.queryState().next);
    // Any non-zero state has to count as on, not just 1: the 7 must come out as true.
    fake_.setState(0, 7);
    EXPECT_FALSE(filter.queryState().current);
    EXPECT_TRUE(filter.queryState().next);
    filter.enable();
    filter.disable();
    EXPECT_EQ(fake_.enables(), 1);
    EXPECT_EQ(fake_.disables(), 1);
    filter.release();
}

TEST_F(FbwfFilter, NonZeroResultsAreFailures) {
    fbwf::FBWFFilter filter = make();
    filter.init(settings_);
    fake_.setResult(0x80070005u);
    EXPECT_EQ(writeFilterFailureOf([&] { filter.queryState(); }),
              "could not query write filter state (error code = 0x80070005)");
    EXPECT_EQ(writeFilterFailureOf([&] { filter.enable(); }),
              "could not enable write filter (error code = 0x80070005)");
    EXPECT_EQ(writeFilterFailureOf([&] { filter.disable(); }),
              "could not disable write filter (error code = 0x80070005)");
    // The code is printed in hexadecimal without leading zeros, so 0x20 stays two digits.
    fake_.setResult(0x20);
    EXPECT_EQ(writeFilterFailureOf([&] { filter.commitFile("data/users.dat"); }),
              "cannot commit file 'data/users.dat' (error code = 0x20)");
    filter.release();
}

TEST_F(FbwfFilter, CommitCallsTheLibraryWithVolumeAndAbsolutePath) {
    fbwf::FBWFFilter filter = make();
    filter.init(settings_);
    filter.commitFile("data/users.dat");
    EXPECT_EQ(fake_.commits(), 1);
    EXPECT_EQ(fake_.lastVolume(), u"C:");
    EXPECT_EQ(fake_.lastPath(), u"\\App\\data\\users.dat");
    EXPECT_TRUE(managerRuns_.empty());
    filter.release();
}

TEST_F(FbwfFilter, CommitThroughTheManagerCountsOnlyAZeroExit) {
    settings_.flags = WRITEFILTER_COMMIT_THROUGH_MANAGER;
    fbwf::FBWFFilter filter = make();
    filter.init(settings_);
    filter.commitFile("data/users.dat");
    ASSERT_EQ(managerRuns_.size(), 1u);
    EXPECT_EQ(managerRuns_[0],
              (std::vector<std::string>{"fbwfMgr", "/commit", "C:", "\\App\\data\\users.dat"}));
    // With the flag set, the manager replaces the library's commit procedure and is not run in
    // addition to it.
    EXPECT_EQ(fake_.commits(), 0);

    // The program ran but exited with 1, and that exit code becomes the error code of the failure.
    managerResult_ = {true, 1};
    EXPECT_EQ(writeFilterFailureOf([&] { filter.commitFile("data/users.dat"); }),
              "cannot commit file 'data/users.dat' (error code = 0x1)");
    // The program could not be started, so the code is an errno value instead of an exit code;
    // ENOENT is 2.
    managerResult_ = {false, ENOENT};
    EXPECT_EQ(writeFilterFailureOf([&] { filter.commitFile("data/users.dat"); }),
              "cannot commit file 'data/users.dat' (error code = 0x2)");
    filter.release();
}

TEST_F(FbwfFilter, TooLongPathIsRefusedNotCut) {
    fbwf::FBWFFilter filter = make();
    filter.init(settings_);
    // "C:\App\" is 7 characters: 252 more make 259, the most a commit path may hold.
    const std::string fits(252, 'f');
    filter.commitFile(fits.c_str());
    EXPECT_EQ(fake_.commits(), 1);
    // 7 + 253 = 260 characters, one over the limit. The commit count must stay at 1 below: the
    // path is refused before the library sees it.
    const std::string tooLong = fits + "g";
    EXPECT_EQ(writeFilterFailureOf([&] { filter.commitFile(tooLong.c_str()); }),
              "cannot commit file '" + tooLong + "' (path too long)");
    EXPECT_EQ(fake_.commits(), 1);
    filter.release();
}

TEST_F(FbwfFilter, BindingFailures) {
    int32_t code = 0;
    fbwf::FbwfOptions options;
    options.library = "/nonexistent/fbwflib.so";
    // The code tells the two binding failures apart: -2 when the library does not load, -1 when a
    // procedure is absent from it.
    EXPECT_EQ(writeFilterFailureOf([&] { fbwf::FBWFFilter(options).init(settings_); }, &code),
              "cannot load library '/nonexistent/fbwflib.so'");
    EXPECT_EQ(code, -2);

    // A library without a procedure that is never called still fails, and is unloaded again.
    options.library = koa_test::Built("fake_fbwflib_norestore");
    EXPECT_EQ(writeFilterFailureOf([&] { fbwf::FBWFFilter(options).init(settings_); }, &code),
              std::string("cannot find procedure 'FbwfRestoreFile' in library '") +
                  koa_test::Built("fake_fbwflib_norestore") + "'");
    EXPECT_EQ(code, -1);
    // RTLD_NOLOAD yields a handle only for a library that is already in memory, so null proves
    // that the failed init closed what it had opened.
    EXPECT_EQ(::dlopen(koa_test::Built("fake_fbwflib_norestore").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(FbwfFilter, LifecycleMisuse) {
    fbwf::FBWFFilter filter = make();
    EXPECT_EQ(writeFilterFailureOf([&] { filter.enable(); }), "bad api call (filter not initialized)");
    filter.init(settings_);
    EXPECT_EQ(writeFilterFailureOf([&] { filter.init(settings_); }),
              "bad api call (filter already initialized)");
    filter.release();
    // A second release is harmless and leaves the filter in the same uninitialised state.
    filter.release();
    EXPECT_EQ(writeFilterFailureOf([&] { filter.commitFile("a"); }), "bad api call (filter not initialized)");
    filter.init(settings_);  // bound again after release
    filter.enable();
    filter.release();
}

// Default options name "fbwflib.so" without a folder, so the loader searches its usual places. The
// test holds only on a machine that has no such library there.
TEST_F(FbwfFilter, SystemLibraryIsAbsentHere) {
    int32_t code = 0;
    EXPECT_EQ(writeFilterFailureOf([&] { fbwf::FBWFFilter().init(settings_); }, &code),
              "cannot load library 'fbwflib.so'");
    EXPECT_EQ(code, -2);
}

// The result separates a program that ran, whose code is its exit code, from one that could not be
// started, whose code is the errno value.
TEST(FbwfManagerProgram, RunsAndReportsTheExitCode) {
    EXPECT_TRUE(fbwf::runManagerProgram({"true"}).ran);
    EXPECT_EQ(fbwf::runManagerProgram({"sh", "-c", "exit 4"}).code, 4);
    const fbwf::ProgramRun missing = fbwf::runManagerProgram({"koa-no-such-manager"});
    EXPECT_FALSE(missing.ran);
    EXPECT_EQ(missing.code, ENOENT);
}

}  // namespace
