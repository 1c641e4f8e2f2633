/*
 * Checks the allocator layers under real standard containers and by direct calls, together with
 * the deleter for malloc memory. SysAllocator hands out raw bytes, and StdAllocator turns element
 * counts into typed blocks on top of it. Blocks must be exchangeable between copies, because
 * containers copy and rebind their allocators freely.
 */
#include "corelib/memory/allocator.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zr::memory::StdAllocator;
using zr::memory::SysAllocator;

// Ties both parameters to one T, so the element type and the underlying allocator cannot drift
// apart.
template <class T>
using Alloc = StdAllocator<T, SysAllocator<T>>;

TEST(SysAllocatorTest, AllocatesAndReleasesNullSafely) {
    SysAllocator<int> alloc;
    void* block = alloc.allocate(64);
    ASSERT_NE(block, nullptr);
    alloc.deallocate(block);
    alloc.deallocate(nullptr);
}

TEST(StdAllocatorTest, ContainersOfTheCoreLibrary) {
    std::list<std::filesystem::path, Alloc<std::filesystem::path>> paths{"a", "b/c"};
    paths.emplace_back("d");
    EXPECT_EQ(paths.size(), 3u);

    std::vector<std::string, Alloc<std::string>> pieces;
    // Index 27 gives 27 % 26 = 1, hence 'b'. The vector grows repeatedly on the way, so the
    // strings must survive being moved between blocks.
    for (int i = 0; i < 100; ++i) pieces.push_back(std::string(40, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(pieces[27], std::string(40, 'b'));

    std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>, Alloc<uint32_t>> numbers;
    for (uint32_t i = 0; i < 1000; ++i) numbers.insert(i % 300);
    EXPECT_EQ(numbers.size(), 300u);
}

TEST(StdAllocatorTest, CopiesAndReboundCopiesReleaseEachOthersBlocks) {
    Alloc<int> original;
    int* block = original.allocate(10);
    Alloc<int> copy(original);
    copy.deallocate(block, 10);

    Alloc<int>::rebind<double>::other rebound(original);
    // Rebinding has to change the inner allocator as well, not just the element type.
    static_assert(std::is_same_v<decltype(rebound), StdAllocator<double, SysAllocator<double>>>);
    double* other = rebound.allocate(3);
    Alloc<double> back(rebound);
    back.deallocate(other, 3);
    EXPECT_TRUE(original == rebound);
}

TEST(StdAllocatorTest, ImpossibleCountThrows) {
    Alloc<uint64_t> alloc;
    // That many 8-byte elements need about twice SIZE_MAX bytes, so the byte count does not fit in
    // size_t.
    EXPECT_THROW((void)alloc.allocate(SIZE_MAX / 4), std::bad_alloc);
}

TEST(DeleterTest, DestroysAndFreesAndIgnoresNull) {
    static int destroyed = 0;
    struct Item {
        ~Item() { ++destroyed; }
        int value = 5;
    };
    // Memory from malloc plus placement new, so the deleter has to run the destructor and then
    // free; a plain delete would not match.
    void* memory = std::malloc(sizeof(Item));
    ASSERT_NE(memory, nullptr);
    std::shared_ptr<Item> item(new (memory) Item(), zr::memory::deleter_t());
    EXPECT_EQ(item->value, 5);
    item.reset();
    EXPECT_EQ(destroyed, 1);
    zr::memory::deleter_t()(static_cast<Item*>(nullptr));
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
