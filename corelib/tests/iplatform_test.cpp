/*
 * Exercises PlatformLinux and the helpers around it, mostly against the real system: processes,
 * libraries, files, paths and MIME lookups. Most platform tests build their own PlatformLinux on
 * the stack, and the CPU usage tests also hand it a clock, so that its time moves only as the test
 * decides while the CPU work is real. Test files mostly live in a TempDir, which removes them when
 * the test ends. Wide strings from the platform pass through narrow() before std::filesystem sees
 * them.
 */
#include "corelib/system/iplatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/conversion.hpp>

#include "corelib/exception.h"
#include "corelib/system/mime_types.h"
#include "corelib/system/platform_manager.h"
#include "corelib/text.h"
#include "oslayer/time/clock.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using zr::system::PlatformLinux;

std::string narrow(const std::wstring& text) {
    return zr::text::wide_to_utf8(text.c_str());
}

// A fresh folder for one test; the destructor deletes it with everything in it, so files made
// inside need no cleanup of their own.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X in place with the name it chose, so it needs a writable
        // buffer that still ends in them.
        std::string pattern = (fs::temp_directory_path() / "iplatform-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(Platform, CpuUsageIsMeasuredFromTheLastSample) {
    os::TestClock clock(false);
    PlatformLinux platform(nullptr, clock);
    EXPECT_FALSE(platform.processCpuUsage());  // no time has passed since construction
    // Burn some CPU, then let almost no time pass: the usage is capped at 100.
    volatile double sink = 0;
    // The volatile sink keeps the compiler from dropping a loop whose result is not used.
    for (int i = 0; i < 2'000'000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    // One nanosecond makes the interval non-zero yet tiny: even 1 ms of CPU time is a million
    // times as long, so the cap is reached however fast the machine is.
    clock.advance(1ns);
    EXPECT_EQ(platform.processCpuUsage(), 100);
    EXPECT_EQ(platform.processCpuUsage(), 100);  // same instant: the earlier answer
    // Against an hour on the clock, the few instructions run since the last sample round down to 0
    // %.
    clock.advance(1h);
    const auto idle = platform.processCpuUsage();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, 0);
}

