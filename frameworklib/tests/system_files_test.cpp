/*
 * Checks file listing, wildcard matching, path joining and folder creation against a real
 * temporary folder. The fixture builds a folder for each test, fills it with files of chosen size
 * and time, and removes it afterwards. Listing results are reduced to their names, so order and
 * selection are compared in one step.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "frameworklib/system/files.h"

namespace fs = std::filesystem;

namespace {

class SystemFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process number and test name keep parallel runs apart. Leftovers of a crashed run with
        // the same number are removed before the folder is made.
        dir_ = fs::temp_directory_path() / ("koa-sysfiles-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void file(const std::string& name, size_t size, int64_t mtime = 1000) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary that closes at the end of this statement. It has to be closed
        // before the time is set, or the late write would put the current time back.
        std::ofstream(p, std::ios::binary) << std::string(size, 'z');
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    std::string pattern(const std::string& p) const { return (dir_ / p).string(); }
    static std::vector<std::string> names(const std::vector<FileListEntry>& list) {
        std::vector<std::string> out;
        for (const FileListEntry& e : list) out.push_back(e.name);
        return out;
    }

    fs::path dir_;
};

TEST_F(SystemFiles, ListFilesPatterns) {
    file("Logs/b.log", 1);
    file("Logs/a.LOG", 1);
    file("Logs/.hidden.log", 1);
    file("Logs/c.txt", 1);
    file("Logs/README", 1);
    file("Settings.par", 1);
    // A folder whose name fits "*.log" must not be listed as a file.
    fs::create_directories(dir_ / "Logs" / "dir.log");
    using V = std::vector<std::string>;
    struct Case {
        std::string patterns;
        V names;
    };
    // Names sort by byte value, so "README" comes before "a.LOG", but only within one pattern:
    // with two patterns joined by "|" the result is c.txt and then Settings.par, the order of the
    // patterns. The hidden file appears in none of the results, and "*.*" also takes a name
    // without a dot.
    const Case cases[] = {
        {pattern("Logs/*.log"), V{"a.LOG", "b.log"}},
        {pattern("logs/*.log"), V{"a.LOG", "b.log"}},  // folder found without regard to case
        {pattern("Logs/?.*"), V{"a.LOG", "b.log", "c.txt"}},
        {pattern("Logs/*.*"), V{"README", "a.LOG", "b.log", "c.txt"}},
        {pattern("Logs/*.txt") + "|" + pattern("*.par"), V{"c.txt", "Settings.par"}},
        {pattern("Logs\\*.txt"), V{"c.txt"}},
        {pattern("Logs/*.none"), V{}},
        {pattern("Missing/*"), V{}},
        {"", V{}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(ListFiles(c.patterns)), c.names) << c.patterns;
}

TEST_F(SystemFiles, ListFilesEntriesAndComparators) {
    // Sizes fall while times rise, and the names follow neither order. Newest first therefore
    // equals smallest first here, while both name orders are distinct from the rest.
    file("x/old.log", 30, 1'000'000);
    file("x/new.log", 10, 3'000'000);
    file("x/mid.log", 20, 2'000'000);
    const std::vector<FileListEntry> plain = ListFiles(pattern("x/*.log"));
    ASSERT_EQ(plain.size(), 3u);
    // Without a comparator the list comes in name order, so mid.log leads although it was written
    // last.
    EXPECT_EQ(plain[0].name, "mid.log");
    EXPECT_EQ(plain[0].size, 20u);
    EXPECT_EQ(plain[0].lastWrite, 2'000'000u);

    using V = std::vector<std::string>;
    struct Case {
        FileListCompare compare;
        V names;
    };
    const Case cases[] = {
        {CompareOldestFirst, V{"old.log", "mid.log", "new.log"}},
        {CompareNewestFirst, V{"new.log", "mid.log", "old.log"}},
        {CompareNameAscending, V{"mid.log", "new.log", "old.log"}},
        {CompareNameDescending, V{"old.log", "new.log", "mid.log"}},
        {CompareSizeAscending, V{"new.log", "mid.log", "old.log"}},
        {CompareSizeDescending, V{"old.log", "mid.log", "new.log"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(ListFiles(pattern("x/*.log"), c.compare)), c.names);
}

TEST(SystemFileNames, WildcardMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Case is ignored, "?" stands for exactly one character and "*" also for none. A final ".*"
    // matches a name that has no extension at all, so "name.*" takes "name".
    const Case cases[] = {
        {"*", "anything", true},        {"*.log", "A.LOG", true},       {"*.log", "a.log.bak", false},
        {"a?c", "abc", true},           {"a?c", "ac", false},           {"*a*b*", "xxaxxbxx", true},
        {"*.*", "noext", true},         {"name.*", "name", true},       {"name.*", "other", false},
        {"log*.txt", "log1.txt", true}, {"log*.txt", "log1.tx", false}, {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFileName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(SystemFiles, ListFilesRecursiveIsDepthFirstInNameOrder) {
    file("a.txt", 1);
    file("b/c.txt", 1);
    file("b/d/e.txt", 1);
    file("f.txt", 1);
    fs::create_directories(dir_ / "empty");
    const std::wstring root = dir_.wstring();
    // The files of b and b/d stand between a.txt and f.txt, where the folder's name sorts. Folders
    // themselves are not listed, and each path starts with the root as it was given.
    EXPECT_EQ(ListFilesRecursive(root), (std::vector<std::wstring>{root + L"/a.txt", root + L"/b/c.txt",
                                                                   root + L"/b/d/e.txt", root + L"/f.txt"}));
    // An empty folder and a missing one give the same answer, so the caller cannot tell them
    // apart.
    EXPECT_TRUE(ListFilesRecursive(root + L"/empty").empty());
    EXPECT_TRUE(ListFilesRecursive(root + L"/missing").empty());
}

TEST(SystemPaths, JoinPathTable) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // Exactly one separator ends up between two non-empty parts: an existing one is kept in its
    // own style, and one at the front of the name is dropped. An empty part adds none.
    const Case cases[] = {
        {"Logs", "a.log", "Logs/a.log"},
        {"Logs/", "a.log", "Logs/a.log"},
        {"Logs\\", "a.log", "Logs\\a.log"},
        {"Logs", "/a.log", "Logs/a.log"},
        {"", "a.log", "a.log"},
        {"Logs", "", "Logs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
        const std::string f = c.folder, n = c.name, j = c.joined;
        // Copying character by character widens the text correctly because the table holds ASCII
        // only.
        EXPECT_EQ(JoinPathW(std::wstring(f.begin(), f.end()), std::wstring(n.begin(), n.end())),
                  std::wstring(j.begin(), j.end()));
    }
    // A backslash takes precedence: in the first text the answer is 3, its place, though a slash
    // follows at 5. Without a backslash the last slash counts.
    EXPECT_EQ(LastPathSeparator("a/b\\c/d"), 3u);
    EXPECT_EQ(LastPathSeparator("a/b/c"), 3u);
    EXPECT_EQ(LastPathSeparator("abc"), std::string::npos);
}

TEST_F(SystemFiles, AbsolutePathsFoldersAndVolumes) {
    const std::wstring cwd = fs::current_path().wstring();
    EXPECT_EQ(MakeAbsolutePath(L"data/users.dat"), cwd + L"/data/users.dat");
    EXPECT_EQ(MakeAbsolutePath(L"/etc/hosts"), L"/etc/hosts");

    // Missing levels are created together, and a folder that already exists counts as success. A
    // plain file in the way does not.
    EXPECT_TRUE(EnsureDirectory(pattern("p/q/r")));
    EXPECT_TRUE(fs::is_directory(dir_ / "p/q/r"));
    EXPECT_TRUE(EnsureDirectory(pattern("p")));
    file("plain", 1);
    EXPECT_FALSE(EnsureDirectory(pattern("plain")));

    EXPECT_TRUE(FlushVolume(pattern("plain")));
    EXPECT_TRUE(FlushVolume(pattern("not/yet/there.bk")));  // the volume of the nearest existing folder
}

}  // namespace
