/*
 * Exercises the file stream on real files in a scratch folder: which mode text a set of flags
 * gives, what may be opened, and how reading, writing and seeking behave. The scratch folder also
 * brings up the platform layer that opening depends on, and one test leaves it out to show that
 * nothing opens without it. Results are checked from outside the class where possible, by reading
 * the file separately or asking the system for its status. Failures show up as return values, so
 * each test looks at those and at isOpen.
 */
#include "corelib/io/file.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>

#include "corelib/tests/crypt_tools.h"

namespace {

using zr::io::File;

// Append counts only together with Write: 0x06 gives "ab", but 0x05 is a plain "rb" and 0x04 alone
// gives no mode. Bit 0x10 chooses text over binary and is no mode by itself, so 0x10 gives an
// empty text too.
TEST(File, ModeTextTable) {
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x01, "rb"},  {0x02, "wb"}, {0x03, "w+b"}, {0x05, "rb"},  {0x06, "ab"},
        {0x07, "a+b"}, {0x11, "rt"}, {0x12, "wt"},  {0x13, "w+t"}, {0x16, "at"},
        {0x17, "a+t"}, {0x00, ""},   {0x10, ""},    {0x04, ""},    {0x14, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(File::modeText(c.flags), c.text) << c.flags;
}

TEST(File, ModesActOnTheFile) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("mode.txt");
    koa_test::writeFile(path, "existing");
    File file;
    EXPECT_FALSE(file.open(path, 0x00));
    EXPECT_FALSE(file.open(path, 0x10));
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.open(path, File::Read | File::Write));  // "w+b" truncates
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.write("new", 3), 3u);
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.open(path, File::Write | File::Append));
    EXPECT_EQ(file.write("+more", 5), 5u);
    file.close();
    EXPECT_EQ(koa_test::readFile(path), "new+more");

    EXPECT_FALSE(file.open(dir.file("missing"), File::Read));
    // The constructor reports a failed open only through isOpen.
    EXPECT_FALSE(File(dir.file("missing"), File::Read).isOpen());

    // Only regular files open: a pipe without its other end would hold the open for ever, a folder
    // reads as nothing.
    const std::string pipe = dir.file("pipe"), folder = dir.file("folder");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // One File object is reused for all attempts, so each failed open has to leave it closed and
    // ready for the next.
    for (const std::string& odd : {pipe, folder})
        for (const uint32_t mode :
             std::initializer_list<uint32_t>{File::Read, File::Write, File::Write | File::Append}) {
            EXPECT_FALSE(file.open(odd, mode)) << odd << " " << mode;
            EXPECT_FALSE(file.isOpen());
        }
}

// Closing a file that is not open succeeds, and eof is true, so a loop that reads until the end
// stops at once. Transfers, sizes and positions answer 0; seek, flush and the file times answer
// false.
TEST(File, ClosedFileAnswersWithoutRaising) {
    File file;
    char byte = 0;
    EXPECT_TRUE(file.close());
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.write(&byte, 1), 0u);
    EXPECT_FALSE(file.seek(0, zr::io::SeekBegin));
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(file.size(), 0);
    EXPECT_FALSE(file.flush());
    EXPECT_TRUE(file.eof());
    EXPECT_FALSE(file.fileTimes(nullptr, nullptr, nullptr));
}

TEST(File, NothingOpensWithoutThePlatformLayer) {
    // An earlier test that left the platform layer behind would make this one meaningless. A
    // ScratchDir would create the layer, so the test reads a file that Linux always provides.
    ASSERT_FALSE(zr::system::PlatformManager::hasInstance());
    File file;
    EXPECT_FALSE(file.open(std::string("/proc/self/status"), File::Read));
    EXPECT_FALSE(zr::io::Buffer().load("/proc/self/status"));
}

