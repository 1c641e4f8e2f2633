/*
 * Pins down the byte buffer's behaviour: how its storage grows, how the cursor moves, and which
 * bytes reach memory, files and text forms. Most tests fill a buffer from a string, apply one
 * operation and then compare contents, cursor and return value, since an operation can change one
 * of these and not the others. Growth depends on a step that doubles each time storage is added,
 * so the order of calls in those tests decides the expected capacities. The serialisation tests
 * write values one after another, rewind, and read them back in the same order. Failing calls are
 * checked for what they leave behind as well as for their result.
 */
#include "corelib/io/buffer.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "corelib/io/file.h"
#include "corelib/tests/crypt_tools.h"
#include "oslayer/process/sanitizers.h"

namespace {

using koa_test::contents;
using koa_test::manager;
using koa_test::size32;
using namespace std::string_literals;

using zr::io::Buffer;

// The size is passed along with the bytes, so zero bytes inside the string are kept.
Buffer bufferOf(const std::string& bytes, uint32_t step = Buffer::kDefaultStep) {
    Buffer b(step);
    b.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return b;
}

// When the capacity is too small, the current step is added as often as needed, then doubled once.
// With step 16, size 100 takes seven steps (112) and the step becomes 32; size 150 then takes two
// of those, 112 + 64 = 176. A step of 0 behaves like 1.
TEST(BufferGrowth, CapacityFollowsTheDoublingStep) {
    const struct {
        uint32_t step;
        std::vector<uint32_t> sizes;  // successive ensureSize calls
        std::vector<uint32_t> capacities;
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 3, 7, 7, 7, 7, 15}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 3, 7, 7, 7, 7, 15}},
        {1024, {10, 1025}, {1024, 3072}},
        // several steps added in one growth; the step then doubles once
        {16, {100, 101, 150}, {112, 112, 176}},
        {20, {20, 20, 61}, {20, 20, 60 + 40}},
    };
    for (const auto& c : cases) {
        Buffer b(c.step);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            ASSERT_TRUE(b.ensureSize(c.sizes[i]));
            EXPECT_EQ(b.capacity(), c.capacities[i]) << "step " << c.step << " call " << i;
            EXPECT_EQ(b.size(), c.sizes[i]);
        }
    }
}

// Writing byte by byte has to grow the storage just as ensureSize does: 1, then 1 + 2 = 3, 3 + 4 =
// 7 and 7 + 8 = 15.
TEST(BufferGrowth, SingleByteWritesFollowTheTable) {
    Buffer b(0);
    std::vector<uint32_t> capacities;
    for (uint8_t i = 0; i < 8; ++i) {
        ASSERT_EQ(b.write(&i, 1), 1u);
        capacities.push_back(b.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 3, 3, 7, 7, 7, 7, 15}));
    EXPECT_EQ(contents(b), std::string("\0\1\2\3\4\5\6\7", 8));
}

TEST(BufferGrowth, FirstAllocationIsZeroedAndSmallerSizesChangeNothing) {
    Buffer b(64);
    ASSERT_TRUE(b.ensureSize(10));
    EXPECT_EQ(contents(b), std::string(10, '\0'));
    const uint8_t* storage = b.data();
    ASSERT_TRUE(b.ensureSize(40));  // below the capacity, above the size
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.data(), storage) << "no reallocation below the capacity";
    EXPECT_EQ(contents(b), std::string(40, '\0'));
    // ensureSize only ever raises the size; asking for 5 succeeds and leaves the 40 bytes alone.
    ASSERT_TRUE(b.ensureSize(5));
    EXPECT_EQ(b.size(), 40u);
}

TEST(BufferGrowth, ClearReturnsToTheInitialStep) {
    Buffer b(4);
    b.ensureSize(4);
    b.ensureSize(5);  // 4 + 8
    EXPECT_EQ(b.capacity(), 12u);
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
    // The two growths above had raised the step to 16, which would give a capacity of 16 here. The
    // initial step of 4 is added twice instead, giving 8.
    b.ensureSize(5);  // 4 + 4, not 8
    EXPECT_EQ(b.capacity(), 8u);
}

