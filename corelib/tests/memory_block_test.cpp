/*
 * Checks who owns the bytes behind a Block and how its cursor, search and file loading behave. The
 * third constructor argument decides ownership: true hands over malloc memory that the Block frees
 * later, false makes a view of bytes that must outlive it. A copy is a view too, so the owner has
 * to live longer than its copies.
 */
#include "corelib/memory/block.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "corelib/exception.h"
#include "corelib/io/file.h"
#include "corelib/tests/crypt_tools.h"

namespace {

using zr::memory::Block;

// The bytes come from malloc to match std::free. Pass the result to an owning Block or free it by
// hand; no terminating null is added.
uint8_t* heapCopy(const std::string& bytes) {
    auto* p = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

TEST(Block, CopiesBorrowAndOnlyTheOwnerFrees) {
    // Under the address sanitizer a double free or a use after free fails this test.
    Block owner(heapCopy("owned bytes"), 11, true);
    owner.skip(6);
    {
        const Block copy(owner);
        EXPECT_FALSE(copy.owned());
        EXPECT_EQ(copy.data(), owner.data());
        EXPECT_EQ(copy.offset(), 6u);
        EXPECT_EQ(copy, owner);
    }
    // The copy is gone and the bytes are still there. getAt counts from the start of the block,
    // not from the cursor at 6.
    EXPECT_EQ(owner.getAt(0), 'o');
    Block assigned(heapCopy("other"), 5, true);
    assigned = owner;  // frees "other", then views owner's bytes
    EXPECT_FALSE(assigned.owned());
    EXPECT_EQ(assigned.getAt(10), 's');
}

TEST(Block, AssigningAViewOfItsOwnBytesKeepsThem) {
    Block owner(heapCopy("abc"), 3, true);
    const Block view(owner);
    // Both sides point at the same bytes, so freeing the old content first would leave owner with
    // a dangling pointer. It must also stay the owner, or nobody would free them.
    owner = view;
    EXPECT_TRUE(owner.owned());
    EXPECT_EQ(owner.getAt(2), 'c');
}

TEST(Block, DetachHandsOverAndReleaseEmpties) {
    Block block(heapCopy("xyz"), 3, true);
    // Saved before detach(), which clears the block's pointer without freeing the memory.
    uint8_t* bytes = const_cast<uint8_t*>(block.data());
    block.detach();
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_FALSE(block.owned());
    std::free(bytes);  // the caller owns them now

    // The block is usable again after detach(). Releasing a view must not free the literal behind
    // it.
    block.attach("abc", 3, false);
    block.release();
    EXPECT_EQ(block.data(), nullptr);
}

TEST(Block, GetAtIsRangeChecked) {
    const Block block("abc", 3, false);
    EXPECT_EQ(block.getAt(2), 'c');
    try {
        block.getAt(3);
        FAIL() << "no exception";
    } catch (const zr::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid buffer position");
    }
}

TEST(Block, CursorAndFindWorkAsForBuffers) {
    Block block("key=value;", 10, false);
    const uint8_t* eq = block.find("=");
    ASSERT_NE(eq, nullptr);
    // The "=" is at offset 3, so reading starts at 4 and five bytes later the cursor is at 9, on
    // the ";". A search from there includes its starting byte. Position 11 lies beyond the ten
    // bytes and is refused.
    ASSERT_TRUE(block.setPosition(eq + 1));
    char out[16] = {};
    EXPECT_EQ(block.read(out, 5), 5u);
    EXPECT_STREQ(out, "value");
    EXPECT_EQ(block.find(";", block.position()), block.position());
    EXPECT_FALSE(block.seek(11));
    EXPECT_TRUE(block.equals("key=value;", 10));
}

// A stream that announces more bytes than it delivers.
class ShortStream : public zr::io::IStream {
  public:
    bool isOpen() const override { return true; }
    bool close() override { return true; }
    uint32_t read(void* destination, uint32_t count) override {
        const uint32_t n = count < 3 ? count : 3;
        std::memset(destination, 'r', n);
        return n;
    }
    uint32_t write(const void*, uint32_t) override { return 0; }
    bool seek(int64_t, int32_t) override { return true; }
    int64_t tell() override { return 0; }
    int64_t size() override { return 10; }
    bool flush() override { return true; }
};

TEST(Block, LoadsOwnedCopiesAndFailsCleanlyOnShortReads) {
    koa_test::ScratchDir dir;
    const std::string path = dir.file("block.bin");
    koa_test::writeFile(path, "0123456789");
    Block block;
    ASSERT_TRUE(block.load(path));
    EXPECT_TRUE(block.owned());
    EXPECT_TRUE(block.equals("0123456789", 10));
    ASSERT_TRUE(block.save(dir.file("copy.bin")));
    EXPECT_EQ(koa_test::readFile(dir.file("copy.bin")), "0123456789");

    // The stream announces 10 bytes but returns 3, which counts as failure. The block ends up
    // empty, holding neither the partial data nor the file loaded before.
    EXPECT_FALSE(block.readFrom(boost::make_shared<ShortStream>()));
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_FALSE(block.load(dir.file("missing")));
}

}  // namespace
