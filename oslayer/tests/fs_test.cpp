/*
 * Exercises file replacement and reading, path mapping, the instance lock, port mapping, the
 * simulated clock, shared memory and the disk-full notice against the real file system and process
 * environment. Tests built on the fixture work in a directory of their own, made before and
 * removed after each one. Settings reach the tested functions through environment variables, which
 * belong to the whole process, so a test that sets one clears it at its end. The shared memory
 * tests create real system objects, and their names carry the process id where leftovers or
 * parallel runs could disturb the result. Calls that return an error code are checked with
 * EXPECT_FALSE for success, since a set code converts to true.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "oslayer/fs/shared_section.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/tests/unreadable_file.h"
#include "oslayer/time/clock.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the test name does
        // the same for tests within one program.
        dir_ = fs::temp_directory_path() / ("koa-os-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run may have left a directory of the same name, and the tests that count
        // directory entries need an empty one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TempDir, ReplaceFileAtomicallyWritesAndLeavesNoTemporary) {
    const fs::path file = dir_ / "a.par";
    ASSERT_FALSE(os::replaceFileAtomically(file, "one"));
    ASSERT_FALSE(os::replaceFileAtomically(file, "two\r\n"));
    EXPECT_EQ(readAll(file), "two\r\n");
    // The one entry left is the target itself, so no temporary stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TempDir, ReplaceFileAtomicallyRemovesItsStaleTemporariesAndKeepsTheMode) {
    const fs::path file = dir_ / "a.par";
    ASSERT_FALSE(os::replaceFileAtomically(file, "one"));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));  // a new file
    // Makes the mode differ from the 0644 of a new file, so that the next replace has to carry it
    // over from the old file.
    fs::permissions(file, fs::perms(0600));
    // Left by replaces that were killed before their rename; the names of other files stay.
    for (const char* name :
         {"a.par.tmpAb3dE9", "a.par.tmp000000", "a.par.tmpXY", "b.par.tmpAb3dE9", "a.par.bak"})
        std::ofstream(dir_ / name) << "x";
    ASSERT_FALSE(os::replaceFileAtomically(file, "two"));
    EXPECT_EQ(readAll(file), "two");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Two of the five planted files are gone: those named after the target, then .tmp and six
    // characters. a.par.tmpXY has only two characters there, b.par.tmpAb3dE9 belongs to another
    // file, and a.par.bak is no temporary. The names are sorted first because a directory lists
    // its entries in no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"a.par", "a.par.bak", "a.par.tmpXY", "b.par.tmpAb3dE9"}));
}

// A file written in pieces replaces the old one only on Commit; a writer dropped before it, or one whose
// temporary cannot be made, leaves the old file and no temporary.
TEST_F(TempDir, AtomicFileWriterReplacesOnlyOnCommit) {
    const fs::path file = dir_ / "fw.pkg";
    ASSERT_FALSE(os::replaceFileAtomically(file, "old"));
    // The span leaves out the terminating zero. It refers to the string literal, which lives as
    // long as the program, so it does not dangle after the lambda returns.
    const auto piece = [](const char* text) {
        return std::span(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    {
        // This writer goes out of scope without Commit, so its destructor has to remove the
        // temporary and leave the target alone.
        os::AtomicFileWriter writer(file);
        ASSERT_TRUE(writer.ok());
        EXPECT_FALSE(writer.Write(piece("ne")));
        EXPECT_EQ(readAll(file), "old");
    }
    EXPECT_EQ(readAll(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    os::AtomicFileWriter writer(file);
    EXPECT_FALSE(writer.Write(piece("ne")));
    EXPECT_FALSE(writer.Write(piece("w")));
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // After a failed start the writer stays usable as an object: Write and Commit answer with an
    // error, and the missing folder is not created on the way.
    os::AtomicFileWriter nowhere(dir_ / "missing" / "fw.pkg");
    EXPECT_FALSE(nowhere.ok());
    EXPECT_TRUE(nowhere.Write(piece("x")));
    EXPECT_TRUE(nowhere.Commit());
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(TempDir, ReadWholeFileTellsMissingFromUnreadable) {
    // Exactly the size of data.txt: 5000 letters, two line end characters and "end" make 5005. The
    // limit is inclusive, so that file is read in full, while the last check with 5004 refuses it.
    constexpr uint64_t kLimit = 5005;
    std::ofstream(dir_ / "data.txt", std::ios::binary) << std::string(5000, 'd') << "\r\nend";
    std::ofstream(dir_ / "empty.txt", std::ios::binary);
    std::ofstream(dir_ / "huge.txt", std::ios::binary);
    fs::resize_file(dir_ / "huge.txt", kLimit + 1);  // sparse: one byte above the limit
    koa_test::MakeUnreadable(dir_ / "folder.txt", koa_test::Unreadable::kFolder);
    koa_test::MakeUnreadable(dir_ / "eio.txt", koa_test::Unreadable::kReadError);
    ::mkfifo((dir_ / "pipe.txt").c_str(), 0600);  // must not block the reader

    // An empty file is a success without content, and failures leave the content empty too, so a
    // caller must look at the status and not at the size. The error keeps the errno value that
    // tells one unreadable case from another.
    const struct {
        const char* name;
        os::FileRead status;
        int error;
        std::size_t size;
    } cases[] = {
        {"data.txt", os::FileRead::kOk, 0, 5005},
        {"empty.txt", os::FileRead::kOk, 0, 0},
        {"missing.txt", os::FileRead::kMissing, ENOENT, 0},
        {"huge.txt", os::FileRead::kUnreadable, EFBIG, 0},
        {"folder.txt", os::FileRead::kUnreadable, EISDIR, 0},
        {"eio.txt", os::FileRead::kUnreadable, EIO, 0},
        {"pipe.txt", os::FileRead::kUnreadable, EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const os::WholeFile file = os::readWholeFile(dir_ / c.name, kLimit);
        EXPECT_EQ(file.status, c.status);
        EXPECT_EQ(file.error.value(), c.error);
        EXPECT_EQ(file.content.size(), c.size);
    }
    EXPECT_EQ(os::readWholeFile(dir_ / "data.txt", kLimit - 1).error.value(), EFBIG);
}

TEST_F(TempDir, ReplaceFileAtomicallyFailsCleanlyInMissingFolder) {
    EXPECT_TRUE(os::replaceFileAtomically(dir_ / "missing" / "a.par", "x"));
}

TEST_F(TempDir, CaseInsensitiveLookupFindsExistingSpelling) {
    fs::create_directories(dir_ / "Logs");
    std::ofstream(dir_ / "Logs" / "errors.index") << "x";
    // Both the folder and the file name are given in another case, so the lookup has to correct
    // every part below the directory and not just the last one.
    EXPECT_EQ(os::findCaseInsensitive(dir_ / "logs" / "ERRORS.index"), dir_ / "Logs" / "errors.index");
    // Without a match the path comes back as it was asked for; even the folder keeps the requested
    // spelling "logs", although "Logs" exists.
    EXPECT_EQ(os::findCaseInsensitive(dir_ / "logs" / "none"), dir_ / "logs" / "none");
}

TEST_F(TempDir, DrivePathsMapUnderTheDriveRoot) {
    ::setenv("KOA_DRIVE_ROOT", (dir_ / "drive_c").c_str(), 1);
    // The variable names the folder of drive C itself, so C:/Updates becomes drive_c/Updates. The
    // case of the drive letter and the kind of slash make no difference.
    EXPECT_EQ(os::mapDrivePath("C:/Updates"), dir_ / "drive_c" / "Updates");
    EXPECT_EQ(os::mapDrivePath("c:\\Windows\\Fonts"), dir_ / "drive_c" / "Windows" / "Fonts");
    // Another drive maps to a sibling of that folder: D goes to drive_d, next to drive_c.
    EXPECT_EQ(os::mapDrivePath("D:\\x"), dir_ / "drive_d" / "x");
    // A path without a drive letter stays relative and only has its backslashes turned.
    EXPECT_EQ(os::mapDrivePath("Logs\\a.txt"), fs::path("Logs/a.txt"));
    ::unsetenv("KOA_DRIVE_ROOT");
}

TEST_F(TempDir, SingleInstanceLockRefusesASecondHolder) {
    ::setenv("KOA_LOCK_DIR", dir_.c_str(), 1);
    // Both locks are held by the same process, and the second must still be refused. A POSIX
    // record lock taken with fcntl would not do that, since it belongs to the process and is
    // granted to it again.
    os::SingleInstanceLock first("/opt/koa/KOAfw");
    os::SingleInstanceLock second("/opt/koa/KOAfw");
    EXPECT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    ::unsetenv("KOA_LOCK_DIR");
}

TEST(Endpoint, LoopbackOverrideKeepsTheLowOctets) {
    ::setenv("KOA_NET_LOOPBACK", "1", 1);
    ::setenv("KOA_NET_PORT_OFFSET", "10000", 1);
    // Only the first octet changes to 127. The other three keep devices apart on the loopback
    // network, and the port becomes 502 + 10000 = 10502.
    const auto e = os::net::mapEndpoint("2.1.1.5", 502);
    EXPECT_EQ(e.host, "127.1.1.5");
    EXPECT_EQ(e.port, 10502);
    // A host name is no dotted address and passes unchanged.
    EXPECT_EQ(os::net::mapEndpoint("localhost", 80).host, "localhost");
    ::unsetenv("KOA_NET_LOOPBACK");
    ::unsetenv("KOA_NET_PORT_OFFSET");
    // The same call now gives the plain address, so the variables have to be read at each call and
    // not remembered from the first one.
    EXPECT_EQ(os::net::mapEndpoint("2.1.1.5", 502).host, "2.1.1.5");
}

TEST(Endpoint, AnOffsetMovingAPortOutOfRangeIsNamedAndLeavesThePortUnmoved) {
    struct Case {
        const char* offset;
        uint16_t port;
        std::optional<uint16_t> moved;
    };
    // Cases on both sides of the valid range: 50000 + 15535 is 65535, the last port, and one more
    // is refused; 80 - 79 is 1, the first port, and 80 - 80 gives 0, which is refused. The
    // twenty-digit offset does not fit 64 bits and must be refused rather than wrap round to some
    // valid port.
    const Case cases[] = {
        {"15535", 50000, 65535}, {"15536", 50000, std::nullopt}, {"23000", 50000, std::nullopt},
        {"-79", 80, 1},          {"-80", 80, std::nullopt},      {"99999999999999999999", 80, std::nullopt},
    };
    for (const Case& c : cases) {
        ::setenv("KOA_NET_PORT_OFFSET", c.offset, 1);
        EXPECT_EQ(os::net::movedPort(c.port), c.moved) << c.offset;
        // movedPort tells the caller that the move is impossible, while mapPort falls back to the
        // original port.
        EXPECT_EQ(os::net::mapPort(c.port), c.moved.value_or(c.port)) << c.offset;
    }
    ::setenv("KOA_NET_PORT_OFFSET", "23000", 1);
    // Port 80 moves to 23080 and passes, so the message names the second entry, where 57100 +
    // 23000 = 80100.
    EXPECT_EQ(
        os::net::portOffsetError({{80, "web server"}, {57100, "head controller 8, log"}}),
        "KOA_NET_PORT_OFFSET=23000 moves port 57100 (head controller 8, log) to 80100, outside 1 … 65535");
    ::setenv("KOA_NET_PORT_OFFSET", "5000", 1);
    // 57100 + 5000 = 62100 is still in range; an empty text means no error.
    EXPECT_EQ(os::net::portOffsetError({{80, "web server"}, {57100, "head controller 8, log"}}), "");
    ::setenv("KOA_NET_PORT_OFFSET", "99999999999", 1);
    // The sum 99999999999 + 80 is printed in full, so it has to be computed in more than 32 bits.
    EXPECT_EQ(
        os::net::portOffsetError({{80, "web server"}}),
        "KOA_NET_PORT_OFFSET=99999999999 moves port 80 (web server) to 100000000079, outside 1 … 65535");
    ::unsetenv("KOA_NET_PORT_OFFSET");
}

// Only a whole number moves the ports: anything else is refused with the value given, and moves nothing
// meanwhile.
TEST(Endpoint, AnOffsetThatIsNotAWholeNumberIsRefusedByItsValue) {
    // Most of these begin with a valid number or hide one behind a space. A parser that stops at
    // the first odd character, as strtol does, would take 7117 from "7117x" and move the ports.
    for (const char* text : {"abc", "7117x", "1.5", " 12", "12 ", "0x10", "+", "-", "+-5", "1e3"}) {
        SCOPED_TRACE(text);
        ::setenv("KOA_NET_PORT_OFFSET", text, 1);
        EXPECT_EQ(
            os::net::portOffsetError({{80, "web server"}}),
            std::string("KOA_NET_PORT_OFFSET=\"") + text + "\" is not a whole number of ports to move by");
        EXPECT_EQ(os::net::movedPort(9100), std::nullopt);
        EXPECT_EQ(os::net::mapPort(9100), 9100);
    }
    // A single leading sign is accepted: 9100 + 7 = 9107 and 9100 - 7 = 9093.
    for (const auto& [text, moved] : {std::pair{"+7", 9107}, {"-7", 9093}, {"0", 9100}, {"", 9100}}) {
        SCOPED_TRACE(text);
        ::setenv("KOA_NET_PORT_OFFSET", text, 1);
        EXPECT_EQ(os::net::portOffsetError({{80, "web server"}}), "");
        EXPECT_EQ(os::net::mapPort(9100), moved);
    }
    ::unsetenv("KOA_NET_PORT_OFFSET");
}

TEST(TestClock, SleepAdvancesSimulatedTime) {
    os::TestClock clock;
    const auto start = clock.now();
    const auto wall = clock.wallNow();
    // The steady and the wall clock have to advance together and by exactly the time slept, so
    // that code measuring durations and code stamping dates agree under test.
    clock.sleepFor(std::chrono::minutes(5));
    EXPECT_EQ(clock.now() - start, std::chrono::minutes(5));
    EXPECT_EQ(clock.wallNow() - wall, std::chrono::minutes(5));
}

}  // namespace

TEST(SharedSection, IsZeroFilledWritableAndNamed) {
    os::SharedSection::Failure failure;
    auto section = os::SharedSection::Create("KFWSW:1-0-3", 8192, failure);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->Name(), "KFWSW:1-0-3");
    ASSERT_EQ(section->View().size(), 8192u);
    EXPECT_TRUE(
        std::all_of(section->View().begin(), section->View().end(), [](uint8_t b) { return b == 0; }));
    // The last byte of the 8192, to show that the mapping covers the whole size asked for.
    section->View()[8191] = 0x5A;
    EXPECT_EQ(section->View()[8191], 0x5A);
}

TEST(SharedSection, AnotherHolderOpensItByNameUntilTheCreatorLetsItGo) {
    setenv("KOA_SHM_PREFIX", ("koa-fs-" + std::to_string(getpid()) + "-").c_str(), 1);
    os::SharedSection::Failure failure;
    auto first = os::SharedSection::Create("KFWSW:2-1-9", 4096, failure);
    ASSERT_TRUE(first);
    first->View()[10] = 0x33;
    {
        // Open is given no size and has to learn it from the section itself.
        const auto reader = os::SharedSection::Open("KFWSW:2-1-9", failure);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->View().size(), 4096u);
        EXPECT_EQ(reader->View()[10], 0x33);
    }
    // A second section of the same name replaces the name; the first keeps its memory, and letting the
    // first go leaves the second reachable.
    auto second = os::SharedSection::Create("KFWSW:2-1-9", 64, failure);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->View()[10], 0x33);
    first.reset();
    const auto reader = os::SharedSection::Open("KFWSW:2-1-9", failure);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->View().size(), 64u);
    // The name goes with its creator even though reader still holds the section open, so the next
    // Open finds nothing.
    second.reset();
    EXPECT_FALSE(os::SharedSection::Open("KFWSW:2-1-9", failure));
    // The flag is set although the failing call was Open: it marks the step that obtains the named
    // object, in contrast to the mapping step, for which the empty section test expects it clear.
    EXPECT_TRUE(failure.create);
    EXPECT_EQ(failure.error, ENOENT);
    unsetenv("KOA_SHM_PREFIX");
}

TEST(SharedSection, ARenamedSectionServesItsMemoryUnderTheNewNameOnly) {
    setenv("KOA_SHM_PREFIX", ("koa-fs-rename-" + std::to_string(getpid()) + "-").c_str(), 1);
    os::SharedSection::Failure failure;
    auto section = os::SharedSection::Create("KFWSW:0-0-1", 4096, failure);
    ASSERT_TRUE(section);
    section->View()[7] = 0x42;
    // A stale section under the new name is replaced.
    auto stale = os::SharedSection::Create("KFWSW:0-0-2", 64, failure);
    ASSERT_TRUE(stale);
    // Takes the name over from the stale section. The sizes, 4096 against 64, show below which of
    // the two a reader reaches.
    ASSERT_TRUE(section->Rename("KFWSW:0-0-2"));
    EXPECT_EQ(section->Name(), "KFWSW:0-0-2");
    EXPECT_FALSE(os::SharedSection::Open("KFWSW:0-0-1", failure));
    {
        const auto reader = os::SharedSection::Open("KFWSW:0-0-2", failure);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->View().size(), 4096u);
        EXPECT_EQ(reader->View()[7], 0x42);
    }
    // The stale one lost its name: it cannot take another, and letting it go leaves the renamed one.
    EXPECT_FALSE(stale->Rename("KFWSW:0-0-3"));
    // The refused rename leaves the reported name as it was, although that name now leads to the
    // other section.
    EXPECT_EQ(stale->Name(), "KFWSW:0-0-2");
    stale.reset();
    const auto reader = os::SharedSection::Open("KFWSW:0-0-2", failure);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->View()[7], 0x42);
    // The refused rename must not have created anything under the name it asked for.
    EXPECT_FALSE(os::SharedSection::Open("KFWSW:0-0-3", failure));
    // Letting the section go removes the name it has now, not the one it was created with.
    section.reset();
    EXPECT_FALSE(os::SharedSection::Open("KFWSW:0-0-2", failure));
    unsetenv("KOA_SHM_PREFIX");
}

TEST(SharedSection, AnEmptySectionCannotBeMapped) {
    os::SharedSection::Failure failure;
    EXPECT_FALSE(os::SharedSection::Create("empty", 0, failure));
    // Obtaining the object worked; mapping it failed, because mmap refuses a length of zero with
    // EINVAL.
    EXPECT_FALSE(failure.create);
    EXPECT_EQ(failure.error, EINVAL);
}

namespace {

// A section file as a program that died holding it leaves it.
void LeaveSection(const std::string& name) {
    // Closing the descriptor does not remove the object. Without shm_unlink its name stays, just
    // as after a crash.
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
}

bool SectionExists(const std::string& name) {
    // Linux shows POSIX shared memory objects as files in this folder, so the check does not
    // depend on the class under test.
    return std::filesystem::exists("/dev/shm/" + name);
}

// A process id that no process has any more.
pid_t EndedProcess() {
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its buffers a second time. Waiting for it matters as well: until it is reaped, its id
    // still exists in the process table.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

// Without a prefix given, a program's sections carry its own process's prefix, which the programs it
// starts inherit; a given prefix stays.
TEST(SharedSection, AProgramNamesItsSectionsAfterItsProcessUnlessAPrefixIsGiven) {
    ::unsetenv("KOA_SHM_PREFIX");
    const std::string own = "koatest." + std::to_string(::getpid()) + ".";
    EXPECT_EQ(os::SharedSection::UseProcessPrefix("koatest"), own);
    // The system name is a slash, the prefix and the section's name, in the form shm_open expects.
    EXPECT_EQ(os::SharedSection::SystemName("KFWSW:1-0-2"), "/" + own + "KFWSW:1-0-2");
    // A second call finds the prefix already set and must neither change it nor add to it.
    EXPECT_EQ(os::SharedSection::UseProcessPrefix("koatest"), own);
    ::setenv("KOA_SHM_PREFIX", "given-", 1);
    EXPECT_EQ(os::SharedSection::UseProcessPrefix("koatest"), "given-");
    ::unsetenv("KOA_SHM_PREFIX");
}

// What a crashed run left is removed at the next start: under the per-process prefixes, the sections
// of processes that have ended, and never those of one that runs or of another program or kind; under
// a given prefix, that prefix's sections of the kind.
TEST(SharedSection, TheNextStartRemovesWhatACrashedRunLeft) {
    // The process id makes the program name unique to this run, so the exact counts below cannot
    // be upset by sections of another run.
    const std::string program = "koaleft" + std::to_string(::getpid());
    const std::string dead = program + "." + std::to_string(EndedProcess()) + ".";
    const std::string alive = program + "." + std::to_string(::getpid()) + ".";
    for (const std::string& name :
         {dead + "KFWSW:0-0-1", dead + "KFWSW:1-1-9", dead + "Other", alive + "KFWSW:0-0-1"})
        LeaveSection(name);
    ::unsetenv("KOA_SHM_PREFIX");
    // From here the prefix in force is the same as alive. RemoveLeftovers must still recognise it
    // as a per-process one: treated as a given prefix, it would cost the running process its
    // section and yield 1 instead of 2.
    os::SharedSection::UseProcessPrefix(program);
    // Two of the four match: "Other" is of another kind, and the last one belongs to this running
    // process.
    EXPECT_EQ(os::SharedSection::RemoveLeftovers(program, "KFWSW:"), 2);
    EXPECT_FALSE(SectionExists(dead + "KFWSW:0-0-1"));
    EXPECT_FALSE(SectionExists(dead + "KFWSW:1-1-9"));
    EXPECT_TRUE(SectionExists(dead + "Other"));
    EXPECT_TRUE(SectionExists(alive + "KFWSW:0-0-1"));

    const std::string given = program + "-given-";
    LeaveSection(given + "KFWSW:2-0-4");
    ::setenv("KOA_SHM_PREFIX", given.c_str(), 1);
    // Under the given prefix only the section just made matches; the one under the per-process
    // prefix does not begin with it and stays.
    EXPECT_EQ(os::SharedSection::RemoveLeftovers(program, "KFWSW:"), 1);
    EXPECT_FALSE(SectionExists(given + "KFWSW:2-0-4"));
    EXPECT_TRUE(SectionExists(alive + "KFWSW:0-0-1"));
    ::unsetenv("KOA_SHM_PREFIX");
    // No SharedSection object owns these two survivors, so they would outlast the test program
    // unless unlinked here.
    for (const std::string& name : {dead + "Other", alive + "KFWSW:0-0-1"})
        ::shm_unlink(("/" + name).c_str());
}

// A full disk is told once, and again only after a write succeeded in between; other write errors are
// the writer's own to report.
TEST(DiskFull, AFullDiskIsToldOnceUntilAWriteSucceeds) {
    std::vector<std::string> told;
    // The handler refers to the local vector, so it has to be taken out again before the test
    // returns.
    os::setDiskFullHandler([&told](const std::filesystem::path& path, std::error_code error) {
        told.push_back(path.string() + ": " + error.message());
        os::reportWrite("nested.dat", std::make_error_code(std::errc::no_space_on_device));  // no recursion
    });
    const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
    os::reportWrite("printjobs5.dat", full);
    os::reportWrite("counters2.dat", full);
    os::reportWrite("heads.dat", std::make_error_code(std::errc::permission_denied));
    os::reportWrite("quota.dat", std::error_code(EDQUOT, std::generic_category()));
    // One notice for four reports. The second is the same shortage, though on another file; the
    // refused permission is not a matter of space; and an exceeded quota counts as a full disk, so
    // it falls under the first notice as well.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "printjobs5.dat: " + full.message());
    // An empty error code reports success. It ends the shortage for every file, not just for
    // heads.dat, so the next report is told again.
    os::reportWrite("heads.dat", {});
    os::reportWrite("quota.dat", std::error_code(EDQUOT, std::generic_category()));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].rfind("quota.dat: ", 0), 0u);
    // An empty function removes the handler. The success that follows would make the next full
    // disk worth telling, so the unchanged count shows that nobody is called any more.
    os::setDiskFullHandler({});
    os::reportWrite("heads.dat", {});
    os::reportWrite("printjobs5.dat", full);
    EXPECT_EQ(told.size(), 2u);
}
