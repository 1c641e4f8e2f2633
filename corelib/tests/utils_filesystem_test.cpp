/*
 * Runs the filesystem helpers against a real temporary folder and checks both their return values
 * and what is left on disk. The fixture builds a fresh tree for each test and deletes it
 * afterwards, so tests may move or remove parts of it freely. Expected paths are built with path()
 * and file contents are checked with read(), which uses standard streams rather than the helpers
 * under test. The working directory belongs to the whole process, so the fixture saves it first
 * and puts it back before deleting the tree.
 */
#include "corelib/utils/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>

#include "corelib/text.h"

namespace {

namespace u = zr::utils;

// The standard streams and POSIX calls used here take byte strings, while the helpers take wide
// ones. The length is passed explicitly, so the conversion is told the size of the string.
std::string narrow(const std::wstring& w) {
    return zr::text::wide_to_utf8(w.c_str(), static_cast<int32_t>(w.size()));
}

// A temporary folder with a small tree:
//   a/            a/one.txt   a/b/   a/b/two.txt   a/b/c/   a/b/c/three.bin   top.txt
class UtilsFilesystem : public ::testing::Test {
  protected:
    // A failed ASSERT here ends the setup and the test body is then not run.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/koa_fs_XXXXXX";
        // mkdtemp writes the chosen name over the six X's in place, so it needs the writable
        // buffer of the string, and pattern holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = zr::text::utf8_to_wide(pattern.c_str());
        cwd_ = u::current_path();
        // Parents come before children, because create_directory makes a single level and fails
        // when the parent is missing.
        for (const wchar_t* dir : {L"a", L"a/b", L"a/b/c"}) ASSERT_TRUE(u::create_directory(path(dir)));
        // Each file contains its own relative path, so after a copy or rename the content tells
        // which file it came from.
        for (const wchar_t* file : {L"a/one.txt", L"a/b/two.txt", L"a/b/c/three.bin", L"top.txt"}) {
            write(file, narrow(file));
        }
    }
    void TearDown() override {
        // A test may have moved the working directory into the tree. Leaving first keeps the
        // process from standing in a deleted folder, where the next setup could not read its
        // current path.
        u::set_current_path(cwd_);
        EXPECT_TRUE(u::remove_all(root_));
    }