TEST(Platform, ConcurrentCpuUsageCallersSeeAnIdleProcess) {
    // An hour passes at every reading, so any real CPU time is close to 0 % of it. The reading yields
    // first, which lets other callers take their samples meanwhile.
    class HourPerReading final : public os::Clock {
      public:
        Steady::time_point now() const override {
            std::this_thread::yield();
            // fetch_add returns the old value, so the readings are hour 1, 2, 3 and so on. No two
            // threads get the same instant, so no interval between two different readings is zero.
            return Steady::time_point(std::chrono::hours(hours_.fetch_add(1) + 1));
        }
        Wall::time_point wallNow() const override { return Wall::now(); }
        void sleepUntil(Steady::time_point) override {}

      private:
        // Mutable because now() is const in the interface, atomic because four threads read the
        // clock at once.
        mutable std::atomic<int64_t> hours_{0};
    } clock;
    PlatformLinux platform(nullptr, clock);
    std::atomic<int> busyAnswers{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const auto usage = platform.processCpuUsage();
                // An empty answer is accepted. Only a non-zero percentage counts, which would
                // appear if a caller's clock reading were paired with another caller's CPU sample
                // so that the interval came out far too short.
                if (usage && *usage != 0) ++busyAnswers;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(busyAnswers, 0);
}

TEST(Platform, CallbacksMeetACompletePlatform) {
    // Static so that the lambdas can reach them without a capture; they are reset by hand because
    // statics keep their values when the test is repeated in one process.
    static int initCalls, releaseCalls;
    static int32_t processors;
    initCalls = releaseCalls = processors = 0;
    zr::system::platform_events_t events;
    events.init_callback = [](zr::system::IPlatform* p, const zr::system::platform_events_t*) {
        ++initCalls;
        processors = p->processorCount();
        return true;
    };
    // Adds 1 only if the platform can still report its processors, so a count of 1 shows both that
    // the callback ran once and that it ran before the platform was torn down.
    events.release_callback = [](zr::system::IPlatform* p) { releaseCalls += p->processorCount() > 0; };
    { PlatformLinux platform(&events); }
    EXPECT_EQ(initCalls, 1);
    EXPECT_EQ(releaseCalls, 1);
    EXPECT_GE(processors, 1);

    // A false result makes the constructor throw. The destructor of an object that was never
    // completed does not run, so release_callback must stay silent.
    events.init_callback = [](zr::system::IPlatform*, const zr::system::platform_events_t*) { return false; };
    releaseCalls = 0;
    try {
        PlatformLinux platform(&events);
        // Unlike FAIL, ADD_FAILURE does not leave the test, so the check of releaseCalls below
        // still runs.
        ADD_FAILURE() << "no exception";
    } catch (const zr::Exception& e) {
        EXPECT_STREQ(e.what(), "internal error (init_callback failed)");
    }
    EXPECT_EQ(releaseCalls, 0);
}

TEST(Platform, FoldersAndTemporaryFiles) {
    PlatformLinux platform;
    const std::wstring exe = platform.executableFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), L'/');
    // Relies on the test program being built under the name corelib_tests.
    EXPECT_TRUE(fs::exists(narrow(platform.pathInExecutableFolder(L"corelib_tests"))));
    const std::wstring temp = platform.tempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'/');

    const std::wstring inTemp = platform.tempFileName(L"");
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    ASSERT_EQ(inTemp.rfind(temp, 0), 0u);
    // The call creates the file, empty, and does not just invent a name; the caller has to remove
    // it.
    EXPECT_TRUE(fs::is_regular_file(narrow(inTemp)));
    EXPECT_EQ(fs::file_size(narrow(inTemp)), 0u);
    fs::remove(narrow(inTemp));

    TempDir dir;
    const std::wstring inDir = platform.tempFileName(zr::text::utf8_to_wide(dir.path().c_str()));
    EXPECT_EQ(fs::path(narrow(inDir)).parent_path(), dir.path());
    // The first file still exists, so a second call for the same folder has to pick another name.
    EXPECT_NE(inDir, platform.tempFileName(zr::text::utf8_to_wide(dir.path().c_str())));
    // Failure is reported by an empty name, not by an exception.
    EXPECT_TRUE(platform.tempFileName(L"/no/such/folder").empty());
}

TEST(Platform, ProcessesAndThreads) {
    PlatformLinux platform;
    EXPECT_TRUE(platform.isProcessAlive(platform.currentProcessId()));
    EXPECT_FALSE(platform.isProcessAlive(0));            // would address our process group
    EXPECT_FALSE(platform.isProcessAlive(0xFFFFFFFFu));  // would be -1: every process
    EXPECT_TRUE(platform.processMemory().value_or(0) > 0);
    const uint32_t self = platform.currentThreadId();
    EXPECT_TRUE(platform.threadIdsEqual(self, zr::system::current_thread_id()));
    EXPECT_TRUE(platform.setThreadPriority(self, 7));  // unknown level: normal
    // Still positive as a signed 32-bit number, but far above the thread ids that Linux hands out,
    // so no such thread exists.
    EXPECT_FALSE(platform.setThreadPriority(0x7FFFFFF0u, zr::system::kPriorityNormal));
}

