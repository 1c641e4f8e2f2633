/*
 * Runs small system programs and checks what the process starter in os hands to them and gets
 * back. Tests that need only the exit code call os::runProgram; those that need the pid, a timed
 * wait or their own streams hold an os::ChildProcess. A failed start yields an empty result and
 * puts its reason in the error_code, and a wait that runs out yields an empty result too. In
 * several tests the shell does the checking inside the child, so exit code 0 means that the child
 * saw what it should.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oslayer/process/spawn.h"

namespace {

using Argv = std::vector<std::string>;

TEST(Spawn, ExitCodesOfFinishedPrograms) {
    struct Case {
        Argv argv;
        int code;
    };
    // A program ended by a signal counts as 128 plus the signal's number, so the shell that kills
    // itself with 9 gives 137.
    const Case cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::runProgram(c.argv), c.code) << c.argv.back();
    }
}

TEST(Spawn, MissingProgramIsNotStarted) {
    std::error_code error;
    EXPECT_FALSE(os::ChildProcess::start({"koa-no-such-program-xyz"}, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(os::ChildProcess::start({}, error));
    EXPECT_FALSE(os::runProgram({"/nonexistent/koa-program"}));
}

TEST(Spawn, ArgumentsReachTheProgramVerbatim) {
    // Blanks, quotes and shell operators stay inside their argument: no shell splits them.
    const std::string tricky = "a b;c \"d\" $(false) 'e'";
    // The word after the script becomes $0, so the two copies of tricky arrive as $1 and $2 and $#
    // is 2.
    EXPECT_EQ(os::runProgram({"sh", "-c", "test \"$1\" = \"$2\" && test $# = 2", "sh", tricky, tricky}), 0);
}

TEST(Spawn, WorkingDirectoryOfTheChild) {
    char tmpl[] = "/tmp/koa_spawn_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    std::error_code error;
    auto child =
        os::ChildProcess::start({"sh", "-c", "test \"$(pwd -P)\" = \"$1\"", "sh", folder}, error, folder);
    ASSERT_TRUE(child) << error.message();
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(os::ChildProcess::start({"true"}, error, folder + "/missing"));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    ::rmdir(tmpl);
}

TEST(Spawn, ChildInheritsNoDescriptorBeyondTheStandardOnes) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(os::runProgram({"sh", "-c", probe}), 0);
    ::close(fd);
}

TEST(Spawn, WaitWithTimeoutLeavesARunningProgramAndKillEndsIt) {
    std::error_code error;
    std::optional<os::ChildProcess> child = os::ChildProcess::start({"sleep", "30"}, error);
    ASSERT_TRUE(child) << error.message();
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody
    // has waited for still exists, so the failing call after kill() shows that it was reaped too.
    const pid_t pid = child->pid();
    EXPECT_FALSE(child->wait(std::chrono::milliseconds(20)));
    EXPECT_EQ(::kill(pid, 0), 0);  // still there
    child->kill();
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    EXPECT_FALSE(os::runProgram({"sleep", "30"}, std::chrono::milliseconds(20)));
}

TEST(Spawn, FinishedProgramIsReportedWithinTheTimeout) {
    EXPECT_EQ(os::runProgram({"sh", "-c", "exit 7"}, std::chrono::minutes(1)), 7);
}

}  // namespace

// Given descriptors take the standard streams: what the parent writes comes back on the output pipe,
// standard error included.
TEST(Spawn, GivenDescriptorsBecomeTheStandardStreams) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::error_code error;
    auto child = os::ChildProcess::start({"/bin/sh", "-c", "read line; echo \"got $line\"; echo err >&2"},
                                         error, {}, os::ChildStdio{in[0], out[1]});
    ASSERT_TRUE(child) << error.message();
    // The parent gives up its copies of the child's ends: with out[1] still open here, the read
    // loop below would never see the end of the stream.
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], "blank path\n", 11), 11);
    close(in[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_EQ(child->wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(text, "got blank path\nerr\n");
}