TEST(BufferGrowth, StepStopsDoublingAt2GiB) {
#if defined(KOA_TSAN_BUILD) || defined(KOA_ASAN_BUILD)
    GTEST_SKIP() << "the sanitizers' allocators touch 2 GiB (or its shadow) for a minute";
#endif
    // Reserved only: a fresh calloc of this size comes untouched from mmap.
    Buffer big(0x80000000u);
    ASSERT_TRUE(big.ensureSize(1));
    Buffer empty;
    // swap exchanges the storage but each buffer keeps its own step, which is how the step becomes
    // visible in the next growth. Doubling 0x80000000 in 32 bits would give 0, and a step of 0
    // could never reach the wanted size.
    big.swap(empty);  // no storage, and the step it doubled to
    ASSERT_TRUE(big.ensureSize(16));
    EXPECT_EQ(big.capacity(), 0x80000000u);
}

TEST(BufferGrowth, RequestBeyond32BitsFailsAndKeepsTheContents) {
    Buffer b = bufferOf("keep");
    b.seekEnd();
    // The cursor is at 4, and 4 + 0xFFFFFFFF wraps round to 3 in 32 bits. A check on the wrapped
    // sum would wrongly find enough room.
    EXPECT_FALSE(b.ensureAvailable(std::numeric_limits<uint32_t>::max()));
    // The source holds far fewer bytes than the count claims, so the write must be refused before
    // anything is read from it.
    EXPECT_EQ(b.write("x", std::numeric_limits<uint32_t>::max()), 0u);
    EXPECT_EQ(contents(b), "keep");
    EXPECT_EQ(b.offset(), 4u);
}

