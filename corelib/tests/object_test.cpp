/*
 * Checks the object foundations: class-level new and delete through a chosen allocator, deletion
 * through a common root, the hidden implementation pointer, and exceptions that carry their place
 * of origin. The allocation tests share static counters, which the fixture resets before each
 * test.
 */
#include "corelib/object.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "corelib/exception.h"
#include "corelib/pimpl.h"

namespace {

// Kept outside the template so that every instantiation of CountingAllocator shares the same
// counters. Setting exhausted simulates running out of memory.
struct AllocCounts {
    static inline int allocations = 0;
    static inline int releases = 0;
    static inline bool exhausted = false;
};

template <class T>
struct CountingAllocator {
    void* allocate(std::size_t bytes) noexcept {
        if (AllocCounts::exhausted) return nullptr;
        ++AllocCounts::allocations;
        return std::malloc(bytes);
    }
    void deallocate(void* block) noexcept {
        // Releasing null is allowed but not counted, so releases can be compared with allocations.
        if (block != nullptr) ++AllocCounts::releases;
        std::free(block);
    }
};

struct Counted : zr::memory::Managed<Counted, CountingAllocator<Counted>> {
    static inline int constructed = 0;
    Counted() { ++constructed; }
    int payload[4] = {};
};

class ManagedTest : public ::testing::Test {
  protected:
    void SetUp() override { AllocCounts::allocations = AllocCounts::releases = Counted::constructed = 0; }
    // Cleared here so that a simulated shortage cannot leak into the next test.
    void TearDown() override { AllocCounts::exhausted = false; }
};

TEST_F(ManagedTest, NewAndDeleteGoThroughTheAllocator) {
    auto object = std::make_unique<Counted>();
    EXPECT_EQ(AllocCounts::allocations, 1);
    object.reset();
    EXPECT_EQ(AllocCounts::releases, 1);
}

TEST_F(ManagedTest, ExhaustedAllocatorYieldsNullAndConstructsNothing) {
    AllocCounts::exhausted = true;
    // A new expression yields null and skips the constructor only if the chosen operator new is
    // declared non-throwing. Otherwise the constructor would run on a null address.
    Counted* object = new Counted();
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Counted::constructed, 0);
}

TEST_F(ManagedTest, PlacementNewStillUsable) {
    alignas(Counted) unsigned char storage[sizeof(Counted)];
    // An operator new declared in a class hides the global placement form, so Managed has to
    // provide one itself. The object is ended by a direct destructor call, because delete would
    // give stack storage to the allocator.
    Counted* object = new (storage) Counted();
    EXPECT_EQ(static_cast<void*>(object), storage);
    object->~Counted();
    EXPECT_EQ(AllocCounts::allocations, 0);
}

// A derived class of zr::Object is deleted through the root's virtual destructor.
struct Derived : zr::Object {
    // The flag belongs to the caller and must outlive the object, whose destructor writes to it.
    explicit Derived(bool* destroyed) : destroyed_(destroyed) {}
    ~Derived() override { *destroyed_ = true; }
    bool* destroyed_;
};

TEST(ObjectTest, DeletesDerivedThroughRoot) {
    bool destroyed = false;
    std::unique_ptr<zr::Object> object(new Derived(&destroyed));
    ASSERT_NE(object, nullptr);
    object.reset();
    EXPECT_TRUE(destroyed);
}

class Widget {
  public:
    explicit Widget(int value);
    ~Widget();
    int value() const;

  private:
    zr::pimpl_ptr<Widget> impl_;
};

}  // namespace

// A specialization must be declared in a namespace that encloses zr, so the unnamed namespace is
// closed here and reopened below. Widget's constructor and destructor follow, where this type is
// complete.
template <>
class zr::pimpl<Widget> : public zr::Object {
  public:
    explicit pimpl(int v) : value(v) {}
    int value;
};

namespace {

Widget::Widget(int value) : impl_(zr::make_pimpl<Widget>(value)) {}
Widget::~Widget() = default;
int Widget::value() const {
    return impl_->value;
}

TEST(PimplTest, PublicClassHoldsOnePointerAndForwards) {
    // The pointer type may carry no extra state, such as a stored deleter, or Widget would grow
    // beyond one pointer.
    static_assert(sizeof(Widget) == sizeof(void*));
    EXPECT_EQ(Widget(42).value(), 42);
}

TEST(ExceptionTest, WhatIsTheMessageAloneAndCopiesKeepAllFields) {
    try {
        ZR_THROW("failed to start {}", "LogManager");
    } catch (const zr::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to start LogManager");
        const zr::Exception copy = e;
        EXPECT_EQ(copy.message(), "failed to start LogManager");
        EXPECT_NE(copy.file().find("object_test.cpp"), std::string::npos);
        EXPECT_GT(copy.line(), 0);
        // GoogleTest places the body of each test in a method called TestBody, which is the
        // function name recorded at the throw.
        EXPECT_NE(copy.function().find("TestBody"), std::string::npos);
        zr::Exception assigned;
        assigned = copy;
        EXPECT_EQ(assigned.line(), e.line());
        assigned.set("m", "f", 7, "g");
        EXPECT_STREQ(assigned.what(), "m");
        EXPECT_EQ(assigned.line(), 7);
        // Leaves before the FAIL below, which is reached only if nothing was thrown.
        return;
    }
    FAIL() << "nothing thrown";
}

}  // namespace
