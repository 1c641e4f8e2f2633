/*
 * Starts a separate helper program that crashes in a chosen way and checks what it leaves behind:
 * the exit code, the log lines and the text on standard error. RunHelper runs one mode in the
 * fixture's folder and gathers these into a Crash, ExpectReport checks what a complete report must
 * hold, and the tests add what is special to their mode. Several runs in one test share the
 * folder, so the logs of one run must go before the next is judged. The table test at the end
 * starts no helper: it feeds hand-made signal data to the classification in this process.
 */
#include "frameworklib/app/fatal_error.h"

#include <gtest/gtest.h>

#include <regex>

#include "frameworklib/tests/work_folder_fixture.h"
#include "oslayer/process/sanitizers.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

namespace {

class FatalErrorTest : public WorkFolderTest {
  protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        // AddressSanitizer would give every thread an alternate signal stack of its own and so hide a
        // thread without ours.
        const char* options = std::getenv("ASAN_OPTIONS");
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable
        // becomes nullopt and so differs from an empty one, which tells TearDown whether to
        // restore or to remove it.
        savedAsanOptions_ = options ? std::optional<std::string>(options) : std::nullopt;
        // Appended last so that it overrides an earlier use_sigaltstack in the same variable.
        // AddressSanitizer reads its options when a process starts, so this acts on helpers
        // started later, not on the running test.
        setenv("ASAN_OPTIONS", (savedAsanOptions_.value_or("") + ":use_sigaltstack=0").c_str(), 1);
    }
    void TearDown() override {
        if (savedAsanOptions_)
            setenv("ASAN_OPTIONS", savedAsanOptions_->c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        WorkFolderTest::TearDown();
    }

    struct Crash {
        std::optional<int> exitCode;
        std::vector<std::string> logLines;  // text after "ZRF: " of the lines of source 0
        std::vector<std::string> errorLines;
    };

    Crash RunHelper(const std::string& mode) {
        Crash crash;
        crash.exitCode = os::runProgram(
            {koa_test::Built("crash_helper"), root_.string(), mode, (root_ / "stderr.txt").string()},
            std::chrono::seconds(120));
        // A missing Logs folder makes the iterator throw, which fails the test. Files come in no
        // fixed order, so line positions can be compared only within one log file.
        for (const auto& file : std::filesystem::directory_iterator(root_ / "Logs")) {
            if (file.path().extension() != ".log") continue;
            for (const std::string& line : Lines(ReadFile(file.path()))) {
                // The index rebuild runs meanwhile and posts its own lines.
                const size_t source = line.find(" ZRF: ");
                if (source == std::string::npos ||
                    line.find("CreateErrorLogThread", source) != std::string::npos)
                    continue;
                // The marker has 6 characters, so source + 6 is where the text begins. A frame
                // keeps its own four leading spaces this way, and Frames needs them.
                crash.logLines.push_back(line.substr(source + 6));
            }
        }
        crash.errorLines = Lines(ReadFile(root_ / "stderr.txt"));
        return crash;
    }

    // Splits at '\n' and drops one '\r' before it: "a\r\n\nb" gives "a", "" and "b". A line end at
    // the very end of the text adds no empty line.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    // Compares whole lines and gives the first match, or lines.size() when there is none, so
    // callers must check the result before they use it as an index.
    static size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text) return i;
        return lines.size();
    }

    // The frame lines after the "FATAL ERROR" line.
    static std::vector<std::string> Frames(const std::vector<std::string>& lines, size_t fatal) {
        std::vector<std::string> frames;
        // Stops at the first line without four leading spaces. If `fatal` is lines.size(), the
        // loop does not run and the result is empty.
        for (size_t i = fatal + 1; i < lines.size() && lines[i].rfind("    ", 0) == 0; ++i)
            frames.push_back(lines[i]);
        return frames;
    }

    // The crash ends with code 3, the fatal line and, among its frames, `function` with a line number.
    static void ExpectReport(const Crash& crash, const std::string& fatal, const std::string& function) {
        EXPECT_EQ(crash.exitCode, kFatalExitCode);
        const size_t fatalLine = IndexOf(crash.logLines, fatal);
        // A failed ASSERT leaves only this function, not the test that called it, so a caller that
        // goes on to the frames has to check the index again.
        ASSERT_LT(fatalLine, crash.logLines.size());
        const std::regex frameWithLine(R"(    .+:[0-9]+)");
        bool found = false;
        for (const std::string& frame : Frames(crash.logLines, fatalLine)) {
            // A recursive function such as Overflow can appear in many frames; each of them must
            // end in a colon and a line number.
            if (frame.find(function) == std::string::npos) continue;
            found = true;
            EXPECT_TRUE(std::regex_match(frame, frameWithLine)) << frame;
        }
        EXPECT_TRUE(found) << function;
        ASSERT_FALSE(crash.errorLines.empty());
        EXPECT_EQ(crash.errorLines[0], fatal);
    }

  private:
    std::optional<std::string> savedAsanOptions_;
};