TEST(Platform, DynamicLibraries) {
    PlatformLinux platform;
    EXPECT_EQ(platform.loadLibrary("no-such-library.so"), nullptr);
    void* libm = platform.loadLibrary("libm.so.6");  // not in the working folder: system search
    ASSERT_NE(libm, nullptr);
    // The cast must state the real signature of cos, because nothing checks it.
    auto* cosine = reinterpret_cast<double (*)(double)>(platform.procedureAddress(libm, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(platform.procedureAddress(libm, "no_such_procedure"), nullptr);
    // Non-zero means success here, the reverse of dlclose, where 0 does.
    EXPECT_NE(platform.freeLibrary(libm), 0);
    EXPECT_EQ(platform.freeLibrary(nullptr), 0);
}

TEST(Platform, ShellOpenRunsAProgramWithQuotedParameters) {
    PlatformLinux platform;
    TempDir dir;
    const fs::path script = dir.path() / "make-marker";
    // The temporary stream closes at the end of the statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\necho \"$2\" > \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path marker = dir.path() / "marker file";
    // The marker's name contains a space, so the quotes have to keep it together: $1 is the whole
    // path and $2 is "two". The marker is read right afterwards, so the call must not return
    // before the script has ended.
    ASSERT_TRUE(platform.shellOpen(script.string(), "\"" + marker.string() + "\" two", false, true));
    std::ifstream in(marker);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "two");
}

TEST(Platform, FileOperations) {
    PlatformLinux platform;
    TempDir dir;
    const std::string path = (dir.path() / "d\u00E4ta.bin").string();
    FILE* file = platform.openFile(path, "w+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform.writeFile(file, "abcdef", 6), 6u);
    EXPECT_TRUE(platform.flushFile(file));
    // The origin codes follow stdio on Linux: 0 counts from the start and 2 from the end. Of the
    // six bytes, seeking to 2 leaves "cdef", so asking for 8 yields 4 and reaches the end; -1 from
    // the end is then position 5. An origin of 3 is refused.
    EXPECT_TRUE(platform.seekFile(file, 2, 0));
    EXPECT_EQ(platform.tellFile(file), 2);
    // Zeroed and larger than the four bytes read, so the text is terminated for the string
    // comparison.
    char buffer[8] = {};
    EXPECT_EQ(platform.readFile(file, buffer, 8), 4u);
    EXPECT_STREQ(buffer, "cdef");
    EXPECT_TRUE(platform.isEndOfFile(file));
    EXPECT_TRUE(platform.seekFile(file, -1, 2));
    EXPECT_EQ(platform.tellFile(file), 5);
    EXPECT_FALSE(platform.seekFile(file, 0, 3));

    // Each output pointer may be null, even all three; the call still reports success for an open
    // file.
    EXPECT_TRUE(platform.fileTimes(file, nullptr, nullptr, nullptr));
    zr::system::DateTime created, modified, accessed;
    EXPECT_TRUE(platform.fileTimes(file, &created, &modified, &accessed));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The time comes back in UTC and in whole seconds, as from_time_t builds it from st_mtime.
    EXPECT_EQ(modified, boost::posix_time::from_time_t(st.st_mtime));
    EXPECT_FALSE(created.is_not_a_date_time());
    EXPECT_TRUE(platform.closeFile(file));
    EXPECT_FALSE(platform.fileTimes(nullptr, &created, nullptr, nullptr));

    // The wide form opens the same file (the name is not representable in Windows-1252 alone).
    FILE* again = platform.openFile(zr::text::utf8_to_wide(path.c_str()), L"rb");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(platform.closeFile(again));
    EXPECT_EQ(platform.openFile(path + ".missing", "rb"), nullptr);
}

TEST(Platform, NativePaths) {
    // With trailing set, the result ends in exactly one slash: "a/b" gains one and "a\b\" keeps
    // its own. An empty path stays empty, since a lone slash would name the root folder.
    struct Case {
        std::wstring path;
        bool trailing;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"", true, L""},
        {L"C:\\Updates\\new", false, L"C:/Updates/new"},
        {L"a/b", true, L"a/b/"},
        {L"a\\b\\", true, L"a/b/"},
    };
    for (const auto& c : cases) EXPECT_EQ(zr::system::to_native_path(c.path, c.trailing), c.expected);
    // Joining adds a slash only where the left part lacks one, and none when either part is empty.
    // Backslashes in the right part are converted too.
    EXPECT_EQ(zr::system::join_native_path(L"/opt/koa/", L"Logs\\x.txt"), L"/opt/koa/Logs/x.txt");
    EXPECT_EQ(zr::system::join_native_path(L"/opt/koa", L"Logs"), L"/opt/koa/Logs");
    EXPECT_EQ(zr::system::join_native_path(L"/opt/koa", L""), L"/opt/koa");
    EXPECT_EQ(zr::system::join_native_path(L"", L"x"), L"x");
    EXPECT_FALSE(zr::system::IsWindows10());
    EXPECT_FALSE(zr::system::IsWindows7());
}

TEST(Platform, WorkingDirectoryGuardRestoresTheFolder) {
    const fs::path before = fs::current_path();
    TempDir dir;
    {
        // The guard has to exist before the folder changes, since it restores the one it found.
        // The inner block ends first, so the process has left the temporary folder by the time
        // TempDir deletes it.
        zr::system::WorkingDirectoryGuard guard;
        fs::current_path(dir.path());
    }
    EXPECT_EQ(fs::current_path(), before);
}

TEST(MimeDatabase, ParsesBothFileFormats) {
    zr::system::MimeDatabase db;
    // Fields are weight, type, pattern and optional flags. Only patterns of the form "*.ext" give
    // an extension: the bare name "core", the bracket pattern and the line without colons are
    // skipped. A carriage return before the line end is tolerated.
    db.addGlobs2(
        "# comment\n"
        "80:text/html:*.html\r\n"
        "80:text/html:*.htm\n"
        "50:text/x-c++src:*.C:cs\n"
        "50:application/x-core:core:cs\n"
        "50:image/x-bad:*.[ab]\n"
        "broken line\n");
    db.addMimeTypes(
        "# type  extensions\n"
        "text/html html shtml\n"
        "image/jpeg\t\tjpeg jpg\n"
        "text/empty\n");
    struct Case {
        const char* extension;
        const char* type;
    };
    // Lookups ignore case, even for the pattern marked cs, so ".c" finds "*.C". The leading dot is
    // required: "html" finds nothing.
    const Case cases[] = {{".html", "text/html"}, {".HTM", "text/html"},   {".shtml", "text/html"},
                          {".jpg", "image/jpeg"}, {".c", "text/x-c++src"}, {"html", nullptr},
                          {".core", nullptr},     {".[ab]", nullptr},      {".none", nullptr}};
    for (const auto& c : cases) {
        const auto type = db.typeOfExtension(c.extension);
        EXPECT_EQ(type.value_or("-"), c.type ? c.type : "-") << c.extension;
    }
    // A type with several extensions answers with the first one added: ".html" came before ".htm"
    // and ".shtml".
    EXPECT_EQ(db.extensionOfType("text/html").value_or("-"), ".html");
    EXPECT_EQ(db.extensionOfType("IMAGE/JPEG").value_or("-"), ".jpeg");
    EXPECT_FALSE(db.extensionOfType("text/empty"));
}

TEST(Platform, MimeTypesFromTheSystemDatabase) {
    PlatformLinux platform;
    // The preset text shows that a failed lookup leaves the output untouched.
    std::string out = "unchanged";
    EXPECT_FALSE(platform.mimeTypeFromExtension(".no-such-extension", out));
    EXPECT_FALSE(platform.extensionFromMimeType("application/x-no-such-type", out));
    EXPECT_EQ(out, "unchanged");
    ASSERT_TRUE(platform.mimeTypeFromExtension(".html", out));
    EXPECT_EQ(out, "text/html");
    ASSERT_TRUE(platform.extensionFromMimeType("image/png", out));
    EXPECT_EQ(out, ".png");
}

}  // namespace