    // Plain concatenation with no clean-up: parts such as ".." or a backslash reach the helper
    // under test exactly as written.
    std::wstring path(const std::wstring& relative) const { return root_ + L"/" + relative; }
    void write(const std::wstring& relative, const std::string& content) const {
        std::ofstream(narrow(path(relative)), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so comparing with the expected
    // content also fails when the file is missing.
    std::string read(const std::wstring& relative) const {
        std::ifstream in(narrow(path(relative)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::wstring root_;
    std::wstring cwd_;
};

// The queries follow symbolic links, so a link whose target is missing counts as not existing. A
// backslash in the path is accepted as a separator.
TEST_F(UtilsFilesystem, StatusQueries) {
    ASSERT_EQ(::symlink("nowhere", narrow(path(L"dangling")).c_str()), 0);
    const struct {
        const wchar_t* relative;
        bool exists, directory, regular;
    } cases[] = {
        {L"a", true, true, false},
        {L"a/one.txt", true, false, true},
        {L"a\\b\\two.txt", true, false, true},
        {L"missing", false, false, false},
        {L"dangling", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::exists(path(c.relative)), c.exists) << narrow(c.relative);
        EXPECT_EQ(u::is_directory(path(c.relative)), c.directory) << narrow(c.relative);
        EXPECT_EQ(u::is_regular_file(path(c.relative)), c.regular) << narrow(c.relative);
    }
    // An empty path is simply reported as not existing.
    EXPECT_FALSE(u::exists(L""));
}

// Success means that this call made the directory, so a second call for the same name returns
// false.
TEST_F(UtilsFilesystem, CreateDirectory) {
    EXPECT_TRUE(u::create_directory(path(L"new")));
    EXPECT_FALSE(u::create_directory(path(L"new")));          // already there
    EXPECT_FALSE(u::create_directory(path(L"none/deeper")));  // parent missing
    EXPECT_FALSE(u::create_directory(path(L"top.txt")));
}

// Success here means that the directories exist at the end, whoever made them. That is why a
// complete path and an empty one both return true, unlike with create_directory.
TEST_F(UtilsFilesystem, CreateDirectories) {
    EXPECT_TRUE(u::create_directories(path(L"x/y/z")));
    EXPECT_TRUE(u::is_directory(path(L"x/y/z")));
    EXPECT_TRUE(u::create_directories(path(L"a/b/c")));  // all there: nothing to do
    EXPECT_TRUE(u::create_directories(L""));
    EXPECT_FALSE(u::create_directories(path(L"top.txt/sub")));  // a file stands in the way
    EXPECT_FALSE(u::exists(path(L"top.txt/sub")));

    // Relative paths are taken against the working directory.
    ASSERT_TRUE(u::set_current_path(root_));
    EXPECT_TRUE(u::create_directories(L"rel/one"));
    EXPECT_TRUE(u::is_directory(path(L"rel/one")));
}

// Callers racing on the same new directories all succeed.
TEST_F(UtilsFilesystem, CreateDirectoriesConcurrently) {
    // Each round uses a new top folder, so the threads again compete to make all five levels, for
    // example race0, p, q, r and s.
    for (int round = 0; round < 20; ++round) {
        const std::wstring target = path(L"race" + std::to_wstring(round) + L"/p/q/r/s");
        // Each thread writes its own element without a lock. This works with char elements, while
        // vector<bool> packs several flags into shared storage and would make the writes a data
        // race.
        std::vector<char> results(6, 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The index is captured by value because the loop changes i while the threads are
            // already running.
            threads.emplace_back([&, i] { results[i] = u::create_directories(target); });
        }
        // The results may be read only after the joins, and a thread destroyed while still
        // joinable would terminate the program.
        for (auto& t : threads) t.join();
        EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](char r) { return r != 0; })) << round;
    }
}

// Copying refuses to replace an existing target, in contrast to rename_path, and the old content
// must survive the refusal.
TEST_F(UtilsFilesystem, CopyFile) {
    EXPECT_TRUE(u::copy_file(path(L"a/one.txt"), path(L"copy.txt")));
    EXPECT_EQ(read(L"copy.txt"), "a/one.txt");

    EXPECT_FALSE(u::copy_file(path(L"a/b/two.txt"), path(L"top.txt")));  // target exists
    EXPECT_EQ(read(L"top.txt"), "top.txt");

    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(u::copy_file(path(L"missing"), path(L"copy2.txt")));
    EXPECT_FALSE(u::exists(path(L"copy2.txt")));
    EXPECT_FALSE(u::copy_file(path(L"a/one.txt"), path(L"a")));  // a directory stands there
    EXPECT_TRUE(u::is_directory(path(L"a/b")));
}

// Renaming replaces an existing file and moves a directory together with everything below it.
TEST_F(UtilsFilesystem, RenamePath) {
    EXPECT_TRUE(u::rename_path(path(L"a/one.txt"), path(L"top.txt")));  // replaces the target
    EXPECT_EQ(read(L"top.txt"), "a/one.txt");
    EXPECT_FALSE(u::exists(path(L"a/one.txt")));
    EXPECT_TRUE(u::rename_path(path(L"a/b"), path(L"moved")));
    EXPECT_TRUE(u::is_regular_file(path(L"moved/c/three.bin")));
    EXPECT_FALSE(u::rename_path(path(L"missing"), path(L"other")));
}

// A plain rename cannot cross from one file system to another, so this exercises the helper's way
// of moving a file between volumes.
TEST_F(UtilsFilesystem, RenameFileToAnotherVolume) {
    // The struct keyword is required because stat is also the name of a function.
    struct stat here {
    }, there{};
    // The order matters: the device numbers are compared only after both stat calls have filled
    // them in. Equal numbers mean a single volume, where the test would prove nothing.
    if (::stat(narrow(root_).c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable volume";
    }
    // The process id keeps test runs going on at the same time from using the same target name.
    const std::wstring target = L"/dev/shm/koa_fs_move_" + std::to_wstring(::getpid());
    ASSERT_TRUE(u::rename_path(path(L"top.txt"), target));
    EXPECT_FALSE(u::exists(path(L"top.txt")));
    EXPECT_TRUE(u::is_regular_file(target));
    // No file with the added ".moving" suffix may remain next to the target once the move is done.
    EXPECT_FALSE(u::exists(target + L".moving"));
    // Moving the file back tests the other direction and also empties the shared volume, which the
    // teardown does not touch.
    EXPECT_TRUE(u::rename_path(target, path(L"back.txt")));
    EXPECT_EQ(read(L"back.txt"), "top.txt");
}

// remove_path takes away one file or one empty directory and reports a missing path as failure.
// remove_all takes a whole tree and accepts that nothing is there.
TEST_F(UtilsFilesystem, Remove) {
    EXPECT_TRUE(u::remove_path(path(L"top.txt")));
    EXPECT_FALSE(u::remove_path(path(L"top.txt")));  // nothing there
    EXPECT_FALSE(u::remove_path(path(L"a")));        // not empty
    EXPECT_TRUE(u::is_regular_file(path(L"a/one.txt")));
    // Once its single file is gone, a/b/c is empty and remove_path accepts it.
    EXPECT_TRUE(u::remove_path(path(L"a/b/c/three.bin")));
    EXPECT_TRUE(u::remove_path(path(L"a/b/c")));

    EXPECT_TRUE(u::remove_all(path(L"a")));
    EXPECT_FALSE(u::exists(path(L"a")));
    EXPECT_TRUE(u::remove_all(path(L"a")));  // nothing there: still success
}

TEST_F(UtilsFilesystem, CurrentPath) {
    ASSERT_TRUE(u::set_current_path(path(L"a/b")));
    EXPECT_EQ(u::current_path(), path(L"a/b"));
    // A failed change must leave the previous working directory in force.
    EXPECT_FALSE(u::set_current_path(path(L"missing")));
    EXPECT_EQ(u::current_path(), path(L"a/b"));
}

// At most one separator ends up between the parts. One already present on either side is kept as
// it is, slash or backslash, and otherwise a slash is added. After a drive such as "C:" nothing is
// added, and an empty part leaves the other unchanged.
TEST(UtilsJoinPath, Cases) {
    const struct {
        const wchar_t* base;
        const wchar_t* tail;
        const wchar_t* expected;
    } cases[] = {
        {L"Logs", L"x.log", L"Logs/x.log"},
        {L"Logs/", L"x.log", L"Logs/x.log"},
        {L"Logs\\", L"x.log", L"Logs\\x.log"},
        {L"C:", L"x", L"C:x"},
        {L"Logs", L"/x", L"Logs/x"},
        {L"Logs", L"\\x", L"Logs\\x"},
        {L"", L"x", L"x"},
        {L"Logs", L"", L"Logs"},
        {L"", L"", L""},
        {L"a/b", L"c/d", L"a/b/c/d"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::join_path(c.base, c.tail), c.expected) << narrow(c.base);
}

// Containment is decided on whole path components after ".." has been resolved, not on the
// beginning of the text. For example a/../top.txt becomes top.txt, which is outside a, while
// a/b/.. becomes a. Letter case counts, and a path is within itself.
TEST_F(UtilsFilesystem, IsWithin) {
    const struct {
        std::wstring first, second;
        bool expected;
    } cases[] = {
        {path(L"a"), path(L"a/one.txt"), true},
        {path(L"a"), path(L"a/b/c/three.bin"), true},
        {path(L"a"), path(L"a"), true},
        {path(L"a/"), path(L"a/b"), true},
        {path(L"a"), path(L"ab"), false},  // a sibling with the same beginning is not inside
        {path(L"a"), path(L"A/one.txt"), false},
        {path(L"a"), path(L"a/../top.txt"), false},
        {path(L"a/b/.."), path(L"a/one.txt"), true},
        {path(L"a/b"), path(L"a"), false},
        {L"a", path(L"a/one.txt"), true},  // completed against the working directory
        {L"/", path(L"a"), true},
    };
    // Needed for the table's relative "a", which has to resolve to the folder inside the temporary
    // tree.
    ASSERT_TRUE(u::set_current_path(root_));
    for (const auto& c : cases) {
        EXPECT_EQ(u::is_within(c.first, c.second), c.expected)
            << narrow(c.first) << " ~ " << narrow(c.second);
    }
}

TEST_F(UtilsFilesystem, DiskSpace) {
    const u::DiskSpace space = u::disk_space(root_);
    EXPECT_GT(space.capacity, 0u);
    EXPECT_LE(space.free, space.capacity);
    // Available can be lower than free because a file system may hold back blocks from ordinary
    // users.
    EXPECT_LE(space.available, space.free);
    EXPECT_EQ(space.used, space.capacity - space.free);
    // A missing path throws here, since the result structure is not a success flag like the bool
    // of the other helpers.
    EXPECT_THROW(u::disk_space(path(L"missing")), boost::filesystem::filesystem_error);
}

// Directory entries come in no fixed order, so listings are sorted before they are compared.
std::vector<std::wstring> sorted(const u::FileList& files) {
    std::vector<std::wstring> out(files.begin(), files.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(UtilsFilesystem, ListFiles) {
    // The stale entry shows that the output list is emptied even when the call fails.
    u::FileList files{L"stale"};
    EXPECT_FALSE(u::list_files(path(L"missing"), files, nullptr, true));
    EXPECT_TRUE(files.empty());

    // A null filter accepts everything, so directories are listed too, but the starting folder
    // itself is not.
    ASSERT_TRUE(u::list_files(root_, files, nullptr, false));
    EXPECT_EQ(sorted(files), (std::vector<std::wstring>{path(L"a"), path(L"top.txt")}));

    // Recursion enters the directories the filter refuses.
    ASSERT_TRUE(u::list_files(root_, files, u::is_regular_file, true));
    EXPECT_EQ(sorted(files), (std::vector<std::wstring>{path(L"a/b/c/three.bin"), path(L"a/b/two.txt"),
                                                        path(L"a/one.txt"), path(L"top.txt")}));

    // Pre-order: every directory before its contents.
    ASSERT_TRUE(u::list_files(root_, files, nullptr, true));
    // Three directories and four files make seven entries.
    EXPECT_EQ(files.size(), 7u);
    const std::vector<std::wstring> order(files.begin(), files.end());
    // These are iterators into one vector, so a smaller one means an earlier place in the listing.
    const auto at = [&](const wchar_t* rel) { return std::find(order.begin(), order.end(), path(rel)); };
    EXPECT_LT(at(L"a"), at(L"a/b"));
    EXPECT_LT(at(L"a/b"), at(L"a/b/two.txt"));
    EXPECT_LT(at(L"a/b"), at(L"a/b/c"));
    EXPECT_LT(at(L"a/b/c"), at(L"a/b/c/three.bin"));

    EXPECT_FALSE(u::list_files(path(L"top.txt"), files, nullptr, false));  // not a directory
}

TEST_F(UtilsFilesystem, ListFilesSurvivesALinkLoop) {
    // The target ".." is resolved from a/b, the folder holding the link, so the link leads back to
    // a. Entering it would walk the same tree again and again; the listing must finish with the
    // link as an ordinary entry.
    ASSERT_EQ(::symlink("..", narrow(path(L"a/b/up")).c_str()), 0);
    u::FileList files;
    ASSERT_TRUE(u::list_files(path(L"a"), files, nullptr, true));
    EXPECT_EQ(std::count(files.begin(), files.end(), path(L"a/b/up")), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), path(L"a/b/c/three.bin")), 1);
}

TEST_F(UtilsFilesystem, NonAsciiNames) {
    // These characters take two or three bytes in UTF-8, so the name survives only if both
    // directions of the conversion are right.
    const std::wstring name = L"Ünïcödé €";
    ASSERT_TRUE(u::create_directory(path(name)));
    write(name + L"/datei.txt", "x");
    u::FileList files;
    ASSERT_TRUE(u::list_files(path(name), files, nullptr, false));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), path(name + L"/datei.txt"));
    // A listed path can be passed straight back to the other helpers.
    EXPECT_TRUE(u::is_regular_file(files.front()));
}

TEST_F(UtilsFilesystem, WalkDirectory) {
    int calls = 0;
    // A visitor returning false stops the walk at once, and walk_directory passes that on as its
    // own false result.
    const u::PathPredicate stopAtFirst = [&](const std::wstring&) {
        ++calls;
        return false;
    };
    EXPECT_FALSE(u::walk_directory(root_, stopAtFirst, nullptr, true));
    EXPECT_EQ(calls, 1);

    std::vector<std::wstring> seen;
    const u::PathPredicate collect = [&](const std::wstring& p) {
        seen.push_back(p);
        return true;
    };
    // The filter decides what reaches the visitor, not where the walk goes: a and a/b are refused,
    // yet a/b/two.txt is still found.
    const u::PathPredicate textFiles = [](const std::wstring& p) { return p.ends_with(L".txt"); };
    EXPECT_TRUE(u::walk_directory(root_, collect, textFiles, true));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::wstring>{path(L"a/b/two.txt"), path(L"a/one.txt"), path(L"top.txt")}));

    // False also stands for a folder that cannot be walked, so the result alone does not tell this
    // from a stopped walk.
    EXPECT_FALSE(u::walk_directory(path(L"missing"), collect, nullptr, false));
}

}  // namespace