TEST_F(FatalErrorTest, FaultsEndWithCode3AfterCallbackFatalLineAndFrames) {
    const struct {
        const char* mode;
        const char* text;
        const char* function;  // expected among the frames, with a line number
        bool mainThread;       // the frames reach main
    } cases[] = {
        {"null-write", "EXCEPTION_ACCESS_VIOLATION (WRITE)", "crash_helper::CrashByNullWrite()", true},
        {"null-read", "EXCEPTION_ACCESS_VIOLATION (READ)", "crash_helper::CrashByNullRead()", true},
        {"divide", "EXCEPTION_INT_DIVIDE_BY_ZERO", "crash_helper::CrashByDivision()", true},
        {"abort", "EXCEPTION_UNKNOWN", "crash_helper::Run(char const*)", true},
        {"thread", "EXCEPTION_ACCESS_VIOLATION (WRITE)", "crash_helper::CrashByNullWrite()", false},
        // The frames of an overflow end at the walk's limit, far from main.
        {"overflow", "EXCEPTION_STACK_OVERFLOW", "crash_helper::Overflow(int)", false},
        {"thread-overflow", "EXCEPTION_STACK_OVERFLOW", "crash_helper::Overflow(int)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Several modes share one fatal text, such as "null-write" and "thread". With the old logs
        // left in place, IndexOf could find the line of an earlier run.
        std::filesystem::remove_all(root_ / "Logs");
        const Crash crash = RunHelper(c.mode);
        const std::string fatal = std::string("FATAL ERROR: ") + c.text;
        ExpectReport(crash, fatal, c.function);

        const size_t fatalLine = IndexOf(crash.logLines, fatal);
        if (fatalLine == crash.logLines.size()) continue;
        // A missing callback line gives logLines.size(), which is not below fatalLine, so this
        // also fails when the callback did not run.
        EXPECT_LT(IndexOf(crash.logLines, "CrashCallback: machine secured"), fatalLine);  // callback first
        // Standard error is compared with the first kFatalLineCapacity - 2 of these frames. Its
        // own first line is skipped, and the min with 1 keeps the iterator in range when standard
        // error is empty.
        const std::vector<std::string> frames = Frames(crash.logLines, fatalLine);
        if (c.mainThread) {
            EXPECT_NE(std::find_if(frames.begin(), frames.end(),
                                   [](const std::string& f) { return f.rfind("    main", 0) == 0; }),
                      frames.end());
        }
        // Standard error shows the same lines, the fatal line first.
        EXPECT_EQ(
            std::vector<std::string>(crash.errorLines.begin() + std::min<size_t>(1, crash.errorLines.size()),
                                     crash.errorLines.end()),
            std::vector<std::string>(
                frames.begin(), frames.begin() + std::min<size_t>(frames.size(), kFatalLineCapacity - 2)));
    }
}

TEST_F(FatalErrorTest, DeepStackFillsFatalLinesUpToTheirCapacityOnly) {
    const Crash crash = RunHelper("deep");
    EXPECT_EQ(crash.exitCode, kFatalExitCode);
    const size_t fatalLine = IndexOf(crash.logLines, "FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)");
    ASSERT_LT(fatalLine, crash.logLines.size());
    EXPECT_GT(Frames(crash.logLines, fatalLine).size(), 150u);  // the log has every frame
    // One fatal line and kFatalLineCapacity - 2 frames make kFatalLineCapacity - 1 lines, although
    // the log holds more than 150 frames.
    EXPECT_EQ(crash.errorLines.size(), static_cast<size_t>(kFatalLineCapacity - 1));
}

TEST_F(FatalErrorTest, HandlerAllocatesNothing) {
#if !defined(KOA_ASAN_BUILD) && !defined(KOA_TSAN_BUILD)
    // GTEST_SKIP returns from the test, so the helper is not started in a build without the hooks.
    GTEST_SKIP() << "the allocation hooks come with the sanitizers";
#endif
    // The helper ends with code 4 when the faulting thread allocates after the fault.
    ExpectReport(RunHelper("no-allocation"), "FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)",
                 "crash_helper::CrashByNullWrite()");
}

TEST_F(FatalErrorTest, AbortInsideTheAllocatorIsReported) {
#if defined(KOA_ASAN_BUILD) || defined(KOA_TSAN_BUILD)
    GTEST_SKIP() << "the sanitizers' allocators report a double free themselves";
#endif
    // The allocator's lock stays taken: a handler that allocated would hang until its watchdog.
    ExpectReport(RunHelper("heap"), "FATAL ERROR: EXCEPTION_UNKNOWN", "crash_helper::CorruptHeap()");
}

TEST_F(FatalErrorTest, FaultInsideTheHandlerEndsAtOnceWithCode3) {
    const Crash crash = RunHelper("fault-in-callback");
    EXPECT_EQ(crash.exitCode, kFatalExitCode);
    // The callback runs before the fatal line is written, so a fault inside it must leave a log
    // without that line.
    for (const std::string& line : crash.logLines) EXPECT_EQ(line.find("FATAL ERROR"), std::string::npos);
}

TEST(FatalErrorTable, SignalsMapToTheExceptionTexts) {
    ucontext_t context{};
    siginfo_t info{};
    // Captures `info` and `context` by reference: a field set between two calls stays in force for
    // all later ones until it is set again.
    const auto describe = [&](int signal, int code) {
        info.si_code = code;
        return std::string(ExceptionText(ClassifyFatalSignal(signal, info, &context)));
    };
    EXPECT_EQ(describe(SIGILL, ILL_ILLOPN), "EXCEPTION_ILLEGAL_INSTRUCTION");
    EXPECT_EQ(describe(SIGFPE, FPE_INTDIV), "EXCEPTION_INT_DIVIDE_BY_ZERO");
    EXPECT_EQ(describe(SIGFPE, FPE_FLTDIV), "EXCEPTION_FLT_DIVIDE_BY_ZERO");
    EXPECT_EQ(describe(SIGFPE, FPE_FLTRES), "EXCEPTION_UNKNOWN");
    EXPECT_EQ(describe(SIGABRT, 0), "EXCEPTION_UNKNOWN");
    EXPECT_EQ(describe(SIGTRAP, 0), "EXCEPTION_UNKNOWN");
#if defined(__x86_64__)
    _libc_fpstate fpu{};
    context.uc_mcontext.fpregs = &fpu;
    fpu.swd = 0x0041;  // invalid operation from a stack fault of the x87 unit
    EXPECT_EQ(describe(SIGFPE, FPE_FLTINV), "EXCEPTION_FLT_STACK_CHECK");
    // Without the stack fault bit 0x40 only the invalid operation bit 0x01 is left, and the same
    // signal code no longer gives the stack check text.
    fpu.swd = 0x0001;
    EXPECT_EQ(describe(SIGFPE, FPE_FLTINV), "EXCEPTION_UNKNOWN");

    context.uc_mcontext.gregs[REG_RSP] = 0x7ffc00100000;
    // The address lies 8 bytes below the stack pointer, 0x7ffc00100000 - 8 = 0x7ffc000ffff8, where
    // a push would write.
    info.si_addr = reinterpret_cast<void*>(0x7ffc000ffff8);
    EXPECT_EQ(describe(SIGSEGV, SEGV_MAPERR), "EXCEPTION_STACK_OVERFLOW");
    info.si_addr = nullptr;
    // Bit 0x2 of the x86 page fault error code marks a write: 0x6 has it, the 0x4 further down
    // does not and reads as READ. The null address is far from the stack pointer, so no overflow
    // is reported.
    context.uc_mcontext.gregs[REG_ERR] = 0x6;
    EXPECT_EQ(describe(SIGSEGV, SEGV_MAPERR), "EXCEPTION_ACCESS_VIOLATION (WRITE)");
    EXPECT_EQ(describe(SIGBUS, BUS_ADRERR), "EXCEPTION_ACCESS_VIOLATION (WRITE)");
    context.uc_mcontext.gregs[REG_ERR] = 0x4;
    EXPECT_EQ(describe(SIGSEGV, SEGV_MAPERR), "EXCEPTION_ACCESS_VIOLATION (READ)");
#endif
}

}  // namespace