TEST(File, LargeTransfersGoInPiecesAndArriveWhole) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("large.bin");
    // Two whole pieces and a shorter rest, so the transfer has to continue over piece borders and
    // end on a partial piece.
    std::string bytes(File::kPieceSize * 2 + 12345, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    {
        // The inner scope closes the file, which writes out buffered bytes before it is opened for
        // reading.
        File out(path, File::Write);
        EXPECT_EQ(out.write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    }
    File in(path, File::Read);
    // Ten bytes more than the file holds: the read has to report the true count and run into the
    // end, which sets eof.
    std::string back(bytes.size() + 10, '\0');
    EXPECT_EQ(in.read(back.data(), static_cast<uint32_t>(back.size())), bytes.size());
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(in.eof());
}

TEST(File, SeekTellSizeAndConveniences) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("seek.bin");
    koa_test::writeFile(path, "0123456789");
    // Append keeps the ten bytes just written; Read and Write alone would open as "w+b" and
    // truncate them.
    File file(path, File::Read | File::Write | File::Append);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.seek(4, zr::io::SeekBegin));
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.tell(), 4) << "size leaves the position";
    EXPECT_EQ(file.remaining(), 6);
    char out[4] = {};
    EXPECT_EQ(file.peek(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "456");
    EXPECT_EQ(file.tell(), 4);
    // Offsets from the end are negative to move back: 10 - 2 = 8.
    ASSERT_TRUE(file.seek(-2, zr::io::SeekEnd));
    EXPECT_EQ(file.tell(), 8);
    ASSERT_TRUE(file.seek(1, zr::io::SeekCurrent));
    EXPECT_EQ(file.tell(), 9);
    ASSERT_TRUE(file.seek(3, 77));  // unknown origin counts as the beginning
    EXPECT_EQ(file.tell(), 3);
    EXPECT_TRUE(file.rewind());
    EXPECT_TRUE(file.seekEnd());
    EXPECT_EQ(file.tell(), 10);
}

// Carriage returns are dropped wherever they stand, so "a\rb\r\n" reads as "ab". A last line
// without a line feed still counts, while a final line feed does not add an empty line.
TEST(File, ReadLineDropsCarriageReturns) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd", {"ab", "cd"}},
        {"\n\nx\n", {"", "", "x"}},
        {"a\rb\r\n", {"ab"}},
        {"", {}},
    };
    koa_test::ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("lines.txt");
        koa_test::writeFile(path, c.bytes);
        File file(path, File::Read);
        std::vector<std::string> lines;
        std::string line;
        while (file.readLine(line)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(File, ByteOrderMarks) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("bom.txt");
    File file(path, File::Write);
    EXPECT_TRUE(file.writeBom(File::BomUtf8));
    EXPECT_TRUE(file.writeBom(File::BomUtf16LE));
    // An unknown mark is refused and writes nothing, as the five bytes read back below confirm.
    EXPECT_FALSE(file.writeBom(2));
    file.close();
    EXPECT_EQ(koa_test::readFile(path), "\xEF\xBB\xBF\xFF\xFE");
}

TEST(File, WidePathsAndFileTimes) {
    koa_test::ScratchDir dir;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // would become part of \x9F.
    const std::string path = dir.file(
        "gr\xC3\xBC\xC3\x9F"
        "e.txt");
    const std::string folder = dir.file("");
    // Only the folder part is widened byte by byte, which works for ASCII; the name itself is
    // given in wide characters.
    const std::wstring widePath = std::wstring(folder.begin(), folder.end()) + L"gr\u00fc\u00dfe.txt";
    File file(widePath, File::Write);
    ASSERT_TRUE(file.isOpen());
    file.write("x", 1);
    // Hands the buffered byte to the system before the times are read, so that the write already
    // counts in the modification time.
    file.flush();
    boost::posix_time::ptime modified;
    ASSERT_TRUE(file.fileTimes(nullptr, &modified, nullptr));
    file.close();
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << "the wide path names the UTF-8 file";
    // from_time_t gives UTC in whole seconds, so the stream's time has to be in the same form to
    // be equal.
    EXPECT_EQ(modified, boost::posix_time::from_time_t(status.st_mtime));
    boost::posix_time::ptime created, accessed;
    EXPECT_TRUE(File::fileTimes(path, &created, nullptr, &accessed));
    EXPECT_FALSE(created.is_not_a_date_time());
    // A missing file fails even when no time is asked for, so the call can serve without any
    // output.
    EXPECT_FALSE(File::fileTimes(dir.file("missing"), nullptr, nullptr, nullptr));
}

}  // namespace