// Lengths up to 65534 take two bytes, low byte first. From 65535 on, the two bytes FF FF act as a
// marker and the full length follows in four bytes, again low byte first, so 65536 ends in 00 00
// 01 00. 65535 itself needs the long form because its short form is the marker.
TEST(BufferLengthPrefix, EncodingTable) {
    const struct {
        uint32_t length;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00, 0x00}},
        {1, {0x01, 0x00}},
        {0x1234, {0x34, 0x12}},
        {65534, {0xFE, 0xFF}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {65536, {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        Buffer b;
        ASSERT_TRUE(b.writeLength(c.length));
        EXPECT_EQ(std::vector<uint8_t>(b.data(), b.data() + b.size()), c.bytes) << c.length;
        b.rewind();
        uint32_t read = 0;
        ASSERT_TRUE(b.readLength(read));
        EXPECT_EQ(read, c.length);
        EXPECT_EQ(b.remaining(), 0u);
    }
}

// A failed read does not put the cursor back. With the marker and only three of the four length
// bytes, all five are consumed, so a caller who wants to retry must restore the offset.
TEST(BufferLengthPrefix, TruncatedPrefixesFailAfterTakingWhatIsThere) {
    const struct {
        std::string bytes;
        uint32_t offsetAfter;
    } cases[] = {
        {"", 0},
        {"\x05", 1},
        {"\xFF\xFF", 2},
        {"\xFF\xFF\x01\x02\x03", 5},
    };
    for (const auto& c : cases) {
        Buffer b = bufferOf(c.bytes);
        uint32_t n = 0;
        EXPECT_FALSE(b.readLength(n)) << c.bytes.size();
        EXPECT_EQ(b.offset(), c.offsetAfter);
    }
}

TEST(BufferSerialisation, StringsAndBuffersRoundTrip) {
    const std::string longText(70000, 'q');
    const std::wstring wide = L"Gr\u00fc\u00dfe \u20ac \U0001F600";
    Buffer inner = bufferOf(std::string("\0\1\2", 3));
    Buffer b;
    ASSERT_TRUE(b.writeString(std::string("abc")));
    ASSERT_TRUE(b.writeString(std::string()));
    ASSERT_TRUE(b.writeString(longText));
    ASSERT_TRUE(b.writeString(wide));
    ASSERT_TRUE(b.writeBuffer(inner));
    // Each item is its prefix plus its bytes. 70000 is above 65534 and so takes the six-byte
    // prefix; the wide text is 16 bytes in UTF-8, 1+1+2+2+1+1+3+1+4.
    EXPECT_EQ(b.size(), (2 + 3) + 2 + (6 + 70000) + (2 + 16) + (2 + 3));

    b.rewind();
    std::string text;
    std::wstring wideOut;
    Buffer innerOut;
    ASSERT_TRUE(b.readString(text));
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(b.readString(text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(b.readString(text));
    EXPECT_EQ(text, longText);
    ASSERT_TRUE(b.readString(wideOut));
    EXPECT_EQ(wideOut, wide);
    ASSERT_TRUE(b.readBuffer(innerOut));
    EXPECT_EQ(innerOut, inner);
    EXPECT_EQ(b.remaining(), 0u);
}

TEST(BufferSerialisation, WideStringIsStoredAsUtf8Bytes) {
    Buffer b;
    ASSERT_TRUE(b.writeString(std::wstring(L"\u00e9")));
    // The prefix counts UTF-8 bytes, not characters: one character, length 2. The s suffix is
    // needed because a plain literal would end at the zero byte.
    EXPECT_EQ(contents(b), "\x02\x00\xC3\xA9"s);
}

TEST(BufferSerialisation, ReadBufferLeavesExactlyTheStoredBytes) {
    Buffer stored;
    stored.writeLength(10);
    stored.write("0123456789", 10);
    stored.rewind();
    // The target starts out larger than the stored content and with its cursor in the middle, so
    // leftover bytes or an old offset would show.
    Buffer out = bufferOf(std::string(100, 'x'));
    out.seek(50);
    ASSERT_TRUE(stored.readBuffer(out));
    EXPECT_EQ(contents(out), "0123456789");
    EXPECT_EQ(out.offset(), 0u);

    // A stored length of zero is valid content: the read succeeds and empties the target.
    Buffer zero = bufferOf(std::string("\0\0", 2));
    ASSERT_TRUE(zero.readBuffer(out));
    EXPECT_EQ(out.size(), 0u);
}

// The prefix promises 10 bytes and only 3 follow. The two readers differ in what they leave:
// readString clears its target, while readBuffer keeps the old contents.
TEST(BufferSerialisation, ShortContentFails) {
    Buffer b;
    b.writeLength(10);
    b.write("abc", 3);
    b.rewind();
    std::string text = "stale";
    EXPECT_FALSE(b.readString(text));
    EXPECT_EQ(text, "");
    b.rewind();
    Buffer out = bufferOf("stale");
    EXPECT_FALSE(b.readBuffer(out));
    EXPECT_EQ(contents(out), "stale");
}

// write and read move the cursor; poke, append and peek do not. Writing five bytes at offset 2 of
// six replaces four and adds one, so the size becomes 7.
TEST(BufferWrites, CursorRules) {
    Buffer b = bufferOf("abcdef");
    b.seek(2);
    EXPECT_EQ(b.write("XYZWV", 5), 5u);  // overwrites and grows past the end
    EXPECT_EQ(contents(b), "abXYZWV");
    EXPECT_EQ(b.offset(), 7u);
    b.seek(1);
    EXPECT_EQ(b.poke("__", 2), 2u);
    EXPECT_EQ(b.offset(), 1u);
    EXPECT_EQ(b.append("!", 1), 1u);
    EXPECT_EQ(b.offset(), 1u);
    EXPECT_EQ(contents(b), "a__YZWV!");

    char out[4] = {};
    EXPECT_EQ(b.peek(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "__Y");
    EXPECT_EQ(b.offset(), 1u);
    EXPECT_EQ(b.read(out, 4), 4u);
    EXPECT_EQ(b.offset(), 5u);
    // The cursor is at 5 of 8 bytes, so three are left. The return value is the number of bytes
    // delivered, and it is 0 at the end.
    EXPECT_EQ(b.read(out, 4), 3u);  // only what remains
    EXPECT_EQ(b.read(out, 4), 0u);
}

TEST(BufferWrites, AssignEmptiesAndCopies) {
    Buffer b = bufferOf("old contents");
    b.seekEnd();
    EXPECT_EQ(b.assign("new", 3), 3u);
    EXPECT_EQ(contents(b), "new");
    EXPECT_EQ(b.offset(), 0u);
    // A null source empties the buffer and drops its storage, yet the count is returned as given,
    // so the result does not tell how many bytes are held.
    EXPECT_EQ(b.assign(nullptr, 5), 5u);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(BufferWrites, OwnBytesAsSourceSurviveGrowth) {
    // With step 1 the capacity comes out equal to the size each time: 10, 20, 40 and so on up to
    // 640. No append finds spare room, so the source bytes lie in storage that is being replaced.
    Buffer b = bufferOf("0123456789", 1);
    for (int i = 0; i < 6; ++i) {
        const uint32_t before = b.size();
        ASSERT_EQ(b.append(b), before);  // each append reallocates
    }
    EXPECT_EQ(b.size(), 640u);
    EXPECT_EQ(contents(b).substr(630), "0123456789");
    b.seek(5);
    // The source lies inside the buffer that assign empties, so the bytes must be taken before the
    // old storage goes.
    EXPECT_EQ(b.assign(b.data() + 2, 3), 3u);
    EXPECT_EQ(contents(b), "234");
}

TEST(BufferErase, CursorTable) {
    // An offset equal to the size is accepted and erases nothing; one past it fails and leaves the
    // cursor alone. In the row with n = 50 only 2 bytes follow offset 8, so the cursor goes back
    // from 10 to 8.
    const struct {
        uint32_t offset, n, cursorBefore;
        bool result;
        const char* after;
        uint32_t cursorAfter;
    } cases[] = {
        {2, 3, 1, true, "abfghij", 1},     // cursor before the range: unchanged
        {2, 3, 2, true, "abfghij", 2},     // at the start of the range
        {2, 3, 4, true, "abfghij", 2},     // inside: to the offset
        {2, 3, 5, true, "abfghij", 2},     // at its end: moved back by n
        {2, 3, 8, true, "abfghij", 5},     // after it: moved back by n
        {8, 50, 10, true, "abcdefgh", 8},  // n cut to what there is
        {10, 1, 10, true, "abcdefghij", 10}, {11, 1, 3, false, "abcdefghij", 3},
    };
    for (const auto& c : cases) {
        Buffer b = bufferOf("abcdefghij");
        b.seek(c.cursorBefore);
        EXPECT_EQ(b.erase(c.offset, c.n), c.result) << c.offset << "," << c.n;
        EXPECT_EQ(contents(b), c.after);
        EXPECT_EQ(b.offset(), c.cursorAfter) << c.offset << "," << c.n << " from " << c.cursorBefore;
    }
}

TEST(BufferErase, CompactDropsWhatWasRead) {
    Buffer b = bufferOf("consumed|rest");
    // "consumed|" is 9 bytes long, so the cursor stands on the first byte to keep.
    b.seek(9);
    b.compact();
    EXPECT_EQ(contents(b), "rest");
    EXPECT_EQ(b.offset(), 0u);
}

// A match has to lie wholly between the start position and the end of the contents. "bc" occurs at
// 1 and 4, so a search from 5 finds nothing, while "cab" at 5 ends exactly with the last byte.
TEST(BufferFind, Cases) {
    Buffer b = bufferOf("abcabcab");
    Buffer other = bufferOf("zz");
    const uint8_t* start = b.data();
    EXPECT_EQ(b.find("bc"), start + 1);
    EXPECT_EQ(b.find("bc", start + 2), start + 4);
    EXPECT_EQ(b.find("bc", start + 5), nullptr);
    EXPECT_EQ(b.find("cab", start + 5), start + 5);
    EXPECT_EQ(b.find("abc", start + 6), nullptr) << "fewer bytes than the pattern follow";
    // An empty pattern matches at the start position itself, but only where a byte follows: at
    // offset 8, the end, the result is null.
    EXPECT_EQ(b.find("", start + 3), start + 3);
    EXPECT_EQ(b.find("a", start + 8), nullptr) << "from at the end";
    EXPECT_EQ(b.find("", start + 8), nullptr);
    EXPECT_EQ(b.find("a", other.data()), nullptr) << "from outside the contents";
    // With an explicit count, the zero byte is part of the pattern and does not end it.
    EXPECT_EQ(b.find("\0x", 2), nullptr);
    EXPECT_EQ(Buffer().find("a"), nullptr);
}

// The cursor may stand at the size, one past the last byte, but no further. A refused move leaves
// it where it was: from 3, skipping 2 would reach 5 of 4.
TEST(BufferCursor, MovesOutsideTheContentsFail) {
    Buffer b = bufferOf("abcd");
    EXPECT_TRUE(b.seek(4));
    EXPECT_FALSE(b.seek(5));
    EXPECT_EQ(b.offset(), 4u);
    EXPECT_TRUE(b.rewind());
    EXPECT_TRUE(b.skip(3));
    EXPECT_FALSE(b.skip(2));
    EXPECT_EQ(b.offset(), 3u);
    EXPECT_TRUE(b.setPosition(b.data() + 1));
    EXPECT_FALSE(b.setPosition(b.data() + 5));
    EXPECT_EQ(b.position(), b.data() + 1);
    EXPECT_TRUE(b.seekEnd());
    EXPECT_EQ(b.remaining(), 0u);
}

TEST(BufferValue, CopiesKeepCursorOffsetAndCompareByBytes) {
    Buffer a = bufferOf("payload", 16);
    a.seek(3);
    const Buffer copy(a);
    // The copy has storage of its own, so its position has to be carried over as an offset and not
    // as a pointer.
    EXPECT_NE(copy.data(), a.data());
    EXPECT_EQ(copy.offset(), 3u);
    EXPECT_EQ(copy, a);
    Buffer assigned = bufferOf("other");
    assigned = a;
    EXPECT_EQ(assigned.offset(), 3u);
    EXPECT_EQ(contents(assigned), "payload");
    a.rewind();
    EXPECT_EQ(copy, a) << "cursors are not compared";
    EXPECT_TRUE(a.equals("payload", 7));
    // A matching beginning is not enough; the lengths have to agree too.
    EXPECT_FALSE(a.equals("payloa", 6));
    EXPECT_NE(a, bufferOf("payloaD"));

    Buffer x = bufferOf("x", 8), y = bufferOf("yy", 32);
    x.swap(y);
    EXPECT_EQ(contents(x), "yy");
    EXPECT_EQ(contents(y), "x");
    // The capacity travels with the storage: 32 comes from the single step of the other buffer.
    EXPECT_EQ(x.capacity(), 32u);
}

// A block points into the buffer's own storage, so it is usable only as long as that storage stays
// in place. Asking for 100 bytes of 6 gives a view of 6.
TEST(BufferValue, BlocksAreBorrowedViews) {
    Buffer b = bufferOf("abcdef");
    const zr::memory::Block all = b.block();
    const zr::memory::Block head = b.block(4);
    const zr::memory::Block more = b.block(100);
    EXPECT_FALSE(all.owned());
    EXPECT_EQ(all.data(), b.data());
    EXPECT_EQ(head.size(), 4u);
    EXPECT_EQ(more.size(), 6u);
}

TEST(BufferFiles, SaveLoadAndStreams) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("data.bin");
    std::string bytes(3000, '\0');
    // 7 is odd, so the low byte runs through all 256 values, including zero and the line-end
    // characters that a text-mode transfer could alter.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    Buffer b = bufferOf(bytes);
    b.seek(100);
    ASSERT_TRUE(b.save(path));
    EXPECT_EQ(koa_test::readFile(path), bytes) << "written from the start, not from the cursor";

    Buffer loaded = bufferOf("stale");
    // Widening byte by byte gives the right name only while the path is plain ASCII.
    ASSERT_TRUE(loaded.load(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(loaded, b);
    EXPECT_EQ(loaded.offset(), 0u);

    auto file = boost::make_shared<zr::io::File>(path, zr::io::File::Read);
    // readFrom starts at the file's position and not at its beginning, so 10 of the 3000 bytes are
    // left to read.
    ASSERT_TRUE(file->seek(2990, zr::io::SeekBegin));
    ASSERT_TRUE(loaded.readFrom(file));
    EXPECT_EQ(contents(loaded), bytes.substr(2990));
    ASSERT_TRUE(loaded.readFrom(file)) << "an empty remainder";
    EXPECT_EQ(loaded.size(), 0u);

    EXPECT_FALSE(loaded.load(dir.file("missing")));
    EXPECT_FALSE(b.save(dir.file("no/such/folder")));
    // Saving a buffer without storage still succeeds and replaces the file's former 3000 bytes
    // with nothing.
    ASSERT_TRUE(Buffer().save(path));
    EXPECT_EQ(koa_test::readFile(path), "");
}

// Hex is written in upper case and read in either case. Three bytes make exactly four base64
// characters, so "Aav/" has no padding, while the five bytes of "hello" need one "=".
TEST(BufferText, HexAndBase64Forms) {
    Buffer b = bufferOf("\x01\xAB\xff"s);
    EXPECT_EQ(b.toHex(), "01ABFF");
    EXPECT_EQ(b.toBase64(), "Aav/");
    Buffer decoded = bufferOf("stale");
    decoded.seekEnd();
    ASSERT_TRUE(decoded.fromHex("01abFF"));
    EXPECT_EQ(decoded, b);
    EXPECT_EQ(decoded.offset(), 0u);
    ASSERT_TRUE(decoded.fromBase64("aGVsbG8="));
    EXPECT_EQ(contents(decoded), "hello");
}

}  // namespace
